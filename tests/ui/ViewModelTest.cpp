/*
 * Tests the view models behind the login, dashboard and incidents screens, together with the
 * status texts and the tab selection, without showing a window. A typical case writes the
 * configuration to the process environment, builds a SessionStore on an in-memory keychain,
 * creates a view model and runs one of its coroutine tasks against a loopback server or a scripted
 * sheet. The order matters: the environment is read when the store is built or told to reload, and
 * a stored token counts once the session is restored. Results are then read from the model, the
 * session and the requests the server recorded.
 */
#include "api/ApiExecutor.h"
#include "auth/CognitoAuthError.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "net/TransportError.h"
#include "session/SessionStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "ui/DashboardViewModel.h"
#include "ui/IncidentsViewModel.h"
#include "ui/LoginViewModel.h"
#include "ui/MainTab.h"
#include "ui/StatusWording.h"
#include "ui/UiTestSupport.h"
#include "ui/WorkspaceTabSelection.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <stdexcept>

using namespace halvane;
using namespace halvane::test;

// Needed so that these types can travel through QVariant, as test table columns and QFETCH do. The
// macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(ApiClient::Result)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(halvane::DesktopConfiguration)

namespace {

// The first and last parts are plain words, so these tests work only while nothing on the client
// checks the header or the signature. It ends in ".signature", unlike the token in tokenAnswer(),
// which ends in ".sig".
const QString validToken = QStringLiteral("header.eyJleHAiOjQxMDI0NDQ4MDB9.signature");

// What the token endpoint returns for a successful exchange or refresh. The launch refresh test
// recognises the new id token by its ".sig" ending and compares it in full, so a change here must
// be repeated there.
QByteArray tokenAnswer()
{
    return QByteArrayLiteral(R"({"id_token":"eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig",)"
                             R"("access_token":"access-1","refresh_token":"refresh-1",)"
                             R"("expires_in":3600,"token_type":"Bearer"})");
}

// Counts pieces, not UTF-16 units. The family emoji below takes 8 units, so 1999 of them make a
// string of 15992 units that a user still sees as 1999 characters.
QString repeated(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Functions ending in _data fill the table for the test of the same name, which then runs once per
// row. Each test builds its own keychain, session and servers, while the API executor and the
// empty resources directory are shared by all of them.
class ViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The servers that play the token endpoint speak TLS with a test certificate, so its
        // authority has to be trusted before the first sign-in test runs.
        trustTestCertificateAuthority();
        qputenv("HALVANE_RESOURCES_DIR", m_emptyResources.path().toUtf8());
    }
    // Runs after each test and each table row, also after a failed one. Tests that expect an
    // unconfigured session rely on it.
    void cleanup() { ConfigEnvironment::clear(); }

    void statusTexts_data();
    void statusTexts();
    void errorTexts_data();
    void errorTexts();

    void mainTabsInSidebarOrder();
    void choosingTheSelectedTabChangesNothing();

    void summaryRows_data();
    void summaryRows();
    void signInEnablement();
    void cancelEndsTheWaitOfEitherPath_data();
    void cancelEndsTheWaitOfEitherPath();
    void signInOutcomes_data();
    void signInOutcomes();
    void reloadSetsItsBannerAndKeepsTheError();
    void signInWithTheKeyringInTheWay_data();
    void signInWithTheKeyringInTheWay();

    void dashboardInitialCheckRunsHealthThenMe();
    void cleartextBaseOutsideDevelopment_data();
    void cleartextBaseOutsideDevelopment();
    void dashboardWithoutTokenSkipsMe();
    void dashboardNetworkErrors();
    void incidentsFetch();
    void incidentsWithoutToken();
    void requestsOutliveTheirScreen();
    void initialChecksWaitForTheLaunchRefresh();

private:
    QTemporaryDir m_emptyResources;
    // A member, so it outlives the view models that the tests create with it as locals.
    ApiExecutor m_api;
};

// The same answer is worded for three places. Each text is "HTTP", the status, a line break and
// the body; health and me show at most 2000 characters of the body, incidents at most 8000.
void ViewModelTest::statusTexts_data()
{
    QTest::addColumn<ApiClient::Result>("result");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QString>("me");
    QTest::addColumn<QString>("incidents");

    const QString a2000 = repeated(QStringLiteral("a"), 2000);
    const QString a8000 = repeated(QStringLiteral("a"), 8000);
    // Family emoji (a ZWJ sequence) and e with two combining marks: one
    // user-perceived character each.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString combined = QStringLiteral("e\u0301\u0323");

    QTest::newRow("empty body") << ApiClient::Result{200, QString()} << QStringLiteral("HTTP 200\n")
                                << QStringLiteral("HTTP 200\n") << QStringLiteral("HTTP 200\n");
    // Only /api/me gives a 401 its own sentence. The other two show the status and body as for any
    // other answer.
    QTest::newRow("401 only special on /api/me")
        << ApiClient::Result{401, QStringLiteral("{\"message\":\"Unauthorized\"}")}
        << QStringLiteral("HTTP 401\n{\"message\":\"Unauthorized\"}") << StatusWording::meUnauthorized()
        << QStringLiteral("HTTP 401\n{\"message\":\"Unauthorized\"}");
    QTest::newRow("not an HTTP answer") << ApiClient::Result{0, QStringLiteral("x")} << QStringLiteral("HTTP 0\nx")
                                        << QStringLiteral("HTTP 0\nx") << QStringLiteral("HTTP 0\nx");
    QTest::newRow("exactly 2000 whole") << ApiClient::Result{500, a2000} << (QStringLiteral("HTTP 500\n") + a2000)
                                        << (QStringLiteral("HTTP 500\n") + a2000)
                                        << (QStringLiteral("HTTP 500\n") + a2000);
    // One character over the dashboard limit: the final "b" is lost on health and me but kept on
    // incidents, where 2001 is far below 8000.
    QTest::newRow("2001 cut to 2000 on the dashboard")
        << ApiClient::Result{200, a2000 + u'b'} << (QStringLiteral("HTTP 200\n") + a2000)
        << (QStringLiteral("HTTP 200\n") + a2000) << (QStringLiteral("HTTP 200\n") + a2000 + u'b');
    // A body of 8001 characters is over both limits, so the dashboard texts keep 2000 and
    // incidents keeps 8000.
    QTest::newRow("8000 whole, 8001 cut on incidents")
        << ApiClient::Result{200, a8000 + u'b'} << (QStringLiteral("HTTP 200\n") + a2000)
        << (QStringLiteral("HTTP 200\n") + a2000) << (QStringLiteral("HTTP 200\n") + a8000);
    // 1999 families and one combined letter make exactly 2000 characters, so the two "z" are
    // numbers 2001 and 2002 and fall away on the dashboard. Incidents keeps them, although the
    // string has 15997 UTF-16 units: a cut by units would shorten it there and could split an
    // emoji anywhere.
    QTest::newRow("graphemes count as one")
        << ApiClient::Result{200, repeated(family, 1999) + combined + QStringLiteral("zz")}
        << (QStringLiteral("HTTP 200\n") + repeated(family, 1999) + combined)
        << (QStringLiteral("HTTP 200\n") + repeated(family, 1999) + combined)
        << (QStringLiteral("HTTP 200\n") + repeated(family, 1999) + combined + QStringLiteral("zz"));
}

