#pragma once

#include <QString>
#include <QStringList>

namespace halvane {

// Where Secrets.plist and Info.plist are looked up, in order:
// $HALVANE_RESOURCES_DIR, the installed data directory
// (<prefix>/share/halvane-desktop), then the directory of the executable.
namespace ResourceLocator {
QStringList searchDirectories();
// Full path of the first existing file of that name, or an empty text.
QString find(const QString& fileName);
} // namespace ResourceLocator

} // namespace halvane
