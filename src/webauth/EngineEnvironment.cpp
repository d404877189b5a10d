#include "webauth/EngineEnvironment.h"

#include "platform/SignInHelperProtocol.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QWebEngineUrlScheme>

#include <gio/gio.h>

#include <cstdlib>
#include <thread>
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
        QStringLiteral("http"),        QStringLiteral("https"),  QStringLiteral("file"),
        QStringLiteral("about"),       QStringLiteral("data"),   QStringLiteral("blob"),
        QStringLiteral("ws"),          QStringLiteral("wss"),    QStringLiteral("javascript"),
        QStringLiteral("qrc"),         QStringLiteral("chrome"), QStringLiteral("chrome-error"),
        QStringLiteral("view-source"),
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

namespace {

// The session bus's address as the desktop gives it, or the user's runtime
// bus. Never GIO's X11 autolaunch, which would start a bus of its own.
QByteArray sessionBusAddress()
{
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime + "/bus")).exists())
        return "unix:path=" + runtime + "/bus";
    return {};
}

bool boolProperty(GVariant* properties, const char* name)
{
    gboolean value = FALSE;
    return g_variant_lookup(properties, name, "b", &value) && value;
}

// One round trip: GetAll of org.a11y.Status at the launcher of the
// accessibility bus, which is only asked when it already runs.
bool accessibilityBusStatus(std::chrono::milliseconds timeout)
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    GError* error = nullptr;
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.constData(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(timeout.count()), nullptr, &error);
    bool enabled = false;
    if (reply) {
        GVariant* properties = g_variant_get_child_value(reply, 0);
        enabled = boolProperty(properties, "IsEnabled") || boolProperty(properties, "ScreenReaderEnabled");
        g_variant_unref(properties);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return enabled;
}

} // namespace

std::shared_future<bool> askDesktopAccessibility()
{
    std::promise<bool> answer;
    std::shared_future<bool> future = answer.get_future().share();
    if (qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != 0) {
        answer.set_value(true);
        return future;
    }
    // Detached: a bus that never answers keeps only this thread, never the
    // sheet, and the process is short-lived.
    std::thread([answer = std::move(answer)]() mutable {
        answer.set_value(accessibilityBusStatus(std::chrono::milliseconds(1000)));
    }).detach();
    return future;
}

bool enableRendererAccessibilityIfWanted(const std::shared_future<bool>& desktopAccessibility,
                                         std::chrono::milliseconds deadline)
{
    if (desktopAccessibility.wait_for(deadline) != std::future_status::ready || !desktopAccessibility.get())
        return false;
    // Added to what clean() left, never taken from the caller's environment.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += flags.isEmpty() ? "" : " ";
    flags += "--force-renderer-accessibility";
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
    return true;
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
