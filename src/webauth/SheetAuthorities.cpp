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

AuthoritySources forRequest(const QJsonObject& request)
{
    AuthoritySources sources;
    sources.directories.append(systemDirectory());
    const QString extra = request.value(QStringLiteral("extraCaFile")).toString();
    if (!extra.isEmpty())
        sources.bundles.append(extra);
    return sources;
}

} // namespace halvane::SheetAuthorities
