#pragma once

#include <QByteArray>
#include <QString>

namespace halvane {

// Frees a large text or byte array on a pool thread when the reference given
// up here is its last one. Handing tens of megabytes back to the kernel takes
// longer than a frame, and the thread that drops the last reference pays for
// it; a shared or small one is simply dropped here.
void releaseOffThread(QString&& text);
void releaseOffThread(QByteArray&& bytes);

} // namespace halvane
