// "About Halvane Desktop": the diagnostics text, built without a widget,
// the keyring's state asked of the real keyring daemon on the test's bus,
// and the dialog's copy button.
#include "app/AboutDialog.h"
#include "app/Diagnostics.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/ResourceLocator.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

namespace {

DesktopConfiguration sampleConfiguration()
{
    DesktopConfiguration c = DesktopConfiguration::fallback();
    c.apiBaseURL = QUrl(u"https://api.example.gov/"_s);
    c.cognitoDomain = u"auth.example.gov"_s;
    c.cognitoClientId = u"client-1"_s;
    return c;
}

} // namespace

class AboutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
        QFile secrets(m_resources.filePath(u"Secrets.plist"_s));
        QVERIFY(secrets.open(QIODevice::WriteOnly));
        secrets.write("<plist version=\"1.0\"><dict/></plist>\n");
        // The site's CA beside the configuration; the trust store looks it up
        // once, when the first diagnostics ask.
        QVERIFY(QFile::copy(qEnvironmentVariable("HALVANE_TEST_DATA") + u"/test-ca.pem"_s,
                            m_resources.filePath(u"ca-certificates.pem"_s)));
        qunsetenv("HALVANE_EXTRA_CA_CERTS");
    }

    void theTextSaysWhatSupportAsksFirst()
    {
        Diagnostics::Report report;
        report.version = u"1.2.3"_s;
        report.qtVersion = u"6.4.2"_s;
        report.platform = u"wayland"_s;
        report.operatingSystem = u"Debian GNU/Linux 12 (bookworm)"_s;
        report.engineBuilt = u"Qt WebEngine 6.4.2"_s;
        report.desktop = u"GNOME"_s;
        report.sessionType = u"wayland"_s;
        report.language = u"de-DE"_s;
        report.searchDirectories = {u"/etc/halvane-desktop"_s, u"/usr/share/halvane-desktop"_s};
        report.secrets = {{u"/etc/halvane-desktop"_s}, u"/etc/halvane-desktop/Secrets.plist"_s};
        report.info = {{u"/etc/halvane-desktop"_s, u"/usr/share/halvane-desktop"_s}, QString()};
        report.keysFromEnvironment = {u"API_BASE_URL"_s};
        report.configuration = sampleConfiguration();
        report.configuration.sourceProblems = {
            u"/etc/halvane-desktop/Info.plist cannot be read (Permission denied)."_s};
        report.certificateAuthorities =
            u"/etc/halvane-desktop/ca-certificates.pem (from the site configuration, 2 certificate(s))"_s;
        report.proxies = {u"Proxy for api.example.gov: proxy.agency.example (HTTP)"_s,
                          u"Proxy for auth.example.gov: none (direct connection)"_s};
        report.keyring = Diagnostics::KeyringState::locked;
        report.keyringProvider = u"KWallet (kwalletd5), process 2201"_s;
        report.lastSeenKeyring = halvane::KeyringState::locked;
        const QDateTime at(QDate(2026, 12, 19), QTime(4, 12, 1), QTimeZone::utc());
        report.lastError = RecentLogLine{at, LogLevel::error, u"session"_s, u"Session error: <private>"_s};
        report.recentLog = {
            RecentLogLine{at, LogLevel::info, u"config"_s, u"Loading /etc/halvane-desktop/Secrets.plist"_s},
            *report.lastError};
        report.logToJournal = true;
        QCOMPARE(
            Diagnostics::format(report),
            u"Halvane Desktop 1.2.3\n"
            "Qt 6.4.2, platform wayland\n"
            "Operating system: Debian GNU/Linux 12 (bookworm)\n"
            "Desktop: GNOME, session: wayland, language: de-DE\n"
            "Browser engine: Qt WebEngine 6.4.2 (built with); the sign-in window reported: (not opened in this run)\n"
            "\n"
            "Configuration\n"
            "  Secrets.plist: /etc/halvane-desktop/Secrets.plist\n"
            "  Info.plist: not found\n"
            "  Looked for in: /etc/halvane-desktop, /usr/share/halvane-desktop\n"
            "  Not used: /etc/halvane-desktop/Info.plist cannot be read (Permission denied).\n"
            "  Set in the environment: API_BASE_URL\n"
            "  Environment: production\n"
            "  API base: https://api.example.gov/\n"
            "  Web app base: (none: embedded sign-in)\n"
            "  Cognito domain: auth.example.gov\n"
            "  Complete: yes\n"
            "\n"
            "Network\n"
            "  Extra certificate authorities: /etc/halvane-desktop/ca-certificates.pem (from the site configuration, 2 "
            "certificate(s))\n"
            "  Proxy for api.example.gov: proxy.agency.example (HTTP)\n"
            "  Proxy for auth.example.gov: none (direct connection)\n"
            "\n"
            "Keyring (Secret Service): running; the default keyring is locked\n"
            "  Provider: KWallet (kwalletd5), process 2201\n"
            "  As the app last found it: locked\n"
            "Signed in: no\n"
            "\n"
            "Last error: 2026-12-19T04:12:01Z error [session] Session error: <private>\n"
            "Log: the systemd journal. Read it with: journalctl --user -t halvane-desktop\n"
            "Last 2 lines of this run's log:\n"
            "  2026-12-19T04:12:01Z info [config] Loading /etc/halvane-desktop/Secrets.plist\n"
            "  2026-12-19T04:12:01Z error [session] Session error: <private>\n"_s);
        report.logToJournal = false;
        report.keyring = Diagnostics::KeyringState::noService;
        const QString text = Diagnostics::format(report);
        QVERIFY(text.contains(u"Keyring (Secret Service): no Secret Service running"_s));
        QVERIFY(text.contains(u"Log: standard error"_s));
    }

    void thisProcessIsDescribedWithoutASecret()
    {
        const QString token = u"eyJhbGciOi.sekrit-token-body.sig"_s;
        m_keychain.save(token, KeychainTokenStore::idToken);
        Diagnostics diagnostics(sampleConfiguration(), true);
        QCOMPARE(diagnostics.report().keyring, Diagnostics::KeyringState::checking);
        QSignalSpy changed(&diagnostics, &Diagnostics::changed);
        // The test session's keyring daemon is running and unlocked.
        QTRY_COMPARE(diagnostics.report().keyring, Diagnostics::KeyringState::unlocked);
        const QString text = diagnostics.text();
        QVERIFY2(text.startsWith(u"Halvane Desktop "_s + QString::fromLatin1(HALVANE_VERSION) + u'\n'),
                 qPrintable(text));
        QVERIFY(text.contains(u"Qt "_s + QString::fromLatin1(qVersion()) + u", platform offscreen"_s));
        QVERIFY(text.contains(u"  Secrets.plist: "_s + QDir(m_resources.path()).absoluteFilePath(u"Secrets.plist"_s)));
        QVERIFY(text.contains(u"  Looked for in: "_s + m_resources.path() + u", "_s
                              + ResourceLocator::searchDirectories().at(1) + u", "_s));
        QVERIFY(text.contains(u"Signed in: yes"_s));
        QVERIFY(!text.contains(u"sekrit"_s));
        QVERIFY(!text.contains(u"client-1"_s)); // the client id is not needed to help
        m_keychain.clearAll();
    }

    // The whole text of this process, as a support desk would get it: every
    // slow fact answered by the real thing (the test bus's keyring daemon,
    // the proxy settings of the environment, the trust store), the log as
    // written, and nothing secret.
    void aRealExampleOfThisProcess()
    {
        const QString token = u"eyJhbGciOi.another-sekrit-body.sig"_s;
        m_keychain.save(token, KeychainTokenStore::idToken);
        QFile osRelease(m_resources.filePath(u"os-release"_s));
        QVERIFY(osRelease.open(QIODevice::WriteOnly));
        osRelease.write("NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
                        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
        osRelease.close();
        qputenv("https_proxy", "http://someone:pa55word@proxy.test.example:3128");
        authLog().error(u"Token exchange failed: %{public}s, body %{private}s"_s,
                        {LogArgument::publicText(u"HTTP 400"_s), LogArgument::privateText(token)});
        sessionLog().info(u"Keyring state: %{public}s"_s, {LogArgument::publicText(u"available"_s)});

        DiagnosticsSources sources;
        sources.osReleaseFiles = {m_resources.filePath(u"no-such-os-release"_s), osRelease.fileName()};
        Diagnostics diagnostics(sampleConfiguration(), true, halvane::KeyringState::available, nullptr, sources);
        QTRY_VERIFY_WITH_TIMEOUT(diagnostics.isSettled(), 10000);
        qunsetenv("https_proxy");
        const QString text = diagnostics.text();
        qInfo().noquote() << "The diagnostics of this test process:\n" << text;

        QVERIFY(text.contains(u"\nOperating system: Debian GNU/Linux 12 (bookworm)\n"_s));
        QVERIFY(text.contains(u"\nBrowser engine: Qt WebEngine " HALVANE_WEBENGINE_VERSION " (built with); "_s));
        QVERIFY(text.contains(u"\n  Provider: GNOME Keyring (gnome-keyring-daemon), process "_s));
        QVERIFY(text.contains(u"\nKeyring (Secret Service): running; the default keyring is unlocked\n"_s));
        QVERIFY(text.contains(u"\n  Proxy for api.example.gov: proxy.test.example (HTTP)\n"_s));
        QVERIFY(text.contains(u"\n  Proxy for auth.example.gov: proxy.test.example (HTTP)\n"_s));
        QVERIFY(
            text.contains(u"\n  Extra certificate authorities: %1 (from a resource folder, 1 certificate(s))\n"_s.arg(
                m_resources.filePath(u"ca-certificates.pem"_s))));
        QVERIFY(text.contains(u" error [auth] Token exchange failed: HTTP 400, body <private>\n"_s));
        QVERIFY(text.contains(u"\nLast error: "_s));
        QVERIFY(text.contains(u" info [session] Keyring state: available\n"_s));
        for (const QString& secret : {token, u"sekrit"_s, u"pa55word"_s, u"someone"_s, u"client-1"_s})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
        m_keychain.clearAll();
    }

    void theRecentLogIsBounded()
    {
        for (qsizetype i = 0; i < recentLogLimit + 5; ++i)
            sessionLog().info(u"Line %ld"_s, {LogArgument::publicNumber(i)});
        sessionLog().info(u"%{public}s"_s, {LogArgument::publicText(QString(recentLogLineLength + 50, u'x'))});
        const QList<RecentLogLine> lines = recentLogLines();
        QCOMPARE(lines.size(), recentLogLimit);
        QCOMPARE(lines.first().message, u"Line %1"_s.arg(6));
        QCOMPARE(lines.last().message, QString(recentLogLineLength, u'x'));
    }

    void saveWritesTheWholeTextToAFile()
    {
        AboutDialog dialog(new Diagnostics(sampleConfiguration(), false));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* status = dialog.findChild<QLabel*>(u"saveStatusLabel"_s);
        const QString target = m_resources.filePath(u"diagnostics.txt"_s);
        const QString nowhere = m_resources.filePath(u"no-such-folder/diagnostics.txt"_s);
        for (const QString& path : {target, nowhere}) {
            QTest::mouseClick(dialog.findChild<QPushButton*>(u"saveDiagnosticsButton"_s), Qt::LeftButton);
            QFileDialog* chooser = nullptr;
            QTRY_VERIFY((chooser = dialog.findChild<QFileDialog*>(u"saveDiagnosticsDialog"_s)) != nullptr);
            QVERIFY(chooser->selectedFiles().value(0).contains(u"halvane-desktop-diagnostics-"_s));
            const QString expected = dialog.findChild<QPlainTextEdit*>(u"diagnosticsText"_s)->toPlainText();
            chooser->selectFile(path);
            QMetaObject::invokeMethod(chooser, &QDialog::accept);
            QTRY_VERIFY(!status->text().startsWith(u"Saving"_s));
            if (path == target) {
                QCOMPARE(status->text(), u"Saved to %1."_s.arg(target));
                QFile saved(target);
                QVERIFY(saved.open(QIODevice::ReadOnly));
                QCOMPARE(QString::fromUtf8(saved.readAll()).trimmed(), expected.trimmed());
            } else {
                QVERIFY2(status->text().startsWith(u"Could not save to %1: "_s.arg(nowhere)),
                         qPrintable(status->text()));
            }
        }
    }

    void copyGivesTheWholeTextAsPlainText()
    {
        AboutDialog dialog(new Diagnostics(sampleConfiguration(), false));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), u"About Halvane Desktop"_s);
        auto* shown = dialog.findChild<QPlainTextEdit*>(u"diagnosticsText"_s);
        QTRY_VERIFY(shown->toPlainText().contains(u"the default keyring is unlocked"_s));
        QApplication::clipboard()->clear();
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"copyDiagnosticsButton"_s), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text().trimmed(), shown->toPlainText().trimmed());
        QVERIFY(QApplication::clipboard()->text().contains(u"journalctl"_s)
                || QApplication::clipboard()->text().contains(u"standard error"_s));
        QCOMPARE(QApplication::clipboard()->mimeData()->hasHtml(), false);
    }

private:
    QTemporaryDir m_resources;
    const test::SecretServiceKeychain m_keychain;
};

QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