void ViewModelTest::statusTexts()
{
    QFETCH(ApiClient::Result, result);
    QFETCH(QString, health);
    QFETCH(QString, me);
    QFETCH(QString, incidents);
    QCOMPARE(StatusWording::healthResultText(result), health);
    QCOMPARE(StatusWording::meResultText(result), me);
    QCOMPARE(StatusWording::incidentsResultText(result), incidents);
}

// A transport error is worded three ways: health adds the code and a hint on what to check, me
// gives only the description, and incidents puts "Error:" in front in place of "Network error:".
// Errors of another kind read the same in all three.
void ViewModelTest::errorTexts_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QString>("me");
    QTest::addColumn<QString>("incidents");

    QTest::newRow("transport error")
        << std::make_exception_ptr(TransportError(-1004, QStringLiteral("Could not connect to the server.")))
        << QStringLiteral("Network error: Could not connect to the server. (code -1004). Check API base URL, VPN, "
                          "and that the service is up.")
        << QStringLiteral("Network error: Could not connect to the server.")
        << QStringLiteral("Error: Could not connect to the server.");
    // 64 << 20 is 67108864 bytes, which the message must show as 64 MB, so a megabyte is counted
    // here as 1024 times 1024 bytes.
    QTest::newRow("answer past the size limit")
        << std::make_exception_ptr(TransportError::answerTooLarge(64 << 20))
        << QStringLiteral("Network error: The server sent more than 64 MB. (code 5). Check API base URL, VPN, "
                          "and that the service is up.")
        << QStringLiteral("Network error: The server sent more than 64 MB.")
        << QStringLiteral("Error: The server sent more than 64 MB.");
    QTest::newRow("answer past the deadline")
        << std::make_exception_ptr(TransportError::answerTooSlow(std::chrono::seconds(120)))
        << QStringLiteral("Network error: The server did not finish its answer within 120 s. (code 4). Check API "
                          "base URL, VPN, and that the service is up.")
        << QStringLiteral("Network error: The server did not finish its answer within 120 s.")
        << QStringLiteral("Error: The server did not finish its answer within 120 s.");
    // The expected text is built from the error's own description, so this row checks the "Error:"
    // prefix and the choice of wording, and doesn't break when the description is reworded.
    const CognitoAuthError own(CognitoAuthError::Case::missingConfiguration);
    QTest::newRow("own error") << std::make_exception_ptr(own) << (QStringLiteral("Error: ") + own.errorDescription())
                               << (QStringLiteral("Error: ") + own.errorDescription())
                               << (QStringLiteral("Error: ") + own.errorDescription());
    // An exception that is none of the application's own types still gets a text, taken from its
    // what().
    QTest::newRow("foreign exception") << std::make_exception_ptr(std::runtime_error("boom"))
                                       << QStringLiteral("Error: boom") << QStringLiteral("Error: boom")
                                       << QStringLiteral("Error: boom");
}

// The error travels as an exception_ptr, so each wording function has to find out the type by
// itself. The same pointer is used three times, which works because rethrowing doesn't use it up.
void ViewModelTest::errorTexts()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, health);
    QFETCH(QString, me);
    QFETCH(QString, incidents);
    QCOMPARE(StatusWording::healthErrorText(error), health);
    QCOMPARE(StatusWording::meErrorText(error), me);
    QCOMPARE(StatusWording::incidentsErrorText(error), incidents);
}

// The raw value and the title differ only in their capital letter, and the lookup is exact:
// "incidents" is found, while the title "Dashboard" gives no tab.
void ViewModelTest::mainTabsInSidebarOrder()
{
    QCOMPARE(allMainTabs(), (QList<MainTab>{MainTab::dashboard, MainTab::incidents}));
    QCOMPARE(rawValue(MainTab::dashboard), QStringLiteral("dashboard"));
    QCOMPARE(title(MainTab::dashboard), QStringLiteral("Dashboard"));
    QCOMPARE(rawValue(MainTab::incidents), QStringLiteral("incidents"));
    QCOMPARE(title(MainTab::incidents), QStringLiteral("Incidents"));
    QCOMPARE(mainTabFromRawValue(QStringLiteral("incidents")), std::optional(MainTab::incidents));
    QCOMPARE(mainTabFromRawValue(QStringLiteral("Dashboard")), std::nullopt);
}

