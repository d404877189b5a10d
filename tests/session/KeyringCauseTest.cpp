// What the keyring's own failures look like: the provider's words turned
// into a line that says what is wrong (KDE's wallet without QCA's crypto
// plugin: which package), one line on the login screen per failure, and one
// log line per cause per run however often the keyring is asked again.
//
// theProviderNamesTheCause needs the real thing: it runs in the
// keyring_cause_kwallet_tests suite, on a bus where kwalletd5 serves the
// Secret Service with the plugin out of its sight
// (HALVANE_TEST_KEYRING=kwallet-without-crypto-plugin, scripts/kwallet-session.py).
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "session/SessionStore.h"
#include "ui/LoginView.h"

#include "support/ShownText.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

qsizetype linesContaining(const ScopedMemoryLog& log, const QString& text)
{
    qsizetype count = 0;
    for (const QString& message : log.messages())
        if (message.contains(text))
            ++count;
    return count;
}

} // namespace

class KeyringCauseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* key : {"API_BASE_URL", "COGNITO_DOMAIN", "COGNITO_CLIENT_ID", "WEB_APP_BASE_URL"})
            qunsetenv(key);
        qputenv("HALVANE_RESOURCES_DIR", "/nonexistent");
    }

    void theProviderNamesTheCause()
    {
        if (qEnvironmentVariable("HALVANE_TEST_KEYRING") != u"kwallet-without-crypto-plugin")
            QSKIP("needs kwalletd5 without QCA's crypto plugin (keyring_cause_kwallet_tests)");
        const SecretServiceKeychain keychain;
        const ScopedMemoryLog log;
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                keychain.save(u"value"_s, KeychainTokenStore::idToken);
                QFAIL("the write went through without the crypto plugin");
            } catch (const KeychainError& error) {
                QCOMPARE(error.state(), KeyringState::noEncryption);
                QCOMPARE(error.localizedDescription(), KeyringWording::saveFailure(KeyringState::noEncryption));
                QVERIFY(error.localizedDescription().contains(u"libqca-qt5-2-plugins"_s));
                QVERIFY(error.detail().contains(u"libqca-ossl"_s)); // KWallet's own words, for the log
            }
        }
        QCOMPARE(keychain.keyringState(), KeyringState::noEncryption);
        QCOMPARE(linesContaining(log, u"Keyring write of id_token failed"_s), 1);
        QVERIFY(log.contains(u"libqca-ossl is missing"_s));
        QVERIFY(!keychain.read(KeychainTokenStore::idToken));
    }

    // The login screen of the real application over a keyring that cannot
    // be used, asked again as the window would ask it (on show, activation
    // and a sign-in's failed write).
    void oneLineOnScreenAndInTheLogPerCause()
    {
        const MemoryKeychain keychain;
        keychain.backend().setState(KeyringState::noEncryption);
        const ScopedMemoryLog log;
        HalvaneDesktopApp::Options options;
        options.keychain = keychain.store();
        HalvaneDesktopApp app(std::move(options));
        app.window()->show();
        QTRY_VERIFY(qobject_cast<LoginView*>(app.rootView()->currentScreen()));
        const QString line = KeyringWording::noEncryption();
        QTRY_COMPARE(shownText(app.window(), "keyringNotice"), line);
        QCOMPARE(shownText(app.window(), "errorLabel"), QString());

        for (int again = 0; again < 3; ++again)
            QCoro::waitFor(app.session().recheck());
        QCOMPARE(linesContaining(log, u"Session restore could not read the keyring: "_s), 1);

        // A sign-in's write failed for the same reason: its line says it, once.
        app.session().setLastError(KeyringWording::saveFailure(KeyringState::noEncryption));
        QCOMPARE(shownText(app.window(), "errorLabel"), KeyringWording::savePrefix() + line);
        QCOMPARE(shownText(app.window(), "keyringNotice"), QString());
    }

    void everyStateHasItsOwnLine()
    {
        const QList<KeyringState> states{
            KeyringState::serviceUnavailable, KeyringState::locked, KeyringState::noDefaultCollection,
            KeyringState::notAnswering,       KeyringState::denied, KeyringState::noEncryption};
        QStringList lines;
        for (const KeyringState state : states) {
            const std::optional<QString> text = KeyringWording::stateLine(state);
            QVERIFY(text && !text->isEmpty() && !lines.contains(*text));
            QVERIFY(!keyringStateName(state).isEmpty());
            lines.append(*text);
        }
        QVERIFY(!lines.contains(KeyringWording::other()));
    }
};

QTEST_MAIN(KeyringCauseTest)
#include "KeyringCauseTest.moc"
