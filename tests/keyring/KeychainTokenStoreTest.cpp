// Runs against the real Secret Service of the test session (gnome-keyring on
// a private bus). The keyring's failing conditions run in child processes
// with a bus and keyring of their own: no keyring service at all, a locked
// collection, no default collection, a daemon that never answers.
#include "keyring/KeychainTokenStore.h"

#include "keyring/KeyringWording.h"
#include "support/KeyringStates.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <cmath>
#include <csignal>
#include <libsecret/secret.h>

using namespace halvane;
using halvane::test::SyncKeychain;

namespace {

const SecretSchema* rawSchema()
{
    static const SecretSchema schema = {"org.halvane.Desktop.Token",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

QString name(KeyringState state)
{
    return keyringStateName(state);
}

// The daemon of a child run has started and answered by the time its
// keyring is put into a condition; from then on every call that cannot be
// answered waits only this long.
void useShortDeadline()
{
    KeychainTokenStore::setBackend(makeSecretServiceBackend(std::chrono::milliseconds(1000)));
}

std::chrono::milliseconds callDeadline()
{
    return KeychainTokenStore::backend()->callDeadline();
}

// A child run in a keyring of its own: seeds an id token, puts the keyring
// into the condition and checks what every operation then does. Its exit
// code is the number of the first check that failed.
int runConditionChild(test::KeyringCondition condition, KeyringState expected)
{
    using test::SyncKeychain;
    if (condition != test::KeyringCondition::noService) {
        SyncKeychain::save(QStringLiteral("before"), KeychainTokenStore::idToken);
        if (!test::putKeyringInto(condition))
            return 10;
    }
    useShortDeadline();
    QElapsedTimer clock;
    clock.start();
    const KeychainTokenStore::TokenRead read = SyncKeychain::readWithState(KeychainTokenStore::idToken);
    const qint64 readMs = clock.elapsed();
    if (read.value || read.keyring != expected) {
        qWarning("read gave %s", qPrintable(name(read.keyring)));
        return 11;
    }
    if (KeychainTokenStore::keyringState() != expected)
        return 12;
    // Bounded by the deadline, whatever the daemon does.
    if (readMs > callDeadline().count() + 1000)
        return 13;
    try {
        SyncKeychain::save(QStringLiteral("value"), KeychainTokenStore::accessToken);
        return 14;
    } catch (const KeychainError& error) {
        if (error.state() != expected)
            return 15;
        const QString text = error.localizedDescription();
        if (text != KeyringWording::saveFailure(expected) || text.contains(QStringLiteral("/org/freedesktop"))
            || text.contains(QStringLiteral("(status"))) {
            qWarning("%s", qPrintable(text));
            return 16;
        }
    }
    SyncKeychain::deleteItem(KeychainTokenStore::idToken); // must not throw, bounded
    SyncKeychain::clearAll();
    if (readMs > 0 && clock.elapsed() > 4 * (callDeadline().count() + 1000))
        return 17;

    if (condition == test::KeyringCondition::stopped) {
        // Remembered until a later call is answered.
        if (!test::resumeKeyring())
            return 20;
        const KeychainTokenStore::TokenRead after = SyncKeychain::readWithState(KeychainTokenStore::refreshToken);
        if (after.keyring != KeyringState::available || KeychainTokenStore::keyringState() != KeyringState::available)
            return 21;
    }
    if (condition == test::KeyringCondition::locked) {
        // Without a desktop to show the prompt, the unlock ends (it does not
        // hang) and the keyring stays locked.
        const KeyringState unlocked = QCoro::waitFor(KeychainTokenStore::unlock());
        if (unlocked != KeyringState::locked && unlocked != KeyringState::available)
            return 30;
    }
    // Every libsecret call ran on the keyring thread.
    const CredentialCallCounts counts = credentialCallCounts();
    if (counts.total == 0 || counts.onGuiThread != 0)
        return 40;
    return 0;
}

// A child run: signed in, the daemon stops, several calls run out of time
// meanwhile (reads started one after the other, and a burst started at
// once), the daemon runs again. The next call must find the real state.
int runRecoveryChild()
{
    using test::SyncKeychain;
    SyncKeychain::save(QStringLiteral("kept"), KeychainTokenStore::idToken);
    if (!test::putKeyringInto(test::KeyringCondition::stopped))
        return 10;
    useShortDeadline();
    for (int i = 0; i < 3; ++i)
        if (SyncKeychain::readWithState(KeychainTokenStore::idToken).keyring != KeyringState::notAnswering)
            return 11;
    std::vector<QCoro::Task<KeychainTokenStore::TokenRead>> burst;
    burst.reserve(5);
    for (int i = 0; i < 5; ++i)
        burst.push_back(KeychainTokenStore::readWithState(KeychainTokenStore::idToken));
    for (auto& read : burst)
        if (QCoro::waitFor(std::move(read)).keyring != KeyringState::notAnswering)
            return 12;
    if (KeychainTokenStore::keyringState() != KeyringState::notAnswering)
        return 13;
    if (!test::resumeKeyring())
        return 20;
    QElapsedTimer clock;
    clock.start();
    const KeychainTokenStore::TokenRead after = SyncKeychain::readWithState(KeychainTokenStore::idToken);
    qWarning("after resume: %s in %lld ms, value %s", qPrintable(name(after.keyring)), clock.elapsed(),
             after.value ? "present" : "absent");
    if (after.keyring != KeyringState::available || after.value != QStringLiteral("kept"))
        return 21;
    if (KeychainTokenStore::keyringState() != KeyringState::available)
        return 22;
    return 0;
}

// A child run: signed in, the daemon is killed; the next one on the bus
// comes up locked (nobody typed the password). Once it owns the name, the
// next call must find it, not the daemon that went away.
int runReplacedChild()
{
    using test::SyncKeychain;
    SyncKeychain::save(QStringLiteral("kept"), KeychainTokenStore::idToken);
    const qint64 first = test::keyringDaemonPid();
    if (first <= 0 || ::kill(pid_t(first), SIGKILL) != 0)
        return 10;
    QElapsedTimer clock;
    clock.start();
    while (test::keyringDaemonPid() == first && clock.elapsed() < 10000)
        QTest::qWait(50);
    // Meanwhile nothing can be read, whatever the failure is called.
    if (SyncKeychain::readWithState(KeychainTokenStore::idToken).value)
        return 11;
    QProcess replacement;
    replacement.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--start"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    if (!replacement.waitForStarted())
        return 12;
    const auto stop = qScopeGuard([&replacement] {
        replacement.terminate();
        if (!replacement.waitForFinished(5000))
            replacement.kill();
        replacement.waitForFinished();
    });
    clock.restart();
    while (test::keyringDaemonPid() <= 0 && clock.elapsed() < 10000)
        QTest::qWait(50);
    const KeychainTokenStore::TokenRead after = SyncKeychain::readWithState(KeychainTokenStore::idToken);
    if (after.keyring != KeyringState::locked) {
        qWarning("after the replacement: %s", qPrintable(name(after.keyring)));
        return 20;
    }
    if (KeychainTokenStore::keyringState() != KeyringState::locked)
        return 21;
    return 0;
}

} // namespace

class KeychainTokenStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::SyncKeychain::clearAll(); }
    void cleanupTestCase() { test::SyncKeychain::clearAll(); }

