// Click "Sign in with Cognito (Hosted UI)" -> the provider's form in the
// sheet, in a fresh app against the local stack, alternated with the
// yardstick: a minimal Qt WebEngine window (minimal_web_window), spawn ->
// the same form. The page is the local provider's own sign-in page over
// HTTPS, reached the same way by both: an authorize address, the provider's
// redirect to its login interaction, the form. The app is the real program
// with the real sign-in helper, configured by the caller as in the demo
// (Secrets.plist in HALVANE_RESOURCES_DIR, HALVANE_EXTRA_CA_CERTS); the
// yardstick trusts the same CA file. Run by bench/window/sheet.sh (Xvfb, a
// private bus with a keyring, the local stack).
//   sheet_benchmark <rounds> <devstack.json> <halvane-desktop> <minimal_web_window> <sign-in button x,y>
//
// "Form painted" is read from outside, as the desktop sees it: the X
// server's damage reports on the sheet's (or the yardstick's) window and a
// hash of the whole window's pixels after each. The page has no script of
// ours to say it was painted, and the engine's load signals (loadFinished,
// loadingChanged) mean the document and what it needs arrived, before its
// layout, paint and the compositor's frame reach the window. The form counts
// as painted at the first frame of the state the window settles in: once no
// state that was not seen before shows up for 1.5 s, the states since the
// last new one are the settled ones (the form with its blinking caret: with
// and without the caret), and the earliest first showing of any of them is
// the time. The click is XTest's, timed from the button's release; the app's
// login window has settled and rested 1 s before it.
//
// Memory is read while the form shows, once it has settled: Pss, RSS, USS
// and the unique physical pages (each counted once across the tree; needs
// root) of the process and all its children: the app with its helper and
// the engine's processes (and, apart, the helper's tree alone), or the
// yardstick with the engine's. Each round runs both, the order reversed
// every other round, after one of each not counted; ratios are each round's
// own pair.
//
// The second yardstick, apart: the same minimal window on a persistent
// profile of its own (minimal_web_window --persistent-profile, its cookies
// and HTTP cache on disk, kept for the whole run as the sheet's profile is),
// which is what a sheet that remembers a hosted sign-in needs. Each round
// runs the three programs, in reverse order every other round.
#include "ProcessMemory.h"
#include "X11Probe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

using halvane::bench::Memory;
using halvane::bench::treeMemory;

constexpr double quietMs = 1500;
constexpr double giveUpMs = 30000;

struct Stack {
    QString issuer, clientId, redirectURI;
};

std::optional<Stack> readStack(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 16)
        return std::nullopt;
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    Stack stack{info.value(u"issuer").toString(), info.value(u"clientId").toString(),
                info.value(u"redirectURI").toString()};
    if (stack.issuer.isEmpty() || stack.clientId.isEmpty() || stack.redirectURI.isEmpty())
        return std::nullopt;
    return stack;
}

QByteArray randomText()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// What the app's sheet loads: an authorize address with PKCE S256, a fresh
// verifier and state each time.
QByteArray authorizeAddress(const Stack& stack)
{
    const QByteArray challenge = QCryptographicHash::hash(randomText(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url(stack.issuer + QStringLiteral("/oauth2/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), stack.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), stack.redirectURI);
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(randomText()));
    url.setQuery(query);
    return url.toEncoded();
}

pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.read(4096);
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
}

bool descendsFrom(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        pid = parentOf(pid);
        if (pid == ancestor)
            return true;
    }
    return false;
}

QList<pid_t> descendantsOf(pid_t root)
{
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const pid_t pid = pid_t(entry.toInt()); pid > 1 && descendsFrom(pid, root))
            found.append(pid);
    return found;
}

// Ends a program and whatever it started that outlived it.
void endTree(QProcess& process)
{
    const QList<pid_t> tree = descendantsOf(pid_t(process.processId()));
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const pid_t pid : tree)
        ::kill(pid, SIGKILL);
}

struct Settled {
    double atMs = -1; // when the settled state first showed; negative: nothing showed
    int states = 0;   // distinct states the window went through
};

