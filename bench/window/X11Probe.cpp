/*
 * Finds another process's window over one X connection, then pings it, clicks it, times its
 * repaints and reads its pixels. A window id comes from waitForWindow and goes into the other
 * calls; watchDamage has to run before nextDamageMs can report anything. pingMs and nextDamageMs
 * take events from the same queue and drop what they do not look for, so a wait in one uses up
 * events the other might have wanted. Times are milliseconds on the clock of nowMs, and a wait
 * that runs out gives an empty optional.
 */
#include "X11Probe.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

// Monotonic, so a change of the wall clock during a wait neither stretches nor cuts it. Only
// differences between two readings mean something: 12 s and 500000 ns read as 12000.5.
double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Sorts its own copy, so the caller's samples keep their order. An odd count gives the middle
// value, an even one the mean of the middle two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. No samples
// give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// Waits until the connection has something to read, at most timeoutMs.
bool waitReadable(Display* display, double timeoutMs)
{
    // XPending also sends buffered requests and sees events Xlib has already read; poll alone
    // would sleep on those, as they are no longer in the socket.
    if (XPending(display) > 0)
        return true;
    // The timeout is cut to whole milliseconds and a negative one becomes 0, since poll would take
    // a negative value as "wait forever". Readable bytes may be something other than an event,
    // hence the second XPending: XNextEvent would block without one.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    return poll(&fd, 1, int(std::max(0.0, timeoutMs))) > 0 && XPending(display) > 0;
}

std::optional<long> windowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<long> pid;
    // Xlib hands out format 32 items as longs, also where a long has 64 bits, so the value is read
    // as a long and not as a 32-bit integer.
    if (type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

} // namespace

// The error handler is set before connecting and holds for the whole process. With it, a failed
// request shows up only in what the call returns, such as a null image, so callers have to check
// that.
X11Probe::X11Probe()
{
    // A window that goes away while it is looked at is expected, not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        std::fprintf(stderr, "no X display %s (run under xvfb-run)\n", XDisplayName(nullptr));
        std::exit(2);
    }
    // Only the DAMAGE event base is kept: event numbers are handed out by the server, and a report
    // is recognized as that base plus XDamageNotify.
    int error = 0, major = 0, minor = 0, base = 0;
    if (!XDamageQueryExtension(m_display, &m_damageEvent, &error)
        || !XTestQueryExtension(m_display, &base, &error, &major, &minor)) {
        std::fprintf(stderr, "the X server lacks DAMAGE or XTEST\n");
        std::exit(2);
    }
    // Qt sends its answer to _NET_WM_PING to the root window, for clients
    // that watch the root window's structure.
    XSelectInput(m_display, DefaultRootWindow(m_display), StructureNotifyMask);
}

X11Probe::~X11Probe()
{
    // The damage object went with its window; closing frees what is left.
    XCloseDisplay(m_display);
}

std::optional<Window> X11Probe::waitForWindow(pid_t pid, double timeoutMs)
{
    return waitForWindow([pid](pid_t owner) { return owner == pid; }, timeoutMs);
}

// Looks through the root's direct children about once a millisecond and returns the first match,
// in stacking order from the bottom. A timeout of 0 ends without a look.
std::optional<Window> X11Probe::waitForWindow(const std::function<bool(pid_t)>& ownedBy, double timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (nowMs() < end) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes{};
                // The owner is tested first, so ownedBy also sees pids of windows that are
                // unmapped or too small. A width of exactly 100 is still passed over.
                const std::optional<long> owner = windowPid(m_display, children[i]);
                if (owner && ownedBy(pid_t(*owner)) && XGetWindowAttributes(m_display, children[i], &attributes)
                    && attributes.map_state == IsViewable && attributes.width > 100)
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        if (found)
            return found;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return std::nullopt;
}

