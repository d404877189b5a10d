// Launch and memory of the application against a bare Qt Widgets window
// (bare_main_window, same build flags), alternated, and the memory of sign-ins
// through the sign-in helper's sheet. Prints figures; asserts nothing.
//
//   bash scripts/test-session.sh xvfb-run -a -s "-screen 0 1280x900x24"
//       build/bench/launch/sign_in_launch_benchmark [pairs=10] [sheet runs=10]
//
// Launch: spawn -> the first flush of the window's backing store to the
// screen (Qt's "qt.widgets.painting" log), then Pss, RSS, USS and the unique
// physical pages (each counted once across the tree; needs root) of the
// process and all its children 5 s later. Sheet: a process running the application
// against a provider on loopback (served from this process), total Pss of
// it and its children 5 s after its window shows (or after a sign-out),
// while the sheet shows the provider's page, and 5 s after the sign-in
// finished; and the time from the click to the stand-in's form in the
// sheet, as the page itself reports it (its second animation frame, before
// the frame reaches the screen; bench/window/sheet.sh times the local
// provider's real page as it shows on screen). Two sign-ins a run: in the
// fresh application, and again after a sign-out. Each run also measures the
// same workspace restored from the keyring without any sheet, which is what
// a signed-in application costs when a sign-in leaves nothing behind.
#include "ProcessMemory.h"

#include "app/HalvaneDesktopApp.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/HelperSignInSheet.h"
#include "session/SessionStore.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace halvane;
using namespace halvane::bench;
using namespace halvane::test;

namespace {

struct Figures {
    QList<double> values;
    void add(double value) { values.append(value); }
    double median() const
    {
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = sorted.size();
        if (n == 0)
            return 0;
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

void print(const char* name, const Figures& figures, const char* unit)
{
    std::printf("  %-44s median %8.1f %-4s (min %8.1f, max %8.1f, n=%lld)\n", name, figures.median(), unit,
                figures.min(), figures.max(), static_cast<long long>(figures.values.size()));
}

// Unique pages need the page frame numbers, which only root can read.
void printUnique(const char* name, const Figures& figures)
{
    if (figures.values.isEmpty())
        std::printf("  %-44s not read (page frame numbers need root)\n", name);
    else
        print(name, figures, "MiB");
}

void waitMs(int ms)
{
    QTest::qWait(ms);
}

struct Launch {
    double paintedMs = -1;
    Memory memory;
};

Launch launchOnce(const QString& program)
{
    Launch result;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray errors;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        errors += process.readAllStandardError();
        if (result.paintedMs < 0 && errors.contains("Flushing")) {
            result.paintedMs = clock.nsecsElapsed() / 1e6;
            errors.clear();
        }
        if (errors.size() > 1 << 20)
            errors.clear();
    });
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { process.readAllStandardOutput(); });
    clock.start();
    process.start(program, {});
    QElapsedTimer deadline;
    deadline.start();
    while (result.paintedMs < 0 && deadline.elapsed() < 20000 && process.state() != QProcess::NotRunning)
        waitMs(1);
    if (result.paintedMs >= 0) {
        waitMs(5000);
        result.memory = treeMemory(process.processId());
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

int launchPairs(int pairs)
{
    // HALVANE_APP: another build of the app to launch (an older one, say).
    const QString appUnderTest = qEnvironmentVariable("HALVANE_APP", QStringLiteral(HALVANE_BENCH_APP));
    Figures appMs, bareMs, appPss, barePss, appRss, bareRss, appUss, bareUss, appUnique, bareUnique;
    for (int i = 0; i < pairs; ++i) {
        // Alternate which goes first, so neither always finds the caches warm.
        const bool appFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isApp = (turn == 0) == appFirst;
            const Launch launch = launchOnce(isApp ? appUnderTest : QStringLiteral(HALVANE_BENCH_BARE));
            if (launch.paintedMs < 0) {
                std::fprintf(stderr, "sign_in_launch_benchmark: %s painted nothing\n",
                             isApp ? "the app" : "the bare window");
                return 1;
            }
            (isApp ? appMs : bareMs).add(launch.paintedMs);
            (isApp ? appPss : barePss).add(launch.memory.pssKiB / 1024.0);
            (isApp ? appRss : bareRss).add(launch.memory.rssKiB / 1024.0);
            (isApp ? appUss : bareUss).add(launch.memory.ussKiB / 1024.0);
            if (launch.memory.uniqueKiB >= 0)
                (isApp ? appUnique : bareUnique).add(launch.memory.uniqueKiB / 1024.0);
        }
    }
    std::printf("Launch, %d pairs (halvane-desktop vs bare_main_window, alternated):\n", pairs);
    print("app: spawn -> first painted window", appMs, "ms");
    print("bare: spawn -> first painted window", bareMs, "ms");
    print("app: Pss of the tree 5 s later", appPss, "MiB");
    print("bare: Pss of the tree 5 s later", barePss, "MiB");
    print("app: RSS of the tree 5 s later", appRss, "MiB");
    print("bare: RSS of the tree 5 s later", bareRss, "MiB");
    print("app: USS of the tree 5 s later", appUss, "MiB");
    print("bare: USS of the tree 5 s later", bareUss, "MiB");
    printUnique("app: unique pages of the tree 5 s later", appUnique);
    printUnique("bare: unique pages of the tree 5 s later", bareUnique);
    std::printf("  ratios of medians: launch %.2fx, Pss %.2fx, RSS %.2fx, USS %.2fx", appMs.median() / bareMs.median(),
                appPss.median() / barePss.median(), appRss.median() / bareRss.median(),
                appUss.median() / bareUss.median());
    if (!appUnique.values.isEmpty() && !bareUnique.values.isEmpty())
        std::printf(", unique pages %.2fx", appUnique.median() / bareUnique.median());
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// The application in this process, driven by the benchmark through stdin
// ("click", "signout", "quit") and reporting on stdout ("shown",
// "signed-in", "signed-out").
int sheetChild(int argc, char** argv)
{
    QApplication application(argc, argv);
    const SecretServiceKeychain keychain;
    keychain.clearAll();
    // A session kept from an earlier run: the workspace comes up without a sheet.
    if (argc > 2 && qstrcmp(argv[2], "--restored") == 0)
        keychain.save(makeJwt(R"({"sub":"bench","exp":4102444800})"), KeychainTokenStore::idToken);
    HalvaneDesktopApp::Options options;
    options.cognitoDependencies = CognitoWebAuthCoordinator::Dependencies{
        nullptr, std::make_shared<HelperSignInSheetFactory>(QStringLiteral(HALVANE_BENCH_HELPER))};
    options.keychain = keychain.store();
    HalvaneDesktopApp app(std::move(options));
    app.window()->show();
    if (!QTest::qWaitForWindowExposed(app.window()))
        return 1;
    auto say = [](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    };
    say("shown");
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        const QByteArray commands(buffer, n);
        if (commands.contains("click")) {
            if (auto* signIn = app.window()->findChild<QPushButton*>(QStringLiteral("signInButton")))
                signIn->click();
        }
        if (commands.contains("signout")) {
            app.signOutAction()->trigger();
            say("signed-out");
        }
        if (commands.contains("quit"))
            QCoreApplication::quit();
    });
    QObject::connect(&app.session(), &SessionStore::isSignedInChanged, [&app, say] {
        if (app.session().isSignedIn())
            say("signed-in");
    });
    // A restore may have finished while the window was being shown.
    if (app.session().isSignedIn())
        say("signed-in");
    const int code = application.exec();
    keychain.clearAll();
    return code;
}

