// Session restore at start-up and sign-out, with a fixed clock, the real
// keyring of the private test session and a real TLS token endpoint.
#include "auth/AuthorizeUrl.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/TokenEndpointClient.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "net/HttpClient.h"
#include "net/TransportError.h"
#include "platform/Clock.h"
#include "session/SessionErrors.h"
#include "session/SessionStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Seconds since the Unix epoch. The expiries in these tests are written as offsets from this
// value, so the results don't depend on the day the test runs. It is a double so that a fraction
// of a second can be added to it.
constexpr double fixedNow = 1700000000.0;
// The instant of the stores and coordinators below; a row that lets time
// pass moves it and puts it back.
double testNow = fixedNow;
// The returned clock reads testNow at each call instead of copying it. A store built before
// testNow is moved therefore sees the new time without being rebuilt.
WallClock testClock()
{
    return [] { return testNow; };
}
// For the rows whose keyring never answers: each such call waits it out.
constexpr std::chrono::milliseconds shortKeyringDeadline{500};

QString tokenExpiringAt(double exp)
{
    // Format 'f' with three decimals keeps the whole instant: 1700000000.25 becomes
    // 1700000000.250. QByteArray's default format has six significant digits and would write
    // 1.7e+09 for every offset used here, so expired and fresh tokens would carry the same exp.
    return makeJwt(QByteArray(R"({"sub":"u-1","exp":)") + QByteArray::number(exp, 'f', 3) + "}");
}