// The signal must mean a real change, since listeners may build a screen on it. Choosing the
// dashboard, which is the initial tab, emits nothing, and choosing incidents twice emits once.
void ViewModelTest::choosingTheSelectedTabChangesNothing()
{
    WorkspaceTabSelection shell;
    QCOMPARE(shell.tab(), MainTab::dashboard);
    QSignalSpy changes(&shell, &WorkspaceTabSelection::tabChanged);
    shell.setTab(MainTab::dashboard);
    QCOMPARE(changes.size(), 0);
    shell.setTab(MainTab::incidents);
    shell.setTab(MainTab::incidents);
    QCOMPARE(changes.size(), 1);
}

// The values are listed in the order of the rows on the login screen, so a row that is added or
// moved means a change in each list here and in the labels in summaryRows().
void ViewModelTest::summaryRows_data()
{
    QTest::addColumn<DesktopConfiguration>("config");
    QTest::addColumn<QStringList>("values");

    // The other rows are copies of this configuration with a few fields changed, so a change here
    // reaches them too.
    DesktopConfiguration complete;
    complete.apiBaseURL = QUrl(QStringLiteral("https://api.example.org/v1"));
    complete.cognitoDomain = QStringLiteral("auth.example.org");
    complete.cognitoClientId = QStringLiteral("client");
    complete.cognitoRedirectURI = QStringLiteral("halvane://oauth/callback");
    complete.environment = AppEnvironment::staging;
    QTest::newRow("complete, embedded") << complete
                                        << QStringList{QStringLiteral("staging"),
                                                       QStringLiteral("https://api.example.org/v1"),
                                                       QStringLiteral("\u2014 (embedded sign-in window)"),
                                                       QStringLiteral("auth.example.org"),
                                                       QStringLiteral("halvane://oauth/callback"),
                                                       QStringLiteral("yes")};

    // Only the web app base differs from the row above, and only its line changes: the address
    // takes the place of the words about the embedded window.
    DesktopConfiguration bridge = complete;
    bridge.webAppBaseURL = QUrl(QStringLiteral("https://app.example.org/"));
    QTest::newRow("web app base") << bridge
                                  << QStringList{QStringLiteral("staging"),
                                                 QStringLiteral("https://api.example.org/v1"),
                                                 QStringLiteral("https://app.example.org/"),
                                                 QStringLiteral("auth.example.org"),
                                                 QStringLiteral("halvane://oauth/callback"),
                                                 QStringLiteral("yes")};

    // Without a domain the configuration isn't complete, so the last line says no and tells where
    // to add the settings. An empty domain is shown as a dash, while an empty redirect address
    // stays empty.
    DesktopConfiguration noDomain = complete;
    noDomain.cognitoDomain.clear();
    noDomain.cognitoRedirectURI.clear();
    noDomain.environment = AppEnvironment::production;
    QTest::newRow("empty domain and redirect")
        << noDomain
        << QStringList{QStringLiteral("production"),
                       QStringLiteral("https://api.example.org/v1"),
                       QStringLiteral("\u2014 (embedded sign-in window)"),
                       QStringLiteral("\u2014"),
                       QString(),
                       QStringLiteral("no \u2014 add Secrets.plist to /etc/halvane-desktop")};
}

// Labels and values are collected into two lists and compared whole, so a missing, extra or
// misplaced row fails as well.
void ViewModelTest::summaryRows()
{
    QFETCH(DesktopConfiguration, config);
    QFETCH(QStringList, values);
    const auto rows = LoginViewModel::summaryRows(config);
    QStringList labels;
    QStringList shown;
    for (const auto& row : rows) {
        labels.append(row.label);
        shown.append(row.value);
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("Environment"), QStringLiteral("API base"),
                                  QStringLiteral("Web app base"), QStringLiteral("Cognito domain"),
                                  QStringLiteral("Redirect URI"), QStringLiteral("Configured")}));
    QCOMPARE(shown, values);
}

