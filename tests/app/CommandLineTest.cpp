// The command line: parsed without an application object, and the real
// executable answering --help, --version and a bad option with no display
// and without touching a running instance.
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/UrlDelivery.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Outcome of one launch. The default of -1 stays when the program could not be started or did not
// end in time, and -2 stands for a crash, so neither can pass for the 0 or 1 that the tests
// expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The executable with no display of any kind: what a packager's build
// machine or an ssh session without forwarding has.
Run runBinary(const QStringList& arguments, const QString& display = {})
{
    QProcess process;
    // The child gets a copy of this process's environment, so a test run on a desktop would hand
    // its own display down. Dropping QT_QPA_PLATFORM matters as well: with offscreen inherited,
    // the program would not need a display at all.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(name);
    if (!display.isEmpty())
        environment.insert(u"DISPLAY"_s, display);
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("HALVANE_DESKTOP_BINARY"), arguments);
    // The second wait is skipped when the start fails. On either failure the output is dropped and
    // the default Run comes back; a child that is still running is killed as the QProcess goes out
    // of scope.
    if (!process.waitForStarted(10000) || !waitForExitServingEvents(process, 20000))
        return {};
    // QProcess gives no meaningful exit code after a crash, so the status is checked first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        // A substring to look for, not the whole text. An empty one is found in any string, so the
        // "URL only" row checks just the action and that the code is not repeated.
        QTest::addColumn<QString>("textPart");
        QTest::newRow("--help") << QStringList{u"--help"_s} << CommandLine::Action::printHelp
                                << u"Usage: halvane-desktop [options] [url…]"_s;
        QTest::newRow("-h") << QStringList{u"-h"_s} << CommandLine::Action::printHelp << u"--version"_s;
        QTest::newRow("--version") << QStringList{u"--version"_s} << CommandLine::Action::printVersion
                                   << (u"halvane-desktop "_s + CommandLine::version() + u'\n');
        QTest::newRow("-v") << QStringList{u"-v"_s} << CommandLine::Action::printVersion << CommandLine::version();
        // The URL comes first, so parsing has to go on past a positional argument to find the
        // option.
        QTest::newRow("help wins over a URL") << QStringList{u"halvane://oauth/callback?code=x"_s, u"--help"_s}
                                              << CommandLine::Action::printHelp << u"url"_s;
        // The value "offscreen" belongs to -platform. Neither of the two may end in the fail
        // action as an unknown option, or keep --version from being seen.
        QTest::newRow("toolkit option, then --version") << QStringList{u"-platform"_s, u"offscreen"_s, u"--version"_s}
                                                        << CommandLine::Action::printVersion << CommandLine::version();
        QTest::newRow("unknown option") << QStringList{u"--bogus"_s} << CommandLine::Action::fail
                                        << u"halvane-desktop: Unknown option 'bogus'."_s;
        QTest::newRow("unknown short option")
            << QStringList{u"-x"_s} << CommandLine::Action::fail << u"Try 'halvane-desktop --help'"_s;
        QTest::newRow("URL only") << QStringList{u"halvane://oauth/callback?code=x"_s} << CommandLine::Action::run
                                  << QString();
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, textPart);
        // The program name goes in front because the list has the layout of argv, with the real
        // arguments from index 1.
        const CommandLine commandLine = CommandLine::parse(QStringList{u"halvane-desktop"_s} + arguments);
        QCOMPARE(commandLine.action, action);
        QVERIFY2(commandLine.text.contains(textPart), qPrintable(commandLine.text));
        // A URL in the text would repeat an authorization code to a terminal.
        QVERIFY(!commandLine.text.contains(u"code=x"_s));
    }

    // In these rows out and err are the expected beginnings of the two streams, and an empty
    // string means that the stream must stay silent.
    void theExecutableAnswersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{u"--version"_s} << 0
                                   << (u"halvane-desktop "_s + CommandLine::version() + u'\n') << QString();
        QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << u"Usage: halvane-desktop"_s << QString();
        QTest::newRow("--bogus") << QStringList{u"--bogus"_s} << 1 << QString()
                                 << u"halvane-desktop: Unknown option 'bogus'."_s;
    }
    void theExecutableAnswersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = runBinary(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Every string starts with the empty string, so startsWith alone would let unexpected
        // output through; the empty case needs an exact comparison.
        if (out.isEmpty())
            QCOMPARE(run.out, QString());
        else
            QVERIFY2(run.out.startsWith(out), qPrintable(run.out));
        if (err.isEmpty())
            QCOMPARE(run.err, QString());
        else
            QVERIFY2(run.err.startsWith(err), qPrintable(run.err));
    }

    void displayIsJudgedBeforeTheToolkitStarts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<bool>("missing");
        QTest::newRow("nothing at all") << QStringList() << QStringList() << true;
        QTest::newRow("X11") << QStringList() << QStringList{u"DISPLAY=:0"_s} << false;
        QTest::newRow("Wayland") << QStringList() << QStringList{u"WAYLAND_DISPLAY=wayland-0"_s} << false;
        QTest::newRow("offscreen, no display") << QStringList() << QStringList{u"QT_QPA_PLATFORM=offscreen"_s} << false;
        // A named platform narrows the choice: with xcb only DISPLAY counts, and the Wayland
        // socket does not help.
        QTest::newRow("xcb named, only Wayland there")
            << QStringList() << QStringList{u"QT_QPA_PLATFORM=xcb"_s, u"WAYLAND_DISPLAY=wayland-0"_s} << true;
        QTest::newRow("wayland named, no compositor")
            << QStringList() << QStringList{u"QT_QPA_PLATFORM=wayland"_s} << true;
        // One usable entry in the list is enough: wayland has no compositor here, but xcb finds
        // :0.
        QTest::newRow("a list, the second one there")
            << QStringList() << QStringList{u"QT_QPA_PLATFORM=wayland;xcb"_s, u"DISPLAY=:0"_s} << false;
        QTest::newRow("-platform offscreen") << QStringList{u"-platform"_s, u"offscreen"_s} << QStringList() << false;
        // The command line outranks the environment. If offscreen won, no display would be needed
        // and the result would be false.
        QTest::newRow("--platform=xcb over offscreen")
            << QStringList{u"--platform=xcb"_s} << QStringList{u"QT_QPA_PLATFORM=offscreen"_s} << true;
        QTest::newRow("-display :1") << QStringList{u"-display"_s, u":1"_s} << QStringList() << false;
    }
    void displayIsJudgedBeforeTheToolkitStarts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(bool, missing);
        // Answers from the row's own entries, so the result doesn't depend on the machine's
        // environment. Including '=' in the prefix stops a name from matching a longer one, and
        // section keeps all that follows the first '=': "DISPLAY=:0" gives ":0". A name not listed
        // gives a null string.
        const auto lookup = [&environment](const char* name) {
            for (const QString& entry : environment)
                if (entry.startsWith(QLatin1String(name) + u'='))
                    return entry.section(u'=', 1);
            return QString();
        };
        const std::optional<QString> line =
            DisplayCheck::missingDisplay(QStringList{u"halvane-desktop"_s} + arguments, lookup);
        QCOMPARE(line.has_value(), missing);
        if (line)
            QVERIFY2(line->startsWith(u"halvane-desktop: cannot open a window: no display"_s), qPrintable(*line));
    }

    // Starting the window with nowhere to show it: one line on stderr and
    // status 1, never Qt's abort.
    void noDisplayEndsWithOneLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("err");
        QTest::newRow("none named") << QString()
                                    << u"halvane-desktop: cannot open a window: no display (neither DISPLAY nor "
                                       "WAYLAND_DISPLAY is set).\n"_s;
        // Relies on no X server answering at :97 on the test machine.
        QTest::newRow("named but not there")
            << u":97"_s << u"halvane-desktop: cannot open a window: the display :97 does not answer.\n"_s;
    }
    void noDisplayEndsWithOneLine()
    {
        QFETCH(QString, display);
        QFETCH(QString, err);
        const Run run = runBinary({}, display);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        // Compared whole, so a further warning from the toolkit fails the test too.
        QCOMPARE(run.err, err);
    }

    void helpLeavesTheRunningInstanceAlone()
    {
        UrlDelivery running;
        // This process has to own the instance before any child starts; an empty result together
        // with isPrimary shows that it does. It fails if another instance already holds that
        // place.
        QCOMPARE(running.claimOrForward({}), std::nullopt);
        QVERIFY(running.isPrimary());
        QSignalSpy activated(&running, &UrlDelivery::activationRequested);
        QSignalSpy opened(&running, &UrlDelivery::urlOpened);
        for (const QString& option : {u"--help"_s, u"--version"_s, u"--bogus"_s}) {
            // The URL is there as bait: a launch that got as far as forwarding would show up in
            // the spies. Accepting only 0 and 1 also rules out a child that crashed or never ran,
            // which would leave the spies empty for the wrong reason.
            const Run run = runBinary({option, u"halvane://oauth/callback?code=x"_s});
            QVERIFY(run.exitCode == 0 || run.exitCode == 1);
        }
        // Runs the event loop for a moment so that a message still on its way is delivered before
        // the spies are counted.
        QTest::qWait(100);
        QCOMPARE(activated.size(), 0);
        QCOMPARE(opened.size(), 0);
    }
};

// Only a QCoreApplication is created, so the test itself runs without a display while signals and
// process events still work.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
