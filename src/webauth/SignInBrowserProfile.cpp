#include "webauth/SignInBrowserProfile.h"

#include "platform/SignInHelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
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

// A folder of the profile, the user's alone. What the engine writes inside
// is private through the helper's umask; folders made by an older version
// are closed here, which also closes everything below them.
QString privateFolder(const QString& path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/halvane-desktop/webengine");
}

} // namespace

QWebEngineProfile* create(QObject* parent)
{
    const QString root = privateFolder(SignInHelperProtocol::profileStoragePath());
    const QString cache = privateFolder(cacheFolder());
    // Where older versions kept the cache, among the data.
    QDir(root + QStringLiteral("/cache")).removeRecursively();
    auto* profile = new QWebEngineProfile(QStringLiteral("halvane-desktop"), parent);
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setCachePath(cache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    return withRefusals(profile);
}

QWebEngineProfile* createEphemeral(QObject* parent)
{
    return withRefusals(new QWebEngineProfile(parent));
}

} // namespace halvane::SignInBrowserProfile