// The answer repeats the serial, so a late answer to an earlier ping that timed out is not taken
// for this one.
std::optional<double> X11Probe::pingMs(Window window, double timeoutMs)
{
    static const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    static const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    const unsigned long serial = ++m_pingSerial;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = long(serial);
    event.xclient.data.l[2] = long(window);
    const double sent = nowMs();
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
    const double end = sent + timeoutMs;
    while (waitReadable(m_display, end - nowMs())) {
        XEvent reply;
        XNextEvent(m_display, &reply);
        if (reply.type == ClientMessage && reply.xclient.message_type == protocols
            && Atom(reply.xclient.data.l[0]) == ping && (unsigned long)reply.xclient.data.l[1] == serial)
            return nowMs() - sent;
        // The damage has to be cleared even though nobody waits for it here: the server reports
        // again only after the region was emptied, and a later nextDamageMs would otherwise wait
        // in vain.
        if (reply.type == m_damageEvent + XDamageNotify)
            XDamageSubtract(m_display, m_damage, None, None);
    }
    return std::nullopt;
}

void X11Probe::click(Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest moves the pointer in screen coordinates, so the window-relative point is translated
    // first.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rootX, rootY, 0);
    // No delay argument: XTest's delay holds the whole server, and with it
    // the ping answers, for that long.
    XTestFakeButtonEvent(m_display, 1, True, 0);
    XFlush(m_display);
    // The press was flushed above, so it reaches the server before this 5 ms hold; left in the
    // buffer, it would go out together with the release.
    timespec pause{0, 5000000};
    nanosleep(&pause, nullptr);
    XTestFakeButtonEvent(m_display, 1, False, 0);
    XFlush(m_display);
}

void X11Probe::watchDamage(Window window)
{
    // One damage object at a time; 0 means none yet. The new one reports once when its region
    // stops being empty, then stays silent until it is subtracted.
    if (m_damage)
        XDamageDestroy(m_display, m_damage);
    m_damage = XDamageCreate(m_display, window, XDamageReportNonEmpty);
    XFlush(m_display);
}

// Returns the moment the report was read, not a duration: with a click at 1000 and a result of
// 1016, the caller works out 16 ms. A report already queued is returned at once.
std::optional<double> X11Probe::nextDamageMs(double timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (waitReadable(m_display, end - nowMs())) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_damageEvent + XDamageNotify) {
            const double at = nowMs();
            XDamageSubtract(m_display, m_damage, None, None);
            XFlush(m_display);
            return at;
        }
    }
    return std::nullopt;
}

std::uint64_t X11Probe::pixelHash(Window window, const Rect& rect)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    // The rectangle is cut at the window's edge, as the server refuses to read outside it: x 700
    // and width 200 in a window 800 wide leave 100 columns.
    const int width = rect.width > 0 ? std::min(rect.width, attributes.width - rect.x) : attributes.width;
    const int height = rect.height > 0 ? std::min(rect.height, attributes.height - rect.y) : attributes.height;
    if (width <= 0 || height <= 0)
        return 0;
    XImage* image = XGetImage(m_display, window, rect.x, rect.y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // Each pixel goes in as one whole value, not byte by byte, so the result compares only
            // with other hashes from here. 0 is also what an unreadable window gives.
            hash ^= XGetPixel(image, column, row);
            hash *= 1099511628211ull;
        }
    XDestroyImage(image);
    return hash;
}

bool X11Probe::savePpm(Window window, const char* path)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    XImage* image =
        XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        XDestroyImage(image);
        return false;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    for (int row = 0; row < attributes.height; ++row)
        for (int column = 0; column < attributes.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Takes red from bits 16 to 23, green from 8 to 15 and blue from the lowest eight:
            // 0x336699 is written as 33 66 99. The casts drop the higher bits.
            const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                          static_cast<unsigned char>(pixel >> 8), static_cast<unsigned char>(pixel)};
            std::fwrite(rgb, 1, 3, file);
        }
    std::fclose(file);
    XDestroyImage(image);
    return true;
}

} // namespace bench