// Follows the sign-in button through its states: off without a configuration, on with one, off
// during a sign-in, and on again after the user cancels.
void ViewModelTest::signInEnablement()
{
    const MemoryKeychain keychain;
    auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
    sheets->setScript([](const QUrl&) { return SheetOutcome::stalled(); });
    CognitoWebAuthCoordinator cognito(
        {.browser = std::make_shared<RecordingBrowser>(), .sheets = sheets, .keychain = keychain.store()});

    // The store takes its configuration when it's built, so the environment has to be set before
    // each of the two stores. The first one keeps its empty configuration even after the variables
    // change.
    ConfigEnvironment::clear();
    SessionStore invalidSession(keychain.store());
    auto invalid = LoginViewModel::create(invalidSession, cognito);
    QVERIFY(!invalid->isSignInEnabled());

    ConfigEnvironment{
        QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    SessionStore session(keychain.store());
    auto model = LoginViewModel::create(session, cognito);
    QVERIFY(model->isSignInEnabled());
    QVERIFY(!model->isBusy());
    // A QCoro task starts running at the call and returns at its first suspension. The model must
    // therefore be busy, and the sheet open, on the very next lines, with no event loop in
    // between; a quick second click then finds the button disabled.
    QCoro::Task<> running = model->startSignIn();
    QVERIFY(model->isBusy());
    QVERIFY(!model->isSignInEnabled());
    QCOMPARE(sheets->openedURLs().size(), 1);
    // The sheet is stalled, so without this call the wait on the next line would never return.
    sheets->complete(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
    QCoro::waitFor(running);
    QVERIFY(!model->isBusy());
    QVERIFY(model->isSignInEnabled());
}

// The sheet that never answers, and the browser that never comes back: the
// login screen's Cancel ends either wait, as the user's own cancel would.
void ViewModelTest::cancelEndsTheWaitOfEitherPath_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::newRow("sign-in window") << false;
    QTest::newRow("browser") << true;
}

void ViewModelTest::cancelEndsTheWaitOfEitherPath()
{
    QFETCH(bool, bridge);
    const MemoryKeychain keychain;
    auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
    sheets->setScript([](const QUrl&) { return SheetOutcome::stalled(); });
    auto browser = std::make_shared<RecordingBrowser>();
    CognitoWebAuthCoordinator cognito({.browser = browser, .sheets = sheets, .keychain = keychain.store()});
    // The web app base decides the path: with one the sign-in goes through the browser, without
    // one through the embedded sheet. The empty string removes the variable rather than setting it
    // to nothing.
    ConfigEnvironment{QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"),
                      QStringLiteral("client"), bridge ? QStringLiteral("https://web.example.org") : QString()}
        .apply();
    SessionStore session(keychain.store());
    auto model = LoginViewModel::create(session, cognito);
    QCoro::Task<> running = model->startSignIn();
    // Waits until the chosen path really is pending. A cancel before that would test a different
    // moment, with no sheet or browser answer to give up.
    QTRY_VERIFY(bridge ? cognito.hasBridgeContinuation() : sheets->hasStalledSheet());
    QVERIFY(model->isBusy());
    QVERIFY(model->isCancelAvailable());
    model->cancelSignIn();
    QCoro::waitFor(running);
    QVERIFY(!model->isBusy());
    QVERIFY(!model->isCancelAvailable());
    QCOMPARE(model->banner(), LoginViewModel::cancelledBanner());
    // The user's own cancel is not an error, so it shows up in the banner only.
    QCOMPARE(session.lastError(), std::optional<QString>());
    // Whichever path ran, nothing may stay behind on either of them. A leftover continuation or
    // sheet could answer later, into a sign-in that is already over.
    QVERIFY(!sheets->hasStalledSheet() && !cognito.hasBridgeContinuation() && !cognito.hasEmbeddedSession());
    QVERIFY(model->isSignInEnabled());
}

// The outcome name steers the sheet, the server and the credential store in the test below; the
// other columns say what the user and the log must then show.
void ViewModelTest::signInOutcomes_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<QString>("logged"); // null: the error as shown

    QTest::newRow("success") << QStringLiteral("success") << true << LoginViewModel::signedInBanner()
                             << std::optional<QString>() << QString();
    // The test sets an earlier error before each sign-in, and the empty error expected here shows
    // that it's gone even though the user only cancelled.
    QTest::newRow("cancel after an earlier error")
        << QStringLiteral("cancel") << false << LoginViewModel::cancelledBanner() << std::optional<QString>()
        << QString();
    QTest::newRow("sheet failure") << QStringLiteral("sheet failure") << false << QString()
                                   << std::optional(SignInSheetError(SignInSheetError::engineFailed,
                                                                     QStringLiteral("GPU process gone"))
                                                        .localizedDescription())
                                   << QString();
    // The screen and the log differ on purpose in this row: the user sees the full description,
    // while the log keeps the status 400 and replaces the rest with "<private>".
    QTest::newRow("token endpoint refuses")
        << QStringLiteral("rejected") << false << QString()
        << std::optional(CognitoAuthError::tokenEndpointRejected(400, QStringLiteral("invalid_grant"), std::nullopt)
                             .errorDescription())
        << QStringLiteral("Token exchange failed (400): <private>");
    // Each step of the sign-in reports success, but no id token can be read afterwards. That has
    // to end in an error and a session that is still signed out.
    QTest::newRow("returned without a token") << QStringLiteral("forgetful") << false << QString()
                                              << std::optional(LoginViewModel::noIdTokenError()) << QString();
}

