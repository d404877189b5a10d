#include "app/DisplayCheck.h"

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
        if (heldMessages().size() < 64)
            heldMessages().append({type, message});
        return;
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString named = !wayland.isEmpty() && !display.isEmpty() ? wayland + QStringLiteral(", ") + display
                                                                   : wayland + display;
    std::fprintf(stderr, "halvane-desktop: cannot open a window: the display %s does not answer.\n",
                 qPrintable(named));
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

std::optional<QString> missingDisplay()
{
    return missingDisplay([](const char* name) { return qEnvironmentVariable(name); });
}

PlatformStartGuard::PlatformStartGuard() { previousHandler = qInstallMessageHandler(platformStartHandler); }

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& held : std::exchange(heldMessages(), {}))
        passOn(held.type, held.message);
    previousHandler = nullptr;
}

} // namespace halvane::DisplayCheck
