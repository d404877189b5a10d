#pragma once

#include <QByteArray>
#include <QIODevice>

namespace halvane {

// What is left of `device`, but never more than `limit` + 1 bytes: one byte
// past the limit says the rest was too large. Read in pieces rather than in
// one read sized for the limit: Qt sizes such a read's buffer for the limit,
// and once a buffer that large is freed the C library's allocator serves
// every smaller request from its heap and keeps that much freed memory for
// the rest of the process.
QByteArray readAtMost(QIODevice& device, qint64 limit);

} // namespace halvane
