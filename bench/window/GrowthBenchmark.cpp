// How "Fetch preview (authorized)" grows with the answer: for 1 KB, 1 MB,
// 10 MB and 50 MB, the time from the click to the frame that shows the text
// (the last frame before the window goes quiet; the progress indicator moves
// until then) and the process's peak RSS during the fetch against its RSS at
// rest just before it. A fresh app per size; the peak is reset before every
// fetch (/proc/<pid>/clear_refs). Then, per size, the CPU time each thread
// of the app and of the benchmark's own server (a thread of this process)
// spent from the click to the text, against that time: the stage that takes
// nearly all of it bounds the transfer. Run by bench/window/growth.sh (Xvfb, a
// private bus with a keyring).
//   growth_benchmark <halvane-desktop> <fetches per size> <incidents tab x,y> <fetch button x,y>
#include "LoopbackApp.h"
#include "X11Probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

// A field of /proc/<pid>/status in KiB; -1 when missing.
qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

using ThreadTimes = std::map<std::string, double>;

// The CPU time of each thread of a process in ms, threads of the same name
// summed. The kernel counts it in clock ticks (10 ms): summed over a few
// fetches, close enough to tell the stages apart.
ThreadTimes threadCpuMs(const QString& pid)
{
    static const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    ThreadTimes times;
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + thread + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        // After the name: the state first, user and system time 12th and 13th.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        times[line.mid(open + 1, close - open - 1).toStdString()] +=
            double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * msPerTick;
    }
    return times;
}

void addSpent(ThreadTimes& total, const ThreadTimes& before, const ThreadTimes& after)
{
    for (const auto& [name, ms] : after) {
        const auto earlier = before.find(name);
        total[name] += ms - (earlier == before.end() ? 0 : earlier->second);
    }
}

// The threads that did anything, busiest first: CPU ms per fetch and its
// share of the click -> text time.
void printSpent(const char* whose, const ThreadTimes& total, double fetches, double clickToTextMs)
{
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, ms] : total)
        if (ms / fetches >= 1)
            busiest.emplace_back(ms / fetches, name);
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("  %s:", whose);
    for (const auto& [ms, name] : busiest)
        std::printf(" %s %.0f (%.0f%%)", name.c_str(), ms, 100 * ms * fetches / clickToTextMs);
    std::printf("\n");
}

// The last damage before `quietMs` without any, after `since`; nothing when
// the window did not change at all.
std::optional<double> lastFrame(bench::X11Probe& probe, double quietMs)
{
    std::optional<double> last;
    while (const std::optional<double> at = probe.nextDamageMs(quietMs))
        last = at;
    return last;
}

QByteArray sizeLabel(double megabytes)
{
    return megabytes < 1 ? QByteArrayLiteral("1 KB") : QByteArray::number(megabytes) + " MB";
}

struct SizeFigures {
    double megabytes = 0;
    std::vector<double> clickToText;
    std::vector<double> restMiB;
    std::vector<double> peakMiB;
    ThreadTimes appCpu;
    ThreadTimes benchmarkCpu;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<bench::FetchCommand> command = bench::FetchCommand::parse(argc, argv);
    if (!command)
        return 2;
    const auto& [binary, fetches, tabX, tabY, buttonX, buttonY] = *command;

