#include "webauth/SignInBrowserProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineProfile>

namespace halvane::SignInBrowserProfile {

QString storagePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
         + QStringLiteral("/halvane-desktop/webengine");
}

QWebEngineProfile* shared()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        const QString root = storagePath();
        QDir().mkpath(root);
        // Parented to the application so it outlives every sheet's page.
        profile = new QWebEngineProfile(QStringLiteral("halvane-desktop"), QCoreApplication::instance());
        profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
        profile->setCachePath(root + QStringLiteral("/cache"));
        profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    }
    return profile;
}

} // namespace halvane::SignInBrowserProfile
