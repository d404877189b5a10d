// The keyring's cost to the window, in the real application (its own entry,
// HalvaneDesktopApp::run) with its window on an X server:
//  - spawn -> window shown with the keyring line painted, while the keyring
//    daemon of the test session is stopped (SIGSTOP): it holds the bus name
//    and never answers;
//  - keyring calls made on the GUI thread during a launch that refreshes an
//    expired session, and while the user switches tabs away and back.
// Run inside the test session under an X server (bench/keyring/run.sh):
//   keyring_benchmark [runs]
#include "app/HalvaneDesktopApp.h"
#include "keyring/CredentialBackend.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "ui/MainShellView.h"
#include "ui/VerbatimText.h"
#include "ui/WorkspaceTabSelection.h"

#include "support/KeyringStates.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace halvane;
using namespace halvane::test;

namespace {

// Covers a child from its spawn to its report line. The wait for its exit afterwards has a limit
// of its own.
constexpr int childTimeoutMs = 30000;

// In a child: watches the real application from inside its own event loop.
class Observer : public QObject {
public:
    enum class Goal { keyringLine, restoreAndTabs };
    explicit Observer(Goal goal)
        : m_goal(goal)
    {
    }

    // Installed on the application object, this sees events before the widget they are meant for.
    // It returns the base class's answer, so events go on to their widgets as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The line counts once it has been painted with its text.
        if (m_goal == Goal::keyringLine && event->type() == QEvent::Paint
            && watched->objectName() == QStringLiteral("keyringNotice")) {
            auto* label = static_cast<QLabel*>(watched);
            // A label may be repainted many times, and m_reported keeps the report to one line.
            // Paints with another text are passed over.
            if (!m_reported && label->text() == KeyringWording::notAnswering()) {
                m_reported = true;
                std::printf("keyring-line-painted\n");
                // Stdout is a pipe here and so fully buffered. Without the flush the line would
                // reach the parent only at exit, and the parent's time would include the shutdown.
                std::fflush(stdout);
                // The filter runs ahead of the label's own paint handling, so the exit is queued
                // to let the current event finish first.
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

    // Called every 5 ms, it takes at most one step per call. The event loop therefore runs between
    // the tab changes, and the application can react to each one as it would for a user.
    void poll()
    {
        // The workspace, its first identity check answered, then incidents
        // and back: a new dashboard that checks again.
        auto* me = findLabel("meStatus");
        auto* shell = findShell();
        switch (m_step) {
        case 0:
            if (shell && me && me->text().startsWith(QStringLiteral("HTTP 200"))) {
                shell->shell().setTab(MainTab::incidents);
                m_step = 1;
            }
            break;
        case 1:
            // Needs only the shell, since the status label belongs to the dashboard that was just
            // left.
            if (shell) {
                shell->shell().setTab(MainTab::dashboard);
                m_step = 2;
            }
            break;
        case 2:
            if (me && me->text().startsWith(QStringLiteral("HTTP 200"))) {
                // Read only after the second identity check, so the counts take in both the
                // restore and the tab switch. The parent splits this line at its spaces: total
                // first, then the calls on the GUI thread.
                const CredentialCallCounts counts = credentialCallCounts();
                std::printf("keyring-calls %llu %llu\n", static_cast<unsigned long long>(counts.total),
                            static_cast<unsigned long long>(counts.onGuiThread));
                std::fflush(stdout);
                m_step = 3;
                QCoreApplication::exit(0);
            }
            break;
        default:
            break;
        }
    }

private:
    // Gives null until a visible label of that name exists. The callers treat null as "not yet"
    // and try again at the next poll.
    static VerbatimText* findLabel(const char* name)
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* text = top->findChild<VerbatimText*>(QString::fromLatin1(name)); text && text->isVisible())
                return text;
        return nullptr;
    }
    static MainShellView* findShell()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shell = top->findChild<MainShellView*>())
                return shell;
        return nullptr;
    }

    Goal m_goal;
    bool m_reported = false;
    int m_step = 0;
};

