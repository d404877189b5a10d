// Spawn → painted, as the desktop sees it: from the moment the process is
// started to the first frame in which the window shows what it settles on,
// read from the X server's damage reports and the window's pixels. The app
// (a stored session: the restored dashboard) is alternated with a bare Qt
// Widgets window. Run by bench/window/launch.sh (Xvfb, a private bus with a
// keyring, the local stack).
//   launch_benchmark <runs> <bare window> <halvane-desktop>
#include "X11Probe.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// The part of each window that is the same in every run once painted. For
// the app: its title, the sidebar with the tabs and the dashboard's heading,
// but not the check results or the online badge, which change as answers
// come in.
const bench::Rect bareRegion{};
const bench::Rect dashboardRegion{0, 25, 330, 70};

// Milliseconds from spawn to the first frame whose region matches the one the
// window settles on; negative when the window never appeared.
double spawnToPainted(bench::X11Probe& probe, const char* program, const bench::Rect& region)
{
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const double start = bench::nowMs();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return -1;
    double result = -1;
    if (const std::optional<bench::Window> window = probe.waitForWindow(pid, 20000)) {
        probe.watchDamage(*window);
        // Frames seen: when, and what the region held.
        std::vector<std::pair<double, std::uint64_t>> frames;
        frames.emplace_back(bench::nowMs(), probe.pixelHash(*window, region));
        const double giveUp = start + 20000;
        while (bench::nowMs() < giveUp) {
            const std::optional<double> at = probe.nextDamageMs(1500);
            if (!at)
                break; // settled
            frames.emplace_back(*at, probe.pixelHash(*window, region));
        }
        const std::uint64_t settled = frames.back().second;
        for (const auto& [at, hash] : frames) {
            if (hash == settled) {
                result = at - start;
                break;
            }
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

void report(const char* label, const std::vector<double>& values)
{
    std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (%zu runs)\n", label, bench::median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <runs> <bare window> <halvane-desktop>\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    // One connection for the whole run: an X server resets itself when its
    // last client leaves.
    bench::X11Probe probe;
    std::vector<double> bare, app;
    // One of each first, not counted: caches, fonts, the keyring's first unlock.
    spawnToPainted(probe, argv[2], bareRegion);
    spawnToPainted(probe, argv[3], dashboardRegion);
    for (int run = 0; run < runs; ++run) {
        const double b = spawnToPainted(probe, argv[2], bareRegion);
        const double a = spawnToPainted(probe, argv[3], dashboardRegion);
        if (b < 0 || a < 0) {
            std::fprintf(stderr, "run %d: a window did not appear\n", run + 1);
            return 1;
        }
        std::printf("run %2d: bare window %7.1f ms, restored dashboard %7.1f ms\n", run + 1, b, a);
        std::fflush(stdout);
        bare.push_back(b);
        app.push_back(a);
    }
    std::printf("\nspawn -> painted\n");
    report("bare Qt Widgets window", bare);
    report("Halvane, restored dashboard", app);
    std::vector<double> ratios;
    for (size_t i = 0; i < app.size(); ++i)
        ratios.push_back(app[i] / bare[i]);
    std::printf("%-34s median %7.2f x  min %7.2f  max %7.2f\n", "ratio (each run's pair)", bench::median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
