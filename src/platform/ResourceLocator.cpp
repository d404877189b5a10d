#include "platform/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace halvane {

// Debian keeps a site's settings under /etc whatever the prefix, so an
// administrator's file wins over the packaged one and survives upgrades.
QString ResourceLocator::siteDirectory()
{
    return QStringLiteral("/etc/halvane-desktop");
}

QStringList ResourceLocator::searchDirectories()
{
    QStringList dirs;
    const QString fromEnvironment = qEnvironmentVariable("HALVANE_RESOURCES_DIR").trimmed();
    if (!fromEnvironment.isEmpty())
        dirs.append(fromEnvironment);
    // One folder in place of the machine's two: a relocated or sandboxed
    // installation, and the test session, whose empty folder keeps every test
    // from depending on what is installed or configured here.
    const QString machineStandIn = qEnvironmentVariable("HALVANE_SYSTEM_RESOURCES_DIR");
    if (!machineStandIn.isEmpty()) {
        dirs.append(machineStandIn);
    } else {
        dirs.append(siteDirectory());
        dirs.append(QStringLiteral(HALVANE_DATA_DIR));
    }
    if (QCoreApplication::instance())
        dirs.append(QCoreApplication::applicationDirPath());
    return dirs;
}

ResourceLocator::Lookup ResourceLocator::lookup(const QString& fileName)
{
    Lookup result;
    for (const QString& dir : searchDirectories()) {
        result.searched.append(dir);
        // Anything of that name stops the search, also what cannot be read
        // (a folder, a file of another user): the reader then says why it is
        // not used, rather than a file further down taking its place unseen.
        const QFileInfo candidate(QDir(dir), fileName);
        if (candidate.exists()) {
            result.found = candidate.absoluteFilePath();
            break;
        }
    }
    return result;
}

QString ResourceLocator::find(const QString& fileName)
{
    return lookup(fileName).found;
}

} // namespace halvane