// A global because a pre-routine takes no arguments. main sets it before registering
// attachObserver.
Observer::Goal childGoal;

// Qt runs this while the application object is being constructed, so qApp is already valid but no
// event loop is running yet. The timer's first tick waits for that loop.
void attachObserver()
{
    auto* observer = new Observer(childGoal);
    observer->setParent(qApp);
    qApp->installEventFilter(observer);
    if (childGoal == Observer::Goal::restoreAndTabs) {
        auto* timer = new QTimer(observer);
        QObject::connect(timer, &QTimer::timeout, observer, [observer] { observer->poll(); });
        timer->start(5);
    }
}

// ms runs from just before the spawn to the moment the parent read the report, so process start is
// included. line holds the report itself, such as "keyring-calls 12 0".
struct ChildRun {
    bool ok = false;
    double ms = 0;
    QString line;
};

ChildRun runChild(const QString& mode, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    // Starts this same executable again, and the mode argument sends it into the child branch of
    // main.
    child.start(QCoreApplication::applicationFilePath(), {mode});
    ChildRun run;
    // The loopback servers hand their requests to this thread's event loop:
    // keep it turning while the child runs.
    while (clock.elapsed() < childTimeoutMs) {
        // Turns of 2 ms bound how late a report is noticed, which is small against the launch
        // times measured here.
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        // A child may write its line and exit within one turn. Leaving only when no full line is
        // left to read keeps that last report from being lost.
        if (child.state() == QProcess::NotRunning && !child.canReadLine())
            break;
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("keyring-"))) {
                run.ms = double(clock.nsecsElapsed()) / 1e6;
                run.line = line;
                run.ok = true;
            }
        }
        if (run.ok)
            break;
    }
    // waitForFinished() also returns false for a child that had already ended. The kill then has
    // no process to act on and does nothing.
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished();
    }
    if (!run.ok)
        std::fprintf(stderr, "%s run failed after %lld ms (exit %d, %s):\n%s\n", qPrintable(mode),
                     static_cast<long long>(clock.elapsed()), child.exitCode(), qPrintable(child.errorString()),
                     child.readAllStandardError().constData());
    return run;
}

// Needs at least one value, because first(), last() and the median index into the list. An even
// count averages the middle two: 900, 1000, 1100, 1300 gives 1050.
QString summary(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const double median =
        values.size() % 2 ? values[values.size() / 2] : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    return QStringLiteral("median %1, min %2, max %3 (%4 runs)")
        .arg(median, 0, 'f', 0)
        .arg(values.first(), 0, 'f', 0)
        .arg(values.last(), 0, 'f', 0)
        .arg(values.size());
}

