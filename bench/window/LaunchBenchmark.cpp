// Spawn → settled, as the desktop sees it: from the moment the process is
// started to the first frame after which the window no longer changes, read
// from the X server's damage reports and the whole window's pixels. For the
// restored dashboard that is the frame with both checks' answers drawn; for
// the login window, its first frame if nothing moves afterwards. Every round
// launches each program once, the order reversed every other round, so none
// is always first after the machine was idle. Run by bench/window/launch.sh
// (Xvfb, a private bus with a keyring, the local stack).
//   launch_benchmark <rounds> <name>=<program> <name>=<program> [...]
// Ratios are each round's own pairs: the last program against each of the
// others.
#include "X11Probe.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct Launch {
    double settledMs = -1; // negative: no window appeared
    int frames = 0;        // frames painted up to the settled one
};

struct Program {
    std::string name;
    std::string path;
    std::vector<double> settled;
    std::vector<double> frames;
};

Launch spawnToSettled(bench::X11Probe& probe, const std::string& program)
{
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    Launch launch;
    const double start = bench::nowMs();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return launch;
    if (const std::optional<bench::Window> window = probe.waitForWindow(pid, 20000)) {
        probe.watchDamage(*window);
        // Frames seen: when, and what the window held.
        std::vector<std::pair<double, std::uint64_t>> frames;
        frames.emplace_back(bench::nowMs(), probe.pixelHash(*window, {}));
        const double giveUp = start + 20000;
        while (bench::nowMs() < giveUp) {
            const std::optional<double> at = probe.nextDamageMs(1500);
            if (!at)
                break; // settled
            const std::uint64_t hash = probe.pixelHash(*window, {});
            if (hash != frames.back().second)
                frames.emplace_back(*at, hash);
        }
        // The settled frame is the last one; a window that shows it, changes
        // and comes back counts from its first showing of it.
        const std::uint64_t settled = frames.back().second;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].second == settled) {
                launch.settledMs = frames[i].first - start;
                launch.frames = int(i + 1);
                break;
            }
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return launch;
}

void report(const char* label, const std::vector<double>& values, const char* unit)
{
    std::printf("  %-38s median %7.2f %-2s  min %7.2f  max %7.2f  (%zu)\n", label, bench::median(values), unit,
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size());
}

void reportRatio(const Program& of, const Program& to)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < of.settled.size(); ++i)
        ratios.push_back(of.settled[i] / to.settled[i]);
    const std::string label = of.name + " / " + to.name;
    report(label.c_str(), ratios, "x");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <rounds> <name>=<program> <name>=<program> [...]\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<Program> programs;
    for (int i = 2; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (!equals) {
            std::fprintf(stderr, "not <name>=<program>: %s\n", argv[i]);
            return 2;
        }
        programs.push_back({std::string(argv[i], size_t(equals - argv[i])), std::string(equals + 1), {}, {}});
    }
    // One connection for the whole run: an X server resets itself when its
    // last client leaves.
    bench::X11Probe probe;
    // One of each first, not counted: caches, fonts, the keyring's first unlock.
    for (const Program& program : programs)
        spawnToSettled(probe, program.path);
    int skipped = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<size_t> order(programs.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = round % 2 ? order.size() - 1 - i : i;
        std::vector<Launch> launches(programs.size());
        bool complete = true;
        for (const size_t index : order) {
            launches[index] = spawnToSettled(probe, programs[index].path);
            complete = complete && launches[index].settledMs >= 0;
        }
        // A round counts whole or not at all, so every ratio is of one round.
        if (!complete) {
            std::printf("round %2d: a window did not appear; not counted\n", round + 1);
            ++skipped;
            continue;
        }
        std::printf("round %2d:", round + 1);
        for (const size_t index : order) {
            Program& program = programs[index];
            program.settled.push_back(launches[index].settledMs);
            program.frames.push_back(launches[index].frames);
            std::printf("  %s %.1f ms (%d frames)", program.name.c_str(), launches[index].settledMs,
                        launches[index].frames);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (programs.front().settled.empty()) {
        std::fprintf(stderr, "no round completed\n");
        return 1;
    }
    std::printf("\nspawn -> settled (%d rounds not counted)\n", skipped);
    for (const Program& program : programs) {
        report(program.name.c_str(), program.settled, "ms");
        report((program.name + ", frames").c_str(), program.frames, "");
    }
    for (size_t i = 1; i < programs.size(); ++i)
        reportRatio(programs.back(), programs[programs.size() - 1 - i]);
    return 0;
}
