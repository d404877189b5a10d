#include "webauth/EngineEnvironment.h"

#include "platform/SignInHelperProtocol.h"

#include <QDir>
#include <QFile>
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

void isolateUserCertificateDatabase(const QString& engineHome)
{
    const QString home = QDir::homePath();
    static const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    for (const auto& [name, under] : folders) {
        if (qEnvironmentVariableIsEmpty(name))
            ::setenv(name, QFile::encodeName(home + QLatin1String(under)).constData(), 1);
    }
    const QString xauthority = home + QStringLiteral("/.Xauthority");
    if (qEnvironmentVariableIsEmpty("XAUTHORITY") && QFile::exists(xauthority))
        ::setenv("XAUTHORITY", QFile::encodeName(xauthority).constData(), 1);
    if (!QDir().mkpath(engineHome))
        return; // the user's own home stays: better than no engine at all
    QFile::setPermissions(engineHome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("HOME", QFile::encodeName(engineHome).constData(), 1);
}

QString engineHomeFolder()
{
    return SignInHelperProtocol::profileStoragePath() + QStringLiteral("/engine-home");
}

} // namespace halvane::EngineEnvironment