// The id token's exp lies in the year 2100, so a refreshed session does not expire during the
// runs. The answer carries no refresh token.
QByteArray tokenAnswer()
{
    return "{\"id_token\":\"" + makeJwt("{\"exp\":4102444800}").toUtf8()
           + "\",\"access_token\":\"bench-access\",\"expires_in\":3600,\"token_type\":\"Bearer\"}";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (qstrcmp(argv[1], "--child-keyring-line") == 0 || qstrcmp(argv[1], "--child-restore") == 0)) {
        childGoal = qstrcmp(argv[1], "--child-keyring-line") == 0 ? Observer::Goal::keyringLine
                                                                  : Observer::Goal::restoreAndTabs;
        // No application object exists in this process yet. Registering first means the observer
        // is attached as soon as run() creates one, without a hook in the application.
        qAddPreRoutine(attachObserver);
        // The mode argument is left out, so the application starts as if launched with no
        // arguments.
        char* args[] = {argv[0], nullptr};
        return HalvaneDesktopApp::run(1, args);
    }

    QCoreApplication app(argc, argv);
    // atoi() gives 0 for text that is not a number, and max() makes that one run. The list
    // functions below rely on there being at least one.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString display = qEnvironmentVariable("HALVANE_BENCH_DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "HALVANE_BENCH_DISPLAY must name the X display (see bench/keyring/run.sh)\n");
        return 2;
    }

    LoopbackHttpServer api;
    api.setHandler([](const RecordedRequest& request) {
        if (request.target == "/api/health")
            return ScriptedResponse::json(200, R"({"status":"ok"})");
        // Answers 200 only when the request carries an Authorization header. The "HTTP 200" that
        // poll() waits for thus shows that the child had a token to send.
        return ScriptedResponse::json(request.hasHeader("Authorization") ? 200 : 401, R"({"sub":"bench"})");
    });
    LoopbackHttpServer cognito(LoopbackHttpServer::Tls::on);
    cognito.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, tokenAnswer()); });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The token endpoint speaks TLS with a certificate from the test CA, which the children have
    // to be told about.
    env.insert(QStringLiteral("HALVANE_EXTRA_CA_CERTS"), LoopbackHttpServer::testCaPath());
    env.insert(QStringLiteral("API_BASE_URL"), api.origin());
    env.insert(QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(cognito.port()));
    env.insert(QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("bench-client"));
    env.remove(QStringLiteral("HALVANE_LOG_STDERR"));

    std::printf("Keyring and the window: the real application on X, %d runs each\n\n", runs);
    const SecretServiceKeychain keychain;

    // A restore that refreshes an expired session, and a tab switch.
    QList<quint64> guiCalls;
    quint64 totalCalls = 0;
    for (int i = 0; i < runs; ++i) {
        // An exp of 1 is one second into 1970, so the child finds an expired session and has to
        // refresh it. Both tokens are saved anew in each round, so every child starts from the
        // same state whatever the one before it stored.
        keychain.save(makeJwt(R"({"exp":1})"), KeychainTokenStore::idToken);
        keychain.save(QStringLiteral("bench-refresh"), KeychainTokenStore::refreshToken);
        const ChildRun run = runChild(QStringLiteral("--child-restore"), env);
        if (!run.ok)
            return 1;
        // "keyring-calls 12 0" gives three parts, with the total at 1 and the GUI thread's share
        // at 2. value() returns an empty string for a missing part, which converts to 0.
        const QStringList parts = run.line.split(u' ');
        totalCalls = std::max(totalCalls, parts.value(1).toULongLong());
        guiCalls.append(parts.value(2).toULongLong());
    }
    keychain.clearAll();
    std::printf("keyring calls on the GUI thread, restore with refresh + tab switch: max %llu of up to %llu calls "
                "(%d runs; target 0)\n",
                static_cast<unsigned long long>(*std::max_element(guiCalls.begin(), guiCalls.end())),
                static_cast<unsigned long long>(totalCalls), runs);

    // The daemon stopped: the first read runs into its deadline.
    keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
    // The token has to be saved before this point, since a stopped daemon answers no call.
    if (!putKeyringInto(KeyringCondition::stopped)) {
        std::fprintf(stderr, "could not stop the keyring daemon\n");
        return 1;
    }
    QList<double> shown;
    bool failed = false;
    // A failed run ends the loop instead of returning at once, so that the daemon is resumed and
    // the keyring cleared on that path too.
    for (int i = 0; i < runs && !failed; ++i) {
        const ChildRun run = runChild(QStringLiteral("--child-keyring-line"), env);
        failed = !run.ok;
        if (run.ok)
            shown.append(run.ms);
    }
    // Has to come before clearAll(), which needs a daemon that answers.
    resumeKeyring();
    keychain.clearAll();
    if (failed)
        return 1;
    std::printf("spawn -> window shown with the keyring line painted, daemon stopped: %s ms "
                "(deadline %lld ms; target <= %lld ms)\n",
                qPrintable(summary(shown)), static_cast<long long>(CredentialBackend::defaultCallDeadline.count()),
                static_cast<long long>(CredentialBackend::defaultCallDeadline.count()) + 1000);
    return 0;
}
