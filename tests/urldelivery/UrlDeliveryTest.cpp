// Single instance and URL forwarding on the private session bus of the test
// session. The second process is this binary again, started with
// --forward-helper, doing what main() does with its command line.
#include "app/UrlDelivery.h"
#include "app/CommandLine.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

namespace {

// Outcome of one helper process. The default of -1 stands for a helper that did not start or end
// in time, which is distinct from the 0, 1 and 3 that main() works with.
struct HelperRun {
    int exitCode = -1;
    QByteArray stderrText;
};

// Runs this binary as a second instance and returns when it has ended. Plain waitForFinished would
// block the very thread that has to answer the helper's D-Bus call, and both sides would wait
// until a timeout.
HelperRun runHelper(const QStringList& urls,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setProgram(QCoreApplication::applicationFilePath());
    // The flag has to be the first argument, as main() looks for it only there.
    helper.setArguments(QStringList{u"--forward-helper"_s} + urls);
    helper.start();
    // The first instance answers from this process's event loop.
    if (!helper.waitForStarted(10000) || !test::waitForExitServingEvents(helper, 20000))
        return {};
    return {helper.exitCode(), helper.readAllStandardError()};
}

} // namespace

// Each test owns the bus name through its own UrlDelivery and gives it up at the end of its scope,
// so the tests can follow each other in one process.
class UrlDeliveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandLineArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("none") << QStringList{u"halvane-desktop"_s} << QStringList{};
        QTest::newRow("one URL") << QStringList{u"halvane-desktop"_s, u"halvane://oauth/callback?a=1"_s}
                                 << QStringList{u"halvane://oauth/callback?a=1"_s};
        // The option -platform takes the next argument with it, so offscreen is not mistaken for a
        // URL. --style=Fusion carries its value itself, which leaves x:/a alone.
        QTest::newRow("toolkit options skipped")
            << QStringList{u"halvane-desktop"_s, u"-platform"_s, u"offscreen"_s, u"x:/a"_s, u"--style=Fusion"_s}
            << QStringList{u"x:/a"_s};
        // Behind the double dash a leading hyphen no longer marks an option, so -odd:/a is kept as
        // a URL.
        QTest::newRow("after --") << QStringList{u"halvane-desktop"_s, u"--"_s, u"-odd:/a"_s}
                                  << QStringList{u"-odd:/a"_s};
    }
    void commandLineArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        const CommandLine commandLine = CommandLine::parse(arguments);
        QCOMPARE(commandLine.action, CommandLine::Action::run);
        QCOMPARE(commandLine.urls, urls);
    }

    // The launcher's token travels with the forward, so the running instance
    // may raise its window where the compositor prevents focus stealing.
    void activationTokenIsForwarded_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("Wayland, Open") << u"XDG_ACTIVATION_TOKEN"_s << QStringList{u"halvane://oauth/callback?a=1"_s};
        QTest::newRow("Wayland, Activate") << u"XDG_ACTIVATION_TOKEN"_s << QStringList{};
        QTest::newRow("X11, Open") << u"DESKTOP_STARTUP_ID"_s << QStringList{u"halvane://oauth/callback?a=1"_s};
        QTest::newRow("X11, Activate") << u"DESKTOP_STARTUP_ID"_s << QStringList{};
    }
    void activationTokenIsForwarded()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, urls);
        UrlDelivery delivery;
        // claimOrForward returns no value when this instance got the name and should keep running.
        // A value is the exit code for a process that has forwarded its request.
        QCOMPARE(delivery.claimOrForward({}), std::nullopt);
        QSignalSpy activated(&delivery, &UrlDelivery::activationRequested);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are removed first, so that a token inherited from the desktop session
        // cannot stand in for the one under test.
        environment.remove(u"XDG_ACTIVATION_TOKEN"_s);
        environment.remove(u"DESKTOP_STARTUP_ID"_s);
        environment.insert(variable, u"launcher-token_TIME42"_s);
        QCOMPARE(runHelper(urls, environment).exitCode, 0);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), u"launcher-token_TIME42"_s);

        // Without one, the request still raises the window.
        activated.clear();
        environment.remove(variable);
        QCOMPARE(runHelper(urls, environment).exitCode, 0);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QString());
    }

    // The activation-token entry wins over desktop-startup-id wherever it stands. An entry that is
    // not a string is passed over: the number 7 gives way to x11, and a byte array alone yields an
    // empty token, although QVariant could convert it.
    void activationTokenPrefersWaylandAndIgnoresNonText()
    {
        QCOMPARE(UrlDelivery::activationToken({{u"desktop-startup-id"_s, u"x11"_s}, {u"activation-token"_s, u"wl"_s}}),
                 u"wl"_s);
        QCOMPARE(UrlDelivery::activationToken({{u"activation-token"_s, 7}, {u"desktop-startup-id"_s, u"x11"_s}}),
                 u"x11"_s);
        QCOMPARE(UrlDelivery::activationToken({{u"activation-token"_s, QByteArray("raw")}}), QString());
    }

    void secondProcessForwardsUnchanged()
    {
        UrlDelivery delivery;
        QCOMPARE(delivery.claimOrForward({}), std::nullopt);
        QVERIFY(delivery.isPrimary());
        QSignalSpy opened(&delivery, &UrlDelivery::urlOpened);
        QSignalSpy activated(&delivery, &UrlDelivery::activationRequested);

        // Holds escapes that decoding and encoding again would change: a%2Fb must not turn into
        // a/b, the plus sign must not become a space, and %23 in the fragment must stay escaped.
        const QString odd = u"halvane://oauth/callback?code=a%2Fb%2B+c%20d&state=%E2%82%AC~x&empty=#frag%23ment"_s;
        const QString second = u"halvane://logout/callback"_s;
        const HelperRun run = runHelper({odd, second});
        QCOMPARE(run.exitCode, 0);
        QTRY_COMPARE(opened.size(), 2);
        const QUrl received = opened.at(0).at(0).toUrl();
        QCOMPARE(received.toString(QUrl::FullyEncoded), odd);
        QCOMPARE(received, QUrl(odd));
        QCOMPARE(opened.at(1).at(0).toUrl(), QUrl(second));
        // A lower bound only, as the number of raises for one forward with several URLs is not
        // fixed here.
        QVERIFY(activated.size() >= 1); // the existing window is raised as well

        // Without URLs a second launch only raises the window.
        activated.clear();
        QCOMPARE(runHelper({}).exitCode, 0);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(opened.size(), 2);
    }

    // Anyone on the session bus may call Open: a long list costs no more
    // than a few URLs, and says so once in the log.
    void openHandlesOnlyTheFirstFewURLs()
    {
        test::ScopedMemoryLog log;
        UrlDelivery delivery;
        QCOMPARE(delivery.claimOrForward({}), std::nullopt);
        QSignalSpy opened(&delivery, &UrlDelivery::urlOpened);
        QSignalSpy activated(&delivery, &UrlDelivery::activationRequested);
        // A connection of its own under a private name, so the call reaches the instance over the
        // bus as one from a stranger would.
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"caller"_s);
        QVERIFY(caller.isConnected());
        QStringList many;
        for (int i = 0; i < 20000; ++i)
            many << u"halvane://oauth/callback?code=sekrit-%1&state=s"_s.arg(i);
        QDBusMessage call = QDBusMessage::createMethodCall(UrlDelivery::busName(), UrlDelivery::objectPath(),
                                                           UrlDelivery::interfaceName(), u"Open"_s);
        call << many << QVariantMap();
        // Asynchronous because the reply is produced by this same thread; QTRY below runs the
        // event loop that serves the call.
        QDBusPendingCall pending = caller.asyncCall(call, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 20000);
        QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));
        QCOMPARE(opened.size(), int(UrlDelivery::maxURLsPerOpen));
        for (int i = 0; i < opened.size(); ++i)
            QCOMPARE(opened.at(i).at(0).toUrl(), QUrl(many.at(i)));
        // The window is raised once per call, not once per URL.
        QCOMPARE(activated.size(), 1);
        // The log line gives the number but none of the URLs, as they carry sign-in codes. The 4
        // is written out, so a change of maxURLsPerOpen needs a change here too.
        QCOMPARE(log.messages(), QStringList{u"Open carried 20000 URLs; only the first 4 are handled"_s});

        // A short list is handled whole, without a word.
        opened.clear();
        call = QDBusMessage::createMethodCall(UrlDelivery::busName(), UrlDelivery::objectPath(),
                                              UrlDelivery::interfaceName(), u"Open"_s);
        // Exactly the limit, the longest list that is still handled whole. The log therefore stays
        // at its one earlier entry.
        call << many.mid(0, int(UrlDelivery::maxURLsPerOpen)) << QVariantMap();
        pending = caller.asyncCall(call, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 20000);
        QCOMPARE(opened.size(), int(UrlDelivery::maxURLsPerOpen));
        QCOMPARE(log.entries().size(), 1);
        QDBusConnection::disconnectFromBus(u"caller"_s);
    }

    void failedForwardExitsNonZeroWithAMessage()
    {
        // Someone holds the name but serves no org.freedesktop.Application.
        QDBusConnection squatter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"squatter"_s);
        QVERIFY(squatter.isConnected());
        // With the name already taken, the helper cannot become the first instance and has to
        // forward, but the call finds nobody to answer it.
        QVERIFY(squatter.registerService(UrlDelivery::busName()));
        const HelperRun run = runHelper({u"halvane://oauth/callback?code=c"_s});
        // Released before the checks, because a failed check leaves the function at once and the
        // name would stay taken for the tests that follow.
        squatter.unregisterService(UrlDelivery::busName());
        QDBusConnection::disconnectFromBus(u"squatter"_s);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.stderrText.contains("already running"), run.stderrText.constData());
    }

    void ownCommandLineURLsArriveAfterStartup()
    {
        UrlDelivery delivery;
        QCOMPARE(delivery.claimOrForward({u"halvane://oauth/callback?x=1"_s}), std::nullopt);
        QSignalSpy opened(&delivery, &UrlDelivery::urlOpened);
        // The URLs are queued, not emitted at once, so a receiver connected between this call and
        // the start of the event loop still gets them.
        delivery.deliverAfterStartup({u"halvane://oauth/callback?x=1"_s});
        QCOMPARE(opened.size(), 0); // not before the event loop runs
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(u"halvane://oauth/callback?x=1"_s));
    }

    // The inner scope destroys the first instance. If its name or registered object stayed behind,
    // the second claim in the same process would not succeed.
    void nameIsReleasedWithTheInstance()
    {
        {
            UrlDelivery first;
            QCOMPARE(first.claimOrForward({}), std::nullopt);
            QVERIFY(first.isPrimary());
        }
        UrlDelivery next;
        QCOMPARE(next.claimOrForward({}), std::nullopt);
        QVERIFY(next.isPrimary());
    }
};

// Written by hand instead of using QTEST_MAIN, because the binary has two roles. As a helper it
// ends with 0 after a successful forward, with the code from claimOrForward after a failed one,
// and with 3 if there was nobody to forward to.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--forward-helper") == 0) {
        QCoreApplication app(argc, argv);
        QStringList arguments = app.arguments();
        // Without the flag the list looks like a normal command line, with the program name first
        // and the URLs behind it, which is the form that CommandLine::parse gets in the tests
        // above.
        arguments.removeAt(1);
        UrlDelivery delivery;
        const std::optional<int> exitCode = delivery.claimOrForward(CommandLine::parse(arguments).urls);
        if (!exitCode) {
            std::fprintf(stderr, "helper unexpectedly became the first instance\n");
            return 3;
        }
        // The reason goes to standard error, where the parent process reads it into
        // HelperRun::stderrText.
        if (*exitCode != 0)
            std::fprintf(stderr, "%s\n", qPrintable(delivery.message()));
        return *exitCode;
    }
    QCoreApplication app(argc, argv);
    UrlDeliveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UrlDeliveryTest.moc"
