/*
 * Rebuilds the directory list on every lookup and stops at the first regular file.
 */
#include "config/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace halvane {

QStringList ResourceLocator::searchDirectories()
{
    QStringList dirs;
    const QString fromEnvironment = qEnvironmentVariable("HALVANE_RESOURCES_DIR").trimmed();
    // A blank value counts as unset, since QDir takes an empty path as the current directory.
    if (!fromEnvironment.isEmpty())
        dirs.append(fromEnvironment);
    dirs.append(QStringLiteral(HALVANE_DATA_DIR));
    // applicationDirPath() needs the application object.
    if (QCoreApplication::instance())
        dirs.append(QCoreApplication::applicationDirPath());
    return dirs;
}

QString ResourceLocator::find(const QString& fileName)
{
    for (const QString& dir : searchDirectories()) {
        const QFileInfo candidate(QDir(dir), fileName);
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}

} // namespace halvane