QString base64Url(const QByteArray& bytes)
{
    // JWT segments use the URL alphabet and drop the trailing "=", so hand-made tokens must do so
    // too if they are to test the same decoding as real ones.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Returns the names of the accounts that hold a value, in the fixed order id token, access token,
// refresh token, expiry. Callers that compare with a list need that order or must sort first.
QStringList storedAccounts(const TestKeychain& keychain)
{
    QStringList accounts;
    for (const QString& account : {KeychainTokenStore::idToken, KeychainTokenStore::accessToken,
                                   KeychainTokenStore::refreshToken, KeychainTokenStore::accessTokenExpiresAt})
        if (keychain.read(account))
            accounts.append(account);
    return accounts;
}

// What the session and auth logs received (the network log's note about
// the trusted test CA is not ours to judge here).
QStringList sessionAndAuthLines(const ScopedMemoryLog& log)
{
    QStringList lines;
    // Other categories are dropped here, so a test that counts lines isn't upset by what the
    // network code logs beside them.
    for (const LogEntry& entry : log.entries())
        if (entry.category == u"session"_s || entry.category == u"auth"_s)
            lines.append(entry.message);
    return lines;
}

// Records every URL and answers as told; the desktop is never involved.
class RecordingBrowserLauncher : public BrowserLauncher {
public:
    // The answer is fixed for the launcher's lifetime: true plays a desktop that opens the page,
    // false one that refuses.
    explicit RecordingBrowserLauncher(bool answer)
        : m_answer(answer)
    {
    }
    bool openUrl(const QUrl& url) override
    {
        // Recorded before the answer is given, so a refusing launcher still shows which URL it was
        // asked to open.
        opened.append(url);
        return m_answer;
    }
    QList<QUrl> opened;

private:
    bool m_answer;
};

// A token endpoint's success answer.
QByteArray tokenAnswer(const QString& idToken, const QByteArray& refreshToken = {})
{
    // The JSON object is left open here so that the optional refresh token can still be added; the
    // last line of the function closes it.
    QByteArray body = R"({"id_token":")" + idToken.toLatin1() + R"(","access_token":"new-access","expires_in":3600)";
    // Without a refresh token the member is missing from the answer altogether, rather than
    // present and empty. The caller then has to keep the one it already stores.
    if (!refreshToken.isEmpty())
        body += R"(,"refresh_token":")" + refreshToken + R"(")";
    return body + R"(})";
}

// The tokens the server was asked to revoke, in order.
QList<QByteArray> revokedTokens(const LoopbackHttpServer& server)
{
    // The request body is form-encoded, which has the syntax of a URL query, so QUrlQuery can take
    // the token out of it. A token revoked twice appears twice, which lets tests count
    // revocations.
    QList<QByteArray> tokens;
    for (const RecordedRequest& request : server.requests())
        if (request.target == "/oauth2/revoke")
            tokens.append(QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(u"token"_s).toUtf8());
    return tokens;
}

// Counts refreshes and code exchanges alike, since both go to the same path. Tests poll it to
// learn that a request has reached the server while its answer is still held back.
int tokenRequests(const LoopbackHttpServer& server)
{
    int count = 0;
    for (const RecordedRequest& request : server.requests())
        count += request.target == "/oauth2/token" ? 1 : 0;
    return count;
}

// A signed-in user whose id token has expired.
void storeExpiredSession(const TestKeychain& keychain)
{
    // Both expiries lie 60 seconds before fixedNow, and all four accounts are filled. With testNow
    // unmoved, a restore finds an expired id token and a refresh token to renew it with.
    keychain.save(tokenExpiringAt(fixedNow - 60), KeychainTokenStore::idToken);
    keychain.save(u"old-access"_s, KeychainTokenStore::accessToken);
    keychain.save(u"stored-refresh"_s, KeychainTokenStore::refreshToken);
    keychain.saveAccessTokenExpiry(fixedNow - 60);
}

// A hosted page that knows the user: each sheet completes at once with a
// code and the state it was opened with.
class InstantSheetFactory : public SignInSheetFactory {
public:
    // The callback scheme is ignored: the sheet builds its callback from the redirect_uri inside
    // the URL, so it has no navigation to watch for.
    std::unique_ptr<SignInSheet> create(const QUrl& url, const QString&, SignInSheetCompletion completion) override
    {
        return std::make_unique<Sheet>(url, std::move(completion));
    }

private:
    class Sheet : public SignInSheet {
    public:
        Sheet(QUrl url, SignInSheetCompletion completion)
            : m_url(std::move(url))
            , m_completion(std::move(completion))
        {
        }
        // There is no window to attach to and no browser session to choose, so both settings are
        // accepted and dropped.
        void setPresentationAnchor(QWindow*) override {}
        void setPrefersEphemeralWebBrowserSession(bool) override {}
        bool start() override
        {
            const QUrlQuery query(m_url);
            // The redirect URI is percent-encoded inside the query and has to be fully decoded
            // before it can be parsed as a URL of its own.
            QUrl callback(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            // The state from the opened URL is handed back, as a real provider does, so the
            // coordinator can match the callback to the sign-in it started. The code can be any
            // text, because the scripted token endpoint doesn't look at it.
            callback.setQuery(u"code=c&state="_s + query.queryItemValue(u"state"_s));
            // The completion runs from the event loop, after start() has returned, so the caller
            // isn't re-entered while it is still starting the sheet. The lambda holds its own
            // copies of the completion and the URL and doesn't touch the sheet, which may be gone
            // by then. The null second argument means no error.
            QTimer::singleShot(0, [completion = m_completion, callback] { completion(callback, nullptr); });
            return true;
        }

    private:
        QUrl m_url;
        SignInSheetCompletion m_completion;
    };
};

// The in-memory keyring, noting each read and delete in the order they come.
class RecordingCredentialBackend : public InMemoryCredentialBackend {
public:
    CredentialRead read(const QString& service, const QString& account, const CredentialCancellation& cancel) override
    {
        // Noted before the call is passed on, so the order is the order of the requests, and a
        // call that fails is still listed.
        note(u"read "_s + account);
        return InMemoryCredentialBackend::read(service, account, cancel);
    }
    CredentialResult remove(const QString& service, const QString& account,
                            const CredentialCancellation& cancel) override
    {
        note(u"delete "_s + account);
        return InMemoryCredentialBackend::remove(service, account, cancel);
    }
    // Returns a copy made under the lock, so a test can go on examining it while further calls are
    // being recorded.
    QStringList calls() const
    {
        std::lock_guard lock(m_callsMutex);
        return m_calls;
    }

private:
    void note(const QString& call)
    {
        std::lock_guard lock(m_callsMutex);
        m_calls.append(call);
    }
    // Guards m_calls, so keyring calls may come from another thread than the one that reads the
    // list. It is mutable because calls() is const and still has to lock it.
    mutable std::mutex m_callsMutex;
    QStringList m_calls;
};

// Tells a cancelled sign-in from other outcomes. A null error, a CognitoAuthError of another case
// and an exception of another type all give false, so a sign-in that wrongly succeeded doesn't
// pass as cancelled.
bool isUserCancelled(std::exception_ptr error)
{
    try {
        // A std::exception_ptr can't be inspected directly, so it is rethrown to reach its type.
        // Rethrowing a null one is undefined, hence the check.
        if (error)
            std::rethrow_exception(error);
    } catch (const CognitoAuthError& e) {
        return e.errorCase() == CognitoAuthError::Case::userCancelled;
    } catch (...) {
    }
    return false;
}

// The domain is the one part that varies. Host and port of a loopback server send token and
// revocation requests there, while an empty domain yields neither a logout URL nor a revocation
// URL.
DesktopConfiguration configFor(const QString& domain)
{
    DesktopConfiguration config;
    config.apiBaseURL = QUrl(u"https://api.example.test/"_s);
    config.cognitoRegion = u"eu-west-1"_s;
    config.cognitoDomain = domain;
    config.cognitoClientId = u"client-abc"_s;
    config.cognitoRedirectURI = u"halvane://oauth/callback"_s;
    config.cognitoLogoutURI = u"halvane://logout/callback"_s;
    return config;
}

} // namespace

// Most tests follow one pattern: fill a keyring, script a loopback token endpoint, build a
// SessionStore over both, run one operation, then compare the store's state, the keyring's
// content, the requests received and the log. Tests that need a locked or silent keyring use an
// in-memory one in place of m_keychain.
class SessionRestoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Must come before the first TLS request, or the client would reject the loopback server's
    // certificate and refreshes meant to succeed would fail.
    void initTestCase() { trustTestCertificateAuthority(); }
    // Qt Test runs init and cleanup around each data row, not just around each function. Clearing
    // on both sides keeps a row from inheriting tokens, even when the one before it stopped at a
    // failed check.
    void init() { m_keychain.clearAll(); }
    void cleanup() { m_keychain.clearAll(); }

    void isJWTExpired_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expired");
        const QString header = base64Url(R"({"alg":"none"})");
        // 16 bytes: 22 base64url characters, which take "==" to decode.
        const QString padded = base64Url(QByteArray(R"({"exp":2e9}     )"));
        // Guards the premise of the rows below. The text is 11 characters of JSON and 5 spaces; if
        // an edit changed its length to a multiple of three, no padding would be missing and those
        // rows would test nothing special.
        QCOMPARE(padded.size(), 22);

        QTest::newRow("exp one hour ahead") << tokenExpiringAt(fixedNow + 3600) << false;
        QTest::newRow("exp one second ahead") << tokenExpiringAt(fixedNow + 1) << false;
        // 1700000000.250 against 1700000000 is still valid, so exp may not be cut down to whole
        // seconds before the comparison.
        QTest::newRow("exp a fraction ahead") << tokenExpiringAt(fixedNow + 0.25) << false;
        // The boundary belongs to the expired side: a token is valid only while exp is greater
        // than now.
        QTest::newRow("exp this very second") << tokenExpiringAt(fixedNow) << true;
        QTest::newRow("exp in the past") << tokenExpiringAt(fixedNow - 1) << true;
        QTest::newRow("payload of 22 characters") << header + u'.' + padded + u".sig"_s << false;
        QTest::newRow("header and payload only") << header + u'.' + padded << false;
        // Empty segments are dropped before counting, so the second non-empty one is the payload.
        QTest::newRow("doubled dots are skipped") << header + u".."_s + padded + u"..sig"_s << false;
        QTest::newRow("no dots") << u"notajwtatall"_s << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("only dots") << u"..."_s << true;
        // With the empty first segment dropped, the header comes first and "c2ln" second. That
        // decodes to the text "sig", which is not JSON, so the token counts as expired.
        QTest::newRow("leading dot takes the signature as payload") << u"."_s + header + u".c2ln"_s << true;
        QTest::newRow("payload not base64") << header + u".@@@@.sig"_s << true;
        // Five characters leave a remainder of one when divided by four. One base64 character
        // carries six bits, less than a byte, so no padding can complete it.
        QTest::newRow("remainder of one") << header + u".abcde.sig"_s << true;
        QTest::newRow("misplaced padding") << header + u".ey=J.sig"_s << true;
        QTest::newRow("payload not JSON") << header + u'.' + base64Url("exp=2000000000") + u".sig"_s << true;
        QTest::newRow("payload a JSON array") << header + u'.' + base64Url(R"([{"exp":2e9}])") + u".sig"_s << true;
        QTest::newRow("exp missing") << makeJwt(R"({"sub":"u-1"})") << true;
        // The number in the string lies in the future, so this would read as valid if strings were
        // converted. Only a JSON number counts.
        QTest::newRow("exp a string") << makeJwt(R"({"exp":"2000000000"})") << true;
        QTest::newRow("exp null") << makeJwt(R"({"exp":null})") << true;
        QTest::newRow("exp a boolean") << makeJwt(R"({"exp":true})") << true;
        QTest::newRow("url-safe characters in payload")
            << header + u'.' + base64Url(R"({"exp":2e9,"n":"\u00ff\u00fe>>>???"})") + u".sig"_s << false;
    }

    void isJWTExpired()
    {
        QFETCH(QString, token);
        QFETCH(bool, expired);
        // The time is passed in, so this function needs neither a store nor testNow.
        QCOMPARE(SessionStore::isJWTExpired(token, fixedNow), expired);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("idToken"); // empty: none stored
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<int>("refreshStatus"); // 0: no answer scripted
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QStringList>("accountsAfter");
        QTest::addColumn<QStringList>("logLines"); // of the session and auth logs

        const QString fresh = tokenExpiringAt(fixedNow + 3600);
        const QString expired = tokenExpiringAt(fixedNow - 60);
        // In the order storedAccounts returns, since the lists are compared as they are. Spelling
        // the names out also pins them: a renamed account would no longer find tokens that users
        // already have stored.
        const QStringList all{u"id_token"_s, u"access_token"_s, u"refresh_token"_s, u"access_token_expires_at"_s};

        // The message is written out here, while restore() compares lastError with
        // sessionExpiredMessage(), so a change of wording shows up in the log rows.
        const QString expiredLine = u"Session error: Session expired. Please sign in again."_s;
        // With nobody signed in before, the restore is silent: no request, no log line, and the
        // earlier message stays.
        QTest::newRow("no token") << QString() << false << 0 << false << 0 << QStringList() << QStringList();
        // restore() stores an access token expiry that is already 60 seconds past in this row too.
        // That no request is made shows that the id token's exp alone decides whether to refresh.
        QTest::newRow("unexpired") << fresh << true << 0 << true << 0 << all << QStringList();
        QTest::newRow("expired, refresh works") << expired << true << 200 << true << 1 << all << QStringList();
        // A token that can't be parsed counts as expired, so a damaged one is replaced through the
        // refresh token instead of ending the session.
        QTest::newRow("malformed, refresh works") << u"garbage"_s << true << 200 << true << 1 << all << QStringList();
        // Nothing can renew this session, so it ends without a request, and the access token and
        // its expiry are deleted with the id token.
        QTest::newRow("expired, no refresh token")
            << expired << false << 0 << false << 0 << QStringList()
            << QStringList{u"Session restore failed: no refresh token is stored"_s, expiredLine};
        // A 500 ends the session just as the 401 below does: what matters is that the service gave
        // an HTTP answer. A connection without an answer is treated differently, see
        // restoreWithoutAnAnswerKeepsTheSession.
        QTest::newRow("expired, server error")
            << expired << true << 500 << false << 1 << QStringList()
            << QStringList{u"Token refresh failed: HTTP 500, OAuth error invalid_grant"_s,
                           u"Session restore failed: HTTP 500"_s, expiredLine};
        QTest::newRow("expired, refresh refused")
            << expired << true << 401 << false << 1 << QStringList()
            << QStringList{u"Token refresh failed: HTTP 401, OAuth error invalid_grant"_s,
                           u"Session restore failed: HTTP 401"_s, expiredLine};
    }

    void restore()
    {
        QFETCH(QString, idToken);
        QFETCH(bool, hasRefreshToken);
        QFETCH(int, refreshStatus);
        QFETCH(bool, signedIn);
        QFETCH(int, requests);
        QFETCH(QStringList, accountsAfter);
        QFETCH(QStringList, logLines);

        // Nothing is scripted when refreshStatus is 0, and the request count then has to stay at
        // zero.
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString newIdToken = tokenExpiringAt(fixedNow + 3600);
        if (refreshStatus == 200)
            server.enqueue(ScriptedResponse::json(200, R"({"id_token":")" + newIdToken.toLatin1()
                                                           + R"(","access_token":"new-access","expires_in":3600})"));
        else if (refreshStatus != 0)
            server.enqueue(ScriptedResponse::json(refreshStatus, R"({"error":"invalid_grant"})"));

        // The refresh token is saved separately below, so a row can have an id token without one.
        if (!idToken.isEmpty()) {
            m_keychain.save(idToken, KeychainTokenStore::idToken);
            m_keychain.save(u"old-access"_s, KeychainTokenStore::accessToken);
            m_keychain.saveAccessTokenExpiry(fixedNow - 60);
        }
        if (hasRefreshToken)
            m_keychain.save(u"stored-refresh"_s, KeychainTokenStore::refreshToken);

        ScopedMemoryLog log;
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));
        const std::optional<QString> previousError = u"an earlier message"_s;
        // A message from before the restore shows whether it is replaced or left alone; with an
        // empty lastError, "left alone" and "cleared" would look the same.
        store.setLastError(previousError);
        // Drops what building and preparing the store logged, so the lines compared below come
        // from the restore itself.
        log.clear();

        QCoro::waitFor(store.restoreSession()); // never throws

        QCOMPARE(store.isSignedIn(), signedIn);
        QCOMPARE(server.requestCount(), requests);
        QCOMPARE(storedAccounts(m_keychain), accountsAfter);
        // The message changes only when a stored session was ended. With no token there was
        // nothing to end, and after a successful restore the earlier message stays as well.
        const bool cleared = !idToken.isEmpty() && !signedIn;
        QCOMPARE(store.lastError(), cleared ? std::optional(SessionStore::sessionExpiredMessage()) : previousError);
        QCOMPARE(sessionAndAuthLines(log), logLines);
        // None of these rows leaves the restore waiting: each one is settled by the stored tokens
        // or by an HTTP answer.
        QVERIFY(!store.isRestorePending());
        // The renewed token must reach the keyring and not just the store's memory, or the next
        // launch would find the expired one again.
        if (refreshStatus == 200)
            QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(newIdToken));
    }

    // No HTTP answer at all: nothing says the session is over. The tokens
    // stay, the login screen says why, and the restore runs again when asked
    // (a network path, "Sign in…").
    void restoreWithoutAnAnswerKeepsTheSession_data()
    {
        QTest::addColumn<bool>("tlsMismatch"); // false: nothing listens on the port
        QTest::newRow("connection refused") << false;
        QTest::newRow("TLS handshake fails") << true;
    }

    void restoreWithoutAnAnswerKeepsTheSession()
    {
        QFETCH(bool, tlsMismatch);
        const QString expired = tokenExpiringAt(fixedNow - 60);
        m_keychain.save(expired, KeychainTokenStore::idToken);
        m_keychain.save(u"old-access"_s, KeychainTokenStore::accessToken);
        m_keychain.save(u"stored-refresh"_s, KeychainTokenStore::refreshToken);
        m_keychain.saveAccessTokenExpiry(fixedNow - 60);
        // In alphabetical order, unlike the list in restore_data, because the accounts are sorted
        // before this comparison.
        const QStringList all{u"access_token"_s, u"access_token_expires_at"_s, u"id_token"_s, u"refresh_token"_s};

        quint16 port = 0;
        std::unique_ptr<LoopbackHttpServer> plain;
        if (tlsMismatch) {
            plain = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::off); // speaks no TLS
            port = plain->port();
        } else {
            // Opened just to obtain a port number and closed at the end of this block, so
            // connections to that port are refused afterwards.
            LoopbackHttpServer gone(LoopbackHttpServer::Tls::on);
            port = gone.port();
        }
        ScopedMemoryLog log;
        // A server that takes the handshake for a request never answers it:
        // the client gives up after its timeout, kept short here.
        SessionStore store(
            m_keychain.store(), testClock(),
            TokenEndpointClient(std::make_shared<HttpClient>(HttpClient::Options{std::chrono::seconds(2)})));
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(port)));
        waitForTask(store.restoreSession());

        QVERIFY(!store.isSignedIn());
        // Not signed in, yet still pending: this pair separates a session that is kept for later
        // from one that has ended.
        QVERIFY(store.isRestorePending());
        QCOMPARE(store.lastError(), std::optional(SessionStore::signInKeptMessage()));
        QStringList accounts = storedAccounts(m_keychain);
        accounts.sort();
        QCOMPARE(accounts, all);
        const QStringList lines = sessionAndAuthLines(log);
        // Two lines in this order: the technical cause first, then the message the user sees.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(
            lines.at(0).startsWith(u"Session restore failed: no answer from the sign-in service (transport error "_s),
            qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), u"Session error: "_s + SessionStore::signInKeptMessage());
        // Transport errors may quote parts of a request, so the lines are searched for both the
        // refresh token and the id token.
        for (const QString& line : lines)
            QVERIFY(!line.contains(u"stored-refresh"_s) && !line.contains(expired));

        // The sign-in service answers again: the next try renews the session.
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString renewed = tokenExpiringAt(fixedNow + 3600);
        server.enqueue(ScriptedResponse::json(200, R"({"id_token":")" + renewed.toLatin1()
                                                       + R"(","access_token":"new-access","expires_in":3600})"));
        // The same store goes on with a new address, so the pending restore has to pick up the
        // changed configuration. A new store would just repeat the launch.
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));
        waitForTask(store.recheck());
        QVERIFY(store.isSignedIn());
        QVERIFY(!store.isRestorePending());
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(renewed));
        // The answer carried no refresh token, so the stored one must survive. Overwriting it with
        // nothing would make this the last renewal possible.
        QCOMPARE(m_keychain.read(KeychainTokenStore::refreshToken), std::optional(u"stored-refresh"_s));
    }

    // A keyring that does not answer at launch: the deadline ends the wait,
    // nothing is deleted, and a later recheck restores the session.
    void keyringNotAnsweringAtLaunch()
    {
        const MemoryKeychain keychain(shortKeyringDeadline);
        // Saved before the keyring is made to hang, because a save after that would get no answer
        // either.
        keychain.save(tokenExpiringAt(fixedNow + 3600), KeychainTokenStore::idToken);
        keychain.backend().setHanging(true);
        SessionStore store(keychain.store(), testClock());
        QElapsedTimer clock;
        clock.start();
        waitForTask(store.restoreSession());
        // With a deadline of 500 ms the launch has to end within 1500 ms. That leaves room for one
        // call to time out but not for three in a row, so the wait must not grow with the number
        // of accounts.
        QVERIFY(clock.elapsed() < keychain.backend().callDeadline().count() + 1000);
        QVERIFY(!store.isStarting());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.keyringState(), KeyringState::notAnswering);
        QVERIFY(store.isRestorePending());
        QCOMPARE(store.lastError(), std::nullopt); // the keyring's own line says it

        keychain.backend().setHanging(false);
        waitForTask(store.recheck());
        QVERIFY(store.isSignedIn());
        QCOMPARE(store.keyringState(), KeyringState::available);
        QVERIFY(!store.isRestorePending());
        // The one item saved above is still the only one: the silent launch deleted nothing, and
        // the recheck needed no refresh that would have stored more.
        QCOMPARE(keychain.backend().itemCount(), 1);
    }

    // Sign-out ends the session with its first step, the id token's
    // deletion; a crash after it leaves only what the next launch settles.
    void signOutDeletesTheIdTokenFirst()
    {
        // The test keeps its own pointer to the backend so it can read the recorded calls after
        // the keychain and the store have used it.
        auto backend = std::make_shared<RecordingCredentialBackend>();
        const TestKeychain keychain(backend);
        storeExpiredSession(keychain);
        auto launcher = std::make_shared<RecordingBrowserLauncher>(true);
        CognitoWebAuthCoordinator coordinator(CognitoWebAuthCoordinator::Dependencies{
            .browser = launcher, .sheets = nullptr, .clock = testClock(), .keychain = keychain.store()});
        SessionStore store(keychain.store(), testClock());
        // An empty domain gives no revocation URL and no logout URL, so the sign-out is down to
        // its keyring calls and needs no server.
        store.setConfiguration(configFor(QString()));
        // Calls made before the sign-out are cut off, so index 0 below is the sign-out's own first
        // step.
        const qsizetype before = backend->calls().size();
        waitForTask(store.signOut(coordinator));
        const QStringList calls = backend->calls().mid(before);
        // value() gives an empty string for a missing index, so a list that is too short fails the
        // comparison instead of reading out of range.
        QCOMPARE(calls.value(0), u"delete id_token"_s);
        // The refresh token has to be read before it is deleted, since revoking it needs its text.
        // Where its deletion falls among the later calls is left open.
        QCOMPARE(calls.value(1), u"read refresh_token"_s);
        QVERIFY(calls.mid(2).contains(u"delete refresh_token"_s));
        QCOMPARE(backend->itemCount(), 0);
    }

    // A sign-out while the launch's refresh waits for a slow answer: the
    // restore ends at once, and the answer, when it comes, writes nothing,
    // signs nobody in, and its new refresh token is revoked.
    void signOutDuringASlowRefreshDropsTheLateAnswer()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString renewed = tokenExpiringAt(fixedNow + 3600);
        // Only the token answer is held back, by 1500 ms; revocations are answered at once. The
        // delay is the window in which the sign-out has to happen.
        server.setHandler([renewed](const RecordedRequest& request) {
            if (request.target == "/oauth2/token")
                return ScriptedResponse::json(200, tokenAnswer(renewed, "late-refresh")).after(1500);
            return ScriptedResponse::json(200, "{}");
        });
        storeExpiredSession(m_keychain);
        auto launcher = std::make_shared<RecordingBrowserLauncher>(true);
        CognitoWebAuthCoordinator coordinator(CognitoWebAuthCoordinator::Dependencies{
            .browser = launcher, .sheets = nullptr, .clock = testClock(), .keychain = m_keychain.store()});
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));
        ScopedMemoryLog log;

        // Started but not awaited: the task is kept so the sign-out can overtake it, and it is
        // awaited further down to show that it does end.
        QCoro::Task<> restoring = store.restoreSession();
        // Waits until the refresh has reached the server. A sign-out before that would cancel a
        // request not yet sent, and there would be no late answer to drop.
        QTRY_COMPARE(tokenRequests(server), 1);
        QVERIFY(store.isRestoring());
        QVERIFY(store.isSignedIn()); // the workspace shows while the launch's refresh runs
        // Attached while the store is already signed in, so it records just the changes from the
        // sign-out onwards.
        QSignalSpy signedIn(&store, &SessionStore::isSignedInChanged);
        waitForTask(store.signOut(coordinator));
        QVERIFY(!store.isRestoring());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(storedAccounts(m_keychain), QStringList());
        waitForTask(std::move(restoring));

        // The late answer takes 1.5 seconds and its revocation is a second request after that, so
        // this waits longer than QTRY_VERIFY does by default. It also marks the moment from which
        // the late answer is known to have been handled.
        QTRY_VERIFY_WITH_TIMEOUT(revokedTokens(server).contains("late-refresh"), 10000);
        QCOMPARE(revokedTokens(server).count("stored-refresh"), 1); // the sign-out's own
        // The same check as before the wait, but with another meaning: the first showed that the
        // sign-out deleted the tokens, this one that the late answer wrote none back.
        QCOMPARE(storedAccounts(m_keychain), QStringList());
        QVERIFY(!store.isSignedIn());
        QVERIFY(!store.isRestorePending());
        QCOMPARE(store.lastError(), std::nullopt);
        for (const QList<QVariant>& call : std::as_const(signedIn))
            QVERIFY(!call.value(0).toBool());
        QVERIFY(log.contains(u"Token answer discarded: a sign-out or a newer sign-in came first"_s));
        for (const QString& line : log.messages())
            QVERIFY2(!line.contains(u"late-refresh"_s) && !line.contains(u"stored-refresh"_s)
                         && !line.contains(renewed),
                     qPrintable(line));
    }

    // The same for a sign-in whose code exchange is still out: the sign-out
    // comes first, the exchange's answer is dropped.
    void signOutDuringTheCodeExchangeDropsItsAnswer()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([](const RecordedRequest& request) {
            if (request.target == "/oauth2/token")
                return ScriptedResponse::json(200, tokenAnswer(tokenExpiringAt(fixedNow + 3600), "exchange-refresh"))
                    .after(1000);
            return ScriptedResponse::json(200, "{}");
        });
        auto launcher = std::make_shared<RecordingBrowserLauncher>(true);
        // The instant sheets take the sign-in past the hosted page without a user, so it reaches
        // the code exchange, the step this test interrupts.
        CognitoWebAuthCoordinator coordinator(
            CognitoWebAuthCoordinator::Dependencies{.browser = launcher,
                                                    .sheets = std::make_shared<InstantSheetFactory>(),
                                                    .clock = testClock(),
                                                    .keychain = m_keychain.store()});
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));

        // settle turns the task's outcome into a pair of result and exception. The sign-in is
        // expected to fail, and this way its error can be examined instead of being thrown out of
        // the wait.
        auto signingIn = settle(store.signIn(coordinator));
        // The sign-out may start only once the exchange is out, or no refresh token would be
        // issued that needs revoking.
        QTRY_COMPARE(tokenRequests(server), 1);
        waitForTask(store.signOut(coordinator));
        const auto [signedIn, error] = QCoro::waitFor(std::move(signingIn));
        // An overtaken sign-in reports the same case as one the user closed, so callers need no
        // separate handling for it.
        QVERIFY(isUserCancelled(error));
        QTRY_VERIFY_WITH_TIMEOUT(revokedTokens(server).contains("exchange-refresh"), 10000);
        QCOMPARE(storedAccounts(m_keychain), QStringList());
        QVERIFY(!store.isSignedIn());
        QVERIFY(!store.hasIdToken());
    }

    // Two sign-ins, the first one's exchange slower: the newer one stands,
    // the older one's answer is dropped and its refresh token revoked.
    void aNewerSignInSupersedesAnOlderOne()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        // Different expiries give the two tokens different text, so the keyring check at the end
        // can tell whose answer was stored.
        const QString older = tokenExpiringAt(fixedNow + 1800);
        const QString newer = tokenExpiringAt(fixedNow + 3600);
        // Shared because the handler's captures are const inside it, and atomic so that counting
        // doesn't depend on the thread the handler runs on.
        auto exchanges = std::make_shared<std::atomic<int>>(0);
        server.setHandler([older, newer, exchanges](const RecordedRequest& request) {
            if (request.target != "/oauth2/token")
                return ScriptedResponse::json(200, "{}");
            // fetch_add returns the value before the addition: 0 for the first exchange, which
            // gets the slow answer, and 1 for the second, which is answered at once.
            if (exchanges->fetch_add(1) == 0)
                return ScriptedResponse::json(200, tokenAnswer(older, "older-refresh")).after(1500);
            return ScriptedResponse::json(200, tokenAnswer(newer, "newer-refresh"));
        });
        auto launcher = std::make_shared<RecordingBrowserLauncher>(true);
        CognitoWebAuthCoordinator coordinator(
            CognitoWebAuthCoordinator::Dependencies{.browser = launcher,
                                                    .sheets = std::make_shared<InstantSheetFactory>(),
                                                    .clock = testClock(),
                                                    .keychain = m_keychain.store()});
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));

        auto first = settle(store.signIn(coordinator));
        // Makes sure the first sign-in's exchange is the one counted as 0. Without this wait the
        // second could arrive first and take the slow answer.
        QTRY_COMPARE(tokenRequests(server), 1);
        const auto [secondSignedIn, secondError] = QCoro::waitFor(settle(store.signIn(coordinator)));
        QVERIFY(!secondError);
        QVERIFY(*secondSignedIn);
        const auto [firstSignedIn, firstError] = QCoro::waitFor(std::move(first));
        QVERIFY(isUserCancelled(firstError));
        // The checks below come after this wait on purpose: by then the older answer has arrived
        // and been dropped, so the tokens found in the keyring are final.
        QTRY_VERIFY_WITH_TIMEOUT(revokedTokens(server).contains("older-refresh"), 10000);
        QVERIFY(store.isSignedIn());
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(newer));
        QCOMPARE(m_keychain.read(KeychainTokenStore::refreshToken), std::optional(u"newer-refresh"_s));
    }

    // A crash between a refresh's writes, or in a sign-out, can leave a
    // refresh token without an id token: the next launch revokes it and
    // deletes what is left, and says so without the token.
    void aLaunchSettlesLeftoversOfACrash()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
        // Everything but the id token is stored, which is the state a sign-out leaves when it
        // stops right after its first step.
        m_keychain.save(u"old-access"_s, KeychainTokenStore::accessToken);
        m_keychain.save(u"left-refresh"_s, KeychainTokenStore::refreshToken);
        m_keychain.saveAccessTokenExpiry(fixedNow - 60);
        ScopedMemoryLog log;
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));
        waitForTask(store.restoreSession());

        QVERIFY(!store.isSignedIn());
        // No message for the user, since from their side nobody was signed in; the log alone
        // mentions it.
        QCOMPARE(store.lastError(), std::nullopt);
        QCOMPARE(storedAccounts(m_keychain), QStringList());
        // Polled because the revocation may still be under way when the restore returns. The exact
        // list also shows that the token was revoked once.
        QTRY_COMPARE(revokedTokens(server), QList<QByteArray>{"left-refresh"});
        QTRY_VERIFY(log.contains(u"Refresh token revoked at "_s));
        // The leftover refresh token would still be good for a new id token, but using it would
        // sign in a user who may have just signed out.
        QCOMPARE(tokenRequests(server), 0);
        QVERIFY(log.contains(u"Session restore found a refresh token without an id token: revoking it and "
                             u"deleting the leftovers"_s));
        for (const QString& line : log.messages())
            QVERIFY2(!line.contains(u"left-refresh"_s) && !line.contains(u"old-access"_s), qPrintable(line));
    }

    // An id token that expires while the app runs: the next authorized
    // request refreshes it once, by the launch's rules, before it is sent.
    void anExpiredTokenIsRefreshedBeforeARequest_data()
    {
        QTest::addColumn<int>("refreshStatus"); // 0: nobody answers
        QTest::addColumn<bool>("signedInAfter");
        QTest::addColumn<int>("accountsAfter");
        QTest::newRow("renewed") << 200 << true << 4;
        QTest::newRow("refused") << 400 << false << 0;
        // Differs from a launch without an answer: a user who is already signed in stays so,
        // although the request itself fails.
        QTest::newRow("no answer") << 0 << true << 4;
    }

    void anExpiredTokenIsRefreshedBeforeARequest()
    {
        QFETCH(int, refreshStatus);
        QFETCH(bool, signedInAfter);
        QFETCH(int, accountsAfter);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString renewed = tokenExpiringAt(fixedNow + 7200);
        server.setHandler([refreshStatus, renewed](const RecordedRequest&) {
            if (refreshStatus == 200)
                return ScriptedResponse::json(200, tokenAnswer(renewed));
            return ScriptedResponse::json(refreshStatus, R"({"error":"invalid_grant"})");
        });
        // The server object stays, so its port can still go into the configuration and its request
        // count can still be checked.
        if (refreshStatus == 0)
            server.stopListening();
        // Signed in at launch with a token that has a minute left.
        const QString current = tokenExpiringAt(fixedNow + 60);
        m_keychain.save(current, KeychainTokenStore::idToken);
        m_keychain.save(u"old-access"_s, KeychainTokenStore::accessToken);
        m_keychain.save(u"stored-refresh"_s, KeychainTokenStore::refreshToken);
        m_keychain.saveAccessTokenExpiry(fixedNow + 60);
        SessionStore store(m_keychain.store(), testClock());
        store.setConfiguration(configFor(u"127.0.0.1:%1"_s.arg(server.port())));
        waitForTask(store.restoreSession());
        QVERIFY(store.isSignedIn());
        // One minute before its expiry the stored token is handed out as it is, without a request,
        // so there is no margin of a minute or more for early renewal.
        QCOMPARE(QCoro::waitFor(store.idTokenForRequest()), std::optional(current));
        QCOMPARE(server.requestCount(), 0);

        // Two minutes later.
        testNow = fixedNow + 120;
        const auto [token, error] = QCoro::waitFor(settle(store.idTokenForRequest()));
        // Put back before the first check, because a failed QCOMPARE returns from the function at
        // once and the moved clock would then spoil the rows that follow.
        testNow = fixedNow;

        QCOMPARE(store.isSignedIn(), signedInAfter);
        QCOMPARE(storedAccounts(m_keychain).size(), accountsAfter);
        QCOMPARE(server.requestCount(), refreshStatus == 0 ? 0 : 1);
        switch (refreshStatus) {
        case 200:
            QVERIFY(!error);
            // token is an optional around an optional: the outer one says that the call returned,
            // the inner one whether there is an id token.
            QCOMPARE(*token, std::optional(renewed));
            QCOMPARE(store.lastError(), std::nullopt);
            break;
        case 400: {
            // Has to come before the rethrow: a call that returned normally has no exception, and
            // rethrowing a null pointer is undefined.
            QVERIFY(!token);
            bool ended = false;
            try {
                std::rethrow_exception(error);
            } catch (const SessionEndedError&) {
                ended = true;
            } catch (...) {
            }
            QVERIFY(ended);
            QCOMPARE(store.lastError(), std::optional(SessionStore::sessionExpiredMessage()));
            break;
        }
        default: {
            // Kept, with the launch's line; the request sees the transport error.
            QVERIFY(!token);
            bool transport = false;
            try {
                std::rethrow_exception(error);
            } catch (const TransportError&) {
                transport = true;
            } catch (...) {
            }
            QVERIFY(transport);
            QVERIFY(store.isRestorePending());
            QCOMPARE(store.lastError(), std::optional(SessionStore::signInKeptMessage()));
            // The expired token stays stored, because with the refresh token it is what a later
            // attempt starts from; the request did not get it.
            QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(current));
        }
        }
    }

    // A keyring that cannot give out the id token: the request is not sent
    // without it, and says why. Only an absent token goes without.
    void aRequestNeedsAReadableKeyring_data()
    {
        // An int rather than a KeyringState, so that -1 can stand for the row that has no keyring
        // trouble.
        QTest::addColumn<int>("condition"); // -1: nothing stored; else a KeyringState
        QTest::newRow("nothing stored") << -1;
        QTest::newRow("locked") << int(KeyringState::locked);
        QTest::newRow("not answering") << int(KeyringState::notAnswering);
        QTest::newRow("no service") << int(KeyringState::serviceUnavailable);
    }

    void aRequestNeedsAReadableKeyring()
    {
        QFETCH(int, condition);
        const MemoryKeychain keychain(shortKeyringDeadline);
        // A token is stored in the rows with a faulty keyring, so an answer of "no token" there
        // would be plainly wrong.
        if (condition >= 0)
            keychain.save(tokenExpiringAt(fixedNow + 3600), KeychainTokenStore::idToken);
        SessionStore store(keychain.store(), testClock());
        // Silence is produced by letting the call run into its deadline, so the store has to
        // arrive at notAnswering itself. The other states are reported by the backend directly.
        if (condition == int(KeyringState::notAnswering))
            keychain.backend().setHanging(true);
        else if (condition >= 0)
            keychain.backend().setState(KeyringState(condition));
        const auto [token, error] = QCoro::waitFor(settle(store.idTokenForRequest()));
        // Released before the checks, since a failed one, or the return in the row with nothing
        // stored, leaves the function early.
        keychain.backend().setHanging(false);
        if (condition < 0) {
            QVERIFY(!error);
            // The call succeeds with an empty inner optional, which tells the caller to send the
            // request without a token.
            QCOMPARE(*token, std::nullopt);
            return;
        }
        QVERIFY(!token);
        try {
            std::rethrow_exception(error);
        } catch (const KeyringReadError& e) {
            // The error carries the keyring's state, and its text is the same line that
            // KeyringWording gives for that state, so both places tell the user the same thing.
            QCOMPARE(int(e.state()), condition);
            QCOMPARE(e.localizedDescription(), *KeyringWording::stateLine(KeyringState(condition)));
        } catch (...) {
            QFAIL("not a keyring error");
        }
    }

    // "Reload configuration" while a kept session waits: the configuration
    // is read again and the restore decides; the expired token is never
    // signed in on, and is renewed once the sign-in service answers.
    void reloadWithAKeptSessionLetsTheRestoreDecide()
    {
        // An empty folder, so the settings come from the environment variables set below.
        QTemporaryDir resources;
        qputenv("HALVANE_RESOURCES_DIR", resources.path().toUtf8());
        qputenv("API_BASE_URL", "https://api.example.test/");
        qputenv("COGNITO_CLIENT_ID", "client-abc");
        storeExpiredSession(m_keychain);
        quint16 gonePort = 0;
        {
            LoopbackHttpServer gone(LoopbackHttpServer::Tls::on);
            gonePort = gone.port();
        }
        qputenv("COGNITO_DOMAIN", u"127.0.0.1:%1"_s.arg(gonePort).toUtf8());
        // No setConfiguration here, unlike in the other tests: the store has to read the
        // environment itself, which is what a reload repeats.
        SessionStore store(m_keychain.store(), testClock());
        waitForTask(store.restoreSession());
        QVERIFY(store.isRestorePending());
        QVERIFY(!store.isSignedIn());
        QSignalSpy signedIn(&store, &SessionStore::isSignedInChanged);

        // The service is still unreachable, so the reload must end where it began, with the
        // session kept and nobody signed in.
        waitForTask(store.reloadConfiguration());
        QVERIFY(store.isRestorePending());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.lastError(), std::optional(SessionStore::signInKeptMessage()));
        // Catches a brief sign-in during the reload, which the check of the final state would
        // miss.
        for (const QList<QVariant>& call : std::as_const(signedIn))
            QVERIFY(!call.value(0).toBool());

        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString renewed = tokenExpiringAt(fixedNow + 3600);
        server.setHandler(
            [renewed](const RecordedRequest&) { return ScriptedResponse::json(200, tokenAnswer(renewed)); });
        // Only the variable changes, not the store, so signing in below proves that the reload
        // read the environment again.
        qputenv("COGNITO_DOMAIN", u"127.0.0.1:%1"_s.arg(server.port()).toUtf8());
        waitForTask(store.reloadConfiguration());
        QVERIFY(store.isSignedIn());
        QVERIFY(!store.isRestorePending());
        QCOMPARE(tokenRequests(server), 1);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(renewed));
        // The variables belong to the process, and stores in later tests could pick them up.
        for (const char* name : {"HALVANE_RESOURCES_DIR", "API_BASE_URL", "COGNITO_CLIENT_ID", "COGNITO_DOMAIN"})
            qunsetenv(name);
    }

    // A line about a keyring that did not answer goes once it answers again.
    void aKeyringLineEndsWithTheKeyringsRecovery()
    {
        const MemoryKeychain keychain(shortKeyringDeadline);
        keychain.save(tokenExpiringAt(fixedNow + 3600), KeychainTokenStore::idToken);
        SessionStore store(keychain.store(), testClock());
        keychain.backend().setHanging(true);
        // The state holds over three unanswered checks in a row, each ended by the short deadline.
        for (int i = 0; i < 3; ++i)
            waitForTask(store.recheck());
        QCOMPARE(store.keyringState(), KeyringState::notAnswering);
        // Set from outside with the keyring's own wording, as if a failed request had reported it.
        // The recovery must remove it although the recheck did not put it there.
        store.setLastError(*KeyringWording::stateLine(KeyringState::notAnswering));
        keychain.backend().setHanging(false);
        waitForTask(store.recheck());
        QCOMPARE(store.keyringState(), KeyringState::available);
        QCOMPARE(store.lastError(), std::nullopt);
        // Any other message stays.
        store.setLastError(u"Session expired. Please sign in again."_s);
        // The same silence and recovery as above, but with a message about something else, which a
        // recovered keyring doesn't settle.
        keychain.backend().setHanging(true);
        waitForTask(store.recheck());
        keychain.backend().setHanging(false);
        waitForTask(store.recheck());
        QCOMPARE(store.lastError(), std::optional(u"Session expired. Please sign in again."_s));
    }

    void restoreRunsAgainWithoutChange()
    {
        m_keychain.save(tokenExpiringAt(fixedNow + 3600), KeychainTokenStore::idToken);
        SessionStore store(m_keychain.store(), testClock());
        QCoro::waitFor(store.restoreSession());
        // A second restore over a valid session has to leave it as it is, because later events can
        // trigger a restore again.
        QCoro::waitFor(store.restoreSession());
        QVERIFY(store.isSignedIn());
        QCOMPARE(store.lastError(), std::nullopt);
    }

    void logoutURL_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("expected"); // empty: no URL
        QTest::newRow("hosted domain")
            << u"auth.example.com"_s
            << u"https://auth.example.com/logout?client_id=client-abc&logout_uri=halvane://logout/callback"_s;
        QTest::newRow("local provider with port")
            << u"127.0.0.1:8443"_s
            << u"https://127.0.0.1:8443/logout?client_id=client-abc&logout_uri=halvane://logout/callback"_s;
        // Without a domain there is no host to send the browser to, so the result is no URL at all
        // rather than one with an empty host.
        QTest::newRow("empty domain") << QString() << QString();
    }

    void logoutURL()
    {
        QFETCH(QString, domain);
        QFETCH(QString, expected);
        // The namespace is needed: inside this class the plain name finds the test slot logoutURL,
        // which hides the function under test.
        const std::optional<QUrl> url = halvane::logoutURL(configFor(domain));
        if (expected.isEmpty()) {
            QVERIFY(!url);
            return;
        }
        QVERIFY(url);
        // Compares the exact text, including the order of the two items. The colon and slashes of
        // logout_uri stay readable because they are legal in a query.
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
        const QList<QPair<QString, QString>> items = QUrlQuery(*url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), (QPair<QString, QString>{u"client_id"_s, u"client-abc"_s}));
        QCOMPARE(items.at(1), (QPair<QString, QString>{u"logout_uri"_s, u"halvane://logout/callback"_s}));
    }

    void logoutURLEncodesItsValues()
    {
        DesktopConfiguration config = configFor(u"auth.example.com"_s);
        config.cognitoClientId = u"a&b=c"_s;
        config.cognitoLogoutURI = u"halvane://logout/callback?x=1&y=2"_s;
        const std::optional<QUrl> url = halvane::logoutURL(config);
        QVERIFY(url);
        const QList<QPair<QString, QString>> items = QUrlQuery(*url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).second, config.cognitoClientId);
        QCOMPARE(items.at(1).second, config.cognitoLogoutURI);
    }

    void signOut_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("browserAnswer");
        QTest::addColumn<bool>("tokensStored");
        QTest::addColumn<QString>("revocation"); // the start of the one line sign-out writes
        // Just the start of the line, since the cause that follows it depends on how the
        // connection fails.
        const QString unanswered = u"Token revocation at https://127.0.0.1:8443/oauth2/revoke failed: "_s;
        QTest::newRow("browser opens") << u"127.0.0.1:8443"_s << true << true << unanswered;
        // A browser that won't open changes nothing else: the tokens still go, and the log holds
        // the same single line.
        QTest::newRow("browser refuses") << u"127.0.0.1:8443"_s << false << true << unanswered;
        // The domain is not a local one, but with no refresh token stored there is nothing to
        // revoke, so no revocation request is sent to it.
        QTest::newRow("nothing stored") << u"auth.example.com"_s << true << false
                                        << u"Token revocation skipped: no refresh token stored"_s;
        // Having neither a revocation URL nor a logout page must not keep the tokens from being
        // deleted.
        QTest::newRow("no logout URL") << QString() << true << true
                                       << u"Token revocation skipped: no revocation URL for the configured domain"_s;
    }

    void signOut()
    {
        QFETCH(QString, domain);
        QFETCH(bool, browserAnswer);
        QFETCH(bool, tokensStored);
        QFETCH(QString, revocation);
        if (tokensStored) {
            m_keychain.save(tokenExpiringAt(fixedNow + 3600), KeychainTokenStore::idToken);
            m_keychain.save(u"access"_s, KeychainTokenStore::accessToken);
            m_keychain.save(u"refresh"_s, KeychainTokenStore::refreshToken);
            m_keychain.saveAccessTokenExpiry(fixedNow + 3600);
        }
        auto launcher = std::make_shared<RecordingBrowserLauncher>(browserAnswer);
        CognitoWebAuthCoordinator coordinator(CognitoWebAuthCoordinator::Dependencies{
            .browser = launcher, .sheets = nullptr, .clock = testClock(), .keychain = m_keychain.store()});
        ScopedMemoryLog log;
        // The short limit of 500 ms keeps a revocation that gets no answer from holding up the
        // row.
        SessionStore store(m_keychain.store(), testClock(),
                           TokenEndpointClient(nullptr, std::chrono::milliseconds(500)));
        store.setConfiguration(configFor(domain));
        // Set directly rather than by a restore, so the test begins in the wanted state without a
        // restore's requests and log lines.
        store.setIsSignedIn(tokensStored);
        store.setLastError(u"an earlier message"_s);
        log.clear();

        waitForTask(store.signOut(coordinator));

        QCOMPARE(storedAccounts(m_keychain), QStringList());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.lastError(), std::nullopt);
        // Nothing is reported but the revocation's outcome.
        const QStringList lines = sessionAndAuthLines(log);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(revocation), qPrintable(lines.first()));
        // Taken from the same function the logoutURL test checks against literal text, so this
        // shows just that sign-out opens that URL once, or nothing when there is none.
        const std::optional<QUrl> expected = halvane::logoutURL(configFor(domain));
        QCOMPARE(launcher->opened, expected ? QList<QUrl>{*expected} : QList<QUrl>());
        // After the sign-out the coordinator has nothing left waiting for a callback, even though
        // a page was opened.
        QVERIFY(!coordinator.hasBridgeContinuation());
        QVERIFY(!coordinator.bridgePending());
    }

private:
    // One keyring for the whole class, which is why init and cleanup empty it. It is const because
    // saving, reading and clearing go through const methods and change the keyring, not this
    // object.
    const SecretServiceKeychain m_keychain;
};

// No GUI application is created, so the test runs without a display. The event loop that the
// timers, the sockets and the coroutines need is there all the same.
QTEST_GUILESS_MAIN(SessionRestoreTest)
#include "SessionRestoreTest.moc"