// Runs one whole sign-in per row, from the sheet through the token exchange to the keychain, and
// checks the session, the banner, the error and the log line.
void ViewModelTest::signInOutcomes()
{
    QFETCH(QString, outcome);
    QFETCH(bool, signedIn);
    QFETCH(QString, banner);
    QFETCH(std::optional<QString>, error);
    QFETCH(QString, logged);

    // The forgetful backend reports success when the id token is added but doesn't keep it, while
    // the other tokens are stored as usual.
    const TestKeychain keychain(outcome == u"forgetful"
                                    ? std::shared_ptr<CredentialBackend>(std::make_shared<ForgetfulCredentialBackend>())
                                    : std::make_shared<InMemoryCredentialBackend>());
    ScopedMemoryLog log;

    LoopbackHttpServer cognitoServer(LoopbackHttpServer::Tls::on);
    // One answer is queued for the one token request that a completed sheet leads to.
    if (outcome == u"rejected")
        cognitoServer.enqueue(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
    else
        cognitoServer.enqueue(ScriptedResponse::json(200, tokenAnswer()));

    auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
    sheets->setScript([outcome](const QUrl& authorize) {
        if (outcome == u"cancel")
            return SheetOutcome::failing(std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
        if (outcome == u"sheet failure")
            return SheetOutcome::failing(std::make_exception_ptr(
                SignInSheetError(SignInSheetError::engineFailed, QStringLiteral("GPU process gone"))));
        // The callback is made from the authorize address itself and carries its state value back,
        // since the answer has to match the request that opened the sheet.
        return SheetOutcome::completing(ScriptedSignInSheetFactory::successCallback(authorize));
    });
    CognitoWebAuthCoordinator cognito(
        {.browser = std::make_shared<RecordingBrowser>(), .sheets = sheets, .keychain = keychain.store()});

    // The test server stands in for the Cognito domain, port included, so the token request goes
    // to the loopback address over TLS.
    ConfigEnvironment{QStringLiteral("https://api.example.org"),
                      QStringLiteral("127.0.0.1:%1").arg(cognitoServer.port()),
                      QStringLiteral("client"),
                      {}}
        .apply();
    SessionStore session(keychain.store());
    QVERIFY(session.configuration().isValid());
    session.setLastError(QStringLiteral("an earlier failure"));

    auto model = LoginViewModel::create(session, cognito);
    QCoro::waitFor(model->startSignIn());

    // On a failure the collected log is printed, which usually names the step that went wrong.
    QVERIFY2(session.isSignedIn() == signedIn, qPrintable(log.messages().join(u'\n')));
    QCOMPARE(model->banner(), banner);
    QCOMPARE(session.lastError(), error);
    QVERIFY(!model->isBusy());
    // A null string, not merely an empty one, means that the log must hold the error just as it
    // was shown.
    if (error)
        QVERIFY(log.contains(QStringLiteral("Session error: ") + (logged.isNull() ? *error : logged)));
}

void ViewModelTest::signInWithTheKeyringInTheWay_data()
{
    // The keyring state travels as an int and is cast back in the test, because its type is not
    // among those declared for test tables above.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("unlockSucceeds");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("unlockRequests");
    QTest::addColumn<std::optional<QString>>("error");
    QTest::newRow("locked, the user unlocks")
        << int(KeyringState::locked) << true << true << 1 << std::optional<QString>();
    QTest::newRow("locked, the prompt is dismissed")
        << int(KeyringState::locked) << false << false << 1 << std::optional(KeyringWording::locked());
    // Unlocking helps only against a locked keyring. With no service or no default collection
    // there is nothing to unlock, so no prompt may be requested.
    QTest::newRow("no keyring service") << int(KeyringState::serviceUnavailable) << false << false << 0
                                        << std::optional(KeyringWording::serviceUnavailable());
    QTest::newRow("no default collection") << int(KeyringState::noDefaultCollection) << false << false << 0
                                           << std::optional(KeyringWording::noDefaultCollection());
}

// "Sign in…" looks at the keyring first: a locked one is unlocked through
// the desktop's prompt; one that cannot keep the tokens stops the sign-in
// before the sheet opens, with the keyring's own words.
void ViewModelTest::signInWithTheKeyringInTheWay()
{
    QFETCH(int, state);
    QFETCH(bool, unlockSucceeds);
    QFETCH(bool, signedIn);
    QFETCH(int, unlockRequests);
    QFETCH(std::optional<QString>, error);

    const MemoryKeychain keychain;
    LoopbackHttpServer cognitoServer(LoopbackHttpServer::Tls::on);
    cognitoServer.enqueue(ScriptedResponse::json(200, tokenAnswer()));
    auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
    sheets->setScript([](const QUrl& authorize) {
        return SheetOutcome::completing(ScriptedSignInSheetFactory::successCallback(authorize));
    });
    CognitoWebAuthCoordinator cognito(
        {.browser = std::make_shared<RecordingBrowser>(), .sheets = sheets, .keychain = keychain.store()});
    ConfigEnvironment{QStringLiteral("https://api.example.org"),
                      QStringLiteral("127.0.0.1:%1").arg(cognitoServer.port()),
                      QStringLiteral("client"),
                      {}}
        .apply();

    // The second argument decides how the unlock prompt will end. The state has to be set before
    // restoreSession(), which is where the session learns of it.
    keychain.backend().setState(KeyringState(state), unlockSucceeds);
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());
    QCOMPARE(session.keyringState(), KeyringState(state)); // the login screen's line comes from this
    QVERIFY(!session.isSignedIn());

    auto model = LoginViewModel::create(session, cognito);
    QStringList busyTexts;
    // The busy text changes while the sign-in runs and is gone at the end, so each different one
    // is noted as it appears. Reading it after the task would miss the unlock step.
    connect(model.get(), &LoginViewModel::changed, this, [&] {
        if (model->isBusy() && !busyTexts.contains(model->busyText()))
            busyTexts.append(model->busyText());
    });
    QCoro::waitFor(model->startSignIn());
    QCOMPARE(session.isSignedIn(), signedIn);
    QCOMPARE(keychain.backend().unlockRequests(), unlockRequests);
    // While the desktop's unlock prompt is up, the busy row says so.
    QCOMPARE(busyTexts.contains(QStringLiteral("Waiting for the keyring to be unlocked\u2026")), unlockRequests > 0);
    QCOMPARE(session.lastError(), error);
    // A sheet opens only in the row where the keyring could be unlocked. In the others the user
    // isn't asked to log in for tokens that couldn't be kept.
    QCOMPARE(sheets->openedURLs().size(), signedIn ? 1 : 0);
    QVERIFY(!model->isBusy());
}

// Reloading reads the configuration again and says so in the banner, but it must not wipe an error
// that the user may not have read yet, nor sign anyone in without a token.
void ViewModelTest::reloadSetsItsBannerAndKeepsTheError()
{
    const MemoryKeychain keychain;
    CognitoWebAuthCoordinator cognito({.browser = std::make_shared<RecordingBrowser>(),
                                       .sheets = std::make_shared<ScriptedSignInSheetFactory>(),
                                       .keychain = keychain.store()});
    SessionStore session(keychain.store());
    session.setLastError(QStringLiteral("Session expired. Please sign in again."));
    auto model = LoginViewModel::create(session, cognito);
    // No variables are set at this point, so the store starts without a valid configuration and
    // the reload has something to change.
    QVERIFY(!session.configuration().isValid());

    ConfigEnvironment{
        QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    model->reload();
    QCOMPARE(model->banner(), LoginViewModel::reloadedBanner());
    QVERIFY(model->isSignInEnabled());
    QCOMPARE(session.lastError(), std::optional(QStringLiteral("Session expired. Please sign in again.")));
    QVERIFY(!session.isSignedIn());

    // Nothing changed: the banner is written all the same; a stored token
    // now turns the session on.
    keychain.save(validToken, KeychainTokenStore::idToken);
    model->reload();
    QCOMPARE(model->banner(), LoginViewModel::reloadedBanner());
    // Checked with retries, since the session may turn on only after the event loop has run.
    QTRY_VERIFY(session.isSignedIn());
}

// An http: API base on a name (not a loopback address): outside development
// the login screen says why and stays disabled, and a kept session's checks
// go out without the id token; in development all goes as usual, said once
// in the log.
void ViewModelTest::cleartextBaseOutsideDevelopment_data()
{
    // One row per environment name: the two stricter ones refuse the clear text address,
    // development accepts it.
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("refused");
    QTest::newRow("production") << QByteArrayLiteral("production") << true;
    QTest::newRow("staging") << QByteArrayLiteral("staging") << true;
    QTest::newRow("development") << QByteArrayLiteral("development") << false;
}

void ViewModelTest::cleartextBaseOutsideDevelopment()
{
    QFETCH(QByteArray, environment);
    QFETCH(bool, refused);
    const MemoryKeychain keychain;
    // The token is stored before the session is restored, which makes this a kept session: it's
    // already signed in when the address turns out to be refused.
    keychain.save(validToken, KeychainTokenStore::idToken);
    LoopbackHttpServer api;
    api.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"ok":true})"); });
    qputenv("HV_ENVIRONMENT", environment);
    // cleanup() clears only the four variables of ConfigEnvironment, so this one needs its own
    // guard. A failed check returns from the test early, and the guard runs then too.
    const auto restore = qScopeGuard([] { qunsetenv("HV_ENVIRONMENT"); });
    // The name localhost matters here. The other tests use the server's own origin or a numeric
    // loopback address, and a numeric one would not count as a clear text address on a name.
    ConfigEnvironment{QStringLiteral("http://localhost:%1/").arg(api.port()),
                      QStringLiteral("auth.example.org"),
                      QStringLiteral("client"),
                      {}}
        .apply();
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());

    CognitoWebAuthCoordinator cognito({.browser = std::make_shared<RecordingBrowser>(),
                                       .sheets = std::make_shared<ScriptedSignInSheetFactory>(),
                                       .keychain = keychain.store()});
    auto login = LoginViewModel::create(session, cognito);
    QCOMPARE(login->isSignInEnabled(), !refused);
    if (refused) {
        // The pointer-like check comes first, because reading the text of an empty optional on the
        // next line would be undefined. The message must name the setting, so that the user knows
        // what to change.
        QVERIFY(login->errorLine());
        QVERIFY2(login->errorLine()->contains(u"API_BASE_URL"), qPrintable(*login->errorLine()));
    } else {
        QCOMPARE(login->errorLine(), std::nullopt);
    }

    auto dashboard = DashboardViewModel::create(session, m_api);
    QCoro::waitFor(dashboard->validateMe());
    // The request goes out in each of the three environments. What changes is the header: the id
    // token must not travel in clear text when the address is refused.
    QCOMPARE(api.requestCount(), 1);
    QCOMPARE(api.requests().first().target, QByteArray("/api/me"));
    QCOMPARE(api.requests().first().hasHeader("Authorization"), !refused);
}

