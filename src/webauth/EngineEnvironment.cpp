#include "webauth/EngineEnvironment.h"

#include "platform/SignInHelperProtocol.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <QWebEngineUrlScheme>

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>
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

namespace {

// Added to what clean() left, never taken from the caller's environment.
void addEngineSwitch(const char* engineSwitch)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += flags.isEmpty() ? "" : " ";
    flags += engineSwitch;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
}

QtMessageHandler nextMessageHandler = nullptr;

// What Qt and the engine say, as warnings, once they find no OpenGL: each
// sign-in would otherwise put them in the journal, about a choice made here.
bool saysThereIsNoOpenGL(const QString& text)
{
    static const QLatin1StringView sayings[] = {
        QLatin1StringView("No suitable graphics backend found"),
        QLatin1StringView("QXcbIntegration: Cannot create platform OpenGL context"),
        QLatin1StringView("Failed to load client buffer integration: \"none\""),
        QLatin1StringView("Available client buffer integrations:"),
    };
    for (const QLatin1StringView saying : sayings)
        if (text.startsWith(saying))
            return true;
    return false;
}

void passOnAllButNoOpenGL(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && saysThereIsNoOpenGL(text))
        return;
    if (nextMessageHandler)
        nextMessageHandler(type, context, text);
}

} // namespace

void drawWithoutGraphicsDriver()
{
    // Each platform's own switch: X11, Wayland (its EGL buffer integration)
    // and the offscreen platform (its GLX) then have no OpenGL to give when
    // the engine asks for a context, and the engine runs without one.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
    ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    addEngineSwitch("--disable-gpu");
    nextMessageHandler = qInstallMessageHandler(passOnAllButNoOpenGL);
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
// bus. Never an X11 autolaunch, which would start a bus of its own.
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

// One "b" value of an a{sv} reply, by name.
bool boolProperty(DBusMessageIter* dictionary, const char* name)
{
    DBusMessageIter entry;
    for (; dbus_message_iter_get_arg_type(dictionary) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(dictionary)) {
        dbus_message_iter_recurse(dictionary, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, name) != 0 || !dbus_message_iter_next(&entry)
            || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        DBusMessageIter variant;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN)
            return false;
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&variant, &value);
        return value;
    }
    return false;
}

bool statusEnabled(DBusMessage* reply)
{
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY)
        return false;
    for (const char* name : {"IsEnabled", "ScreenReaderEnabled"}) {
        DBusMessageIter dictionary;
        dbus_message_iter_recurse(&arguments, &dictionary);
        if (boolProperty(&dictionary, name))
            return true;
    }
    return false;
}

// One round trip: GetAll of org.a11y.Status at the launcher of the
// accessibility bus, which is only asked when it already runs. libdbus, which
// the toolkit loads anyway, on a private connection of this thread's own.
bool accessibilityBusStatus(std::chrono::milliseconds timeout)
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address.constData(), &error);
    if (!bus) {
        dbus_error_free(&error);
        return false;
    }
    // A bus that goes away ends this question, never the process.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool enabled = false;
    if (dbus_bus_register(bus, &error)) {
        DBusMessage* call =
            dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll");
        const char* interface = "org.a11y.Status";
        if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
            dbus_message_set_auto_start(call, FALSE);
            if (DBusMessage* reply =
                    dbus_connection_send_with_reply_and_block(bus, call, static_cast<int>(timeout.count()), &error)) {
                enabled = statusEnabled(reply);
                dbus_message_unref(reply);
            }
        }
        if (call)
            dbus_message_unref(call);
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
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
    addEngineSwitch("--force-renderer-accessibility");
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