// Watches the window until no state that was not seen before has shown for
// quietMs (see the header).
Settled watchUntilSettled(bench::X11Probe& probe, bench::Window window)
{
    probe.watchDamage(window);
    std::map<std::uint64_t, double> firstShown;
    std::vector<std::uint64_t> sinceLastNew;
    double lastNewAt = bench::nowMs();
    auto see = [&](double at, std::uint64_t hash) {
        if (firstShown.emplace(hash, at).second) {
            lastNewAt = at;
            sinceLastNew.clear();
        }
        sinceLastNew.push_back(hash);
    };
    see(bench::nowMs(), probe.pixelHash(window, {}));
    const double giveUp = bench::nowMs() + giveUpMs;
    while (bench::nowMs() < giveUp) {
        const double left = lastNewAt + quietMs - bench::nowMs();
        if (left <= 0)
            break;
        if (const std::optional<double> at = probe.nextDamageMs(left))
            see(*at, probe.pixelHash(window, {}));
    }
    Settled settled;
    settled.states = int(firstShown.size());
    for (const std::uint64_t hash : sinceLastNew) {
        const double at = firstShown.at(hash);
        settled.atMs = settled.atMs < 0 ? at : std::min(settled.atMs, at);
    }
    return settled;
}

struct Run {
    double formMs = -1;   // negative: the run failed
    double mappedMs = -1; // until the window was on screen, of formMs
    int states = 0;
    Memory memory;
    qint64 helperUniqueKiB = -1; // the sign-in helper's own tree, within the app's
};

QProcess* startProgram(const QString& program, const QByteArray& input = {}, const QStringList& arguments = {})
{
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    // What the programs and their engines say, for when a run fails.
    const QString log = qEnvironmentVariable("BENCH_SHEET_LOG");
    if (log.isEmpty())
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process->setStandardErrorFile(log, QIODevice::Append);
    process->start(program, arguments);
    if (!process->waitForStarted(10000)) {
        std::fprintf(stderr, "sheet_benchmark: could not start %s\n", qPrintable(program));
        delete process;
        return nullptr;
    }
    if (!input.isEmpty()) {
        process->write(input + '\n');
        process->waitForBytesWritten(5000);
    }
    process->closeWriteChannel();
    return process;
}

void savePicture(bench::X11Probe& probe, bench::Window window, const char* name)
{
    const QByteArray folder = qgetenv("BENCH_SHEET_PICTURES");
    if (!folder.isEmpty())
        probe.savePpm(window, (folder + '/' + name + ".ppm").constData());
}

// The window from `since` until it settles on the form, the memory of the
// program's tree while the form shows; then the program goes.
Run formRun(bench::X11Probe& probe, bench::Window window, QProcess& program, double since, const char* picture,
            const std::function<void()>& whileShown = {})
{
    const double mapped = bench::nowMs();
    Run run;
    const Settled settled = watchUntilSettled(probe, window);
    run.memory = treeMemory(program.processId());
    if (whileShown)
        whileShown();
    savePicture(probe, window, picture);
    if (settled.atMs >= 0) {
        run.formMs = settled.atMs - since;
        run.mappedMs = mapped - since;
        run.states = settled.states;
    }
    endTree(program);
    return run;
}

Run appRun(bench::X11Probe& probe, const QString& app, int buttonX, int buttonY)
{
    std::unique_ptr<QProcess> process(startProgram(app));
    if (!process)
        return {};
    const pid_t appPid = pid_t(process->processId());
    const std::optional<bench::Window> main = probe.waitForWindow(appPid, 20000);
    if (!main) {
        std::fprintf(stderr, "sheet_benchmark: the app showed no window\n");
        endTree(*process);
        return {};
    }
    watchUntilSettled(probe, *main);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    probe.click(*main, buttonX, buttonY);
    const double released = bench::nowMs();
    const std::optional<bench::Window> sheet =
        probe.waitForWindow([appPid](pid_t owner) { return owner != appPid && descendsFrom(owner, appPid); }, 20000);
    if (!sheet) {
        std::fprintf(stderr, "sheet_benchmark: the click at %d,%d opened no sheet\n", buttonX, buttonY);
        savePicture(probe, *main, "app-without-sheet");
        endTree(*process);
        return {};
    }
    // Read while the form shows: the helper is the app's child.
    qint64 helperUniqueKiB = -1;
    Run run = formRun(probe, *sheet, *process, released, "sheet", [&] {
        for (const pid_t pid : descendantsOf(appPid))
            if (parentOf(pid) == appPid)
                helperUniqueKiB = treeMemory(pid).uniqueKiB;
    });
    run.helperUniqueKiB = helperUniqueKiB;
    return run;
}