// Follows the dashboard's first check from the untouched screen to both answers, and fixes the
// order of the two requests and which of them carries the token.
void ViewModelTest::dashboardInitialCheckRunsHealthThenMe()
{
    const MemoryKeychain keychain;
    keychain.save(validToken, KeychainTokenStore::idToken);
    LoopbackHttpServer api;
    // Both endpoints answer 401, which shows that the health answer is displayed as it came and
    // doesn't stop the /api/me check, while the second one gets the special sentence.
    api.setHandler([](const RecordedRequest& request) {
        if (request.target == "/api/health") // slow: the check is seen running
            return ScriptedResponse::trickling(401, R"({"ok":false})", 20);
        return ScriptedResponse::json(401, R"({"message":"expired"})");
    });
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());
    auto model = DashboardViewModel::create(session, m_api);
    QCOMPARE(model->healthStatus(), QStringLiteral("\u2014"));
    QCOMPARE(model->meStatus(), QStringLiteral("\u2014"));

    QCoro::Task<> check = model->runInitialCheckIfNeeded();
    // The flag is set as soon as the check starts, not when it ends, so a second call in the
    // meantime would not start another one. Both buttons are disabled while it runs.
    QVERIFY(model->didRunInitialCheck());
    QVERIFY(model->isPinging());
    QVERIFY(!model->isPingEnabled());
    QVERIFY(!model->isValidateEnabled());
    QCoro::waitFor(check);

    QCOMPARE(model->healthStatus(), QStringLiteral("HTTP 401\n{\"ok\":false}"));
    QCOMPARE(model->meStatus(), StatusWording::meUnauthorized());
    QVERIFY(!model->isPinging());
    QVERIFY(model->isValidateEnabled());
    const auto requests = api.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].target, QByteArray("/api/health"));
    // The health request needs no token and must not carry one, even though the session has one at
    // hand.
    QVERIFY(!requests[0].hasHeader("Authorization"));
    QCOMPARE(requests[1].target, QByteArray("/api/me"));
    QCOMPARE(requests[1].header("Authorization"), (QByteArrayLiteral("Bearer ") + validToken.toUtf8()));

    // Once per screen.
    QCoro::waitFor(model->runInitialCheckIfNeeded());
    // Still two requests: the second call finds the flag set and returns without asking the
    // server.
    QCOMPARE(api.requestCount(), 2);
}

