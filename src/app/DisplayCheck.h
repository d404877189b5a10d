#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halvane::DisplayCheck {

using Environment = std::function<QString(const char* name)>;

// Why no window platform can start, judged from the environment before any
// application object exists: no platform named (QT_QPA_PLATFORM) and neither
// DISPLAY nor WAYLAND_DISPLAY set, or each named platform missing its own.
// Platforms that need no display (offscreen, vnc, …) always pass.
std::optional<QString> missingDisplay(const Environment& environment);
// The same, with Qt's own options of the command line ("-platform <name>",
// "-display <name>") in place of the variables, as Qt takes them.
std::optional<QString> missingDisplay(const QStringList& arguments, const Environment& environment);
// For the process: its arguments and environment.
std::optional<QString> missingDisplay(int argc, char** argv);

// Around the application object's construction: a platform that still fails
// to start (a display that is named but does not answer) ends the process
// with one line on stderr and exit status 1, not with Qt's abort.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

} // namespace halvane::DisplayCheck
