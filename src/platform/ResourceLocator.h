#pragma once

#include <QString>
#include <QStringList>

namespace halvane {

// Where Secrets.plist and Info.plist are looked up, in order:
// $HALVANE_RESOURCES_DIR, the site's configuration (/etc/halvane-desktop),
// the installed data directory (<prefix>/share/halvane-desktop), then the
// directory of the executable. Inside the test session
// (scripts/test-session.sh) one empty folder stands in for the site's and
// the installed ones.
namespace ResourceLocator {

struct Lookup {
    QStringList searched; // every directory, in the order they were tried
    QString found;        // full path of the file used, or empty
};

QString siteDirectory();
QStringList searchDirectories();
Lookup lookup(const QString& fileName);
// Full path of the first entry of that name (a file, or whatever else stands
// in its place), or an empty text.
QString find(const QString& fileName);

} // namespace ResourceLocator

} // namespace halvane
