#include "webauth/SignInBrowserProfile.h"

#include "platform/SignInHelperProtocol.h"

#include <QDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace halvane::SignInBrowserProfile {

namespace {

QWebEngineProfile* withRefusals(QWebEngineProfile* profile)
{
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile;
}

} // namespace

QWebEngineProfile* create(QObject* parent)
{
    const QString root = SignInHelperProtocol::profileStoragePath();
    QDir().mkpath(root);
    auto* profile = new QWebEngineProfile(QStringLiteral("halvane-desktop"), parent);
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setCachePath(root + QStringLiteral("/cache"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    return withRefusals(profile);
}

QWebEngineProfile* createEphemeral(QObject* parent)
{
    return withRefusals(new QWebEngineProfile(parent));
}

} // namespace halvane::SignInBrowserProfile
