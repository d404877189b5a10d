// "About Halvane Desktop": the diagnostics text, built without a widget,
// the keyring's state asked of the real keyring daemon on the test's bus,
// and the dialog's copy button.
#include "app/AboutDialog.h"
#include "app/Diagnostics.h"
#include "config/ResourceLocator.h"
#include "session/KeychainTokenStore.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    }

    void theTextSaysWhatSupportAsksFirst()
    {
        Diagnostics::Report report;
        report.version = u"1.2.3"_s;
        report.qtVersion = u"6.4.2"_s;
        report.platform = u"wayland"_s;
        report.desktop = u"GNOME"_s;
        report.sessionType = u"wayland"_s;
        report.language = u"de-DE"_s;
        report.searchDirectories = {u"/etc/halvane-desktop"_s, u"/usr/share/halvane-desktop"_s};
        report.secrets = {{u"/etc/halvane-desktop"_s}, u"/etc/halvane-desktop/Secrets.plist"_s};
        report.info = {{u"/etc/halvane-desktop"_s, u"/usr/share/halvane-desktop"_s}, QString()};
        report.keysFromEnvironment = {u"API_BASE_URL"_s};
        report.configuration = sampleConfiguration();
        report.keyring = Diagnostics::KeyringState::locked;
        report.lastSeenKeyring = halvane::KeyringState::locked;
        report.logToJournal = true;
        QCOMPARE(Diagnostics::format(report),
                 u"Halvane Desktop 1.2.3\n"
                 "Qt 6.4.2, platform wayland\n"
                 "Desktop: GNOME, session: wayland, language: de-DE\n"
                 "\n"
                 "Configuration\n"
                 "  Secrets.plist: /etc/halvane-desktop/Secrets.plist\n"
                 "  Info.plist: not found\n"
                 "  Looked for in: /etc/halvane-desktop, /usr/share/halvane-desktop\n"
                 "  Set in the environment: API_BASE_URL\n"
                 "  Environment: production\n"
                 "  API base: https://api.example.gov/\n"
                 "  Web app base: (none: embedded sign-in)\n"
                 "  Cognito domain: auth.example.gov\n"
                 "  Complete: yes\n"
                 "\n"
                 "Keyring (Secret Service): running; the default keyring is locked\n"
                 "  As the app last found it: locked\n"
                 "Signed in: no\n"
                 "\n"
                 "Log: the systemd journal. Read it with: journalctl --user -t halvane-desktop\n"_s);
        report.logToJournal = false;
        report.keyring = Diagnostics::KeyringState::noService;
        const QString text = Diagnostics::format(report);
        QVERIFY(text.contains(u"Keyring (Secret Service): no Secret Service running"_s));
        QVERIFY(text.contains(u"Log: standard error"_s));
    }

    void thisProcessIsDescribedWithoutASecret()
    {
        const QString token = u"eyJhbGciOi.sekrit-token-body.sig"_s;
        test::SyncKeychain::save(token, KeychainTokenStore::idToken);
        Diagnostics diagnostics(sampleConfiguration(), true);
        QCOMPARE(diagnostics.report().keyring, Diagnostics::KeyringState::checking);
        QSignalSpy changed(&diagnostics, &Diagnostics::changed);
        // The test session's keyring daemon is running and unlocked.
        QTRY_COMPARE(diagnostics.report().keyring, Diagnostics::KeyringState::unlocked);
        const QString text = diagnostics.text();
        QVERIFY2(text.startsWith(u"Halvane Desktop "_s + QString::fromLatin1(HALVANE_VERSION) + u'\n'), qPrintable(text));
        QVERIFY(text.contains(u"Qt "_s + QString::fromLatin1(qVersion()) + u", platform offscreen"_s));
        QVERIFY(text.contains(u"  Secrets.plist: "_s + QDir(m_resources.path()).absoluteFilePath(u"Secrets.plist"_s)));
        QVERIFY(text.contains(u"  Looked for in: "_s + m_resources.path() + u", "_s
                              + ResourceLocator::searchDirectories().at(1) + u", "_s));
        QVERIFY(text.contains(u"Signed in: yes"_s));
        QVERIFY(!text.contains(u"sekrit"_s));
        QVERIFY(!text.contains(u"client-1"_s)); // the client id is not needed to help
        test::SyncKeychain::clearAll();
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
        QVERIFY(QApplication::clipboard()->text().contains(u"journalctl"_s) || QApplication::clipboard()->text().contains(u"standard error"_s));
        QCOMPARE(QApplication::clipboard()->mimeData()->hasHtml(), false);
    }

private:
    QTemporaryDir m_resources;
};

QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
