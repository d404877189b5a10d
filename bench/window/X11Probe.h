#pragma once

// What the window benchmarks observe from outside the app, as the desktop
// does: its top-level window, the X server's damage reports (what got
// painted, and when), pixels, _NET_WM_PING round trips (answered by the
// app's GUI thread, so a round trip is as long as the thread is busy) and
// pointer clicks through XTest.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct _XDisplay;

namespace bench {

// Xlib's own header is kept out: its macros (Bool, Status, None) break Qt's.
using Window = unsigned long;

double nowMs(); // monotonic

struct Rect {
    int x = 0, y = 0, width = 0, height = 0; // window-relative; width 0: the whole window
};

class X11Probe {
public:
    X11Probe(); // the display of $DISPLAY; exits with a message without one
    ~X11Probe();

    // The viewable top-level window whose _NET_WM_PID is pid.
    std::optional<Window> waitForWindow(pid_t pid, double timeoutMs);
    // The viewable top-level window whose _NET_WM_PID the test accepts.
    std::optional<Window> waitForWindow(const std::function<bool(pid_t)>& ownedBy, double timeoutMs);

    // Round trip of one _NET_WM_PING, or nothing within the timeout.
    std::optional<double> pingMs(Window window, double timeoutMs);

    // A left click at window-relative coordinates.
    void click(Window window, int x, int y);

    // Damage reports: start, then wait for the next one (its time) or nothing.
    void watchDamage(Window window);
    std::optional<double> nextDamageMs(double timeoutMs);

    // A hash of the pixels in the rectangle as they are now.
    std::uint64_t pixelHash(Window window, const Rect& rect);
    // The window's pixels as a binary PPM, for calibrating rectangles.
    bool savePpm(Window window, const char* path);

private:
    _XDisplay* m_display = nullptr;
    int m_damageEvent = 0;
    unsigned long m_damage = 0;
    unsigned long m_pingSerial = 0;
};

double median(std::vector<double> values);

} // namespace bench
