// Both sign-in paths of the coordinator, with a scripted web-authentication
// session and a recording browser at the seams, a real TLS token endpoint on
// 127.0.0.1 and the real keyring of the private test session.
#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/Pkce.h"
#include "keyring/KeychainTokenStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCoroTask>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace halvane;
using namespace halvane::test;
using Coordinator = CognitoWebAuthCoordinator;
using Case = CognitoAuthError::Case;
using namespace Qt::Literals::StringLiterals;

// The callbackReaders table has columns of this type. It keeps an absent parameter (nullopt) apart
// from one that is present but empty.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// With `reject`, an in-memory keyring whose writes of the access token fail;
// otherwise the real keyring.
std::unique_ptr<TestKeychain> keychainRejectingTokenWrites(bool reject)
{
    // The real keyring here is the same service that the fixture clears in init(), so a row that
    // does not ask for failures starts with no stored tokens.
    if (!reject)
        return std::make_unique<SecretServiceKeychain>();
    auto keychain = std::make_unique<MemoryKeychain>();
    // Only the access token is refused. The id token is stored before it, so a test can see what
    // remains after a write that stops halfway.
    keychain->backend().failWritesTo(KeychainTokenStore::accessToken);
    return keychain;
}

// The middle part carries the marker "sekrit", as do the other tokens in tokenBody(), so one
// substring search over the log lines finds any of them.
const QString idToken = QStringLiteral("header.sekrit-id.signature");

// How the scripted session ends: "url" completes with the redirect URI plus
// the query, in which {state} is replaced by the state of the authorize URL
// and {STATE} by the same in upper case.
enum class SessionEnd { refuseStart, url, noURL, userCancel, otherError };

// Plays the sheet for the embedded path. The completion is posted with copies of all it needs and
// without a pointer to this object, so it still runs when the session is destroyed after start();
// coordinatorGoneBeforeCompletion depends on that.
class ScriptedSession : public SignInSheet {
public:
    ScriptedSession(SessionEnd end, QUrl url, QString query, SignInSheetCompletion completion)
        : m_end(end)
        , m_url(std::move(url))
        , m_query(std::move(query))
        , m_completion(std::move(completion))
    {
    }
    void setPresentationAnchor(QWindow*) override {}
    void setPrefersEphemeralWebBrowserSession(bool ephemeral) override { ephemeralAsked = ephemeral; }
    bool start() override
    {
        // Nothing is posted in this case and the completion is never called, so the coordinator
        // has to end the sign-in from the return value alone.
        if (m_end == SessionEnd::refuseStart)
            return false;
        // Completes later, from the event loop, as a real sheet does.
        QMetaObject::invokeMethod(
            qApp,
            [end = m_end, query = m_query, url = m_url, completion = m_completion]() {
                // The authorize URL and the callback both name the item "state", so the callback
                // reader serves for both. The result is dereferenced unchecked: the URL handed to
                // the factory must contain a state with a value.
                const QString state = *callbackState(url);
                QString text = query;
                // The replacement is case-sensitive, so the two placeholders do not touch each
                // other. With a state of "aB", "{state}" becomes "aB" and "{STATE}" becomes "AB".
                text.replace(QStringLiteral("{state}"), state).replace(QStringLiteral("{STATE}"), state.toUpper());
                switch (end) {
                case SessionEnd::url:
                    // The query is appended as plain text, so a script has to bring its own
                    // leading question mark.
                    completion(QUrl(QStringLiteral("halvane://oauth/callback") + text), nullptr);
                    break;
                case SessionEnd::noURL:
                    // Neither a URL nor an error: the coordinator has to turn this into its
                    // noCallback case itself.
                    completion(std::nullopt, nullptr);
                    break;
                case SessionEnd::userCancel:
                    completion(std::nullopt,
                               std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
                    break;
                case SessionEnd::otherError:
                    completion(std::nullopt,
                               std::make_exception_ptr(SignInSheetError(SignInSheetError::presentationContextInvalid)));
                    break;
                // start() has already returned for this value, so the branch is not reached; it is
                // listed so that the switch names every enumerator.
                case SessionEnd::refuseStart:
                    break;
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    bool ephemeralAsked = true;

private:
    SessionEnd m_end;
    QUrl m_url;
    QString m_query;
    SignInSheetCompletion m_completion;
};

// Hands out one scripted session per request and records what it was asked for. Since end and
// query are copied into the session by create(), a test has to set them before it calls signIn().
// An empty urls list proves that no sheet was ever requested.
class ScriptedFactory : public SignInSheetFactory {
public:
    std::unique_ptr<SignInSheet> create(const QUrl& url, const QString& callbackScheme,
                                        SignInSheetCompletion completion) override
    {
        urls.append(url);
        schemes.append(callbackScheme);
        return std::make_unique<ScriptedSession>(end, url, query, std::move(completion));
    }
    SessionEnd end = SessionEnd::url;
    QString query;
    QList<QUrl> urls;
    QStringList schemes;
};

// Gives its answer on the spot, so the coordinator knows the outcome before signIn() hands back
// its task. Set answer to false before the call to play a browser that cannot be opened.
class RecordingBrowser : public BrowserLauncher {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return answer;
    }
    bool answer = true;
    QList<QUrl> opened;
};

// Answers when the test says so, as xdg-open does when it exits.
class LaterBrowser : public BrowserLauncher {
public:
    void open(const QUrl& url, Answer answer) override
    {
        opened.append(url);
        pending = std::move(answer);
    }
    // The answer is moved out of the field before it is called, so pending is already empty while
    // the coordinator reacts. There must have been an open() since the last call, or there is
    // nothing to call.
    void answerNow(bool handedOver) { std::exchange(pending, nullptr)(handedOver); }
    Answer pending;
    QList<QUrl> opened;
};

// QCoro's waitFor never returns when the awaited task throws, so the error is
// caught inside a task of our own.
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& error)
{
    // The error goes out through a reference, so the caller's variable has to live until this
    // coroutine ends. run() sees to that by waiting for it before it returns.
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

// Processes events until the task has ended and returns its error, or null on success. Completions
// that were queued earlier, such as the one from ScriptedSession::start(), are delivered during
// this wait.
std::exception_ptr run(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), error));
    return error;
}

// A null error gives an empty string, so comparing an unexpected success with an expected message
// fails with both texts shown.
QString text(std::exception_ptr error)
{
    return error ? describeError(error) : QString();
}

QString tokenBody()
{
    // The raw strings join into one JSON object, in which %1 is the only placeholder. The access
    // and refresh tokens carry the marker that verifyNoSecretLogged() looks for.
    return QStringLiteral(R"({"id_token":"%1","access_token":"sekrit-access","refresh_token":"sekrit-refresh",)"
                          R"("token_type":"Bearer","expires_in":3600})")
        .arg(idToken);
}

// Collects the finished messages, not the formats, in the order of logging. Values logged as
// private therefore appear as <private>, which the expected lines in the tables have to match.
QStringList authLines(const ScopedMemoryLog& log)
{
    QStringList lines;
    for (const LogEntry& entry : log.entries())
        if (entry.category == QStringLiteral("auth"))
            lines.append(entry.message);
    return lines;
}

} // namespace