    bench::X11Probe probe;
    std::vector<SizeFigures> sizes;
    for (const double megabytes : {1.0 / 1024, 1.0, 10.0, 50.0}) {
        SizeFigures figures;
        figures.megabytes = megabytes;
        bench::LoopbackApp app(bench::makeIncidentsBody(qsizetype(megabytes * (1 << 20))));
        if (!app.start(binary))
            return 1;
        const std::optional<bench::Window> window = probe.waitForWindow(pid_t(app.pid()), 20000);
        if (!window) {
            std::fprintf(stderr, "no window of the app appeared\n");
            return 1;
        }
        probe.watchDamage(*window);
        lastFrame(probe, 2000); // the dashboard's checks
        probe.click(*window, tabX, tabY);
        lastFrame(probe, 1000);
        for (int fetch = 0; fetch < fetches; ++fetch) {
            // The previous answer's bytes are freed on a pool thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const qint64 rest = statusKiB(app.pid(), "VmRSS");
            if (!resetPeak(app.pid())) {
                std::fprintf(stderr, "cannot reset the peak RSS of %lld\n", app.pid());
                return 1;
            }
            // A window still busy with its launch can miss a click; the
            // tab is chosen again and the button pressed once more.
            std::optional<double> shown;
            double clicked = 0;
            const QString appPid = QString::number(app.pid());
            const ThreadTimes appBefore = threadCpuMs(appPid);
            const ThreadTimes benchmarkBefore = threadCpuMs(QStringLiteral("self"));
            for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
                if (attempt > 0) {
                    probe.click(*window, tabX, tabY);
                    lastFrame(probe, 1000);
                    if (!resetPeak(app.pid()))
                        return 1;
                }
                const int before = app.requestCount();
                clicked = bench::nowMs();
                probe.click(*window, buttonX, buttonY);
                shown = lastFrame(probe, 1500);
                if (app.requestCount() == before)
                    shown.reset();
            }
            if (!shown) {
                std::fprintf(stderr, "the clicks (tab %d,%d, button %d,%d) sent no request\n", tabX, tabY, buttonX,
                             buttonY);
                return 1;
            }
            // Read once the window has gone quiet: the threads are idle by then.
            addSpent(figures.appCpu, appBefore, threadCpuMs(appPid));
            addSpent(figures.benchmarkCpu, benchmarkBefore, threadCpuMs(QStringLiteral("self")));
            figures.clickToText.push_back(*shown - clicked);
            figures.restMiB.push_back(double(rest) / 1024);
            figures.peakMiB.push_back(double(statusKiB(app.pid(), "VmHWM")) / 1024);
            std::printf("%8.3f MB fetch %d: click -> text %7.1f ms, RSS at rest %6.1f MiB, peak %6.1f MiB\n", megabytes,
                        fetch + 1, figures.clickToText.back(), figures.restMiB.back(), figures.peakMiB.back());
            std::fflush(stdout);
        }
        app.stop();
        sizes.push_back(std::move(figures));
    }

    std::printf("\n\"Fetch preview (authorized)\", %d fetches per size, medians (min-max)\n", fetches);
    // Per MB past what the smallest answer takes: the cost of the bytes.
    std::printf("%-8s %-28s %-16s %-11s %-11s %-14s\n", "answer", "click -> text, ms", "ms/MB past 1 KB", "rest MiB",
                "peak MiB", "peak - rest");
    const double smallest = bench::median(sizes.front().clickToText);
    for (const SizeFigures& s : sizes) {
        const double text = bench::median(s.clickToText);
        const double rest = bench::median(s.restMiB);
        const double peak = bench::median(s.peakMiB);
        char range[64];
        std::snprintf(range, sizeof range, "%.1f (%.1f-%.1f)", text,
                      *std::min_element(s.clickToText.begin(), s.clickToText.end()),
                      *std::max_element(s.clickToText.begin(), s.clickToText.end()));
        const QString perMB = s.megabytes < 1 ? QStringLiteral("-")
                                              : QString::number((text - smallest) / (s.megabytes - 1.0 / 1024), 'f', 2);
        std::printf("%-8s %-28s %-16s %-11.1f %-11.1f %.1f MiB", sizeLabel(s.megabytes).constData(), range,
                    qPrintable(perMB), rest, peak, peak - rest);
        if (s.megabytes >= 1)
            std::printf(" = %.2fx the answer", (peak - rest) / s.megabytes);
        std::printf("\n");
    }

    std::printf("\nCPU ms per fetch, click -> text (share of that time), threads of the app and of the benchmark\n"
                "(its server is loopback-http-s)\n");
    for (const SizeFigures& s : sizes) {
        double clickToText = 0;
        for (const double ms : s.clickToText)
            clickToText += ms;
        std::printf("%s\n", sizeLabel(s.megabytes).constData());
        printSpent("app", s.appCpu, double(s.clickToText.size()), clickToText);
        printSpent("benchmark", s.benchmarkCpu, double(s.clickToText.size()), clickToText);
    }
    return 0;
}
