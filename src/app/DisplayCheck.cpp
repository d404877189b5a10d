/*
 * Turns a start without a usable display into one readable line instead of Qt's abort, in two
 * steps. The missingDisplay overloads feed one another, from argv to a string list to a lookup
 * function, and the last one judges only whether variables are set. PlatformStartGuard then covers
 * displays that are named but dead, by swapping Qt's message handler while the application object
 * is built. The handler's state is shared by the whole process, so one guard may exist at a time.
 */
#include "app/DisplayCheck.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <utility>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace halvane::DisplayCheck {

namespace {

bool platformCanStart(const QString& platform, const Environment& environment)
{
    // Plugin options follow a colon and are cut off. The prefix tests below also cover variants
    // such as wayland-egl.
    const QString name = platform.section(u':', 0, 0).trimmed();
    if (name.startsWith(u"xcb"))
        return !environment("DISPLAY").isEmpty();
    if (name.startsWith(u"wayland"))
        return !environment("WAYLAND_DISPLAY").isEmpty();
    return !name.isEmpty(); // needs no display of its own
}

QtMessageHandler previousHandler = nullptr;

struct HeldMessage {
    QtMsgType type;
    QString message;
};
QList<HeldMessage>& heldMessages()
{
    static QList<HeldMessage> held;
    return held;
}

// The context of a held message was not kept, so the handler receives an empty one, without
// category or source position.
void passOn(QtMsgType type, const QString& message)
{
    if (previousHandler)
        previousHandler(type, QMessageLogContext(), message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Qt says what failed in warnings and then gives up with a fatal message
// that would abort the process. The warnings are held until the platform
// has started (then passed on) or failed (then one line replaces them).
void platformStartHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        // Later messages beyond 64 are dropped, which bounds the memory held.
        if (heldMessages().size() < 64)
            heldMessages().append({type, message});
        return;
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    // Both set gives "wayland-0, :1"; with only one set the other is empty, so plain joining
    // yields just that name.
    const QString named =
        !wayland.isEmpty() && !display.isEmpty() ? wayland + QStringLiteral(", ") + display : wayland + display;
    std::fprintf(stderr, "halvane-desktop: cannot open a window: the display %s does not answer.\n", qPrintable(named));
    // _exit skips stdio's own flushing, along with destructors and exit handlers that would meet a
    // half-built application.
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

std::optional<QString> missingDisplay(const Environment& environment)
{
    const QString platforms = environment("QT_QPA_PLATFORM").trimmed();
    if (platforms.isEmpty()) {
        if (environment("DISPLAY").isEmpty() && environment("WAYLAND_DISPLAY").isEmpty())
            return QStringLiteral("halvane-desktop: cannot open a window: no display (neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set).");
        return std::nullopt;
    }
    // A list ("wayland;xcb") is tried in order: one that can start is enough.
    for (const QString& platform : platforms.split(u';', Qt::SkipEmptyParts))
        if (platformCanStart(platform, environment))
            return std::nullopt;
    return QStringLiteral("halvane-desktop: cannot open a window: no display for QT_QPA_PLATFORM=%1 "
                          "(DISPLAY or WAYLAND_DISPLAY is not set).")
        .arg(platforms);
}

std::optional<QString> missingDisplay(const QStringList& arguments, const Environment& environment)
{
    // Qt's options that stand in for the environment: "-platform offscreen",
    // "-display :1" (also with "--" and "=").
    QHash<QByteArray, QString> given;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // Drops one dash, so "--platform" and "-platform" compare alike.
        if (argument.startsWith(u"--"))
            argument.remove(0, 1);
        QString value;
        if (const qsizetype equals = argument.indexOf(u'='); equals > 0) {
            value = argument.mid(equals + 1);
            argument.truncate(equals);
        } else if ((argument == u"-platform" || argument == u"-display") && i + 1 < arguments.size()) {
            // Steps over the value so that the loop does not read it as an option of its own.
            value = arguments.at(++i);
        }
        if (argument == u"-platform")
            given.insert("QT_QPA_PLATFORM", value);
        else if (argument == u"-display")
            given.insert("DISPLAY", value);
    }
    // An option wins over the variable of the same name, and everything else still comes from
    // `environment`. The captures are references, which is enough because the lookup is used only
    // during this call.
    return missingDisplay(
        [&](const char* name) { return given.contains(name) ? given.value(name) : environment(name); });
}

std::optional<QString> missingDisplay(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return missingDisplay(arguments, [](const char* name) { return qEnvironmentVariable(name); });
}

PlatformStartGuard::PlatformStartGuard()
{
    previousHandler = qInstallMessageHandler(platformStartHandler);
}

PlatformStartGuard::~PlatformStartGuard()
{
    // Order matters: the old handler returns first, so nothing new is held. The list is emptied
    // before the loop, and previousHandler is cleared last because passOn needs it.
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& held : std::exchange(heldMessages(), {}))
        passOn(held.type, held.message);
    previousHandler = nullptr;
}

} // namespace halvane::DisplayCheck
