// The token endpoint client against a real TLS server on 127.0.0.1 (trusted
// through HALVANE_EXTRA_CA_CERTS only) and the real keyring of the private
// test session. Every secret served or sent here contains "sekrit", so the
// last test can prove that none reached a log line.
#include "auth/AuthorizeUrl.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/TokenEndpointClient.h"
#include "keyring/KeychainTokenStore.h"
#include "net/HttpClient.h"
#include "platform/Clock.h"
#include "session/SessionStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using Coordinator = CognitoWebAuthCoordinator;
using Case = CognitoAuthError::Case;

// Lets signOutRevokesTheRefreshToken_data use a scripted answer as a table column. The macro has
// to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(ScriptedResponse)

namespace {

// The fraction shows how an expiry is made whole: 1700000000.75 + 3600 must be stored as
// 1700003600, whereas rounding to the nearest second would give 1700003601.
constexpr double fixedNow = 1700000000.75;
const WallClock fixedClock = [] { return fixedNow; };
// logNeverCarriesASecret searches for this text. A new test that uses a token or code without it
// would not be covered by that search.
const QString secretMarker = QStringLiteral("sekrit");

// An exchange picks its endpoint by the method called, a refresh by the configuration:
// refreshSession goes to the web backend when webAppBaseURL is set and to Cognito otherwise.
enum class Operation { cognitoExchange, webExchange, cognitoRefresh, webRefresh };

// Success means that error is null. An empty response says nothing by itself, as a refresh has no
// value to return; when storing fails after an exchange, both members are set.
struct Outcome {
    std::optional<CognitoTokenResponse> response;
    std::exception_ptr error;
};

// QCoro 0.8's waitFor never returns when the task throws (its inner
// coroutine skips the loop's quit), so the outcome is settled inside a
// coroutine of our own.
template <typename T>
QCoro::Task<Outcome> settle(QCoro::Task<T> task)
{
    Outcome outcome;
    try {
        // A refresh is a Task<void> and gives no value to assign, so the branch has to be chosen
        // at compile time for both kinds of task to build.
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome.response = co_await task;
    } catch (...) {
        // Has to be taken inside the handler. The pointer keeps the exception alive after the
        // coroutine has ended, so a test can rethrow it and look at its type.
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template <typename T>
Outcome run(QCoro::Task<T> task)
{
    // Runs the event loop until the task is done, so the tests read as plain sequential code. A
    // QCoro task can only be moved, not copied.
    return QCoro::waitFor(settle(std::move(task)));
}

// A configuration whose Cognito domain is the local server with its port. Passing webAppBase also
// turns refreshSession towards the web backend; without it the optional stays empty and Cognito is
// used.
DesktopConfiguration configFor(const LoopbackHttpServer& server, std::optional<QUrl> webAppBase = std::nullopt)
{
    DesktopConfiguration config;
    // The .test domain is reserved and resolves nowhere, so a request sent to the API base by
    // mistake could not reach a live host.
    config.apiBaseURL = QUrl(QStringLiteral("https://api.example.test/"));
    config.cognitoRegion = QStringLiteral("eu-west-1");
    config.cognitoDomain = QStringLiteral("127.0.0.1:%1").arg(server.port());
    config.cognitoClientId = QStringLiteral("client-abc");
    config.cognitoRedirectURI = QStringLiteral("halvane://oauth/callback");
    config.cognitoLogoutURI = QStringLiteral("halvane://logout/callback");
    config.webAppBaseURL = std::move(webAppBase);
    return config;
}

// The base has a path and no slash at its end. Plain URL resolution would replace "app" with the
// endpoint's path; the tests expect /portal/app/api/auth/native/token, with both segments kept.
QUrl webBase(const LoopbackHttpServer& server)
{
    return server.url(QStringLiteral("/portal/app"));
}

// Runs one operation the way its caller does: an exchange is followed by
// storeTokens, a refresh writes by itself.
Outcome perform(const TestKeychain& keychain, Operation operation, const LoopbackHttpServer& server)
{
    const QString code = QStringLiteral("sekrit-code");
    const QString verifier = QStringLiteral("sekrit-verifier");
    Outcome outcome;
    switch (operation) {
    case Operation::cognitoExchange:
        outcome = run(TokenEndpointClient().exchangeCodeAtCognito(code, verifier, configFor(server)));
        break;
    case Operation::webExchange:
        outcome = run(TokenEndpointClient().exchangeCodeViaWebBackend(
            code, verifier, QStringLiteral("halvane://oauth/callback"), webBase(server)));
        break;
    // Both refreshes return from inside the switch: they have written the keyring already and must
    // not reach the storing step below.
    case Operation::cognitoRefresh:
        return run(TokenEndpointClient().refreshSession(keychain.store(), configFor(server), fixedClock));
    case Operation::webRefresh:
        return run(
            TokenEndpointClient().refreshSession(keychain.store(), configFor(server, webBase(server)), fixedClock));
    }
    // A failed exchange has no response, so nothing is stored and the keyring must still show what
    // it held before the call.
    if (outcome.response) {
        try {
            waitForTask(TokenEndpointClient::storeTokens(keychain.store(), *outcome.response, fixedClock));
        } catch (...) {
            // A failure to store is reported in the same place as a failed request, so callers
            // look at error alone.
            outcome.error = std::current_exception();
        }
    }
    return outcome;
}

// Gives each of the four entries its own recognisable value, so a test can tell which were
// overwritten, which were left and which were removed. The expiry of 100 lies far before the
// clock's time. The list named unchanged repeats these values and has to be altered with them.
void seedKeychain(const TestKeychain& keychain)
{
    keychain.save(QStringLiteral("old-sekrit-id"), KeychainTokenStore::idToken);
    keychain.save(QStringLiteral("old-sekrit-access"), KeychainTokenStore::accessToken);
    keychain.save(QStringLiteral("old-sekrit-refresh"), KeychainTokenStore::refreshToken);
    keychain.save(QStringLiteral("100"), KeychainTokenStore::accessTokenExpiresAt);
}

// Reads the four entries in a set order: id, access, refresh, expiry. The expected lists rely on
// that order. An absent entry reads "(none)" and so differs from an entry that exists but holds an
// empty string, a difference several rows of answers_data depend on.
QStringList keychainState(const TestKeychain& keychain)
{
    QStringList state;
    for (const QString& account : {KeychainTokenStore::idToken, KeychainTokenStore::accessToken,
                                   KeychainTokenStore::refreshToken, KeychainTokenStore::accessTokenExpiresAt})
        state.append(keychain.read(account).value_or(QStringLiteral("(none)")));
    return state;
}

const QStringList unchanged{QStringLiteral("old-sekrit-id"), QStringLiteral("old-sekrit-access"),
                            QStringLiteral("old-sekrit-refresh"), QStringLiteral("100")};

// Keeps only the messages of the auth category, so lines that other parts of the program log
// during a call do not upset an exact comparison.
QStringList authLines(const QList<LogEntry>& entries)
{
    QStringList lines;
    for (const LogEntry& entry : entries)
        if (entry.category == u"auth")
            lines.append(entry.message);
    return lines;
}

// Maps "no error" to an empty string, which is also how the error column of answers_data spells
// success.
QString describe(const std::exception_ptr& error)
{
    return error ? describeError(error) : QString();
}

} // namespace

// Stands after the unnamed namespace because the macro needs global scope, and before the class
// whose tables and QFETCH calls use the type.
Q_DECLARE_METATYPE(Operation)

class TokenEndpointTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The log starts before any test and is never emptied between tests, because the last one
        // reads all of it. Tests that look at their own lines remember the number of entries first
        // and take what follows.
        m_log = std::make_unique<ScopedMemoryLog>();
        trustTestCertificateAuthority();
    }