// The application in a child process (sheetChild), spoken to in lines.
class ChildApp {
public:
    ChildApp(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_said += m_process.readAllStandardOutput(); });
        m_process.start(program, arguments);
    }
    ~ChildApp()
    {
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    ChildApp(const ChildApp&) = delete;
    ChildApp& operator=(const ChildApp&) = delete;

    void tell(const char* command) { m_process.write(command); }
    // Waits for a line the child says, and takes it.
    bool waitFor(const QByteArray& line, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_said.contains(line) && clock.elapsed() < ms && m_process.state() != QProcess::NotRunning)
            waitMs(2);
        const bool seen = m_said.contains(line);
        m_said.replace(line, "");
        return seen;
    }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_said;
};

struct SheetCycle {
    Figures before, shown, after, change, formMs, ussBefore, ussShown, ussAfter, ussChange, vsRestored, uniqueShown;
    int processesShown = 0, processesAfter = 0;
};

int sheetRuns(const QString& self, int runs)
{
    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    const QString idToken = makeJwt(R"({"sub":"bench","exp":4102444800})");
    server.setHandler([idToken](const RecordedRequest& request) {
        if (request.target.startsWith("/oauth2/authorize")) {
            const QUrlQuery query(QUrl(QString::fromUtf8(request.target)).query());
            const QByteArray back =
                query.queryItemValue(QStringLiteral("redirect_uri")).toUtf8()
                + "?code=bench-code&state=" + QUrl::toPercentEncoding(query.queryItemValue(QStringLiteral("state")));
            // The form, a report once it is painted, and the way back a while later.
            return ScriptedResponse::text(
                200,
                "<html><body><form><p>User <input name=login></p><p>Password <input name=password type=password>"
                "</p><button>Sign in</button></form><script>requestAnimationFrame(function(){"
                "requestAnimationFrame(function(){fetch('/painted')})});setTimeout(function(){location.href='"
                    + back + "'},3000)</script></body></html>",
                "text/html");
        }
        if (request.target.startsWith("/oauth2/token"))
            return ScriptedResponse::json(
                200, QStringLiteral(R"({"id_token":"%1","access_token":"a","refresh_token":"r","expires_in":3600})")
                         .arg(idToken)
                         .toUtf8());
        if (request.target.startsWith("/logout"))
            return ScriptedResponse::redirect(302, "halvane://logout/callback");
        return ScriptedResponse::json(200, "{}");
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_EXTRA_CA_CERTS"), LoopbackHttpServer::testCaPath());
    environment.insert(QStringLiteral("API_BASE_URL"), server.origin() + u'/');
    environment.insert(QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    environment.insert(QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("bench-client"));
    environment.insert(QStringLiteral("COGNITO_REDIRECT_URI"), QStringLiteral("halvane://oauth/callback"));
    environment.insert(QStringLiteral("COGNITO_LOGOUT_URI"), QStringLiteral("halvane://logout/callback"));

    SheetCycle cycles[2];
    Figures restoredPss;
    for (int i = 0; i < runs; ++i) {
        // The yardstick for what a sign-in leaves behind: the same workspace
        // restored from the keyring, no sheet ever opened.
        {
            ChildApp restored(self, {QStringLiteral("--sheet-child"), QStringLiteral("--restored")}, environment);
            if (!restored.waitFor("signed-in", 30000)) {
                std::fprintf(stderr, "sign_in_launch_benchmark: the restored session did not sign in\n");
                return 1;
            }
            waitMs(5000);
            restoredPss.add(treeMemory(restored.processId()).pssKiB / 1024.0);
        }
        ChildApp child(self, {QStringLiteral("--sheet-child")}, environment);
        auto paintedCount = [&server] {
            int count = 0;
            for (const RecordedRequest& request : server.requests())
                count += request.target == "/painted" ? 1 : 0;
            return count;
        };
        if (!child.waitFor("shown", 30000))
            return 1;
        // Cycle 1: a fresh application; cycle 2: the same one after a sign-out.
        for (SheetCycle& cycle : cycles) {
            waitMs(5000);
            const Memory before = treeMemory(child.processId());
            const int painted = paintedCount();
            QElapsedTimer clock;
            clock.start();
            child.tell("click\n");
            while (paintedCount() == painted && clock.elapsed() < 30000)
                waitMs(2);
            const double formMs = clock.nsecsElapsed() / 1e6;
            waitMs(500);
            const Memory shown = treeMemory(child.processId());
            if (!child.waitFor("signed-in", 60000)) {
                std::fprintf(stderr, "sign_in_launch_benchmark: the sheet's sign-in did not finish\n");
                return 1;
            }
            waitMs(5000);
            const Memory after = treeMemory(child.processId());
            cycle.before.add(before.pssKiB / 1024.0);
            cycle.shown.add(shown.pssKiB / 1024.0);
            cycle.after.add(after.pssKiB / 1024.0);
            cycle.change.add(100.0 * (after.pssKiB - before.pssKiB) / before.pssKiB);
            cycle.vsRestored.add(100.0 * (after.pssKiB / 1024.0 - restoredPss.values.last())
                                 / restoredPss.values.last());
            cycle.formMs.add(formMs);
            cycle.ussBefore.add(before.ussKiB / 1024.0);
            cycle.ussShown.add(shown.ussKiB / 1024.0);
            if (shown.uniqueKiB >= 0)
                cycle.uniqueShown.add(shown.uniqueKiB / 1024.0);
            cycle.ussAfter.add(after.ussKiB / 1024.0);
            cycle.ussChange.add(100.0 * (after.ussKiB - before.ussKiB) / before.ussKiB);
            cycle.processesShown = shown.processes;
            cycle.processesAfter = after.processes;
            child.tell("signout\n");
            child.waitFor("signed-out", 10000);
            // The hidden logout visit's helper has a deadline of its own.
            waitMs(3000);
        }
    }
    std::printf("A session restored from the keyring, no sheet opened, %d runs:\n", runs);
    print("total Pss 5 s after it was signed in", restoredPss, "MiB");
    const char* names[2] = {"a fresh application", "the same application after a sign-out"};
    for (int c = 0; c < 2; ++c) {
        std::printf("Sign-in through the sheet in %s, %d runs:\n", names[c], runs);
        print("total Pss before the sheet opens", cycles[c].before, "MiB");
        print("total Pss while it shows the provider's page", cycles[c].shown, "MiB");
        print("total Pss 5 s after the sign-in finished", cycles[c].after, "MiB");
        print("after vs before", cycles[c].change, "%");
        print("after vs the restored session", cycles[c].vsRestored, "%");
        print("total USS before the sheet opens", cycles[c].ussBefore, "MiB");
        print("total USS while it shows the provider's page", cycles[c].ussShown, "MiB");
        print("total USS 5 s after the sign-in finished", cycles[c].ussAfter, "MiB");
        print("USS after vs before", cycles[c].ussChange, "%");
        printUnique("unique pages while it shows the provider's page", cycles[c].uniqueShown);
        print("click -> stand-in form's 2nd animation frame", cycles[c].formMs, "ms");
        std::printf("  processes in the tree: %d while the page shows, %d after\n", cycles[c].processesShown,
                    cycles[c].processesAfter);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--sheet-child") == 0)
        return sheetChild(argc, argv);
    QCoreApplication application(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    const int runs = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : 10;
    if (qEnvironmentVariableIsEmpty("HALVANE_TEST_DATA"))
        qputenv("HALVANE_TEST_DATA", HALVANE_BENCH_TEST_DATA);
    if (const int failed = launchPairs(pairs))
        return failed;
    return runs > 0 ? sheetRuns(QCoreApplication::applicationFilePath(), runs) : 0;
}