Run anchorRun(bench::X11Probe& probe, const QString& anchor, const Stack& stack, const QString& persistentProfile = {})
{
    const QStringList arguments = persistentProfile.isEmpty()
                                      ? QStringList()
                                      : QStringList{QStringLiteral("--persistent-profile"), persistentProfile};
    const double spawned = bench::nowMs();
    std::unique_ptr<QProcess> process(startProgram(anchor, authorizeAddress(stack), arguments));
    if (!process)
        return {};
    const std::optional<bench::Window> window = probe.waitForWindow(pid_t(process->processId()), 20000);
    if (!window) {
        std::fprintf(stderr, "sheet_benchmark: the minimal web window did not appear\n");
        endTree(*process);
        return {};
    }
    return formRun(probe, *window, *process, spawned,
                   persistentProfile.isEmpty() ? "minimal-web-window" : "minimal-web-window-persistent");
}

struct Figures {
    std::vector<double> formMs, mappedMs, states, pss, rss, uss, unique, helperUnique, processes;
    void add(const Run& run)
    {
        formMs.push_back(run.formMs);
        mappedMs.push_back(run.mappedMs);
        states.push_back(run.states);
        pss.push_back(double(run.memory.pssKiB) / 1024);
        rss.push_back(double(run.memory.rssKiB) / 1024);
        uss.push_back(double(run.memory.ussKiB) / 1024);
        if (run.memory.uniqueKiB >= 0)
            unique.push_back(double(run.memory.uniqueKiB) / 1024);
        processes.push_back(run.memory.processes);
        if (run.helperUniqueKiB >= 0)
            helperUnique.push_back(double(run.helperUniqueKiB) / 1024);
    }
};

void report(const char* label, const std::vector<double>& values, const char* unit)
{
    if (values.empty()) {
        std::printf("  %-48s not read (page frame numbers need root)\n", label);
        return;
    }
    std::printf("  %-48s median %7.2f %-3s  min %7.2f  max %7.2f  (%zu)\n", label, bench::median(values), unit,
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size());
}

