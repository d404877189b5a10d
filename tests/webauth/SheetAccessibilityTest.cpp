// The sheet as a screen-reader or keyboard user meets it: the real helper
// (its test build) on an X server, with the desktop's accessibility bus
// (at-spi-bus-launcher on the private session) switched on or off, read from
// outside through AT-SPI.
#include "platform/HelperSignInSheet.h"
#include "support/LoopbackHttpServer.h"
#include "support/SheetControl.h"
#include "support/TestSupport.h"
#include "support/TextContrast.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray providerForm = "<html><head><meta charset='utf-8'><title>Provider</title></head><body>"
                                "<form><label for='u'>User name</label><input id='u' name='username' autofocus>"
                                "<label for='p'>Password</label><input id='p' name='password' type='password'>"
                                "<button type='submit'>Continue</button></form></body></html>";

struct Outcome {
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

bool cancelled(const Outcome& outcome)
{
    try {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } catch (const SignInSheetError& e) {
        return e.code() == SignInSheetError::canceledLogin;
    } catch (...) {
    }
    return false;
}

// Whether a helper started by this process still runs: one going away still
// holds the browser profile the next one opens.
bool helperRuns()
{
    QFile children(u"/proc/%1/task/%1/children"_s.arg(QCoreApplication::applicationPid()));
    if (!children.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& child : children.readAll().split(' ')) {
        QFile command(u"/proc/%1/comm"_s.arg(QString::fromLatin1(child.trimmed())));
        if (!child.trimmed().isEmpty() && command.open(QIODevice::ReadOnly)
            && command.readAll().startsWith("halvane-sign-in"))
            return true;
    }
    return false;
}

// What a screen reader sees of this process's children, one node a line.
QString accessibleTree()
{
    QProcess walk;
    walk.start(u"/usr/bin/python3"_s,
               {QFINDTESTDATA("atspi-walk.py"), QString::number(QCoreApplication::applicationPid())});
    if (!walk.waitForFinished(20000))
        walk.kill();
    return QString::fromUtf8(walk.readAllStandardOutput());
}

} // namespace

class SheetAccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(helperPath()), qPrintable(helperPath()));
        SheetControl::useFreshSocketName();
        trustTestCertificateAuthority();
        // The helper draws on the X server, where Qt's AT-SPI bridge lives.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        // The desktop's accessibility bus, as a session starts it; its
        // settings in memory, not in a dconf nobody runs here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);
        m_launcher.setProcessEnvironment(environment);
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--launch-immediately"_s});
        QVERIFY(m_launcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.a11y.Bus"_s),
                                 10000);
    }
    // Each case meets a sheet of its own, not the last one going away.
    void cleanup()
    {
        QVERIFY(m_sheet.waitForNoSheet());
        QTRY_VERIFY_WITH_TIMEOUT(!helperRuns(), 15000);
        m_session.reset();
        m_server.reset();
    }
    void cleanupTestCase()
    {
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000))
            m_launcher.kill();
    }

    // The engine is told to build the page's tree only when the desktop
    // uses assistive technology: others pay nothing for it.
    void theEngineBuildsThePageTreeOnlyForAssistiveTechnology_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("screenReader");
        QTest::addColumn<bool>("expected");
        QTest::newRow("accessibility off") << false << false << false;
        QTest::newRow("accessibility on") << true << false << true;
        QTest::newRow("a screen reader on") << false << true << true;
    }
    void theEngineBuildsThePageTreeOnlyForAssistiveTechnology()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, screenReader);
        QFETCH(bool, expected);
        QVERIFY(setStatus(enabled, screenReader));
        QVERIFY(openSheet());
        const QString switches = m_sheet.state().value(u"engineSwitches").toString();
        QVERIFY2(switches.contains(u"--log-level=3"), qPrintable(switches));
        QCOMPARE(switches.contains(u"--force-renderer-accessibility"), expected);
        QVERIFY(m_sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->done, 30000);
    }

    // The provider's form, named as the page labels it, and the sheet's own
    // parts, as a screen reader reads them.
    void theProvidersFormIsReadByAScreenReader()
    {
        QVERIFY(setStatus(true, true));
        QVERIFY(openSheet());
        const QStringList expected{u"text 'User name'"_s, u"password text 'Password'"_s, u"push button 'Continue'"_s,
                                   u"push button 'Cancel'"_s};
        QString tree;
        QElapsedTimer clock;
        clock.start();
        const auto complete = [&] {
            return std::all_of(expected.begin(), expected.end(),
                               [&](const QString& line) { return tree.contains(line); });
        };
        while (!complete() && clock.elapsed() < 30000) {
            QTest::qWait(500);
            tree = accessibleTree();
        }
        QVERIFY2(complete(), qPrintable(tree));
        QVERIFY2(tree.contains(u"dialog 'Sign In \u2014 127.0.0.1:%1'"_s.arg(m_server->port())), qPrintable(tree));
        QVERIFY(m_sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->done, 30000);
    }

    // The keyboard starts in the page, in the field the provider focuses;
    // Tab goes through the form and on to Cancel; Escape cancels from the
    // page and from Cancel alike.
    void theKeyboardStartsInThePageAndReachesCancel_data()
    {
        QTest::addColumn<bool>("tabToCancelFirst");
        QTest::newRow("Escape in the page") << false;
        QTest::newRow("Escape on Cancel") << true;
    }
    void theKeyboardStartsInThePageAndReachesCancel()
    {
        QFETCH(bool, tabToCancelFirst);
        QVERIFY(setStatus(false, false));
        QVERIFY(openSheet());
        QTRY_VERIFY_WITH_TIMEOUT(m_sheet.runScript(u"!!document.getElementById('p')"_s).toBool(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_sheet.state().value(u"focus").toString(), u"page"_s, 10000);
        // What the user types lands in the provider's first field at once.
        QVERIFY(m_sheet.key(u"A"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_sheet.runScript(u"document.getElementById('u').value"_s).toString(), u"a"_s, 10000);
        if (tabToCancelFirst) {
            // User name, password, the button, then out of the page.
            for (int i = 0; i < 10 && m_sheet.state().value(u"focus").toString() == u"page"; ++i) {
                QVERIFY(m_sheet.key(u"Tab"_s));
                QTest::qWait(300);
            }
            QCOMPARE(m_sheet.state().value(u"focus").toString(), u"signInCancel"_s);
        }
        QVERIFY(m_sheet.key(u"Escape"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->done, 30000);
        QVERIFY(!m_outcome->url);
        QVERIFY(cancelled(*m_outcome));
    }

    // The sheet's own texts, measured in a picture of it: the host and the
    // connection above the page, Cancel below it.
    void theSheetsOwnTextsRead()
    {
        QVERIFY(setStatus(false, false));
        QVERIFY(openSheet());
        QTRY_COMPARE_WITH_TIMEOUT(m_sheet.state().value(u"connection").toString(), u"Secure connection"_s, 30000);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"sheet.png"_s);
        QVERIFY(m_sheet.grab(path));
        const QImage picture(path);
        QVERIFY(!picture.isNull());
        const QRect addressBar(0, 0, picture.width(), 30);
        const QRect buttonRow(picture.width() / 2, picture.height() - 40, picture.width() / 2 - 12, 32);
        for (const auto& [area, what] : {std::pair{addressBar, u"address bar"_s}, std::pair{buttonRow, u"Cancel"_s}}) {
            const std::optional<MeasuredText> text = measureText(picture, area, what);
            QVERIFY2(text, qPrintable(what));
            qInfo("%s: %.2f:1 (%s on %s)", qPrintable(what), text->ratio, qPrintable(text->text.name()),
                  qPrintable(text->background.name()));
            QVERIFY(text->ratio >= ReadableColour::minimumTextRatio);
        }
        QVERIFY(m_sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->done, 30000);
    }

    // The helper loads the same catalogues as the application: its Cancel
    // (Qt's own word, with its access key) under a German desktop.
    void cancelSpeaksTheDesktopsLanguage()
    {
        QVERIFY(setStatus(false, false));
        qputenv("LANGUAGE", "de");
        qputenv("LANG", "de_DE.UTF-8");
        const bool shown = openSheet();
        qunsetenv("LANGUAGE");
        qputenv("LANG", "C.UTF-8");
        QVERIFY(shown);
        QCOMPARE(m_sheet.state().value(u"cancel").toString(), u"&Abbrechen"_s);
        QVERIFY(m_sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->done, 30000);
    }

private:
    static QString helperPath() { return qEnvironmentVariable("HALVANE_SIGN_IN_HELPER_TEST"); }

    static bool setStatus(bool enabled, bool screenReader)
    {
        for (const auto& [name, value] :
             {std::pair{u"IsEnabled"_s, enabled}, std::pair{u"ScreenReaderEnabled"_s, screenReader}}) {
            QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                              u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
            set << u"org.a11y.Status"_s << name << QVariant::fromValue(QDBusVariant(value));
            const QDBusMessage reply = QDBusConnection::sessionBus().call(set, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                qWarning("org.a11y.Status: %s", qPrintable(reply.errorMessage()));
                return false;
            }
        }
        return true;
    }

    bool openSheet()
    {
        // A server of its own for each sheet, as each sign-in meets its provider.
        m_server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::on);
        m_server->setHandler(
            [](const RecordedRequest&) { return ScriptedResponse::text(200, providerForm, "text/html"); });
        m_outcome = std::make_shared<Outcome>();
        m_session = std::make_unique<HelperSignInSheet>(
            helperPath(), m_server->url(u"/login"_s), u"halvane"_s,
            [outcome = m_outcome](std::optional<QUrl> url, std::exception_ptr error) {
                outcome->done = true;
                outcome->url = std::move(url);
                outcome->error = error;
            });
        return m_session->start() && m_sheet.waitForSheet();
    }

    QProcess m_launcher;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::shared_ptr<Outcome> m_outcome;
    std::unique_ptr<HelperSignInSheet> m_session;
    SheetControl m_sheet;
};

QTEST_MAIN(SheetAccessibilityTest)
#include "SheetAccessibilityTest.moc"
