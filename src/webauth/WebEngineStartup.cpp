/*
 * Readies the process for the embedded sign-in browser. Scheme registration, the OpenGL attribute
 * and the sandbox variable are settled first, because Qt reads them when the application and the
 * engine start; the factory that opens sheets is installed separately. Registration goes through
 * one filter, so overlapping or unusable scheme names do no harm.
 */
#include "webauth/WebEngineStartup.h"

#include "auth/CognitoWebAuthCoordinator.h"
#include "config/DesktopConfiguration.h"
#include "webauth/SignInSheet.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace halvane {

namespace {

bool isBuiltInWebScheme(const QString& scheme)
{
    // The comparison is case-sensitive, so callers pass the name in lower case.
    static const QStringList builtIn = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("blob"),  QStringLiteral("ws"),   QStringLiteral("wss"),
        QStringLiteral("javascript"), QStringLiteral("qrc"),
    };
    return builtIn.contains(scheme);
}

} // namespace

void registerSignInCallbackSchemes(const QStringList& schemes)
{
    QStringList done;
    for (const QString& raw : schemes) {
        const QString scheme = raw.toLower();
        if (scheme.isEmpty() || done.contains(scheme) || isBuiltInWebScheme(scheme))
            continue;
        // An unregistered name comes back as a default scheme with an empty name, so a second call
        // skips what an earlier one registered.
        if (QWebEngineUrlScheme::schemeByName(scheme.toLatin1()).name().isEmpty()) {
            QWebEngineUrlScheme callback(scheme.toLatin1());
            // Path syntax means no host or port is parsed after the colon.
            callback.setSyntax(QWebEngineUrlScheme::Syntax::Path);
            QWebEngineUrlScheme::registerScheme(callback);
        }
        done.append(scheme);
    }
}

void prepareWebEngineBeforeApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    const DesktopConfiguration config = DesktopConfiguration::load();
    // If the redirect URI uses "halvane" too, the second entry is dropped as a duplicate; an https
    // redirect is dropped as built in.
    registerSignInCallbackSchemes(
        {QStringLiteral("halvane"), CognitoWebAuthCoordinator::callbackURLScheme(config.cognitoRedirectURI)});

    // Chromium will not run its sandbox as root; everywhere else it stays on,
    // whatever the environment asked for.
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    } else if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qWarning("halvane-desktop: ignoring QTWEBENGINE_DISABLE_SANDBOX; the sign-in browser keeps its sandbox");
    }
}

void installEmbeddedSignInSheet()
{
    setDefaultWebAuthSessionFactory(std::make_shared<SignInSheetFactory>());
}

} // namespace halvane
