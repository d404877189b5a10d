// Runs against the real Secret Service of the test session (gnome-keyring on
// a private bus). The keyring's failing conditions run in child processes
// with a bus and keyring of their own: no keyring service at all, a locked
// collection, no default collection, a daemon that never answers.
#include "keyring/KeychainTokenStore.h"
#include "keyring/InMemoryCredentialBackend.h"

#include "keyring/KeyringWording.h"
#include "support/KeyringStates.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <cmath>
#include <csignal>
#include <libsecret/secret.h>

using namespace halvane;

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
constexpr std::chrono::milliseconds shortDeadline{1000};

// A child run in a keyring of its own: seeds an id token, puts the keyring
// into the condition and checks what every operation then does. Its exit
// code is the number of the first check that failed.
int runConditionChild(test::KeyringCondition condition, KeyringState expected)
{
    if (condition != test::KeyringCondition::noService) {
        test::SecretServiceKeychain().save(QStringLiteral("before"), KeychainTokenStore::idToken);
        if (!test::putKeyringInto(condition))
            return 10;
    }
    const test::SecretServiceKeychain keychain(shortDeadline);
    const std::chrono::milliseconds callDeadline = keychain.store().backend()->callDeadline();
    QElapsedTimer clock;
    clock.start();
    const KeychainTokenStore::TokenRead read = keychain.readWithState(KeychainTokenStore::idToken);
    const qint64 readMs = clock.elapsed();
    if (read.value || read.keyring != expected) {
        qWarning("read gave %s", qPrintable(name(read.keyring)));
        return 11;
    }
    if (keychain.keyringState() != expected)
        return 12;
    // Bounded by the deadline, whatever the daemon does.
    if (readMs > callDeadline.count() + 1000)
        return 13;
    try {
        keychain.save(QStringLiteral("value"), KeychainTokenStore::accessToken);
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
    keychain.deleteItem(KeychainTokenStore::idToken); // must not throw, bounded
    keychain.clearAll();
    if (readMs > 0 && clock.elapsed() > 4 * (callDeadline.count() + 1000))
        return 17;

    if (condition == test::KeyringCondition::stopped) {
        // Remembered until a later call is answered.
        if (!test::resumeKeyring())
            return 20;
        const KeychainTokenStore::TokenRead after = keychain.readWithState(KeychainTokenStore::refreshToken);
        if (after.keyring != KeyringState::available || keychain.keyringState() != KeyringState::available)
            return 21;
    }
    if (condition == test::KeyringCondition::locked) {
        // Without a desktop to show the prompt, the unlock ends (it does not
        // hang) and the keyring stays locked.
        const KeyringState unlocked = QCoro::waitFor(keychain.store().unlock());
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
    test::SecretServiceKeychain().save(QStringLiteral("kept"), KeychainTokenStore::idToken);
    if (!test::putKeyringInto(test::KeyringCondition::stopped))
        return 10;
    const test::SecretServiceKeychain keychain(shortDeadline);
    for (int i = 0; i < 3; ++i)
        if (keychain.readWithState(KeychainTokenStore::idToken).keyring != KeyringState::notAnswering)
            return 11;
    std::vector<QCoro::Task<KeychainTokenStore::TokenRead>> burst;
    burst.reserve(5);
    for (int i = 0; i < 5; ++i)
        burst.push_back(keychain.store().readWithState(KeychainTokenStore::idToken));
    for (auto& read : burst)
        if (QCoro::waitFor(std::move(read)).keyring != KeyringState::notAnswering)
            return 12;
    if (keychain.keyringState() != KeyringState::notAnswering)
        return 13;
    if (!test::resumeKeyring())
        return 20;
    QElapsedTimer clock;
    clock.start();
    const KeychainTokenStore::TokenRead after = keychain.readWithState(KeychainTokenStore::idToken);
    qWarning("after resume: %s in %lld ms, value %s", qPrintable(name(after.keyring)), clock.elapsed(),
             after.value ? "present" : "absent");
    if (after.keyring != KeyringState::available || after.value != QStringLiteral("kept"))
        return 21;
    if (keychain.keyringState() != KeyringState::available)
        return 22;
    return 0;
}

// A child run: signed in, the daemon is killed; the next one on the bus
// comes up locked (nobody typed the password). Once it owns the name, the
// next call must find it, not the daemon that went away.
int runReplacedChild()
{
    const test::SecretServiceKeychain keychain;
    keychain.save(QStringLiteral("kept"), KeychainTokenStore::idToken);
    const qint64 first = test::keyringDaemonPid();
    if (first <= 0 || ::kill(pid_t(first), SIGKILL) != 0)
        return 10;
    QElapsedTimer clock;
    clock.start();
    while (test::keyringDaemonPid() == first && clock.elapsed() < 10000)
        QTest::qWait(50);
    // Meanwhile nothing can be read, whatever the failure is called.
    if (keychain.readWithState(KeychainTokenStore::idToken).value)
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
    const KeychainTokenStore::TokenRead after = keychain.readWithState(KeychainTokenStore::idToken);
    if (after.keyring != KeyringState::locked) {
        qWarning("after the replacement: %s", qPrintable(name(after.keyring)));
        return 20;
    }
    if (keychain.keyringState() != KeyringState::locked)
        return 21;
    return 0;
}

} // namespace

// A back-end whose preparation hangs until it is cancelled.
class HangingPreparation : public InMemoryCredentialBackend {
public:
    using InMemoryCredentialBackend::InMemoryCredentialBackend;
    void prepare(const CredentialCancellation& cancel) override
    {
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        started = true;
        while (!cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = true;
    }
    std::atomic<bool> started = false;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> onGuiThread = true;
};

class KeychainTokenStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_keychain.clearAll(); }
    void cleanupTestCase() { m_keychain.clearAll(); }

    void missingItemReadsAsNothing()
    {
        QVERIFY(!m_keychain.read(KeychainTokenStore::idToken));
        m_keychain.deleteItem(KeychainTokenStore::refreshToken); // silent
    }

    void saveReadReplaceAndEmptyValue()
    {
        m_keychain.save(QStringLiteral("abc"), KeychainTokenStore::idToken);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("abc")));
        m_keychain.save(QStringLiteral("d.e-f_g~h+i/j="), KeychainTokenStore::idToken);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("d.e-f_g~h+i/j=")));
        QCOMPARE(test::keyringAccountsListedBySecretTool().count(QStringLiteral("id_token")), 1);

        m_keychain.save(QString(), KeychainTokenStore::accessToken);
        const auto empty = m_keychain.read(KeychainTokenStore::accessToken);
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
    }

    void itemsAreVisibleToStandardTools()
    {
        for (const QString& account :
             {KeychainTokenStore::idToken, KeychainTokenStore::accessToken, KeychainTokenStore::refreshToken})
            m_keychain.save(QStringLiteral("v-") + account, account);
        m_keychain.saveAccessTokenExpiry(1700000000.9);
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
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("from-secret-tool")));
    }

    void clearAllRemovesWhateverIsThere()
    {
        m_keychain.save(QStringLiteral("only"), KeychainTokenStore::idToken);
        m_keychain.clearAll();
        QVERIFY(test::keyringAccountsListedBySecretTool().isEmpty());
        m_keychain.clearAll(); // nothing left: still silent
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
        m_keychain.saveAccessTokenExpiry(instant);
        QCOMPARE(m_keychain.read(KeychainTokenStore::accessTokenExpiresAt), std::optional(stored));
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
        QVERIFY(!m_keychain.read(KeychainTokenStore::idToken));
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
        m_keychain.save(stored, KeychainTokenStore::idToken);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), readable ? std::optional(stored) : std::nullopt);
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
        m_keychain.save(QStringLiteral("x"), KeychainTokenStore::idToken);
        QCOMPARE(m_keychain.readWithState(KeychainTokenStore::idToken).keyring, KeyringState::available);
        m_keychain.deleteItem(KeychainTokenStore::idToken);
        const auto absent = m_keychain.readWithState(KeychainTokenStore::idToken);
        QVERIFY(!absent.value);
        QCOMPARE(absent.keyring, KeyringState::available);
        QCOMPARE(QCoro::waitFor(m_keychain.store().unlock()), KeyringState::available);
        QVERIFY(credentialCallCounts().total > 0);
        QCOMPARE(credentialCallCounts().onGuiThread, quint64(0));
    }

    // An operation holds the store it was started on: the last copy may go
    // while it waits, and the answer still reaches that store's events.
    void anOperationOutlivesTheCopyItStartedOn()
    {
        const auto backend = std::make_shared<InMemoryCredentialBackend>(std::chrono::milliseconds(200));
        std::optional<QSignalSpy> stored;
        QCoro::Task<> saving = [&] {
            const KeychainTokenStore store(backend);
            stored.emplace(&store.events(), &KeyringEvents::idTokenStored);
            return store.save(QStringLiteral("kept"), KeychainTokenStore::idToken);
        }();
        test::waitForTask(std::move(saving));
        QCOMPARE(stored->size(), 1);
        QCOMPARE(backend->itemCount(), 1);

        backend->setHanging(true);
        std::optional<QSignalSpy> stateChanges;
        QCoro::Task<KeychainTokenStore::TokenRead> reading = [&] {
            const KeychainTokenStore store(backend);
            stateChanges.emplace(&store.events(), &KeyringEvents::stateChanged);
            return store.readWithState(KeychainTokenStore::idToken);
        }();
        QCOMPARE(QCoro::waitFor(std::move(reading)).keyring, KeyringState::notAnswering);
        QCOMPARE(stateChanges->size(), 1);
    }

    void theFirstCallDoesNotWaitBehindThePreparation()
    {
        const auto backend = std::make_shared<HangingPreparation>(std::chrono::seconds(2));
        const KeychainTokenStore store(backend);
        store.prepare();
        QTRY_VERIFY(backend->started);
        QVERIFY(!backend->onGuiThread);
        // Answered, not run out of its deadline behind the preparation.
        QCoro::Task<KeychainTokenStore::TokenRead> read = store.readWithState(KeychainTokenStore::idToken);
        QCOMPARE(QCoro::waitFor(std::move(read)).keyring, KeyringState::available);
        QVERIFY(backend->cancelled);
    }

    // The launch sends the stored session's read along with the preparation.
    // Only the store's first call takes that answer, and only if it is the
    // same read: after a write or another read, the keyring is asked again.
    void aReadSentAheadAnswersOnlyTheSameFirstRead()
    {
        const KeychainTokenStore& store = m_keychain.store();
        m_keychain.save(QStringLiteral("stored"), KeychainTokenStore::idToken);
        const auto calls = [] { return credentialCallCounts().total; };

        for (const bool answeredBeforeAsked : {true, false}) {
            const quint64 before = calls();
            store.prepare(KeychainTokenStore::idToken);
            if (answeredBeforeAsked)
                QTRY_COMPARE(calls(), before + 1);
            QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("stored")));
            QCOMPARE(calls(), before + 1);
        }

        store.prepare(KeychainTokenStore::idToken);
        m_keychain.save(QStringLiteral("newer"), KeychainTokenStore::idToken);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("newer")));

        const quint64 before = calls();
        store.prepare(KeychainTokenStore::idToken);
        QTRY_COMPARE(calls(), before + 1);
        QCOMPARE(m_keychain.read(KeychainTokenStore::accessToken), std::nullopt);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(QStringLiteral("newer")));
        QCOMPARE(calls(), before + 3);
    }

    // A secret that travels on a new connection opens a session with a new
    // key exchange, and about one in 256 of libsecret's does not match what
    // KWallet derives. A thousand new sessions all store and read.
    void everyNewSessionStoresAndReads()
    {
        if (qEnvironmentVariable("HALVANE_TEST_KEYRING") != u"kwallet")
            QSKIP("gnome-keyring takes a key a byte short; the KWallet run checks this");
        for (int i = 0; i < 500; ++i) {
            secret_service_disconnect();
            const QString value = QStringLiteral("token-%1").arg(i);
            m_keychain.save(value, KeychainTokenStore::idToken);
            secret_service_disconnect();
            QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(value));
        }
    }

private:
    const test::SecretServiceKeychain m_keychain;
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