// Without an id token the first check still asks for the health status, but /api/me gets its
// explanation without a request, so the server sees exactly one. Validate stays disabled, and ping
// becomes available again.
void ViewModelTest::dashboardWithoutTokenSkipsMe()
{
    const MemoryKeychain keychain;
    LoopbackHttpServer api;
    api.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"status":"ok"})"); });
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    SessionStore session(keychain.store());
    auto model = DashboardViewModel::create(session, m_api);
    QVERIFY(!model->isValidateEnabled());
    QCoro::waitFor(model->runInitialCheckIfNeeded());
    QCOMPARE(model->healthStatus(), QStringLiteral("HTTP 200\n{\"status\":\"ok\"}"));
    QCOMPARE(model->meStatus(), StatusWording::noIdToken());
    QCOMPARE(api.requestCount(), 1);
    QVERIFY(!model->isValidateEnabled());
    QVERIFY(model->isPingEnabled());
}

void ViewModelTest::dashboardNetworkErrors()
{
    const MemoryKeychain keychain;
    keychain.save(validToken, KeychainTokenStore::idToken);
    quint16 closedPort = 0;
    {
        // The server is closed at the end of this block and its port is kept. Nothing listens
        // there any more, so the connection is refused quickly without a real network.
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    ConfigEnvironment{QStringLiteral("http://127.0.0.1:%1").arg(closedPort),
                      QStringLiteral("auth.example.org"),
                      QStringLiteral("client"),
                      {}}
        .apply();
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());
    auto model = DashboardViewModel::create(session, m_api);
    QCoro::waitFor(model->runInitialCheckIfNeeded());
    QVERIFY2(model->healthStatus().startsWith(QStringLiteral("Network error: ")), qPrintable(model->healthStatus()));
    QVERIFY2(model->healthStatus().contains(QStringLiteral(" (code ")), qPrintable(model->healthStatus()));
    // The exact words in the middle depend on the platform and on Qt, so only the fixed beginning,
    // the code and the fixed end are checked.
    QVERIFY(model->healthStatus().endsWith(QStringLiteral("). Check API base URL, VPN, and that the service is up.")));
    QVERIFY2(model->meStatus().startsWith(QStringLiteral("Network error: ")), qPrintable(model->meStatus()));
    QVERIFY(!model->meStatus().contains(QStringLiteral("(code")));

    // The placeholder host never resolves: the long wording again.
    ConfigEnvironment::clear();
    // With the variables cleared, a newly built store falls back to the placeholder address, while
    // the first store keeps the one it was built with.
    SessionStore fallback(keychain.store());
    QCOMPARE(fallback.configuration().apiBaseURL, placeholderBaseURL());
    auto offline = DashboardViewModel::create(fallback, m_api);
    QCoro::waitFor(offline->pingHealth());
    QVERIFY2(offline->healthStatus().startsWith(QStringLiteral("Network error: ")),
             qPrintable(offline->healthStatus()));
    QVERIFY(offline->healthStatus().endsWith(QStringLiteral("and that the service is up.")));
}

