// The GUI thread's longest stall in the running app while "Fetch preview
// (authorized)" loads a 50 MB answer over HTTPS, shows its start and, on the
// next fetch, replaces it. Measured from outside, as the desktop sees it: a
// _NET_WM_PING round trip every 2 ms to the app's window, each answered by its
// GUI thread, so the longest round trip is the longest time that thread was
// busy. Run by bench/window/stall.sh (Xvfb, a private bus with a keyring).
//   stall_benchmark <halvane-desktop> <fetches> <incidents tab x,y> <fetch button x,y> [body MB] [screenshot dir]
// A small body (say 0.001 MB) gives the same figure for the screen's own work
// alone: the progress indicator, the text, the repaints.
#include "LoopbackApp.h"
#include "X11Probe.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// Pings for `durationMs`; the longest round trip (a missing answer counts as
// the whole wait).
double worstPing(bench::X11Probe& probe, bench::Window window, double durationMs)
{
    double worst = 0;
    const double end = bench::nowMs() + durationMs;
    while (bench::nowMs() < end) {
        const double sent = bench::nowMs();
        const std::optional<double> rtt = probe.pingMs(window, 2000);
        worst = std::max(worst, rtt.value_or(2000));
        const double next = sent + 2;
        while (bench::nowMs() < next) {
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<bench::FetchCommand> command =
        bench::FetchCommand::parse(argc, argv, " [body MB] [screenshot dir]");
    if (!command)
        return 2;
    const auto& [binary, fetches, tabX, tabY, buttonX, buttonY] = *command;
    const double bodyMB = argc > 5 ? std::atof(argv[5]) : 50;
    const QString shots = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QString();

    const auto bodyBytes = qsizetype(bodyMB * (1 << 20));
    bench::LoopbackApp app(bench::makeIncidentsBody(bodyBytes));
    if (!app.start(binary))
        return 1;

    bench::X11Probe probe;
    const std::optional<bench::Window> window = probe.waitForWindow(pid_t(app.pid()), 20000);
    if (!window) {
        std::fprintf(stderr, "no window of the app appeared\n");
        return 1;
    }
    // Start-up first (the dashboard's checks), then the window at rest.
    worstPing(probe, *window, 3000);
    const double idle = worstPing(probe, *window, 2000);
    if (!shots.isEmpty())
        probe.savePpm(*window, qPrintable(shots + QStringLiteral("/dashboard.ppm")));
    probe.click(*window, tabX, tabY);
    worstPing(probe, *window, 1000);

    std::vector<double> stalls;
    int missed = 0;
    for (int fetch = 0; fetch < fetches; ++fetch) {
        const int before = app.requestCount();
        probe.click(*window, buttonX, buttonY);
        const double worst = worstPing(probe, *window, 3000);
        if (app.requestCount() == before) {
            ++missed;
            continue;
        }
        stalls.push_back(worst);
        std::printf("fetch %2d: worst GUI-thread stall %.2f ms\n", fetch + 1, worst);
        std::fflush(stdout);
    }
    if (!shots.isEmpty())
        probe.savePpm(*window, qPrintable(shots + QStringLiteral("/incidents.ppm")));
    app.stop();

    if (stalls.empty()) {
        std::fprintf(stderr, "no fetch reached the server: the clicks missed (tab %d,%d, button %d,%d)\n", tabX, tabY,
                     buttonX, buttonY);
        return 1;
    }
    std::printf("\n%g MB answer over HTTPS, %zu fetches (%d missed): worst GUI-thread stall per fetch, ms\n", bodyMB,
                stalls.size(), missed);
    std::printf("median %.2f  min %.2f  max %.2f   (window at rest, 2 s: %.2f)\n", bench::median(stalls),
                *std::min_element(stalls.begin(), stalls.end()), *std::max_element(stalls.begin(), stalls.end()), idle);
    return 0;
}
