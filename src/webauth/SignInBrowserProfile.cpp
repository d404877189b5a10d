#include "webauth/SignInBrowserProfile.h"

#include "platform/SignInHelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>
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

// Where older versions kept the engine's HTTP cache: first among the data,
// then under the user's cache directory. They go on a pool thread, as a
// large cache takes a while to remove; the engine no longer looks there.
void removeOlderCaches(const QString& root)
{
    const QStringList folders{
        root + QStringLiteral("/cache"),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/halvane-desktop/webengine"),
    };
    QThreadPool::globalInstance()->start([folders] {
        for (const QString& folder : folders)
            QDir(folder).removeRecursively();
    });
}

} // namespace

QWebEngineProfile* create(QObject* parent)
{
    const QString root = privateFolder(SignInHelperProtocol::profileStoragePath());
    removeOlderCaches(root);
    auto* profile = new QWebEngineProfile(QStringLiteral("halvane-desktop"), parent);
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // What a hosted sign-in needs to be remembered is its cookies. The HTTP
    // cache lives as long as the sheet: a disk cache would open its index
    // before the page's first request, and keep the provider's pages on disk.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    return withRefusals(profile);
}

QWebEngineProfile* createEphemeral(QObject* parent)
{
    return withRefusals(new QWebEngineProfile(parent));
}

} // namespace halvane::SignInBrowserProfile