// All tests share one TLS server and one real keyring, which init() empties before each of them. A
// test that expects a token exchange sets the server's answer with answerTokens() before it signs
// in, then checks the error, the auth lines, the number of requests and the coordinator's bridge
// fields.
class SignInTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LoopbackHttpServer> m_server;
    const SecretServiceKeychain m_keychain;

    // A complete configuration whose domain is the loopback server's host and port, so it needs
    // the server from initTestCase(). The flag also picks the path: with a web app base URL
    // signIn() goes through the system browser, without one it opens the embedded sheet.
    DesktopConfiguration config(bool withWebApp = false) const
    {
        DesktopConfiguration c;
        c.apiBaseURL = QUrl(QStringLiteral("https://api.example.test/"));
        c.cognitoRegion = QStringLiteral("eu-west-1");
        c.cognitoDomain = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        c.cognitoClientId = QStringLiteral("client-abc");
        c.cognitoRedirectURI = QStringLiteral("halvane://oauth/callback");
        c.cognitoLogoutURI = QStringLiteral("halvane://logout/callback");
        if (withWebApp)
            c.webAppBaseURL = m_server->url(QStringLiteral("/portal"));
        return c;
    }

    // Gives the same answer to each request whatever its path, so it serves both the token
    // endpoint and the web app's exchange. Tests that care where the request went look at the
    // recorded target.
    void answerTokens(int status, const QByteArray& body)
    {
        m_server->setHandler([status, body](const RecordedRequest&) { return ScriptedResponse::json(status, body); });
    }

    // Every secret the server and the sign-in handle, none of which may be logged.
    void verifyNoSecretLogged(const ScopedMemoryLog& log, const QList<RecordedRequest>& requests)
    {
        // A failed check leaves only this helper and not the calling test, though the test is
        // still marked as failed. That is why the callers put it last.
        for (const QString& line : log.messages()) {
            QVERIFY2(!line.contains(QStringLiteral("sekrit")), qPrintable(line));
            for (const RecordedRequest& request : requests) {
                for (const QByteArray& pair : request.body.split('&')) {
                    // For "code=abc" this takes what follows position 4, "abc". A pair without an
                    // equals sign gives -1 + 1 = 0 and so is compared whole. The value is used as
                    // it was sent, percent-encoding included.
                    const QByteArray value = pair.mid(pair.indexOf('=') + 1);
                    // Short values are passed over because they could turn up in a log line by
                    // chance. The verifier, at 43 characters, is well above the limit.
                    if (value.size() >= 20)
                        QVERIFY2(!line.contains(QString::fromUtf8(value)), qPrintable(line));
                }
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The exchange runs over TLS, so the test authority has to be trusted before a test lets
        // the coordinator connect to the server.
        trustTestCertificateAuthority();
        m_server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::on);
    }

    // requestCount() must count only the running test's exchanges, and a token read back at the
    // end must have been written by that same test.
    void init()
    {
        m_server->clearRequests();
        m_keychain.clearAll();
    }

    // init() only clears ahead of a test, so the tokens left by the last one are removed here.
    void cleanupTestCase() { m_keychain.clearAll(); }

    // --- URLs ---------------------------------------------------------------

    void authorizeURLHasSevenItemsInOrder()
    {
        DesktopConfiguration c = config();
        // A domain may bring its own port; the expected URL shows that it ends up in the authority
        // part and is not encoded or dropped.
        c.cognitoDomain = QStringLiteral("auth.example.test:8443");
        const auto url = authorizeURL(c, QStringLiteral("CHAL-lenge_1"), QStringLiteral("st~ate"));
        QVERIFY(url);
        // The whole text is compared, so the order of the items matters. The spaces in the scope
        // become %20, while the colon and slashes of the redirect URI stay as they are, since a
        // query may contain them.
        QCOMPARE(
            url->toString(QUrl::FullyEncoded),
            QStringLiteral("https://auth.example.test:8443/oauth2/authorize?response_type=code&client_id=client-abc"
                           "&redirect_uri=halvane://oauth/callback&scope=openid%20email%20profile"
                           "&code_challenge_method=S256&code_challenge=CHAL-lenge_1&state=st~ate"));
    }

    void authorizeURLRefusesBadDomains_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::newRow("space in host") << QStringLiteral("bad host");
        QTest::newRow("user part") << QStringLiteral("evil@auth.example.test");
        // An empty domain would leave a URL without a host, so it has to give no URL at all.
        QTest::newRow("empty") << QString();
        QTest::newRow("bad port") << QStringLiteral("auth.example.test:port");
    }
    void authorizeURLRefusesBadDomains()
    {
        QFETCH(QString, domain);
        DesktopConfiguration c = config();
        c.cognitoDomain = domain;
        QVERIFY(!authorizeURL(c, QStringLiteral("c"), QStringLiteral("s")));
    }

    void nativeLoginURL()
    {
        const QUrl base(QStringLiteral("https://web.example.test/portal"));
        // The path is added to that of the base, so "/portal" is kept and the result is
        // "/portal/auth/return-to-app" rather than "/auth/return-to-app".
        const QString back = returnAddress(base);
        QCOMPARE(back, QStringLiteral("https://web.example.test/portal/auth/return-to-app"));
        // The test method has the same name as the free function and hides it inside the class, so
        // the namespace has to be spelled out.
        const auto url = halvane::nativeLoginURL(base, QStringLiteral("CH"), QStringLiteral("ST"), back);
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded),
                 QStringLiteral("https://web.example.test/portal/auth/native-login?code_challenge=CH&state=ST"
                                "&redirect_uri=https://web.example.test/portal/auth/return-to-app"));
    }

    void callbackReaders_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("state");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<std::optional<QString>>("description");
        using O = std::optional<QString>;
        const O none;
        QTest::newRow("plain") << u"halvane://oauth/callback?code=abc&state=xyz"_s << O(u"xyz"_s) << O(u"abc"_s) << none
                               << none;
        QTest::newRow("no query") << u"halvane://logout/callback"_s << none << none << none << none;
        // With a name given twice the first one decides: state is "one" and code is "1", and the
        // later values are not looked at.
        QTest::newRow("first wins") << u"x:/?state=one&state=two&code=1&code=2"_s << O(u"one"_s) << O(u"1"_s) << none
                                    << none;
        QTest::newRow("no value") << u"x:/?state&code&error"_s << none << none << none << none;
        // The first item decides even when it has no value; the reader does not go on to "two".
        QTest::newRow("first has no value") << u"x:/?state&state=two"_s << none << none << none << none;
        // An equals sign with nothing after it counts as present, so the result is an empty
        // string, whereas a bare name in the rows above gives nullopt.
        QTest::newRow("empty value") << u"x:/?state=&code="_s << O(u""_s) << O(u""_s) << none << none;
        QTest::newRow("case-sensitive names") << u"x:/?State=a&Code=b&ERROR=c"_s << none << none << none << none;
        // "a%2Bb+c%20d" becomes "a+b+c d": a literal plus is not read as a space, as form decoding
        // would do. In the code, %26 and %3D become "&" and "=" only after the query has been
        // split, so they do not cut the value short.
        QTest::newRow("percent-decoded, plus kept")
            << u"x:/?state=a%2Bb+c%20d&code=%E2%82%AC%26%3D"_s << O(u"a+b+c d"_s) << O(u"\u20AC&="_s) << none << none;
        QTest::newRow("error with description")
            << u"x:/?error=invalid_request&error_description=bad%20scope&iss=https%3A%2F%2Fi"_s << none << none
            << O(u"invalid_request"_s) << O(u"bad scope"_s);
        // The error alone is enough for a result; a description without a value leaves only that
        // field at nullopt.
        QTest::newRow("error without description")
            << u"x:/?error=access_denied&error_description"_s << none << none << O(u"access_denied"_s) << none;
        // Whatever follows the hash sign is not part of the query, so this state is not found
        // although its name is right.
        QTest::newRow("fragment ignored") << u"x:/?code=c#state=s"_s << none << O(u"c"_s) << none << none;
    }
    void callbackReaders()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, state);
        QFETCH(std::optional<QString>, code);
        QFETCH(std::optional<QString>, error);
        QFETCH(std::optional<QString>, description);
        const QUrl u(url);
        QCOMPARE(callbackState(u), state);
        QCOMPARE(callbackCode(u), code);
        const auto found = callbackError(u);
        QCOMPARE(found.has_value(), error.has_value());
        // The comparison above has made sure that both sides agree, so the expected error has a
        // value whenever this branch is entered.
        if (found) {
            QCOMPARE(found->error, *error);
            QCOMPARE(found->description, description);
        }
    }

    void callbackScheme_data()
    {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("custom") << u"halvane://oauth/callback"_s << u"halvane"_s;
        QTest::newRow("https") << u"https://app.example.test/cb"_s << u"https"_s;
        // Without a scheme in the redirect URI the application's own identifier is used. The next
        // two rows, an empty text and one that is no valid URL, end at the same fallback.
        QTest::newRow("no scheme") << u"oauth/callback"_s << u"org.halvane.Desktop"_s;
        QTest::newRow("empty") << u""_s << u"org.halvane.Desktop"_s;
        QTest::newRow("not a URL") << u"http://exa mple"_s << u"org.halvane.Desktop"_s;
    }
    void callbackScheme()
    {
        QFETCH(QString, redirect);
        QFETCH(QString, scheme);
        QCOMPARE(callbackURLScheme(redirect), scheme);
    }

    void anchorWindowPrefersAVisibleMainWindow()
    {
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = nullptr, .keychain = m_keychain.store()});
        // No window exists yet at this point. The widgets are created one by one below, and each
        // step relies on exactly those made so far.
        QCOMPARE(coordinator.anchorWindow(), nullptr);
        QWidget hidden;
        // Asking for the window id forces the native window into being; until then windowHandle()
        // would be null and there would be nothing to find.
        hidden.winId();
        QCOMPARE(coordinator.anchorWindow(), hidden.windowHandle()); // only window: the first one
        QWidget shown;
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        QWindow* anchor = coordinator.anchorWindow();
        // Whether the shown window also gets the focus is up to the window system, so the focus
        // window is accepted as an answer too.
        QVERIFY(anchor == shown.windowHandle() || anchor == QGuiApplication::focusWindow());
    }

    // --- sign-in entry --------------------------------------------------------

    void incompleteConfigurationStopsBeforeAnything()
    {
        ScopedMemoryLog log;
        auto factory = std::make_shared<ScriptedFactory>();
        auto browser = std::make_shared<RecordingBrowser>();
        Coordinator coordinator(
            Coordinator::Dependencies{.browser = browser, .sheets = factory, .keychain = m_keychain.store()});
        DesktopConfiguration c = config(true);
        // Everything else is filled in, the web app URL included. One missing field has to stop
        // signIn() before it chooses a path, so neither the browser nor the factory may have been
        // used.
        c.cognitoClientId.clear();
        const auto error = run(coordinator.signIn(c));
        QCOMPARE(text(error), CognitoAuthError(Case::missingConfiguration).errorDescription());
        QCOMPARE(authLines(log), QStringList{u"signIn aborted: missing configuration"_s});
        QVERIFY(factory->urls.isEmpty());
        QVERIFY(browser->opened.isEmpty());
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig());
    }

    // --- embedded path --------------------------------------------------------

    void embeddedSuccess()
    {
        ScopedMemoryLog log;
        answerTokens(200, tokenBody().toUtf8());
        auto factory = std::make_shared<ScriptedFactory>();
        // The extra iss item is what a provider may add to its answer; it must not disturb the
        // reading of code and state.
        factory->query = QStringLiteral("?code=sekrit-code&state={state}&iss=https%3A%2F%2Fissuer");
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = factory, .keychain = m_keychain.store()});

        const auto error = run(coordinator.signIn(config()));
        QVERIFY2(!error, qPrintable(text(error)));
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), idToken);
        QCOMPARE(m_keychain.read(KeychainTokenStore::refreshToken), QStringLiteral("sekrit-refresh"));
        // The session has to be released once the sign-in is over, after a success just as after a
        // failure.
        QVERIFY(!coordinator.hasEmbeddedSession());
        QCOMPARE(factory->schemes, QStringList{u"halvane"_s});

        // The verifier sent to the token endpoint is the one whose challenge went out.
        const QUrl authorize = factory->urls.constFirst();
        QCOMPARE(authorize.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(authorize.port(), int(m_server->port()));
        const QByteArray body = m_server->requests().constFirst().body;
        QString verifier;
        // The prefix "code_verifier=" is 14 characters long, so mid(14) is the value, which is
        // then percent-decoded to get the text the challenge was made from.
        for (const QByteArray& pair : body.split('&'))
            if (pair.startsWith("code_verifier="))
                verifier = QUrl::fromPercentEncoding(pair.mid(14));
        // PKCE asks for at least 43 characters, so a shorter verifier could be refused by a real
        // endpoint.
        QCOMPARE(verifier.size(), 43);
        // From "code_challenge=CH&state=ST" the first cut leaves "CH&state=ST" and the second
        // "CH". The item code_challenge_method earlier in the query does not match, because an
        // underscore follows the name there and not an equals sign.
        const QString challenge = QUrl(authorize).query().section(u"code_challenge="_s, 1).section(u'&', 0, 0);
        QCOMPARE(Pkce::codeChallengeS256(verifier), challenge);
        QCOMPARE(callbackState(authorize)->size(), 43);

        const QStringList lines = authLines(log);
        QCOMPARE(lines.constFirst(), u"Opening Cognito Hosted UI (embedded sign-in window + PKCE)"_s);
        QVERIFY(lines.contains(u"Authorization code received; exchanging at /oauth2/token"_s));
        // Only the length of the token may be logged: 26 for the text used here (6 + 9 + 9
        // characters and two dots).
        QCOMPARE(lines.constLast(),
                 QStringLiteral("Tokens stored in keyring (id_token length: %1)").arg(idToken.size()));
        verifyNoSecretLogged(log, m_server->requests());
    }

    void embeddedFailures_data()
    {
        // The way the session ends travels through the table as an int and is cast back to
        // SessionEnd in the test.
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<bool>("failKeychain");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("lines"); // auth lines after "Opening…"
        QTest::addColumn<int>("exchanges");

        const auto failed = [](const QString& message) { return QStringLiteral("signIn failed: ") + message; };
        const QString cancelled = CognitoAuthError(Case::userCancelled).errorDescription();
        const QString mismatch = CognitoAuthError(Case::stateMismatch).errorDescription();
        const QString noCode = CognitoAuthError(Case::missingAuthorizationCode).errorDescription();
        const QString denied =
            CognitoAuthError::oauthAuthorizationFailed(u"access_denied"_s, std::nullopt).errorDescription();
        const QString other = SignInSheetError(SignInSheetError::presentationContextInvalid).localizedDescription();
        const QString exchanging = u"Authorization code received; exchanging at /oauth2/token"_s;

        // The log line for this case is a fixed text without the "signIn failed: " prefix that the
        // other failures of this path have.
        QTest::newRow("start refused") << int(SessionEnd::refuseStart) << QString() << 200 << false
                                       << CognitoAuthError(Case::sessionFailedToStart).errorDescription()
                                       << QStringList{u"Sign-in window failed to start"_s} << 0;
        QTest::newRow("user cancel") << int(SessionEnd::userCancel) << QString() << 200 << false << cancelled
                                     << QStringList{failed(cancelled)} << 0;
        QTest::newRow("other session error")
            << int(SessionEnd::otherError) << QString() << 200 << false << other << QStringList{failed(other)} << 0;
        QTest::newRow("no callback") << int(SessionEnd::noURL) << QString() << 200 << false
                                     << CognitoAuthError(Case::noCallback).errorDescription()
                                     << QStringList{failed(CognitoAuthError(Case::noCallback).errorDescription())} << 0;
        // The trailing space in the expected line is real: the code and the description are joined
        // by a space, and here the description is absent.
        QTest::newRow("oauth error") << int(SessionEnd::url) << u"?error=access_denied"_s << 200 << false << denied
                                     << QStringList{u"OAuth callback error: access_denied "_s, failed(denied)} << 0;
        const QString withDescription =
            CognitoAuthError::oauthAuthorizationFailed(u"invalid_scope"_s, u"bad scope"_s).errorDescription();
        // Code and state are both good in this callback, yet the error decides. It is looked at
        // first, and no exchange takes place.
        QTest::newRow("oauth error beats code and state")
            << int(SessionEnd::url)
            << u"?code=sekrit-code&state={state}&error=invalid_scope&error_description=bad%20scope"_s << 200 << false
            << withDescription
            << QStringList{u"OAuth callback error: invalid_scope bad scope"_s, failed(withDescription)} << 0;
        // A bare "error" gives no error, as in callbackReaders. The state fits, so the check goes
        // on to the code and finds none.
        QTest::newRow("error without value is no error") << int(SessionEnd::url) << u"?error&state={state}"_s << 200
                                                         << false << noCode << QStringList{failed(noCode)} << 0;
        QTest::newRow("state missing") << int(SessionEnd::url) << u"?code=sekrit-code"_s << 200 << false << mismatch
                                       << QStringList{failed(mismatch)} << 0;
        // The state is compared character by character, so the same letters in upper case count as
        // a different state.
        QTest::newRow("state differs in case") << int(SessionEnd::url) << u"?code=sekrit-code&state={STATE}"_s << 200
                                               << false << mismatch << QStringList{failed(mismatch)} << 0;
        // The right state is there too, but only the first is read, and "wrong" does not match.
        QTest::newRow("second state ignored") << int(SessionEnd::url) << u"?state=wrong&state={state}&code=c"_s << 200
                                              << false << mismatch << QStringList{failed(mismatch)} << 0;
        QTest::newRow("code missing") << int(SessionEnd::url) << u"?state={state}&Code=sekrit-code"_s << 200 << false
                                      << noCode << QStringList{failed(noCode)} << 0;
        const QString rejected =
            CognitoAuthError::tokenEndpointRejected(400, u"invalid_grant"_s, std::nullopt).errorDescription();
        // The caller gets the server's error code in the text, while the log line has <private> in
        // its place. The callback itself was good, so one exchange has been made.
        QTest::newRow("exchange rejected")
            << int(SessionEnd::url) << u"?code=sekrit-code&state={state}"_s << 400 << false << rejected
            << QStringList{exchanging, failed(u"Token exchange failed (400): <private>"_s)} << 1;
        // The expected text is left empty because it comes from the keychain error; the test
        // checks the type of that error and builds the log line from its text.
        QTest::newRow("keychain write fails") << int(SessionEnd::url) << u"?code=sekrit-code&state={state}"_s << 200
                                              << true << QString() << QStringList{exchanging} << 1;
    }
    void embeddedFailures()
    {
        QFETCH(int, end);
        QFETCH(QString, query);
        QFETCH(int, tokenStatus);
        QFETCH(bool, failKeychain);
        QFETCH(QString, expected);
        QFETCH(QStringList, lines);
        QFETCH(int, exchanges);

        const auto keychain = keychainRejectingTokenWrites(failKeychain);
        ScopedMemoryLog log;
        // The error body goes with any status other than 200, so the table needs only the status
        // to choose between success and rejection.
        answerTokens(tokenStatus,
                     tokenStatus == 200 ? tokenBody().toUtf8() : QByteArrayLiteral(R"({"error":"invalid_grant"})"));
        auto factory = std::make_shared<ScriptedFactory>();
        factory->end = SessionEnd(end);
        factory->query = query;
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = factory, .keychain = keychain->store()});

        const auto error = run(coordinator.signIn(config()));
        QVERIFY(error);
        if (failKeychain) {
            try {
                // An exception_ptr does not reveal its type, so it is thrown again and sorted by
                // the catch clauses. The empty one is the expected result.
                std::rethrow_exception(error);
            } catch (const KeychainTokenStore::KeychainError&) {
            } catch (...) {
                QFAIL(qPrintable(u"not a keychain error: "_s + text(error)));
            }
            QCOMPARE(keychain->read(KeychainTokenStore::idToken),
                     std::optional(idToken)); // written before the failure, kept
            lines.append(QStringLiteral("signIn failed: ") + text(error));
        } else {
            QCOMPARE(text(error), expected);
        }
        QCOMPARE(m_server->requestCount(), exchanges);
        QVERIFY(!coordinator.hasEmbeddedSession());
        // The embedded path must leave the fields of the bridge alone, or a later return URL could
        // be taken for the answer to a bridge sign-in.
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig() && !coordinator.hasBridgeContinuation());

        QStringList actual = authLines(log);
        // value(0) gives an empty string when nothing was logged, so this comparison fails and
        // leaves the test before removeFirst(), which needs an entry.
        QCOMPARE(actual.value(0), u"Opening Cognito Hosted UI (embedded sign-in window + PKCE)"_s);
        actual.removeFirst();
        // The token endpoint's own lines are not this path's to judge.
        for (qsizetype i = actual.size() - 1; i >= 0; --i)
            if (!lines.contains(actual.at(i)) && exchanges > 0 && !actual.at(i).startsWith(u"signIn failed"_s)
                && !actual.at(i).startsWith(u"OAuth callback"_s) && actual.at(i) != u"Sign-in window failed to start"_s)
                actual.removeAt(i);
        // With no exchange nothing has been filtered, so each extra line makes this fail. With
        // one, unknown lines were dropped except those that report a failed sign-in, an OAuth
        // error or a refused start, so an unexpected one of those still shows up here.
        QCOMPARE(actual, lines);
        verifyNoSecretLogged(log, m_server->requests());
    }

    void badAuthorizeURLFailsBeforeTheSheet()
    {
        ScopedMemoryLog log;
        auto factory = std::make_shared<ScriptedFactory>();
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = factory, .keychain = m_keychain.store()});
        DesktopConfiguration c = config();
        c.cognitoDomain = QStringLiteral("bad host");
        const auto error = run(coordinator.signIn(c));
        QCOMPARE(text(error), CognitoAuthError(Case::badAuthorizeURL).errorDescription());
        // The URL is built before the "Opening" line is written, so this is the only auth line.
        // The factory must not have been asked for a sheet either.
        QCOMPARE(authLines(log), QStringList{u"signIn aborted: bad authorize URL"_s});
        QVERIFY(factory->urls.isEmpty());
    }

    void coordinatorGoneBeforeCompletion()
    {
        ScopedMemoryLog log;
        auto factory = std::make_shared<ScriptedFactory>();
        factory->query = QStringLiteral("?code=c&state={state}");
        auto coordinator = std::make_unique<Coordinator>(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = factory, .keychain = m_keychain.store()});
        // The coroutine runs at once up to its first wait. The sheet has therefore been started
        // and its completion posted before the coordinator is destroyed below.
        QCoro::Task<void> task = coordinator->signIn(config());
        // The scripted completion is queued; the coordinator goes first. Its
        // session goes with it, but the completion it had already posted runs.
        coordinator.reset();
        const auto error = run(std::move(task));
        // The callback carries a code and the right state, but there is no coordinator left to
        // finish with them. The waiting caller must still get an error instead of hanging, and the
        // code must not be exchanged.
        QCOMPARE(text(error), CognitoAuthError(Case::sessionDeallocated).errorDescription());
        QCOMPARE(m_server->requestCount(), 0);
    }

    // --- bridge path ------------------------------------------------------------

    void bridgeSuccess()
    {
        ScopedMemoryLog log;
        answerTokens(200, tokenBody().toUtf8());
        auto browser = std::make_shared<RecordingBrowser>();
        auto factory = std::make_shared<ScriptedFactory>();
        Coordinator coordinator(
            Coordinator::Dependencies{.browser = browser, .sheets = factory, .keychain = m_keychain.store()});
        const DesktopConfiguration c = config(true);

        // The task runs as far as the wait for the return URL before signIn() gives it back, so
        // the opened URL and the pending fields can be checked without running the event loop.
        QCoro::Task<void> task = coordinator.signIn(c);
        QCOMPARE(browser->opened.size(), 1);
        QVERIFY(factory->urls.isEmpty());
        QVERIFY(coordinator.hasBridgeContinuation());
        QVERIFY(coordinator.bridgePending());
        // The configuration is kept for the completion, which has to use the one the sign-in began
        // with.
        QCOMPARE(coordinator.bridgeConfig(), std::optional<DesktopConfiguration>(c));
        const QUrl opened = browser->opened.constFirst();
        const QString returnAddress = m_server->url(QStringLiteral("/portal/auth/return-to-app")).toString();
        QCOMPARE(opened.path(), QStringLiteral("/portal/auth/native-login"));
        // On this path the redirect URI is the web app's own return page, not the custom scheme
        // from the configuration. The exchange has to repeat the same address, which is checked on
        // the request body further down.
        QCOMPARE(coordinator.bridgePending()->redirectUri, returnAddress);
        const QString state = *callbackState(opened);
        QCOMPARE(state, coordinator.bridgePending()->state);
        // The pending verifier must be the one whose challenge the browser was given, otherwise
        // the exchange could not be matched to this login.
        QCOMPARE(Pkce::codeChallengeS256(coordinator.bridgePending()->verifier),
                 opened.query().section(u"code_challenge="_s, 1).section(u'&', 0, 0));

        // The continuation is taken inside this call, before any event is processed. That is what
        // lets the second URL below be recognised as one that nobody waits for.
        coordinator.handleCallbackURL(QUrl(returnAddress + QStringLiteral("?code=sekrit-code&state=") + state));
        QVERIFY(!coordinator.hasBridgeContinuation());
        // A second URL during the completion is dropped.
        coordinator.handleCallbackURL(QUrl(QStringLiteral("halvane://oauth/callback?error=access_denied")));

        const auto error = run(std::move(task));
        QVERIFY2(!error, qPrintable(text(error)));
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), idToken);
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig() && !coordinator.hasBridgeContinuation());
        QCOMPARE(m_server->requestCount(), 1);
        const RecordedRequest request = m_server->requests().constFirst();
        // The code goes to the web app's endpoint below "/portal" and not to "/oauth2/token" as on
        // the embedded path.
        QCOMPARE(request.target, QByteArrayLiteral("/portal/api/auth/native/token"));
        // The address may stand in the body percent-encoded or as it is; either form satisfies the
        // check.
        QVERIFY(request.body.contains(QUrl::toPercentEncoding(returnAddress))
                || request.body.contains(returnAddress.toUtf8()));

        const QStringList lines = authLines(log);
        QCOMPARE(lines.constFirst(), u"Opening system browser for native-login bridge (PKCE)"_s);
        QVERIFY(lines.contains(u"Exchanging authorization code via web BFF"_s));
        // The second URL carried exactly this error, so a line about it would mean that it had
        // been processed.
        QVERIFY(!lines.contains(u"OAuth callback error: access_denied"_s));
        // Those two messages belong to the embedded path; the bridge reports its outcome only
        // through the task.
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(u"Tokens stored"_s) && !line.startsWith(u"signIn failed"_s), qPrintable(line));
        verifyNoSecretLogged(log, m_server->requests());
    }

    void bridgeFailures_data()
    {
        QTest::addColumn<bool>("browserOpens");
        QTest::addColumn<QString>("callback"); // {state} replaced; empty: none delivered
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<bool>("failKeychain");
        QTest::addColumn<bool>("configHasWebApp");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("exchanges");

        const QString opening = u"Opening system browser for native-login bridge (PKCE)"_s;
        const QString exchanging = u"Exchanging authorization code via web BFF"_s;
        // These callbacks use the custom scheme although the redirect URI sent out is the web
        // app's page: a return is matched by its state and not by its address.
        const QString back = u"halvane://oauth/callback"_s;
        // A browser that refuses ends the sign-in within the call, so no callback is delivered and
        // nothing is left waiting.
        QTest::newRow("browser refuses") << false << QString() << 200 << false << true
                                         << CognitoAuthError(Case::sessionFailedToStart).errorDescription()
                                         << QStringList{opening} << 0;
        // The description "no" is part of the message for the caller but is left out of the log
        // line, which names only the error code.
        QTest::newRow("oauth error")
            << true << back + u"?error=access_denied&error_description=no&state={state}"_s << 200 << false << true
            << CognitoAuthError::oauthAuthorizationFailed(u"access_denied"_s, u"no"_s).errorDescription()
            << QStringList{opening, u"OAuth callback error: access_denied"_s} << 0;
        QTest::newRow("oauth error beats code")
            << true << back + u"?code=c&state={state}&error=server_error"_s << 200 << false << true
            << CognitoAuthError::oauthAuthorizationFailed(u"server_error"_s, std::nullopt).errorDescription()
            << QStringList{opening, u"OAuth callback error: server_error"_s} << 0;
        // The state fits, so the URL is accepted as the answer and ends the sign-in, though it has
        // no code. Nothing further is logged for it.
        QTest::newRow("code missing") << true << back + u"?state={state}"_s << 200 << false << true
                                      << CognitoAuthError(Case::missingAuthorizationCode).errorDescription()
                                      << QStringList{opening} << 0;
        // The base URL is passed as an argument, so the browser still opens. Only the completion
        // looks for the web app in the stored configuration, finds none and stops before the
        // exchange.
        QTest::newRow("stored config without web app")
            << true << back + u"?code=c&state={state}"_s << 200 << false << false
            << CognitoAuthError(Case::missingConfiguration).errorDescription() << QStringList{opening} << 0;
        // The expected message holds the body of the 502 answer unchanged, so the text here has to
        // equal what the test makes the server send.
        QTest::newRow("backend fails")
            << true << back + u"?code=sekrit-code&state={state}"_s << 502 << false << true
            << CognitoAuthError::tokenEndpointHttpError(502, u"{\"error\":\"bad gateway\"}"_s).errorDescription()
            << QStringList{opening, exchanging} << 1;
        QTest::newRow("keychain write fails") << true << back + u"?code=sekrit-code&state={state}"_s << 200 << true
                                              << true << QString() << QStringList{opening, exchanging} << 1;
    }
    void bridgeFailures()
    {
        QFETCH(bool, browserOpens);
        QFETCH(QString, callback);
        QFETCH(int, tokenStatus);
        QFETCH(bool, failKeychain);
        QFETCH(bool, configHasWebApp);
        QFETCH(QString, expected);
        QFETCH(QStringList, lines);
        QFETCH(int, exchanges);

        const auto keychain = keychainRejectingTokenWrites(failKeychain);
        ScopedMemoryLog log;
        answerTokens(tokenStatus,
                     tokenStatus == 200 ? tokenBody().toUtf8() : QByteArrayLiteral(R"({"error":"bad gateway"})"));
        auto browser = std::make_shared<RecordingBrowser>();
        browser->answer = browserOpens;
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = browser, .sheets = std::make_shared<ScriptedFactory>(), .keychain = keychain->store()});

        const DesktopConfiguration c = config(configHasWebApp);
        // The bridge is called directly because signIn() would take the embedded path for the row
        // whose configuration has no web app.
        QCoro::Task<void> task = coordinator.signInViaSystemBrowserBridge(c, m_server->url(QStringLiteral("/portal")));
        if (!callback.isEmpty()) {
            QVERIFY(coordinator.hasBridgeContinuation());
            const QString state = *callbackState(browser->opened.constFirst());
            QString url = callback;
            url.replace(QStringLiteral("{state}"), state);
            coordinator.handleCallbackURL(QUrl(url));
            // The continuation is gone as soon as the callback has been handed over, even when an
            // exchange follows, so a second callback could not resume the task again.
            QVERIFY(!coordinator.hasBridgeContinuation());
        } else {
            QVERIFY(!coordinator.hasBridgeContinuation());
        }
        const auto error = run(std::move(task));
        QVERIFY(error);
        if (failKeychain) {
            try {
                std::rethrow_exception(error);
            } catch (const KeychainTokenStore::KeychainError&) {
            } catch (...) {
                QFAIL(qPrintable(u"not a keychain error: "_s + text(error)));
            }
        } else {
            QCOMPARE(text(error), expected);
        }
        QCOMPARE(m_server->requestCount(), exchanges);
        QVERIFY(!coordinator.bridgePending());
        QVERIFY(!coordinator.bridgeConfig());
        QVERIFY(!coordinator.hasBridgeContinuation());
        QStringList actual = authLines(log);
        // When an exchange took place, lines the row does not list are removed, except those
        // starting with "OAuth". Without an exchange nothing is removed and the log has to match
        // exactly.
        actual.erase(std::remove_if(actual.begin(), actual.end(),
                                    [&](const QString& line) {
                                        return exchanges > 0 && !lines.contains(line) && !line.startsWith(u"OAuth"_s);
                                    }),
                     actual.end());
        QCOMPARE(actual, lines);
        for (const QString& line : log.messages())
            QVERIFY2(!line.startsWith(u"signIn failed"_s) && !line.contains(u"sekrit"_s), qPrintable(line));
    }

    // The opener answers after the sign-in has started waiting: a late no
    // still ends it at once, unless a callback or a cancel came first.
    void bridgeWithALateAnswer_data()
    {
        QTest::addColumn<QString>("first"); // what happens while the opener runs
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("expected");
        const QString failed = CognitoAuthError(Case::sessionFailedToStart).errorDescription();
        const QString cancelled = CognitoAuthError(Case::userCancelled).errorDescription();
        // Nothing else happens first, so the late no is what ends the wait, with the same error as
        // a browser that refuses at once.
        QTest::newRow("no") << QString() << false << failed;
        // The cancel has already ended the sign-in. The no that follows must not replace
        // userCancelled with sessionFailedToStart.
        QTest::newRow("cancel, then no") << u"cancel"_s << false << cancelled;
        QTest::newRow("sign-out, then yes") << u"sign-out"_s << true << cancelled;
        QTest::newRow("yes, then cancel") << u"cancel-after"_s << true << cancelled;
        // This callback has the right state but no code, which gives it an error of its own.
        // Seeing that error shows that the callback, and not the later no, decided the outcome.
        QTest::newRow("callback, then no")
            << u"callback"_s << false << CognitoAuthError(Case::missingAuthorizationCode).errorDescription();
    }
    void bridgeWithALateAnswer()
    {
        QFETCH(QString, first);
        QFETCH(bool, answer);
        QFETCH(QString, expected);
        ScopedMemoryLog log;
        auto browser = std::make_shared<LaterBrowser>();
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = browser, .sheets = std::make_shared<ScriptedFactory>(), .keychain = m_keychain.store()});
        QCoro::Task<void> task = coordinator.signInViaSystemBrowserBridge(config(true), m_server->url(u"/portal"_s));
        QCOMPARE(browser->opened.size(), 1);
        // The browser has not answered yet, but the sign-in is already waiting, so a cancel or a
        // callback can reach it during this time.
        QVERIFY(coordinator.hasBridgeContinuation());
        if (first == u"cancel")
            coordinator.cancelBridgeSignIn();
        else if (first == u"sign-out")
            coordinator.signOut(config(true)); // from the menu, which stays usable while the browser waits
        else if (first == u"callback")
            coordinator.handleCallbackURL(
                QUrl(u"halvane://oauth/callback?state="_s + *callbackState(browser->opened.constFirst())));
        // In the rows with an earlier cancel, sign-out or callback the continuation is already
        // gone, so this answer must neither resume the task a second time nor bring back any
        // pending state.
        browser->answerNow(answer);
        if (first == u"cancel-after") {
            QVERIFY(coordinator.hasBridgeContinuation()); // a yes keeps it waiting
            coordinator.cancelBridgeSignIn();
        }
        const auto error = run(std::move(task));
        QCOMPARE(text(error), expected);
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig() && !coordinator.hasBridgeContinuation());
        QCOMPARE(m_server->requestCount(), 0);
        // Cancelling again, with nothing waiting, changes nothing.
        coordinator.cancelBridgeSignIn();
        QVERIFY(!coordinator.bridgePending() && !coordinator.hasBridgeContinuation());
    }

    // While the bridge waits, return URLs that are not this sign-in's (a
    // forged or stale state, none at all, an error anyone could send) leave
    // it waiting, each logged without its values; the genuine return that
    // comes after them signs in.
    void returnsOfOtherSignInsAreIgnored()
    {
        ScopedMemoryLog log;
        answerTokens(200, tokenBody().toUtf8());
        auto browser = std::make_shared<RecordingBrowser>();
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = browser, .sheets = std::make_shared<ScriptedFactory>(), .keychain = m_keychain.store()});
        QCoro::Task<void> task = coordinator.signIn(config(true));
        const QString state = *callbackState(browser->opened.constFirst());
        const QString back = m_server->url(QStringLiteral("/portal/auth/return-to-app")).toString();
        // The seven URLs cover a different state, the right one in upper case, the right one with
        // a character added, an error with no state or with a wrong one, a state without a value,
        // and an address with no query.
        const QStringList others{
            back + u"?code=sekrit-forged&state=sekrit-wrong"_s,
            back + u"?code=sekrit-forged&state="_s + state.toUpper(),
            back + u"?code=sekrit-forged&state="_s + state + u"x"_s,
            back + u"?error=access_denied"_s,
            back + u"?error=access_denied&state=sekrit-wrong"_s,
            back + u"?code=sekrit-forged&state"_s,
            u"halvane://logout/callback"_s,
        };
        for (const QString& other : others) {
            coordinator.handleCallbackURL(QUrl(other));
            QVERIFY2(coordinator.hasBridgeContinuation(), qPrintable(other));
            // The pending state must survive each of them unchanged, since the genuine return at
            // the end is matched against it.
            QCOMPARE(coordinator.bridgePending()->state, state);
        }
        // Work that a URL had posted would run during this wait, so afterwards an unfinished task
        // and an untouched server mean that none of them started anything.
        QTest::qWait(50);
        QVERIFY(!task.isReady());
        QCOMPARE(m_server->requestCount(), 0);

        coordinator.handleCallbackURL(QUrl(back + u"?code=sekrit-code&state="_s + state));
        const auto error = run(std::move(task));
        QVERIFY2(!error, qPrintable(text(error)));
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), idToken);
        QCOMPARE(m_server->requestCount(), 1);
        // The code in the request has to come from the genuine return and not from one of the URLs
        // sent before it.
        QVERIFY(m_server->requests().constFirst().body.contains("sekrit-code"));

        const QStringList lines = authLines(log);
        // Four URLs have a state that differs (the other value, upper case, one character more,
        // the error with a wrong one) and three have none with a value: 4 + 3 = 7, one line for
        // each.
        QCOMPARE(lines.count(u"Ignored a return URL whose state is not the pending sign-in's"_s), 4);
        QCOMPARE(lines.count(u"Ignored a return URL without a state"_s), 3);
        QVERIFY(!lines.contains(u"OAuth callback error: access_denied"_s));
        verifyNoSecretLogged(log, m_server->requests());
    }

    // An error that carries the pending state is the provider's answer to
    // this sign-in, and ends it.
    void errorWithThePendingStateEndsTheSignIn()
    {
        ScopedMemoryLog log;
        auto browser = std::make_shared<RecordingBrowser>();
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = browser, .sheets = std::make_shared<ScriptedFactory>(), .keychain = m_keychain.store()});
        QCoro::Task<void> task = coordinator.signIn(config(true));
        const QString state = *callbackState(browser->opened.constFirst());
        // Same error, wrong state: this must leave the sign-in waiting, so that the next call
        // proves the state alone makes the difference.
        coordinator.handleCallbackURL(QUrl(u"halvane://oauth/callback?error=access_denied&state=sekrit-wrong"_s));
        QVERIFY(coordinator.hasBridgeContinuation());
        coordinator.handleCallbackURL(QUrl(u"halvane://oauth/callback?error=access_denied&state="_s + state));
        QCOMPARE(text(run(std::move(task))),
                 CognitoAuthError::oauthAuthorizationFailed(u"access_denied"_s, std::nullopt).errorDescription());
        QVERIFY(!coordinator.bridgePending() && !coordinator.hasBridgeContinuation());
        QCOMPARE(m_server->requestCount(), 0);
    }

    void badNativeLoginURLClearsTheFields()
    {
        ScopedMemoryLog log;
        auto browser = std::make_shared<RecordingBrowser>();
        Coordinator coordinator(
            Coordinator::Dependencies{.browser = browser, .sheets = nullptr, .keychain = m_keychain.store()});
        // An empty base cannot give a login URL. The fields must be empty again afterwards, or a
        // later return URL would find a sign-in that was never opened.
        const auto error = run(coordinator.signInViaSystemBrowserBridge(config(true), QUrl()));
        QCOMPARE(text(error), CognitoAuthError(Case::badAuthorizeURL).errorDescription());
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig() && !coordinator.hasBridgeContinuation());
        QVERIFY(browser->opened.isEmpty());
        // The "Opening" line is written only once the URL exists, and this path logs nothing of
        // its own about the failure.
        QVERIFY(authLines(log).isEmpty());
    }

    void callbackWhileNothingWaitsIsDropped()
    {
        ScopedMemoryLog log;
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = nullptr, .keychain = m_keychain.store()});
        // A return from the logout page arrives with no sign-in pending. It is dropped silently,
        // unlike while the bridge waits, when such a URL leaves a line in the log.
        coordinator.handleCallbackURL(QUrl(QStringLiteral("halvane://logout/callback")));
        coordinator.handleCallbackURL(QUrl(QStringLiteral("halvane://oauth/callback?code=c&state=s")));
        QTest::qWait(50);
        QVERIFY(!coordinator.bridgePending() && !coordinator.bridgeConfig() && !coordinator.hasBridgeContinuation());
        // Lines of all categories count here, not just the auth ones.
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(m_server->requestCount(), 0);
    }

    void completionWithoutAPendingSignIn()
    {
        Coordinator coordinator(Coordinator::Dependencies{
            .browser = std::make_shared<RecordingBrowser>(), .sheets = nullptr, .keychain = m_keychain.store()});
        const auto error =
            run(coordinator.completeBridgeSignIn(QUrl(QStringLiteral("halvane://oauth/callback?code=c"))));
        // No bridge was started, so there is no stored configuration to exchange the code with,
        // and that is reported although the URL does carry a code.
        QCOMPARE(text(error), CognitoAuthError(Case::missingConfiguration).errorDescription());
    }
};

// The anchor window test creates widgets, which need a full QApplication rather than a bare core
// application.
QTEST_MAIN(SignInTest)
#include "SignInTest.moc"
