#include "webauth/SheetAuthorities.h"

namespace halvane::SheetAuthorities {

namespace {

QString& systemDirectoryOverride()
{
    static QString directory;
    return directory;
}

} // namespace

QString systemDirectory()
{
    const QString& testing = systemDirectoryOverride();
    return testing.isEmpty() ? QStringLiteral("/etc/ssl/certs") : testing;
}

void setSystemDirectoryForTesting(const QString& directory)
{
    systemDirectoryOverride() = directory;
}

AuthoritySources forRequest(const QString& extraCaFile)
{
    AuthoritySources sources;
    sources.directories.append(systemDirectory());
    if (!extraCaFile.isEmpty())
        sources.bundles.append(extraCaFile);
    return sources;
}

} // namespace halvane::SheetAuthorities
