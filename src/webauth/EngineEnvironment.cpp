#include "webauth/EngineEnvironment.h"

#include <QStringList>
#include <QWebEngineUrlScheme>

#include <cstdlib>
#include <unistd.h>

namespace halvane::EngineEnvironment {

void clean()
{
    // Each of these reaches into the engine from outside: extra Chromium
    // switches (--ignore-certificate-errors, --no-sandbox, a debugging
    // port), a file the TLS secrets are written to, a debugging port of Qt's
    // own, a sandbox switched off.
    static const char* const removed[] = {
        "QTWEBENGINE_CHROMIUM_FLAGS",
        "SSLKEYLOGFILE",
        "QTWEBENGINE_REMOTE_DEBUGGING",
        "QTWEBENGINE_DISABLE_SANDBOX",
    };
    for (const char* name : removed)
        ::unsetenv(name);
    // The engine's own diagnostics can name the addresses it loads, the
    // callback with its code among them: only fatal ones are written.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3", 1);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

bool isBuiltInWebScheme(const QString& scheme)
{
    static const QStringList builtIn = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("blob"),  QStringLiteral("ws"),   QStringLiteral("wss"),
        QStringLiteral("javascript"), QStringLiteral("qrc"), QStringLiteral("chrome"),
        QStringLiteral("chrome-error"), QStringLiteral("view-source"),
    };
    return builtIn.contains(scheme.toLower());
}

void registerCallbackScheme(const QString& raw)
{
    const QString scheme = raw.toLower();
    if (scheme.isEmpty() || isBuiltInWebScheme(scheme))
        return;
    if (!QWebEngineUrlScheme::schemeByName(scheme.toLatin1()).name().isEmpty())
        return;
    QWebEngineUrlScheme callback(scheme.toLatin1());
    callback.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(callback);
}

} // namespace halvane::EngineEnvironment