    void missingItemReadsAsNothing()
    {
        QVERIFY(!test::SyncKeychain::read(KeychainTokenStore::idToken));
        test::SyncKeychain::deleteItem(KeychainTokenStore::refreshToken); // silent
    }

    void saveReadReplaceAndEmptyValue()
    {
        test::SyncKeychain::save(QStringLiteral("abc"), KeychainTokenStore::idToken);
        QCOMPARE(test::SyncKeychain::read(KeychainTokenStore::idToken), std::optional(QStringLiteral("abc")));
        test::SyncKeychain::save(QStringLiteral("d.e-f_g~h+i/j="), KeychainTokenStore::idToken);
        QCOMPARE(test::SyncKeychain::read(KeychainTokenStore::idToken),
                 std::optional(QStringLiteral("d.e-f_g~h+i/j=")));
        QCOMPARE(test::keyringAccountsListedBySecretTool().count(QStringLiteral("id_token")), 1);

        test::SyncKeychain::save(QString(), KeychainTokenStore::accessToken);
        const auto empty = test::SyncKeychain::read(KeychainTokenStore::accessToken);
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
    }

    void itemsAreVisibleToStandardTools()
    {
        for (const QString& account :
             {KeychainTokenStore::idToken, KeychainTokenStore::accessToken, KeychainTokenStore::refreshToken})
            test::SyncKeychain::save(QStringLiteral("v-") + account, account);
        test::SyncKeychain::saveAccessTokenExpiry(1700000000.9);
        QStringList accounts = test::keyringAccountsListedBySecretTool();
        accounts.sort();
        QCOMPARE(accounts, (QStringList{QStringLiteral("access_token"), QStringLiteral("access_token_expires_at"),
                                        QStringLiteral("id_token"), QStringLiteral("refresh_token")}));

        // An item stored by another tool with the same two attributes is ours.
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=by hand"), QStringLiteral("service"),
                    KeychainTokenStore::keychainService(), QStringLiteral("account"), QStringLiteral("id_token")});
        QVERIFY(tool.waitForStarted());
        tool.write("from-secret-tool");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(test::SyncKeychain::read(KeychainTokenStore::idToken),
                 std::optional(QStringLiteral("from-secret-tool")));
    }

    void clearAllRemovesWhateverIsThere()
    {
        test::SyncKeychain::save(QStringLiteral("only"), KeychainTokenStore::idToken);
        test::SyncKeychain::clearAll();
        QVERIFY(test::keyringAccountsListedBySecretTool().isEmpty());
        test::SyncKeychain::clearAll(); // nothing left: still silent
    }

    void expiryIsWholeSecondsInDecimal_data()
    {
        QTest::addColumn<double>("instant");
        QTest::addColumn<QString>("stored");
        QTest::newRow("nine tenths past a second") << 1700000000.9 << "1700000000";
        QTest::newRow("exactly on a second") << 1700000000.0 << "1700000000";
        QTest::newRow("before 1970 truncates toward zero") << -12.7 << "-12";
        QTest::newRow("past 64 bits is pinned to the end") << 1e30 << "9223372036854775807";
        QTest::newRow("far before 1970 is pinned to the start") << -1e30 << "-9223372036854775808";
    }

    void expiryIsWholeSecondsInDecimal()
    {
        QFETCH(double, instant);
        QFETCH(QString, stored);
        test::SyncKeychain::saveAccessTokenExpiry(instant);
        QCOMPARE(test::SyncKeychain::read(KeychainTokenStore::accessTokenExpiresAt), std::optional(stored));
    }

    void invalidUtf8ReadsAsNothing()
    {
        const char bytes[] = {'o', 'k', char(0xC3), char(0x28), char(0xFF)};
        SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
        GError* error = nullptr;
        const QByteArray service = KeychainTokenStore::keychainService().toUtf8();
        QVERIFY(secret_password_store_binary_sync(rawSchema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                                  "service", service.constData(), "account", "id_token", nullptr));
        secret_value_unref(value);
        QVERIFY(!test::SyncKeychain::read(KeychainTokenStore::idToken));
    }

    // A stored value no token could be reads as unreadable, as a value that
    // is not UTF-8 does: it never reaches a request header.
    void valueWithNonTokenCharactersReadsAsNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("readable");
        QTest::newRow("JWT") << QStringLiteral("eyJhbGciOi.eyJzdWIiOiJ1In0.c2ln-_~+/=") << true;
        QTest::newRow("CR LF and a header")
            << QStringLiteral("eyJhbGciOi.eyJzdWIiOiJ1In0.c2ln\r\nX-Injected: yes") << false;
        QTest::newRow("LF alone") << QStringLiteral("abc\ndef") << false;
        QTest::newRow("a space") << QStringLiteral("abc def") << false;
        QTest::newRow("a tab") << QStringLiteral("abc\tdef") << false;
        QTest::newRow("DEL") << QStringLiteral("abc\x7f") << false;
        QTest::newRow("beyond ASCII") << QStringLiteral("abc\u00e9") << false;
    }
    void valueWithNonTokenCharactersReadsAsNothing()
    {
        QFETCH(QString, stored);
        QFETCH(bool, readable);
        test::SyncKeychain::save(stored, KeychainTokenStore::idToken);
        QCOMPARE(test::SyncKeychain::read(KeychainTokenStore::idToken),
                 readable ? std::optional(stored) : std::nullopt);
    }

    void keyringConditions_data()
    {
        QTest::addColumn<int>("condition");
        QTest::newRow("no keyring service on the bus") << int(test::KeyringCondition::noService);
        QTest::newRow("locked collection") << int(test::KeyringCondition::locked);
        QTest::newRow("no default collection") << int(test::KeyringCondition::noDefaultCollection);
        QTest::newRow("daemon stopped") << int(test::KeyringCondition::stopped);
    }

    void keyringConditions()
    {
        QFETCH(int, condition);
        const auto c = test::KeyringCondition(condition);
        QCOMPARE(test::runInOwnTestSession({QStringLiteral("--condition-child"), test::conditionName(c)}, c), 0);
    }

    // "Not answering" ends with the hang, however many calls timed out.
    void recoversAfterCallsTimedOut() { QCOMPARE(test::runInOwnTestSession({QStringLiteral("--recovery-child")}), 0); }

    // A daemon killed and replaced: the new one's state, at the first call.
    void findsADaemonThatReplacedTheOneThatWentAway()
    {
        QCOMPARE(test::runInOwnTestSession({QStringLiteral("--replaced-child")}), 0);
    }

    void unlockedKeyringAnswersOnTheKeyringThread()
    {
        SyncKeychain::save(QStringLiteral("x"), KeychainTokenStore::idToken);
        QCOMPARE(SyncKeychain::readWithState(KeychainTokenStore::idToken).keyring, KeyringState::available);
        SyncKeychain::deleteItem(KeychainTokenStore::idToken);
        const auto absent = SyncKeychain::readWithState(KeychainTokenStore::idToken);
        QVERIFY(!absent.value);
        QCOMPARE(absent.keyring, KeyringState::available);
        QCOMPARE(QCoro::waitFor(KeychainTokenStore::unlock()), KeyringState::available);
        QVERIFY(credentialCallCounts().total > 0);
        QCOMPARE(credentialCallCounts().onGuiThread, quint64(0));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--condition-child") == 0) {
        QCoreApplication app(argc, argv);
        const QString wanted = QString::fromUtf8(argv[2]);
        const QList<std::pair<test::KeyringCondition, KeyringState>> conditions{
            {test::KeyringCondition::noService, KeyringState::serviceUnavailable},
            {test::KeyringCondition::locked, KeyringState::locked},
            {test::KeyringCondition::noDefaultCollection, KeyringState::noDefaultCollection},
            {test::KeyringCondition::stopped, KeyringState::notAnswering},
        };
        for (const auto& [condition, state] : conditions)
            if (test::conditionName(condition) == wanted)
                return runConditionChild(condition, state);
        return 2;
    }
    if (argc == 2 && qstrcmp(argv[1], "--recovery-child") == 0) {
        QCoreApplication app(argc, argv);
        return runRecoveryChild();
    }
    if (argc == 2 && qstrcmp(argv[1], "--replaced-child") == 0) {
        QCoreApplication app(argc, argv);
        return runReplacedChild();
    }
    QCoreApplication app(argc, argv);
    KeychainTokenStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeychainTokenStoreTest.moc"
