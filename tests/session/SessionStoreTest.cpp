/*
 * Runs a session store against an in-memory keychain and checks the sign-in state it derives, the
 * signals it sends and the error lines it logs. Each test builds its own keychain and store, so
 * tests share nothing but the empty resource directory. The sign-in state is known only once the
 * task of reloadConfiguration() has finished, so tests of it wait for that task first. Log checks
 * go through a ScopedMemoryLog, which has to exist before the call whose lines are wanted.
 */
#include "session/SessionStore.h"
#include "auth/CognitoAuthError.h"
#include "keyring/KeychainTokenStore.h"

#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;

class SessionStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With an empty resource directory no bundled configuration can be picked up, which is why a
    // reload is expected to end at DesktopConfiguration::fallback().
    void initTestCase() { qputenv("HALVANE_RESOURCES_DIR", m_empty.path().toUtf8()); }

    void constructionReadsTheIdTokenOnly_data()
    {
        QTest::addColumn<bool>("storeToken");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("no id_token") << false << false;
        QTest::newRow("long-expired id_token still counts") << true << true;
    }

    void constructionReadsTheIdTokenOnly()
    {
        QFETCH(bool, storeToken);
        QFETCH(bool, signedIn);
        const MemoryKeychain keychain;
        if (storeToken)
            keychain.save(makeJwt(R"({"exp":1})"), KeychainTokenStore::idToken);
        SessionStore store(keychain.store());
        // Nothing is asked at construction; the restore's first read decides.
        QVERIFY(store.isStarting());
        QVERIFY(!store.isSignedIn());
        waitForTask(store.reloadConfiguration());
        QCOMPARE(store.isSignedIn(), signedIn);
        QCOMPARE(store.hasIdToken(), signedIn);
        QVERIFY(!store.lastError());
        QCOMPARE(store.configuration(), DesktopConfiguration::fallback());
    }

    void everyNonEmptyErrorIsLogged()
    {
        const MemoryKeychain keychain;
        SessionStore store(keychain.store()); // its configuration's own log line comes before
        ScopedMemoryLog log;
        QSignalSpy changes(&store, &SessionStore::lastErrorChanged);
        store.setLastError(QString());
        store.setLastError(std::nullopt);
        QCOMPARE(log.entries().size(), 0);
        store.setLastError(QStringLiteral("Session expired. Please sign in again."));
        // All three calls signal, the empty text and the nullopt included, but only the one with a
        // text reaches the log.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(log.entries().size(), 1);
        const LogEntry entry = log.entries().first();
        QCOMPARE(entry.category, QStringLiteral("session"));
        QCOMPARE(entry.subsystem, QStringLiteral("org.halvane.Desktop"));
        QCOMPARE(entry.level, LogLevel::error);
        QCOMPARE(entry.format, QStringLiteral("Session error: %{public}s"));
        QCOMPARE(entry.message, QStringLiteral("Session error: Session expired. Please sign in again."));
    }

    void serverTextsAreShownWholeButLoggedPrivate()
    {
        const MemoryKeychain keychain;
        ScopedMemoryLog log;
        SessionStore store(keychain.store());
        // The server's own words carry a verifier. lastError() has to show them in full, while the
        // logged message shows <private> in their place.
        const auto failure = std::make_exception_ptr(CognitoAuthError::tokenEndpointRejected(
            400, QStringLiteral("invalid_request"), QStringLiteral("bad code_verifier=s3cr3t")));
        store.setLastError(describeErrorForLog(failure));
        QCOMPARE(store.lastError(),
                 std::optional(
                     QStringLiteral("Token exchange failed (400): invalid_request \u2014 bad code_verifier=s3cr3t")));
        QList<LogEntry> session;
        // The log was opened before the store was built, so lines of other categories may be in
        // it; only the session lines are counted.
        for (const LogEntry& entry : log.entries())
            if (entry.category == u"session")
                session.append(entry);
        QCOMPARE(session.size(), 1);
        QCOMPARE(session.first().format, QStringLiteral("Session error: %{public}s"));
        QCOMPARE(session.first().message,
                 QStringLiteral("Session error: Token exchange failed (400): <private> \u2014 <private>"));
    }

    void reloadRederivesSignInAndKeepsTheError()
    {
        const MemoryKeychain keychain;
        keychain.save(QStringLiteral("t"), KeychainTokenStore::idToken);
        SessionStore store(keychain.store());
        waitForTask(store.reloadConfiguration());
        QVERIFY(store.isSignedIn());
        store.setLastError(QStringLiteral("earlier"));
        // Removing the entry from the backend goes past the store, which therefore still reports
        // signed in until the next reload reads the keychain again.
        keychain.backend().remove(KeychainTokenStore::keychainService(), KeychainTokenStore::idToken, {});

        // Attached after the first reload, so the single signal counted below belongs to the
        // second one, the change from true to false.
        QSignalSpy signedIn(&store, &SessionStore::isSignedInChanged);
        waitForTask(store.reloadConfiguration());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(store.lastError(), std::optional(QStringLiteral("earlier")));
    }

    void assignmentsAreAnnouncedEvenWhenUnchanged()
    {
        const MemoryKeychain keychain;
        SessionStore store(keychain.store());
        QSignalSpy signedIn(&store, &SessionStore::isSignedInChanged);
        // The store starts out signed out, so both calls assign the value it already has; two
        // signals show that there is no equality check.
        store.setIsSignedIn(false);
        store.setIsSignedIn(false);
        QCOMPARE(signedIn.size(), 2);
    }

private:
    QTemporaryDir m_empty;
};

// No test here makes a window, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(SessionStoreTest)
#include "SessionStoreTest.moc"