    // Runs before every test row as well as every plain test, so a row never sees tokens of the
    // row before, nor any left by a run that was broken off. Tests therefore have to seed what
    // they need themselves.
    void init() { m_keychain.clearAll(); }
    void cleanup() { m_keychain.clearAll(); }

    void cognitoTokenURL_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("expected"); // empty: no URL
        QTest::newRow("hosted domain") << u"auth.example.com"_s << u"https://auth.example.com/oauth2/token"_s;
        QTest::newRow("host and port") << u"127.0.0.1:8443"_s << u"https://127.0.0.1:8443/oauth2/token"_s;
        QTest::newRow("bracketed IPv6 and port") << u"[::1]:8443"_s << u"https://[::1]:8443/oauth2/token"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("space in host") << u"auth example.com"_s << QString();
        // In a URL, text before an @ is user info and not part of the host, so it must not be
        // accepted as part of a domain setting.
        QTest::newRow("user info") << u"evil@auth.example.com"_s << QString();
        QTest::newRow("empty port") << u"auth.example.com:"_s << QString();
        // Zero is a number but no port one can connect to. With the next row it marks both ends of
        // the range: 65535 is the highest port, 65536 is one past it.
        QTest::newRow("port zero") << u"auth.example.com:0"_s << QString();
        QTest::newRow("port too large") << u"auth.example.com:65536"_s << QString();
        QTest::newRow("port not a number") << u"auth.example.com:84a3"_s << QString();
        // Many number parsers accept a leading plus and would read 443 here, so a successful
        // conversion is not enough to accept a port.
        QTest::newRow("signed port") << u"auth.example.com:+443"_s << QString();
    }

    void cognitoTokenURL()
    {
        QFETCH(QString, domain);
        QFETCH(QString, expected);
        DesktopConfiguration config;
        config.cognitoDomain = domain;
        // The namespace has to be written out: inside the class the plain name means this test
        // slot, which hides the free function.
        const std::optional<QUrl> url = halvane::cognitoTokenURL(config);
        if (expected.isEmpty()) {
            // On failure the message shows the URL that was built. The condition keeps an empty
            // optional from being dereferenced for it.
            QVERIFY2(!url, url ? qPrintable(url->toString()) : "");
            return;
        }
        QVERIFY(url);
        // Compared in fully encoded form, so that a difference in percent encoding would show
        // instead of being decoded away for display.
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
    }

    void invalidDomainSendsNothing()
    {
        // Nothing should arrive here. The server runs so that its request count can prove that,
        // for the exchange and for the refresh alike.
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        DesktopConfiguration config = configFor(server);
        config.cognitoDomain = QStringLiteral("auth example.com");
        // Both calls run to their end while the list is built, before the first comparison. They
        // must fail with the same text, as both derive their address from the domain.
        for (const Outcome& outcome :
             {run(TokenEndpointClient().exchangeCodeAtCognito(u"sekrit-c"_s, u"sekrit-v"_s, config)),
              run(TokenEndpointClient().refreshAtCognito(u"sekrit-r"_s, config))}) {
            QCOMPARE(describe(outcome.error), u"Invalid Cognito token URL."_s);
        }
        QCOMPARE(server.requestCount(), 0);
    }

    void appendingPathComponent_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // The rows cover a base with and without a path, each with and without a final slash.
        // There must be exactly one slash at the joint: neither "portal//api" nor "portalapi" is
        // accepted.
        QTest::newRow("no path") << u"https://web.example"_s << u"https://web.example/api/auth/native/token"_s;
        QTest::newRow("root") << u"https://web.example/"_s << u"https://web.example/api/auth/native/token"_s;
        QTest::newRow("path") << u"https://web.example/portal"_s
                              << u"https://web.example/portal/api/auth/native/token"_s;
        QTest::newRow("path with slash") << u"https://web.example/portal/"_s
                                         << u"https://web.example/portal/api/auth/native/token"_s;
        // The %20 must come out as it went in, neither decoded to a space nor encoded a second
        // time as %2520.
        QTest::newRow("port and encoded path")
            << u"https://web.example:8443/a%20b"_s << u"https://web.example:8443/a%20b/api/auth/native/token"_s;
    }

    void appendingPathComponent()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // Qualified for the same reason as in cognitoTokenURL: the slot has the function's name.
        const QUrl url = halvane::appendingPathComponent(QUrl(base), u"api/auth/native/token"_s);
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    // The four requests byte for byte: request line, our headers, body.
    void requestsGoOutExactly()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        // The answer has no refresh_token on purpose. The Cognito refresh below must leave the
        // stored one alone, or the web refresh after it could not send sekrit-stored-refresh, as
        // its body is expected to show.
        const QByteArray answer = R"({"id_token":"sekrit-id","access_token":"sekrit-access"})";
        // A handler answers each request alike, however many come. An unexpected fifth request
        // would also get an answer and then show in the count.
        server.setHandler([answer](const RecordedRequest&) { return ScriptedResponse::json(200, answer); });
        m_keychain.save(u"sekrit-stored-refresh"_s, KeychainTokenStore::refreshToken);

        // An exchange only returns its tokens. As storeTokens is not called here, the two
        // exchanges leave the keyring as it is and only the refreshes write to it.
        const Outcome first =
            run(TokenEndpointClient().exchangeCodeAtCognito(u"sekrit-code"_s, u"sekrit-verifier"_s, configFor(server)));
        QVERIFY2(!first.error, qPrintable(describe(first.error)));
        QVERIFY(!run(TokenEndpointClient().refreshSession(m_keychain.store(), configFor(server), fixedClock)).error);
        QVERIFY(!run(TokenEndpointClient().exchangeCodeViaWebBackend(u"sekrit-code"_s, u"sekrit-verifier"_s,
                                                                     u"halvane://oauth/callback"_s, webBase(server)))
                     .error);
        QVERIFY(!run(TokenEndpointClient().refreshSession(m_keychain.store(), configFor(server, webBase(server)),
                                                          fixedClock))
                     .error);

        // Each call has finished before the next one starts, so the recorded order is the order of
        // the calls above, and the index into the list tells which call made the request.
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 4);
        const QByteArray form = "application/x-www-form-urlencoded";

        // What differs between the four requests. An empty accept means that the request has no
        // value for that header, which is the case for both calls to the web backend.
        struct Expected {
            QByteArray requestLine;
            QByteArray contentType;
            QByteArray accept;
        };
        // Has to keep the order of the calls: Cognito exchange, Cognito refresh, web exchange, web
        // refresh. The web backend has a single path for both of its operations, and only the
        // method, POST or PATCH, tells them apart.
        const Expected expected[] = {
            {"POST /oauth2/token HTTP/1.1", form, "application/json"},
            {"POST /oauth2/token HTTP/1.1", form, "application/json"},
            {"POST /portal/app/api/auth/native/token HTTP/1.1", "application/json", {}},
            {"PATCH /portal/app/api/auth/native/token HTTP/1.1", "application/json", {}},
        };
        // The server does not listen on the default HTTPS port, so the port is part of the Host
        // header.
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        for (int i = 0; i < 4; ++i) {
            const RecordedRequest& request = requests.at(i);
            QVERIFY2(request.raw.startsWith(expected[i].requestLine + "\r\n"), request.raw.constData());
            QCOMPARE(request.header("Host"), host);
            QCOMPARE(request.header("Content-Type"), expected[i].contentType);
            QCOMPARE(request.header("Accept"), expected[i].accept);
            QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
            // Only what HTTP itself needs besides the headers of the table:
            // no Authorization, no cookie, nothing of the app's own.
            static const QList<QByteArray> transportHeaders{
                "Host",       "Content-Type",    "Accept",          "Content-Length",
                "Connection", "Accept-Encoding", "Accept-Language", "User-Agent"};
            // Works as a list of permitted names: a header that is newly added to a request fails
            // here and its name becomes the message, until it is entered in the list.
            for (const auto& header : request.headers) {
                const QByteArray& name = header.first;
                QVERIFY2(std::any_of(transportHeaders.cbegin(), transportHeaders.cend(),
                                     [&](const QByteArray& allowed) {
                                         // Header names have no fixed case in HTTP, so
                                         // "content-type" must count as permitted too.
                                         return allowed.compare(name, Qt::CaseInsensitive) == 0;
                                     }),
                         name.constData());
            }
        }

        // Compared as bytes, so the order of the fields matters and also what is left unescaped:
        // the colon and slashes of the redirect address go out as they are.
        QCOMPARE(requests.at(0).body,
                 QByteArrayLiteral("grant_type=authorization_code&client_id=client-abc&code=sekrit-code"
                                   "&redirect_uri=halvane://oauth/callback&code_verifier=sekrit-verifier"));
        QCOMPARE(
            requests.at(1).body,
            QByteArrayLiteral("grant_type=refresh_token&client_id=client-abc&refresh_token=sekrit-stored-refresh"));

        const QJsonObject exchange{{u"code"_s, u"sekrit-code"_s},
                                   {u"codeVerifier"_s, u"sekrit-verifier"_s},
                                   {u"redirectUri"_s, u"halvane://oauth/callback"_s}};
        // The first comparison is about the content, the second about the exact compact form. If
        // only the second fails, the values are right and just the spelling or the order has
        // changed.
        QCOMPARE(QJsonDocument::fromJson(requests.at(2).body).object(), exchange);
        QCOMPARE(requests.at(2).body, QJsonDocument(exchange).toJson(QJsonDocument::Compact));
        const QJsonObject webRefresh{{u"refreshToken"_s, u"sekrit-stored-refresh"_s}};
        QCOMPARE(requests.at(3).body, QJsonDocument(webRefresh).toJson(QJsonDocument::Compact));
        // Written out in full here, so the expected bytes do not depend on the JSON writer that
        // the line above uses.
        QCOMPARE(requests.at(3).body, QByteArrayLiteral(R"({"refreshToken":"sekrit-stored-refresh"})"));
    }

    // Every answer rule: the error (or none), its log line, what the keyring
    // holds afterwards. The keyring starts with an old session each time.
    void answers_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");   // user-facing text; empty: success
        QTest::addColumn<QString>("logLine"); // the one auth log line; empty: none
        QTest::addColumn<QStringList>("keychain");

        // Builds the expected keyring in the order of keychainState. In these rows QString()
        // stands for an entry that is stored with an empty value; an absent one would have to be
        // written "(none)".
        const auto oldAnd = [](const QString& id, const QString& access, const QString& refresh,
                               const QString& expiry) {
            return QStringList{id, access, refresh, expiry};
        };
        const QString later = u"1700003600"_s; // now (fixed, .75 past) + 3600, whole seconds
        // The reason for the failure is replaced before it reaches the log, since it could quote
        // parts of the answer, and an answer can hold tokens.
        const QString decodeLog = u"Token JSON decode failed: <private>"_s;
        const QString invalid = u"Unexpected token response from Cognito."_s;

        QByteArray page = "<html><head><title>502 Bad Gateway</title></head><body>";
        while (page.size() < 2000)
            page += "upstream unavailable ";
        // The page is cut to 1993 characters to leave room for the 7 of "</html>". The length of
        // exactly 2000 is checked below, as the row relies on a body far longer than the 500
        // characters shown to the user.
        page.truncate(1993);
        page += "</html>";
        QCOMPARE(page.size(), 2000);

        // 499 clusters of "e" with a combining accent, then a family emoji of
        // five code points joined by ZWJ: the 500th cluster ends after it.
        const QString accented = (u"e\u0301"_s).repeated(499);
        const QString family =
            QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        // The 499 accented letters take 998 UTF-16 units and the family 8 more, so the part to be
        // shown has 1006 units. Counting units or code points instead of whole characters would
        // cut it much earlier; "tail" must be gone.
        const QByteArray clusters = (accented + family + u"tail"_s).toUtf8();

        // The body is an OAuth error, so its code is shown instead of the raw JSON. The log line
        // ends in a space because the description that would follow is absent.
        QTest::newRow("cognito 400 invalid_grant")
            << Operation::cognitoExchange << 400 << QByteArray(R"({"error":"invalid_grant"})")
            << u"Token exchange failed (400): invalid_grant"_s << u"Token endpoint HTTP 400: invalid_grant "_s
            << unchanged;
        // The description is shown to the user but replaced in the log: its text comes from the
        // server and may hold anything.
        QTest::newRow("cognito 400 with description")
            << Operation::cognitoExchange << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Code expired"})")
            << u"Token exchange failed (400): invalid_grant \u2014 Code expired"_s
            << u"Token endpoint HTTP 400: invalid_grant <private>"_s << unchanged;
        // A body that is no OAuth error is quoted to the user, limited to its first 500
        // characters, and leaves no line in the auth log.
        QTest::newRow("cognito 502 long html")
            << Operation::cognitoExchange << 502 << page
            << u"Token exchange failed (HTTP 502): "_s + QString::fromUtf8(page.left(500)) << QString() << unchanged;
        QTest::newRow("cognito 500 counts clusters")
            << Operation::cognitoExchange << 500 << clusters
            << u"Token exchange failed (HTTP 500): "_s + accented + family << QString() << unchanged;
        // Bytes that cannot be decoded are not quoted at all, so the message ends after the colon
        // and its space.
        QTest::newRow("cognito 503 not utf-8") << Operation::cognitoExchange << 503 << QByteArray("\xff\xfe\xfd")
                                               << u"Token exchange failed (HTTP 503): "_s << QString() << unchanged;
        // A null error counts as none, so this answer takes the path of an ordinary HTTP failure
        // and its raw body is shown.
        QTest::newRow("cognito 400 error null")
            << Operation::cognitoExchange << 400 << QByteArray(R"({"error":null})")
            << u"Token exchange failed (HTTP 400): {\"error\":null}"_s << QString() << unchanged;
        // The JSON itself decodes, so there is no decode line in the log. The empty token is
        // refused afterwards with the same text for the user; compare the null token two rows
        // below, which already fails to decode.
        QTest::newRow("cognito 200 empty id_token")
            << Operation::cognitoExchange << 200 << QByteArray(R"({"id_token":"","access_token":"sekrit-a"})")
            << invalid << QString() << unchanged;
        QTest::newRow("cognito 200 not json") << Operation::cognitoExchange << 200 << QByteArray("<html>sekrit</html>")
                                              << invalid << decodeLog << unchanged;
        QTest::newRow("cognito 200 id_token null")
            << Operation::cognitoExchange << 200 << QByteArray(R"({"id_token":null,"access_token":"sekrit-a"})")
            << invalid << decodeLog << unchanged;
        // The lifetime has to be a JSON number; digits inside a string are not converted. The new
        // id token in the same answer must not be stored either: an answer is taken whole or not
        // at all.
        QTest::newRow("cognito 200 expires_in string")
            << Operation::cognitoExchange << 200 << QByteArray(R"({"id_token":"sekrit-new-id","expires_in":"3600"})")
            << invalid << decodeLog << unchanged;
        QTest::newRow("cognito 200 expires_in fraction")
            << Operation::cognitoExchange << 200 << QByteArray(R"({"id_token":"sekrit-new-id","expires_in":1.5})")
            << invalid << decodeLog << unchanged;
        // Without an access_token the old one is replaced by an empty value, so it cannot be
        // paired with the new id token. The refresh token and the expiry are only written when the
        // answer has them, so both stay.
        QTest::newRow("cognito 200 id_token only")
            << Operation::cognitoExchange << 200 << QByteArray(R"({"id_token":"sekrit-new-id"})") << QString()
            << QString() << oldAnd(u"sekrit-new-id"_s, QString(), u"old-sekrit-refresh"_s, u"100"_s);
        // All four entries change. The expiry is the test clock plus 3600, cut to whole seconds.
        QTest::newRow("cognito 200 everything")
            << Operation::cognitoExchange << 200
            << QByteArray(
                   R"({"id_token":"sekrit-new-id","access_token":"sekrit-new-access","refresh_token":"sekrit-new-refresh","token_type":"Bearer","expires_in":3600,"scope":"openid"})")
            << QString() << QString()
            << oldAnd(u"sekrit-new-id"_s, u"sekrit-new-access"_s, u"sekrit-new-refresh"_s, later);
        // An exchange stores a refresh token that is present but empty, overwriting the old one. A
        // refresh treats the same value as absent, as "web refresh ignores an empty refresh token"
        // shows.
        QTest::newRow("cognito 200 empty refresh_token is stored")
            << Operation::cognitoExchange << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","access_token":null,"refresh_token":""})") << QString()
            << QString() << oldAnd(u"sekrit-new-id"_s, QString(), QString(), u"100"_s);
        // The web exchange accepts an empty id token, whereas the Cognito exchange turns the same
        // answer down.
        QTest::newRow("web 200 empty id_token is stored")
            << Operation::webExchange << 200 << QByteArray(R"({"id_token":"","access_token":"sekrit-new-access"})")
            << QString() << QString() << oldAnd(QString(), u"sekrit-new-access"_s, u"old-sekrit-refresh"_s, u"100"_s);
        // The web exchange names the member at fault in its error and logs nothing. The Cognito
        // exchange does the reverse: a general text for the user and a line in the log.
        QTest::newRow("web 200 expires_in string")
            << Operation::webExchange << 200 << QByteArray(R"({"id_token":"sekrit-new-id","expires_in":"3600"})")
            << u"The data couldn't be read because it isn't in the correct format (member \"expires_in\" is not a number)."_s
            << QString() << unchanged;
        QTest::newRow("web 200 id_token missing")
            << Operation::webExchange << 200 << QByteArray(R"({"access_token":"sekrit-a"})")
            << u"The data couldn't be read because it isn't in the correct format (member \"id_token\" is missing)."_s
            << QString() << unchanged;
        // A token that could break out of its header line is a malformed answer.
        QTest::newRow("cognito 200 id_token with CR LF")
            << Operation::cognitoExchange << 200
            << QByteArray(R"({"id_token":"sekrit-new-id\r\nX-Injected: yes","access_token":"sekrit-a"})") << invalid
            << decodeLog << unchanged;
        // A space is refused as well as the line breaks of the row before, and the check covers
        // the access token, not the id token alone. The valid id token beside it is not stored.
        QTest::newRow("cognito 200 access_token with a space")
            << Operation::cognitoExchange << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","access_token":"sekrit a"})") << invalid << decodeLog
            << unchanged;
        QTest::newRow("web 200 refresh_token beyond ASCII")
            << Operation::webExchange << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","refresh_token":"sekrit-\u00e9"})")
            << u"The data couldn't be read because it isn't in the correct format (member \"refresh_token\" holds characters a token cannot hold)."_s
            << QString() << unchanged;
        QTest::newRow("web 200 id_token with a NUL")
            << Operation::webExchange << 200 << QByteArray(R"({"id_token":"sekrit\u0000new"})")
            << u"The data couldn't be read because it isn't in the correct format (member \"id_token\" holds characters a token cannot hold)."_s
            << QString() << unchanged;
        // The same answer from Cognito would give "(400): invalid_grant". From the web backend it
        // is quoted as plain text and not interpreted.
        QTest::newRow("web 400 oauth body is not read")
            << Operation::webExchange << 400 << QByteArray(R"({"error":"invalid_grant"})")
            << u"Token exchange failed (HTTP 400): {\"error\":\"invalid_grant\"}"_s << QString() << unchanged;
        // A failed refresh shows the user a set phrase with the status. The OAuth code goes to the
        // log only, which is the opposite of what an exchange does with a description.
        QTest::newRow("cognito refresh 401")
            << Operation::cognitoRefresh << 401 << QByteArray(R"({"error":"invalid_grant"})")
            << u"Token exchange failed (HTTP 401): refresh failed"_s
            << u"Token refresh failed: HTTP 401, OAuth error invalid_grant"_s << unchanged;
        // A body without an OAuth error is written as "(none)" in the log; its text, "denied", is
        // neither logged nor shown.
        QTest::newRow("web refresh 401") << Operation::webRefresh << 401 << QByteArray("denied")
                                         << u"Token exchange failed (HTTP 401): refresh failed"_s
                                         << u"Token refresh failed: HTTP 401, OAuth error (none)"_s << unchanged;
        QTest::newRow("cognito refresh 200 empty id_token")
            << Operation::cognitoRefresh << 200 << QByteArray(R"({"id_token":"","access_token":"sekrit-a"})") << invalid
            << QString() << unchanged;
        // Unlike the Cognito exchange, this refresh writes no decode line, and unlike the web
        // exchange it gives the general text.
        QTest::newRow("web refresh 200 not json")
            << Operation::webRefresh << 200 << QByteArray("sekrit garbage") << invalid << QString() << unchanged;
        // The provider may leave the refresh token out of a refresh answer. The stored one has to
        // survive, or the next refresh would have nothing to send.
        QTest::newRow("cognito refresh keeps the refresh token")
            << Operation::cognitoRefresh << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","access_token":"sekrit-new-access","expires_in":3600})")
            << QString() << QString()
            << oldAnd(u"sekrit-new-id"_s, u"sekrit-new-access"_s, u"old-sekrit-refresh"_s, later);
        QTest::newRow("web refresh ignores an empty refresh token")
            << Operation::webRefresh << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","access_token":"sekrit-new-access","refresh_token":""})")
            << QString() << QString()
            << oldAnd(u"sekrit-new-id"_s, u"sekrit-new-access"_s, u"old-sekrit-refresh"_s, u"100"_s);
        // A new refresh token in the answer replaces the stored one. The access entry becomes
        // empty because this answer has no access_token.
        QTest::newRow("web refresh rotates the refresh token")
            << Operation::webRefresh << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","refresh_token":"sekrit-new-refresh","expires_in":3600})")
            << QString() << QString() << oldAnd(u"sekrit-new-id"_s, QString(), u"sekrit-new-refresh"_s, later);
        // The lifetime is the largest signed 64-bit value, so adding the present time overflows.
        // The expiry has to stay at that maximum; a wrapped sum would be negative and make the new
        // tokens look long expired.
        QTest::newRow("cognito refresh expiry past 64 bits is pinned")
            << Operation::cognitoRefresh << 200
            << QByteArray(R"({"id_token":"sekrit-new-id","expires_in":9223372036854775807})") << QString() << QString()
            << oldAnd(u"sekrit-new-id"_s, QString(), u"old-sekrit-refresh"_s, u"9223372036854775807"_s);
    }

    void answers()
    {
        QFETCH(Operation, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        QFETCH(QStringList, keychain);

        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(ScriptedResponse::json(status, body));
        // Runs before the log position is taken, so lines written while seeding are not counted as
        // the operation's own.
        seedKeychain(m_keychain);
        const qsizetype logBefore = m_log->entries().size();

        const Outcome outcome = perform(m_keychain, operation, server);

        // Holds for the failing rows too: an error status or an unreadable answer must not lead to
        // a second attempt.
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(describe(outcome.error), error);
        // Compares the whole list, so an additional auth line fails the row just as an absent one
        // does.
        QCOMPARE(authLines(m_log->entries().mid(logBefore)), logLine.isEmpty() ? QStringList() : QStringList{logLine});
        QCOMPARE(keychainState(m_keychain), keychain);
    }

    void errorsCarryTheirValues()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        // The answers are queued in the order of the expected errors below, one for each pass of
        // the loop.
        server.enqueue(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
        server.enqueue(ScriptedResponse::text(502, "Bad Gateway"));
        for (const auto& expected : {CognitoAuthError::tokenEndpointRejected(400, u"invalid_grant"_s, std::nullopt),
                                     CognitoAuthError::tokenEndpointHttpError(502, u"Bad Gateway"_s)}) {
            // The table above compares the texts of errors; here the error objects are compared,
            // so a value that the text does not show would be noticed as well.
            const Outcome outcome =
                run(TokenEndpointClient().exchangeCodeAtCognito(u"sekrit-c"_s, u"sekrit-v"_s, configFor(server)));
            try {
                // Rethrowing is the way to get from the kept pointer back to the typed exception.
                // An exception of another type leaves the test function and fails it.
                std::rethrow_exception(outcome.error);
            } catch (const CognitoAuthError& actual) {
                QVERIFY(actual == expected);
            }
        }
    }

    void refreshWithoutRefreshTokenSendsNothing_data()
    {
        QTest::addColumn<bool>("viaWebBackend");
        QTest::newRow("cognito") << false;
        QTest::newRow("web backend") << true;
    }

    void refreshWithoutRefreshTokenSendsNothing()
    {
        QFETCH(bool, viaWebBackend);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        // Only the id token is stored, so the keyring is not empty and just the refresh token is
        // absent. The last line checks that the failed refresh did not remove what was there.
        m_keychain.save(u"sekrit-id"_s, KeychainTokenStore::idToken);
        const auto config = viaWebBackend ? configFor(server, webBase(server)) : configFor(server);
        const Outcome outcome = run(TokenEndpointClient().refreshSession(m_keychain.store(), config, fixedClock));
        try {
            std::rethrow_exception(outcome.error);
        } catch (const CognitoAuthError& error) {
            // The case is what code branches on and the text what the user sees; each is checked
            // on its own.
            QCOMPARE(error.errorCase(), Case::missingRefreshToken);
            QCOMPARE(error.localizedDescription(), u"No refresh token available for session restore."_s);
        }
        // The check for a token has to come before any connection is used: the server is up and
        // would have counted a request.
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(u"sekrit-id"_s));
    }

    // No answer, or one the app gave up on: the transport error passes
    // through and nothing is stored.
    void transportFailuresPassThrough_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text"); // empty: not checked
        // Four operations with five faults each give twenty rows. std::pair turns the names, which
        // are literals of different lengths, into plain character pointers, so the list has one
        // element type and addRow can format them with %s.
        for (const auto& [name, operation] : {std::pair{"cognito exchange", Operation::cognitoExchange},
                                              std::pair{"web exchange", Operation::webExchange},
                                              std::pair{"cognito refresh", Operation::cognitoRefresh},
                                              std::pair{"web refresh", Operation::webRefresh}}) {
            QTest::addRow("%s, refused", name)
                << operation << u"refused"_s << int(QNetworkReply::ConnectionRefusedError) << QString();
            // This row and the next have the same error code. Only the text tells an answer that
            // never came from one that came too slowly.
            QTest::addRow("%s, stalled", name)
                << operation << u"stalled"_s << int(QNetworkReply::TimeoutError) << u"The request timed out."_s;
            // The 0.4 s in the text is the answerDeadline of 400 ms set in the test, so the two
            // have to be changed together.
            QTest::addRow("%s, trickling", name) << operation << u"trickling"_s << int(QNetworkReply::TimeoutError)
                                                 << u"The server did not finish its answer within 0.4 s."_s;
            QTest::addRow("%s, endless", name)
                << operation << u"endless"_s << int(QNetworkReply::OperationCanceledError)
                << u"The server sent more than 1 MB."_s;
            QTest::addRow("%s, closed unanswered", name)
                << operation << u"closed"_s << int(QNetworkReply::RemoteHostClosedError)
                << u"The server closed the connection before answering."_s;
        }
    }

    void transportFailuresPassThrough()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QString, text);
        seedKeychain(m_keychain);
        // Declared outside the branches so that the server lives until the last checks. It stays
        // null for "refused", which is why they ask for it first.
        std::unique_ptr<LoopbackHttpServer> server;
        quint16 port = 0;
        HttpClient::Options http;
        if (fault == u"refused") {
            LoopbackHttpServer gone(LoopbackHttpServer::Tls::on);
            port = gone.port(); // closed at the end of this block: nothing listens there
        } else {
            server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::on);
            if (fault == u"stalled") {
                server->enqueue(ScriptedResponse::stalled());
                // Replaces the client's own timeout, so each of the four stalled rows ends after
                // about 300 ms.
                http.requestTimeout = 300ms;
            } else if (fault == u"trickling") {
                // A byte every 100 ms never lets the transfer timeout fire.
                server->enqueue(ScriptedResponse::trickling(200, R"({"id_token":"sekrit-new"})", 100));
                http.requestTimeout = 300ms;
                // The body has 25 bytes and would take about 2.5 s at this pace. The pauses of 100
                // ms stay below requestTimeout, so only this limit on the whole answer can end the
                // call.
                http.answerDeadline = 400ms;
            } else if (fault == u"closed") {
                // Every connection is read and closed, so a second send
                // would be seen and closed on as well.
                server->setHandler([](const RecordedRequest&) {
                    ScriptedResponse close;
                    close.behaviour = ScriptedResponse::Behaviour::closeWithoutAnswer;
                    return close;
                });
            } else {
                // The status is 200 and only the body never ends, so a good status must not be
                // enough. No limit is set here: the 1 MB in the expected text is the client's
                // default.
                server->enqueue(ScriptedResponse::endlessBody(200));
            }
            port = server->port();
        }
        // Filled in by hand because configFor needs a running server, and the refused rows have
        // only a port.
        DesktopConfiguration config;
        Outcome outcome;
        const QUrl base = QUrl(u"https://127.0.0.1:%1/portal/app"_s.arg(port));
        config.cognitoDomain = u"127.0.0.1:%1"_s.arg(port);
        config.cognitoClientId = u"client-abc"_s;
        config.cognitoRedirectURI = u"halvane://oauth/callback"_s;
        // Hands the client with the shortened limits to the endpoints. The other tests construct
        // TokenEndpointClient without one and so keep the default limits.
        const TokenEndpointClient endpoints(std::make_shared<HttpClient>(http));
        switch (operation) {
        case Operation::cognitoExchange:
            outcome = run(endpoints.exchangeCodeAtCognito(u"sekrit-c"_s, u"sekrit-v"_s, config));
            break;
        case Operation::webExchange:
            // The result is not passed to storeTokens, as perform would do, because every row
            // expects the call to fail.
            outcome = run(
                endpoints.exchangeCodeViaWebBackend(u"sekrit-c"_s, u"sekrit-v"_s, u"halvane://oauth/callback"_s, base));
            break;
        case Operation::cognitoRefresh:
            outcome = run(endpoints.refreshSession(m_keychain.store(), config, fixedClock));
            break;
        case Operation::webRefresh:
            // Set for this case alone; with it in place, the cognitoRefresh case above would go to
            // the web backend too.
            config.webAppBaseURL = base;
            outcome = run(endpoints.refreshSession(m_keychain.store(), config, fixedClock));
            break;
        }
        try {
            // The error must arrive as a TransportError, not wrapped in or replaced by a
            // CognitoAuthError, so that callers can tell a network failure from a refusal by the
            // server.
            std::rethrow_exception(outcome.error);
        } catch (const TransportError& error) {
            QCOMPARE(error.code(), code);
            if (!text.isEmpty())
                QCOMPARE(error.localizedDescription(), text);
        } catch (...) {
            QFAIL(qPrintable(u"not a transport error: "_s + describe(outcome.error)));
        }
        // Also covers the trickling and endless rows, where a status of 200 and part of a body had
        // arrived: an unfinished answer stores nothing.
        QCOMPARE(keychainState(m_keychain), unchanged);
        // One request per call, whatever became of it: a code is never
        // presented twice, nor a refresh token.
        if (server) {
            QCOMPARE(server->requestCount(), 1);
            // A body shows that the code or token did go out, so the count above is about a
            // complete request and not a bare connection.
            QVERIFY(!server->requests().first().body.isEmpty());
        }
    }

    // A keyring that refuses a write stops the writes there; what was
    // written before stays.
    void failedWriteStopsTheWrites()
    {
        // A keychain held in memory, whose backend can be told to refuse a single entry. The
        // shared m_keychain is not touched by this test.
        const MemoryKeychain keychain;
        keychain.backend().failWritesTo(KeychainTokenStore::accessToken);
        CognitoTokenResponse response;
        response.idToken = u"sekrit-id"_s;
        response.accessToken = u"sekrit-access"_s;
        response.refreshToken = u"sekrit-refresh"_s;
        response.expiresIn = 3600;
        // The writes go in the order id, access, refresh, expiry. The second is refused, so the
        // first stays and the last two are never tried. A different order in storeTokens would
        // change the three checks below.
        QVERIFY_THROWS_EXCEPTION(KeychainError,
                                 waitForTask(TokenEndpointClient::storeTokens(keychain.store(), response, fixedClock)));
        QCOMPARE(keychain.read(KeychainTokenStore::idToken), std::optional(u"sekrit-id"_s));
        QVERIFY(!keychain.read(KeychainTokenStore::refreshToken));
        QVERIFY(!keychain.read(KeychainTokenStore::accessTokenExpiresAt));

        // The same rule through refreshSession. The answer has no access_token, but that entry is
        // still written, with an empty value, so the refusal set up above takes effect again.
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(
            ScriptedResponse::json(200, R"({"id_token":"sekrit-new-id","refresh_token":"sekrit-new-refresh"})"));
        // Needed for the refresh to send anything at all. The save succeeds because only the
        // access entry refuses writes.
        keychain.save(u"sekrit-old"_s, KeychainTokenStore::refreshToken);
        const Outcome outcome =
            run(TokenEndpointClient().refreshSession(keychain.store(), configFor(server), fixedClock));
        QVERIFY(outcome.error);
        QVERIFY_THROWS_EXCEPTION(KeychainError, std::rethrow_exception(outcome.error));
        QCOMPARE(keychain.read(KeychainTokenStore::idToken), std::optional(u"sekrit-new-id"_s));
        // The new refresh token came after the refused write and was not stored, although the new
        // id token before it was.
        QCOMPARE(keychain.read(KeychainTokenStore::refreshToken), std::optional(u"sekrit-old"_s));
    }

    // Sign-out revokes the refresh token it read before the tokens went, at
    // the provider or through the web app, whatever the answer. The keyring
    // is already empty and the session over when the request goes out.
    void signOutRevokesTheRefreshToken_data()
    {
        QTest::addColumn<bool>("viaWebApp");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("logLine"); // %1: the server's origin; a prefix
        const QString revoked = u"Refresh token revoked at %1"_s;
        QTest::newRow("provider accepts")
            << false << true << ScriptedResponse::json(200, "") << revoked + u"/oauth2/revoke (HTTP 200)"_s;
        QTest::newRow("provider refuses")
            << false << true << ScriptedResponse::json(400, R"({"error":"unsupported_token_type"})")
            << u"Token revocation at %1/oauth2/revoke refused: HTTP 400"_s;
        QTest::newRow("web app accepts") << true << true << ScriptedResponse::json(200, "{}")
                                         << revoked + u"/portal/app/api/auth/native/revoke (HTTP 200)"_s;
        // The row gives only the start of the line: the reason after "failed: " is left open, as
        // the check below compares prefixes.
        QTest::newRow("provider never answers")
            << false << true << ScriptedResponse::stalled() << u"Token revocation at %1/oauth2/revoke failed: "_s;
        ScriptedResponse closed;
        closed.behaviour = ScriptedResponse::Behaviour::closeWithoutAnswer;
        QTest::newRow("web app closes unanswered")
            << true << true << closed
            << u"Token revocation at %1/portal/app/api/auth/native/revoke failed: The server closed the connection before answering."_s;
        // Without a stored token nothing is sent, but one line still says so, so the count of
        // exactly one auth line holds for every row.
        QTest::newRow("nothing stored") << false << false << ScriptedResponse::json(200, "")
                                        << u"Token revocation skipped: no refresh token stored"_s;
    }

    void signOutRevokesTheRefreshToken()
    {
        QFETCH(bool, viaWebApp);
        QFETCH(bool, stored);
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, logLine);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        if (stored) {
            m_keychain.save(u"sekrit-id"_s, KeychainTokenStore::idToken);
            // The three characters at the end test the form encoding: an unescaped "+" would be
            // read as a space, so it must go out as %2B and "=" as %3D, while "/" may stay as it
            // is.
            m_keychain.save(u"sekrit-refresh+/="_s, KeychainTokenStore::refreshToken);
        }
        SessionStore store(m_keychain.store(), fixedClock, TokenEndpointClient(nullptr, 1500ms));
        // Chooses the route of the revocation in the same way as that of a refresh: with a web app
        // base it goes through the web app, otherwise to the Cognito domain.
        store.setConfiguration(configFor(server, viaWebApp ? std::optional(webBase(server)) : std::nullopt));
        store.setIsSignedIn(stored);
        // Reports success without opening anything, so that signing out during the test cannot
        // start a browser on the machine.
        class NoBrowser : public BrowserLauncher {
            bool openUrl(const QUrl&) override { return true; }
        };
        Coordinator coordinator(
            {.browser = std::make_shared<NoBrowser>(), .sheets = nullptr, .keychain = m_keychain.store()});
        const qsizetype logBefore = m_log->entries().size();

        // Starts as true because the handler is not called in the "nothing stored" row, where the
        // check after sign-out must still pass.
        bool deletedBeforeRequest = true;
        server.setHandler([this, answer, &deletedBeforeRequest](const RecordedRequest&) {
            // The handler is called on a thread other than the application's; a blocking queued
            // call to the same thread would deadlock. The keyring is read on the application's
            // thread, where waitFor below keeps the event loop running. Because the call blocks,
            // the keyring is looked at before the answer goes out.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, &deletedBeforeRequest] {
                    deletedBeforeRequest = !m_keychain.read(KeychainTokenStore::refreshToken);
                },
                Qt::BlockingQueuedConnection);
            return answer;
        });
        // The requests are counted right after this without further waiting, so signOut has to
        // include the revocation and must not leave it running behind.
        QCoro::waitFor(store.signOut(coordinator));
        QVERIFY(deletedBeforeRequest);

        // Checked in every row, so a refusal, a stalled answer or a closed connection must not
        // keep the user signed in.
        QVERIFY(!store.isSignedIn());
        for (const QString& account : {KeychainTokenStore::idToken, KeychainTokenStore::refreshToken})
            QVERIFY(!m_keychain.read(account));
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(requests.size(), stored ? 1 : 0);
        if (stored) {
            const RecordedRequest& request = requests.first();
            QCOMPARE(request.method, QByteArray("POST"));
            // The refresh token in the body is all that identifies the caller; the id and access
            // tokens must not be sent along.
            QVERIFY(!request.hasHeader("Authorization"));
            if (viaWebApp) {
                QCOMPARE(request.target, QByteArray("/portal/app/api/auth/native/revoke"));
                QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
                // JSON needs no escaping for these characters, so here the token has to arrive
                // exactly as it was stored.
                QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                         QJsonObject({{u"refreshToken"_s, u"sekrit-refresh+/="_s}}));
            } else {
                QCOMPARE(request.target, QByteArray("/oauth2/revoke"));
                QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
                // The expected body shows the encoding at work: "+/=" has become "%2B/%3D".
                QCOMPARE(request.body, QByteArray("token=sekrit-refresh%2B/%3D&client_id=client-abc"));
            }
        }
        const QStringList lines = authLines(m_log->entries().mid(logBefore));
        QCOMPARE(lines.size(), 1);
        // The port is only known at run time, so the table holds %1 in place of the origin. The
        // row without a stored token has no %1, and its text passes through as it is.
        const QString expected = logLine.arg(u"https://127.0.0.1:%1"_s.arg(server.port()));
        QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    }

    // Runs last: every line the paths above wrote, none with a secret.
    void logNeverCarriesASecret()
    {
        // Qt Test runs the slots in the order of their declaration, so this one has to stay the
        // last: a test added below it would write lines that are not examined here.
        const QList<LogEntry> entries = m_log->entries();
        // Shows that the log was recorded and that the decode failures of the answers rows reached
        // it; an empty log would satisfy the loop below without proving anything. Run on its own,
        // this test therefore fails.
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(),
                            [](const LogEntry& e) { return e.message == u"Token JSON decode failed: <private>"; }));
        for (const LogEntry& entry : entries)
            QVERIFY2(!entry.message.contains(secretMarker, Qt::CaseInsensitive), qPrintable(entry.message));
    }

private:
    // Set in initTestCase and kept until the test object goes, so that the lines of all tests
    // gather in one log.
    std::unique_ptr<ScopedMemoryLog> m_log;
    // One keyring shared by the tests and emptied around each row, so no test may count on what
    // another one stored in it.
    const SecretServiceKeychain m_keychain;
};

// Creates a QCoreApplication without a GUI. The tests need it for the event loop that waitFor runs
// and as the target of the queued call in the sign-out test.
QTEST_GUILESS_MAIN(TokenEndpointTest)
#include "TokenEndpointTest.moc"
