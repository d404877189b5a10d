/*
 * Only collects paths and opens nothing; a missing directory or unreadable bundle is passed over
 * later, when ExtraCaVerifier builds its store.
 */
#include "webauth/SheetAuthorities.h"

namespace halvane::SheetAuthorities {

QString systemDirectory()
{
    return QStringLiteral("/etc/ssl/certs");
}

AuthoritySources forRequest(const QString& extraCaFile, const QString& systemStore)
{
    AuthoritySources sources;
    sources.directories.append(systemStore);
    if (!extraCaFile.isEmpty())
        sources.bundles.append(extraCaFile);
    return sources;
}

} // namespace halvane::SheetAuthorities