void ViewModelTest::incidentsFetch()
{
    const MemoryKeychain keychain;
    keychain.save(validToken, KeychainTokenStore::idToken);
    LoopbackHttpServer api;
    // Answered slowly, so the request is still running when the test looks:
    // on its own thread it could otherwise be done before the first await.
    api.enqueue(ScriptedResponse::trickling(401, R"({"message":"no"})", 20));
    // The base has a path and a closing slash. The request must go to "/base/api/incidents", so
    // the path is kept and no double slash appears where the two parts meet.
    ConfigEnvironment{
        api.origin() + QStringLiteral("/base/"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());
    auto model = IncidentsViewModel::create(session, m_api);
    QCOMPARE(model->preview(),
             QStringLiteral("Tap \u201cFetch preview\u201d to call GET /api/incidents (raw body, Phase 1)."));
    QVERIFY(model->isFetchEnabled());
    // Creating the model sends nothing. Unlike the dashboard, this screen waits for the user to
    // ask.
    QCOMPARE(api.requestCount(), 0);

    QCoro::Task<> fetch = model->fetchPreview();
    // Read straight after the call, before the event loop runs again, while the slow answer is
    // still on its way.
    QVERIFY(model->isLoading());
    QVERIFY(!model->isFetchEnabled());
    QCoro::waitFor(fetch);
    QCOMPARE(model->preview(), QStringLiteral("HTTP 401\n{\"message\":\"no\"}"));
    QVERIFY(!model->isLoading());
    QCOMPARE(api.requests().first().target, QByteArray("/base/api/incidents"));
    QCOMPARE(api.requests().first().header("Authorization"), (QByteArrayLiteral("Bearer ") + validToken.toUtf8()));

    // Refused: the platform's description after "Error: ", nothing more.
    quint16 closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    ConfigEnvironment{QStringLiteral("http://127.0.0.1:%1").arg(closedPort),
                      QStringLiteral("auth.example.org"),
                      QStringLiteral("client"),
                      {}}
        .apply();
    // The same model is used again after the reload, so it has to take the address from the
    // session for each fetch and not keep the one it was created with.
    session.reloadConfiguration();
    QCoro::waitFor(model->fetchPreview());
    QVERIFY2(model->preview().startsWith(QStringLiteral("Error: ")), qPrintable(model->preview()));
    QVERIFY(!model->preview().contains(QStringLiteral("(code")));
}

// The button follows the token in the store: disabled without one, enabled right after one is
// saved, with no restore or reload in between.
void ViewModelTest::incidentsWithoutToken()
{
    const MemoryKeychain keychain;
    SessionStore session(keychain.store());
    auto model = IncidentsViewModel::create(session, m_api);
    QVERIFY(!model->isFetchEnabled());
    keychain.save(validToken, KeychainTokenStore::idToken);
    QVERIFY(model->isFetchEnabled()); // the store's own write is heard, with no keyring call
}

void ViewModelTest::requestsOutliveTheirScreen()
{
    const MemoryKeychain keychain;
    keychain.save(validToken, KeychainTokenStore::idToken);
    auto api = std::make_unique<LoopbackHttpServer>();
    // These requests are never answered, so both tasks are surely still waiting when their screens
    // are dropped.
    api->setHandler([](const RecordedRequest&) { return ScriptedResponse::stalled(); });
    ConfigEnvironment{api->origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    SessionStore session(keychain.store());
    waitForTask(session.restoreSession());

    auto dashboard = DashboardViewModel::create(session, m_api);
    auto incidents = IncidentsViewModel::create(session, m_api);
    // Started the way a button starts them: the task is let go at once.
    dashboard->runInitialCheckIfNeeded();
    incidents->fetchPreview();
    // Both requests must have reached the server first, otherwise the models could be dropped
    // before there is anything under way.
    QTRY_COMPARE(api->requestCount(), 2);

    // The screens go; the tasks keep their state alive.
    std::weak_ptr<DashboardViewModel> dashboardAlive = dashboard;
    std::weak_ptr<IncidentsViewModel> incidentsAlive = incidents;
    dashboard.reset();
    incidents.reset();
    // The test has given up its own references, so a model that still exists is held by its
    // running task. Without that, the answer would be written to a destroyed object.
    QVERIFY(!dashboardAlive.expired());
    QVERIFY(!incidentsAlive.expired());

    api.reset(); // the server goes away: both requests fail now
    // The other half of the rule: when the requests fail, the tasks end and let go of the models.
    // One that stayed alive here would be a leak. The dashboard may take longer, as its check has
    // two steps.
    QTRY_VERIFY_WITH_TIMEOUT(incidentsAlive.expired(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(dashboardAlive.expired(), 20000);
}

// The launch's refresh replaces an expired id token while the dashboard's
// first checks run: the health check does not wait, and no /api/me goes out
// with the stale token.
void ViewModelTest::initialChecksWaitForTheLaunchRefresh()
{
    const MemoryKeychain keychain;
    // An expiry of 1 is one second after the start of Unix time, so the token is long expired, and
    // the stored refresh token gives the launch a way to replace it.
    const QString stale = makeJwt(R"({"exp":1})");
    keychain.save(stale, KeychainTokenStore::idToken);
    keychain.save(QStringLiteral("refresh-0"), KeychainTokenStore::refreshToken);
    LoopbackHttpServer cognito(LoopbackHttpServer::Tls::on);
    cognito.setHandler([](const RecordedRequest&) {
        // These 300 ms are the window in which the health check has to finish, which is what the
        // flag further down looks for.
        QThread::msleep(300); // the refresh takes its time
        return ScriptedResponse::json(200, tokenAnswer());
    });
    LoopbackHttpServer api;
    api.setHandler([](const RecordedRequest& request) {
        if (request.target == "/api/health")
            return ScriptedResponse::json(200, R"({"status":"ok"})");
        // Only the new token ends in ".sig" and gets a 200. A request with the stale one would get
        // a 401 and change the text that is checked at the end.
        return ScriptedResponse::json(request.header("Authorization").endsWith(".sig") ? 200 : 401, R"({"sub":"u"})");
    });
    ConfigEnvironment{api.origin(), QStringLiteral("127.0.0.1:%1").arg(cognito.port()), QStringLiteral("client"), {}}
        .apply();
    SessionStore session(keychain.store());
    // The task is kept and not awaited, so the refresh goes on in the background while the
    // dashboard starts. It's awaited after the checks.
    QCoro::Task<> restore = session.restoreSession();
    QTRY_VERIFY(session.isSignedIn()); // the stale token shows the workspace at once
    QVERIFY(session.isRestoring());

    auto model = DashboardViewModel::create(session, m_api);
    bool healthDuringRefresh = false;
    // Whether the two overlapped can be seen only at the moment the health text arrives, because
    // by the end of the check the refresh is over. The flag keeps what was true then.
    connect(model.get(), &DashboardViewModel::changed, this, [&] {
        if (model->healthStatus().startsWith(QStringLiteral("HTTP 200")) && session.isRestoring())
            healthDuringRefresh = true;
    });
    // This returns only once /api/me has been answered, and that step has to wait for the refresh.
    // A return therefore means that the new token was already in place.
    QCoro::waitFor(model->runInitialCheckIfNeeded());
    waitForTask(std::move(restore));

    QVERIFY(healthDuringRefresh);
    QCOMPARE(model->meStatus(), QStringLiteral("HTTP 200\n{\"sub\":\"u\"}"));
    // The id token from tokenAnswer(), written out in full, so that the header is compared as a
    // whole and not only by its ending.
    const QByteArray fresh = QByteArrayLiteral("Bearer eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig");
    int meRequests = 0;
    for (const RecordedRequest& request : api.requests()) {
        if (request.target != "/api/me")
            continue;
        ++meRequests;
        QCOMPARE(request.header("Authorization"), fresh);
    }
    // Exactly one request: none went out early with the stale token and was repeated later. The
    // single request to the token server shows that the dashboard waited for the running refresh
    // and didn't start its own.
    QCOMPARE(meRequests, 1);
    QCOMPARE(cognito.requestCount(), 1);
}

QTEST_MAIN(ViewModelTest)
#include "ViewModelTest.moc"