void reportRatio(const char* label, const std::vector<double>& of, const std::vector<double>& to)
{
    if (of.empty() || of.size() != to.size())
        return;
    std::vector<double> ratios;
    for (size_t i = 0; i < of.size(); ++i)
        ratios.push_back(of[i] / to[i]);
    std::printf("  %-48s %.2fx of the medians; each round's: ", label, bench::median(of) / bench::median(to));
    std::printf("median %.2fx  min %.2fx  max %.2fx\n", bench::median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

void printLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s\n", load.readAll().split(' ').mid(0, 3).join(' ').constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int buttonX = 0, buttonY = 0;
    if (argc < 6 || std::sscanf(argv[5], "%d,%d", &buttonX, &buttonY) != 2) {
        std::fprintf(stderr,
                     "usage: %s <rounds> <devstack.json> <halvane-desktop> <minimal_web_window> <sign-in button x,y>\n",
                     argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const std::optional<Stack> stack = readStack(QString::fromLocal8Bit(argv[2]));
    if (!stack) {
        std::fprintf(stderr, "sheet_benchmark: %s is not a devstack.json\n", argv[2]);
        return 2;
    }
    const QString app = QString::fromLocal8Bit(argv[3]);
    const QString anchor = QString::fromLocal8Bit(argv[4]);

    // One connection for the whole run: an X server resets itself when its
    // last client leaves.
    bench::X11Probe probe;
    printLoad();
    const QTemporaryDir persistentProfile;
    if (!persistentProfile.isValid()) {
        std::fprintf(stderr, "sheet_benchmark: no folder for the persistent profile\n");
        return 1;
    }
    const QString persistentFolder = persistentProfile.path();
    // One of each first, not counted: caches, fonts, the engine's profiles.
    if (appRun(probe, app, buttonX, buttonY).formMs < 0 || anchorRun(probe, anchor, *stack).formMs < 0
        || anchorRun(probe, anchor, *stack, persistentFolder).formMs < 0)
        return 1;
    Figures appFigures, anchorFigures, persistentFigures;
    int skipped = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool appFirst = round % 2 == 0;
        Run appResult, anchorResult, persistentResult;
        if (appFirst) {
            appResult = appRun(probe, app, buttonX, buttonY);
            anchorResult = anchorRun(probe, anchor, *stack);
            persistentResult = anchorRun(probe, anchor, *stack, persistentFolder);
        } else {
            persistentResult = anchorRun(probe, anchor, *stack, persistentFolder);
            anchorResult = anchorRun(probe, anchor, *stack);
            appResult = appRun(probe, app, buttonX, buttonY);
        }
        // A round counts whole or not at all, so every ratio is of one round.
        if (appResult.formMs < 0 || anchorResult.formMs < 0 || persistentResult.formMs < 0) {
            std::printf("round %2d: a form did not settle; not counted\n", round + 1);
            ++skipped;
            continue;
        }
        appFigures.add(appResult);
        anchorFigures.add(anchorResult);
        persistentFigures.add(persistentResult);
        std::printf("round %2d (%s first): app click -> form %.1f ms (%d states), %.1f MiB unique; "
                    "minimal spawn -> form %.1f ms (%d states), %.1f MiB unique; "
                    "persistent %.1f ms, %.1f MiB unique\n",
                    round + 1, appFirst ? "app" : "minimal", appResult.formMs, appResult.states,
                    double(appResult.memory.uniqueKiB) / 1024, anchorResult.formMs, anchorResult.states,
                    double(anchorResult.memory.uniqueKiB) / 1024, persistentResult.formMs,
                    double(persistentResult.memory.uniqueKiB) / 1024);
        std::fflush(stdout);
    }
    if (appFigures.formMs.empty()) {
        std::fprintf(stderr, "no round completed\n");
        return 1;
    }
    std::printf("\nthe provider's form, %zu rounds (%d not counted)\n", appFigures.formMs.size(), skipped);
    report("app: click -> form in the sheet", appFigures.formMs, "ms");
    report("minimal: spawn -> form", anchorFigures.formMs, "ms");
    report("app: of it, click -> sheet's window mapped", appFigures.mappedMs, "ms");
    report("minimal: of it, spawn -> window mapped", anchorFigures.mappedMs, "ms");
    report("app: states the sheet went through", appFigures.states, "");
    report("minimal: states the window went through", anchorFigures.states, "");
    report("app: unique pages of the tree, form shown", appFigures.unique, "MiB");
    report("minimal: unique pages of the tree, form shown", anchorFigures.unique, "MiB");
    report("app: of them the helper's tree alone", appFigures.helperUnique, "MiB");
    report("app: USS of the tree, form shown", appFigures.uss, "MiB");
    report("minimal: USS of the tree, form shown", anchorFigures.uss, "MiB");
    report("app: Pss of the tree, form shown", appFigures.pss, "MiB");
    report("minimal: Pss of the tree, form shown", anchorFigures.pss, "MiB");
    report("app: RSS of the tree, form shown", appFigures.rss, "MiB");
    report("minimal: RSS of the tree, form shown", anchorFigures.rss, "MiB");
    report("app: processes in the tree", appFigures.processes, "");
    report("minimal: processes in the tree", anchorFigures.processes, "");
    reportRatio("click -> form / spawn -> form", appFigures.formMs, anchorFigures.formMs);
    reportRatio("unique pages, app / minimal", appFigures.unique, anchorFigures.unique);
    reportRatio("USS, app / minimal", appFigures.uss, anchorFigures.uss);
    reportRatio("Pss, app / minimal", appFigures.pss, anchorFigures.pss);
    std::printf("\nthe second yardstick: the minimal window on a persistent profile of its own\n");
    report("minimal, persistent: spawn -> form", persistentFigures.formMs, "ms");
    report("minimal, persistent: of it, spawn -> mapped", persistentFigures.mappedMs, "ms");
    report("minimal, persistent: unique pages of the tree", persistentFigures.unique, "MiB");
    report("minimal, persistent: USS of the tree", persistentFigures.uss, "MiB");
    report("minimal, persistent: Pss of the tree", persistentFigures.pss, "MiB");
    reportRatio("click -> form / persistent spawn -> form", appFigures.formMs, persistentFigures.formMs);
    reportRatio("unique pages, app / minimal persistent", appFigures.unique, persistentFigures.unique);
    reportRatio("unique pages, helper's tree / minimal persistent", appFigures.helperUnique, persistentFigures.unique);
    reportRatio("USS, app / minimal persistent", appFigures.uss, persistentFigures.uss);
    printLoad();
    return 0;
}
