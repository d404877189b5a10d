#include "api/NetworkPathMonitor.h"
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "app/UrlDelivery.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/Clock.h"
#include "session/SessionStore.h"
#include "ui/DashboardView.h"
#include "ui/LoginView.h"
#include "ui/MainShellView.h"

#include "support/LoopbackHttpServer.h"
#include "support/ShownText.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/VerbatimText.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;

// The whole application against the Secret Service on the private session
// bus, loopback servers for the API and the token endpoint, and a scripted
// sheet in place of the hosted page.
class AppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        trustTestCertificateAuthority();
        qputenv("HALVANE_RESOURCES_DIR", m_emptyResources.path().toUtf8());
        m_api.setHandler([](const RecordedRequest& request) {
            return ScriptedResponse::json(200, request.target == "/api/health" ? R"({"status":"ok"})"
                                                                               : R"({"sub":"user-1"})");
        });
        m_cognitoServer.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::json(200,
                                          "{\"id_token\":\"" + makeJwt("{\"exp\":4102444800}").toUtf8()
                                              + "\",\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":3600,"
                                                "\"token_type\":\"Bearer\"}");
        });
        ConfigEnvironment{m_api.origin(),
                          QStringLiteral("127.0.0.1:%1").arg(m_cognitoServer.port()),
                          QStringLiteral("desktop-client"),
                          {}}
            .apply();
    }
    void init() { m_keychain.clearAll(); }
    void cleanupTestCase() { m_keychain.clearAll(); }

    void launchRestoreSignOutSignIn();
    void signedOutLaunchLeavesTheNetworkMonitorIdle();
    void aLaunchShowsItsWindowWithItsFirstScreen_data();
    void aLaunchShowsItsWindowWithItsFirstScreen();
    void aLaunchWithAHungKeyringShowsItsWindowAnyway();
    void urlFromASecondProcess();
    void activationNoticesADeletedToken();
    void anIdTokenThatExpiresWhileTheAppRuns_data();
    void anIdTokenThatExpiresWhileTheAppRuns();
    void reloadWithAKeptSessionKeepsTheLoginScreen();

private:
    // The process entry's way: the keyring asked before the window is built,
    // the window shown once it has answered.
    HalvaneDesktopApp::Options launchOptions()
    {
        HalvaneDesktopApp::Options o = options();
        o.restoreBeforeWindow = true;
        return o;
    }

    HalvaneDesktopApp::Options options()
    {
        HalvaneDesktopApp::Options o;
        o.networkSource = std::make_unique<FeedablePathSource>(m_pathState);
        o.cognitoDependencies = CognitoWebAuthCoordinator::Dependencies{m_browser, m_sheets};
        o.keychain = m_keychain.store();
        return o;
    }

    const SecretServiceKeychain m_keychain;

    QTemporaryDir m_emptyResources;
    LoopbackHttpServer m_api;
    LoopbackHttpServer m_cognitoServer{LoopbackHttpServer::Tls::on};
    std::shared_ptr<FeedablePathSource::State> m_pathState = std::make_shared<FeedablePathSource::State>();
    std::shared_ptr<RecordingBrowser> m_browser = std::make_shared<RecordingBrowser>();
    std::shared_ptr<ScriptedSignInSheetFactory> m_sheets = std::make_shared<ScriptedSignInSheetFactory>();
};

void AppTest::launchRestoreSignOutSignIn()
{
    const QString token = makeJwt(R"({"exp":4102444800})");
    m_keychain.save(token, KeychainTokenStore::idToken);
    QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(token));

    HalvaneDesktopApp app(options());
    QCOMPARE(app.window()->windowTitle(), QStringLiteral("Halvane"));
    // Before the keyring has answered, neither screen: no login screen
    // flashes before the workspace.
    QVERIFY(!app.rootView()->showsWorkspace());
    QCOMPARE(app.rootView()->currentScreen()->objectName(), QStringLiteral("startingScreen"));
    QCOMPARE(m_pathState->starts, 0);

    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // Signed in: the monitor starts once the first frame is drawn, and only once.
    QTRY_COMPARE(m_pathState->starts, 1);
    QTRY_VERIFY(app.rootView()->showsWorkspace());
    auto* shell = qobject_cast<MainShellView*>(app.rootView()->currentScreen());
    QVERIFY(shell);
    auto* dashboard = qobject_cast<DashboardView*>(shell->currentScreen());
    QVERIFY(dashboard);
    auto* me = dashboard->findChild<VerbatimText*>(QStringLiteral("meStatus"));
    QTRY_COMPARE(me->text(), QStringLiteral("HTTP 200\n{\"sub\":\"user-1\"}"));
    QCOMPARE(m_api.requests().last().header("Authorization"), (QByteArrayLiteral("Bearer ") + token.toUtf8()));
    QVERIFY(app.session().isSignedIn()); // restore kept the unexpired session

    // "Session" (Alt+S) > "Sign Out" with no shortcut, a separator, "Quit" (Ctrl+Q).
    auto* sessionMenu = app.window()->menuBar()->findChild<QMenu*>(QStringLiteral("sessionMenu"));
    QVERIFY(sessionMenu);
    QCOMPARE(sessionMenu->title(), QStringLiteral("&Session"));
    const QList<QAction*> items = sessionMenu->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0), app.signOutAction());
    QVERIFY(items.at(1)->isSeparator());
    QCOMPARE(items.at(2), app.quitAction());
    QCOMPARE(app.signOutAction()->text(), QStringLiteral("Sign &Out"));
    QVERIFY(app.signOutAction()->shortcut().isEmpty());
    QCOMPARE(app.quitAction()->text(), QStringLiteral("&Quit"));
    QCOMPARE(app.quitAction()->shortcut(), QKeySequence(QKeySequence::Quit));
    // "Help" (Alt+H) > "About Halvane Desktop", one dialog however often chosen.
    auto* helpMenu = app.window()->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
    QVERIFY(helpMenu);
    QCOMPARE(helpMenu->title(), QStringLiteral("&Help"));
    QCOMPARE(helpMenu->actions(), QList<QAction*>{app.aboutAction()});
    QCOMPARE(app.aboutAction()->text(), QStringLiteral("&About Halvane Desktop"));
    app.aboutAction()->trigger();
    QPointer<QDialog> about = app.aboutDialog();
    QVERIFY(about && about->isVisible());
    app.aboutAction()->trigger();
    QCOMPARE(app.aboutDialog(), about.data());
    about->close();
    QTRY_VERIFY(!about);
    app.signOutAction()->trigger();
    QTRY_VERIFY(!app.session().isSignedIn());
    QVERIFY(qobject_cast<LoginView*>(app.rootView()->currentScreen()));
    QVERIFY(!m_keychain.read(KeychainTokenStore::idToken));
    // The session ends with the id token; the hosted sign-out page opens
    // once the rest of the tokens are deleted.
    QTRY_VERIFY(!m_browser->opened().isEmpty());
    QCOMPARE(m_browser->opened().last().path(), QStringLiteral("/logout"));

    // The logout callback arrives like any URL and changes nothing.
    app.openURL(QUrl(QStringLiteral("halvane://logout/callback")));
    QTest::qWait(50);
    QVERIFY(!app.session().isSignedIn());

    // Sign in again through the login screen.
    m_sheets->setScript([](const QUrl& authorize) {
        return SheetOutcome::completing(ScriptedSignInSheetFactory::successCallback(authorize));
    });
    auto* login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
    auto* signIn = login->findChild<QPushButton*>(QStringLiteral("signInButton"));
    QVERIFY(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_VERIFY(app.session().isSignedIn());
    QVERIFY(m_keychain.read(KeychainTokenStore::idToken));
    auto* newShell = qobject_cast<MainShellView*>(app.rootView()->currentScreen());
    QVERIFY(newShell);
    QCOMPARE(newShell->detailTitle()->text(), QStringLiteral("Dashboard"));
}

void AppTest::signedOutLaunchLeavesTheNetworkMonitorIdle()
{
    m_pathState->starts = 0;
    HalvaneDesktopApp app(options());
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_VERIFY(qobject_cast<LoginView*>(app.rootView()->currentScreen()));
    QTest::qWait(100);
    QCOMPARE(m_pathState->starts, 0);

    m_sheets->setScript([](const QUrl& authorize) {
        return SheetOutcome::completing(ScriptedSignInSheetFactory::successCallback(authorize));
    });
    auto* signIn = app.rootView()->currentScreen()->findChild<QPushButton*>(QStringLiteral("signInButton"));
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_VERIFY(app.session().isSignedIn());
    QTRY_COMPARE(m_pathState->starts, 1);
}

namespace {

// The screen the window holds when it is shown.
class ScreenAtShow : public QObject {
public:
    explicit ScreenAtShow(HalvaneDesktopApp& app)
        : m_app(app)
    {
        app.window()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && screen.isEmpty())
            screen = m_app.rootView()->currentScreen()->objectName();
        return false;
    }
    QString screen;

private:
    HalvaneDesktopApp& m_app;
};

} // namespace

void AppTest::aLaunchShowsItsWindowWithItsFirstScreen_data()
{
    QTest::addColumn<bool>("sessionStored");
    QTest::addColumn<QString>("firstScreen");
    QTest::newRow("signed out") << false << QStringLiteral("LoginView");
    QTest::newRow("session restored") << true << QStringLiteral("MainShellView");
}

void AppTest::aLaunchShowsItsWindowWithItsFirstScreen()
{
    QFETCH(bool, sessionStored);
    QFETCH(QString, firstScreen);
    if (sessionStored)
        m_keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
    m_pathState->starts = 0;

    HalvaneDesktopApp app(launchOptions());
    const ScreenAtShow shown(app);
    app.showWhenFirstScreenKnown();
    // Kept back until the keyring has answered: its first frame is never
    // the empty background of a window that does not know its screen yet.
    QVERIFY(!app.window()->isVisible());
    QTRY_VERIFY(app.window()->isVisible());
    QCOMPARE(shown.screen, firstScreen);
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // The monitor still waits for the first frame, and a signed-out window
    // never starts it.
    QTRY_COMPARE(m_pathState->starts, sessionStored ? 1 : 0);
    QCOMPARE(app.rootView()->currentScreen()->objectName(), firstScreen);
}

void AppTest::aLaunchWithAHungKeyringShowsItsWindowAnyway()
{
    const MemoryKeychain keychain(std::chrono::seconds(2));
    keychain.backend().setHanging(true);
    HalvaneDesktopApp::Options options = launchOptions();
    options.keychain = keychain.store();
    HalvaneDesktopApp app(std::move(options));
    const ScreenAtShow shown(app);
    app.showWhenFirstScreenKnown();
    // Shown well before the keyring's own deadline, with neither screen.
    QTRY_VERIFY_WITH_TIMEOUT(app.window()->isVisible(), 1500);
    QCOMPARE(shown.screen, QStringLiteral("startingScreen"));
    QVERIFY(app.session().isStarting());
    // The keyring's deadline settles the screen as before.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginView*>(app.rootView()->currentScreen()), 5000);
    keychain.backend().setHanging(false);
}

void AppTest::urlFromASecondProcess()
{
    const QString binary = qEnvironmentVariable("HALVANE_DESKTOP_BINARY");
    QVERIFY2(QFile::exists(binary), qPrintable(binary));
    m_keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);

    HalvaneDesktopApp app(options());
    UrlDelivery delivery;
    QCOMPARE(delivery.claimOrForward({}), std::nullopt);
    QVERIFY2(delivery.isPrimary(), qPrintable(delivery.message()));
    QList<QUrl> delivered;
    connect(&delivery, &UrlDelivery::urlOpened, &app, [&](const QUrl& url) {
        delivered.append(url);
        app.openURL(url);
    });
    app.window()->show();
    QTRY_VERIFY(app.session().isSignedIn());

    // The tokens went elsewhere (another tool cleared them). A URL that no
    // sign-in waits for reaches the app and costs no keyring call: the
    // session stays as last seen until something else reads the keyring.
    m_keychain.clearAll();
    QProcess second;
    second.start(binary, {QStringLiteral("halvane://oauth/callback?code=abc&state=xyz")});
    // Keep this loop running: the second process waits for our bus reply.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(delivered.first(), QUrl(QStringLiteral("halvane://oauth/callback?code=abc&state=xyz")));
    QTest::qWait(200);
    QVERIFY(app.session().isSignedIn());
    QVERIFY(app.rootView()->showsWorkspace());
}

void AppTest::activationNoticesADeletedToken()
{
    m_keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
    HalvaneDesktopApp app(options());
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_VERIFY(app.rootView()->showsWorkspace());
    auto* shell = qobject_cast<MainShellView*>(app.rootView()->currentScreen());
    auto* dashboard = qobject_cast<DashboardView*>(shell->currentScreen());
    auto* validate = dashboard->findChild<QPushButton*>(QStringLiteral("validateButton"));
    QTRY_VERIFY(validate->isEnabled());
    const qsizetype requestsBefore = m_api.requests().size();

    // Another tool removes the token: the app hears nothing of it.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("clear"), QStringLiteral("service"), KeychainTokenStore::keychainService(),
                QStringLiteral("account"), KeychainTokenStore::idToken});
    QVERIFY(tool.waitForFinished(15000));
    QVERIFY(!m_keychain.read(KeychainTokenStore::idToken));
    QTest::qWait(100);
    QVERIFY(app.session().isSignedIn()); // nothing asked the keyring meanwhile

    // The user comes back to the window: another window had the focus.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    app.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_VERIFY(!app.session().isSignedIn());
    QVERIFY(!app.session().hasIdToken());
    QVERIFY(qobject_cast<LoginView*>(app.rootView()->currentScreen()));
    for (qsizetype i = requestsBefore; i < m_api.requests().size(); ++i)
        QVERIFY(m_api.requests().at(i).target != "/api/me");
}

void AppTest::anIdTokenThatExpiresWhileTheAppRuns_data()
{
    QTest::addColumn<int>("refreshStatus"); // 0: the sign-in service does not answer
    QTest::newRow("renewed") << 200;
    QTest::newRow("refused") << 400;
    QTest::newRow("no answer") << 0;
}

// Agency staff keep the app open all day: the id token runs out under an
// open dashboard. The next check refreshes it once, by the launch's rules,
// and sends the new one; it never sends the one it knows has expired.
void AppTest::anIdTokenThatExpiresWhileTheAppRuns()
{
    QFETCH(int, refreshStatus);
    constexpr double launchedAt = 1900000000.0;
    const auto now = std::make_shared<double>(launchedAt);
    const QString current = makeJwt(R"({"exp":1900000060})");
    m_keychain.save(current, KeychainTokenStore::idToken);
    m_keychain.save(QStringLiteral("stored-refresh"), KeychainTokenStore::refreshToken);
    const QString renewed = makeJwt(R"({"exp":4102444800})");
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    provider.setHandler([refreshStatus, renewed](const RecordedRequest&) {
        if (refreshStatus == 200)
            return ScriptedResponse::json(200, R"({"id_token":")" + renewed.toUtf8() + R"(","access_token":"a"})");
        return ScriptedResponse::json(refreshStatus, R"({"error":"invalid_grant"})");
    });
    if (refreshStatus == 0)
        provider.stopListening();
    ConfigEnvironment{
        m_api.origin(), QStringLiteral("127.0.0.1:%1").arg(provider.port()), QStringLiteral("desktop-client"), {}}
        .apply();

    HalvaneDesktopApp::Options onTheTestsClock = options();
    onTheTestsClock.clock = [now] { return *now; };
    HalvaneDesktopApp app(std::move(onTheTestsClock));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_VERIFY(app.rootView()->showsWorkspace());
    auto* dashboard =
        qobject_cast<DashboardView*>(qobject_cast<MainShellView*>(app.rootView()->currentScreen())->currentScreen());
    auto* me = dashboard->findChild<VerbatimText*>(QStringLiteral("meStatus"));
    QTRY_COMPARE(me->text(), QStringLiteral("HTTP 200\n{\"sub\":\"user-1\"}"));
    QCOMPARE(m_api.requests().last().header("Authorization"), QByteArrayLiteral("Bearer ") + current.toUtf8());
    const qsizetype requestsBefore = m_api.requests().size();

    // Two minutes later the token has expired; the user checks again.
    *now = launchedAt + 120;
    auto* validate = dashboard->findChild<QPushButton*>(QStringLiteral("validateButton"));
    QTRY_VERIFY(validate->isEnabled());
    QTest::mouseClick(validate, Qt::LeftButton);

    QList<RecordedRequest> meRequests;
    auto newMeRequests = [&] {
        meRequests.clear();
        const QList<RecordedRequest> all = m_api.requests();
        for (qsizetype i = requestsBefore; i < all.size(); ++i)
            if (all.at(i).target == "/api/me")
                meRequests.append(all.at(i));
        return meRequests.size();
    };
    switch (refreshStatus) {
    case 200:
        QTRY_COMPARE(newMeRequests(), 1);
        QCOMPARE(meRequests.first().header("Authorization"), QByteArrayLiteral("Bearer ") + renewed.toUtf8());
        QCOMPARE(provider.requestCount(), 1);
        QVERIFY(provider.requests().first().body.contains("grant_type=refresh_token"));
        QTRY_VERIFY(validate->isEnabled());
        QVERIFY(app.session().isSignedIn());
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(renewed));
        break;
    case 400:
        // The provider ended the session: cleared, and the login screen says so.
        QTRY_VERIFY(!app.session().isSignedIn());
        QTRY_COMPARE(shownText(app.window(), "errorLabel"), SessionStore::sessionExpiredMessage());
        QCOMPARE(provider.requestCount(), 1);
        QCOMPARE(newMeRequests(), 0);
        QVERIFY(!m_keychain.read(KeychainTokenStore::idToken));
        break;
    default:
        // No answer: the session is kept and the check says why.
        QTRY_VERIFY(me->text().startsWith(QStringLiteral("Network error: ")));
        QCOMPARE(me->text(), QStringLiteral("Network error: Could not connect to the server (connection refused)."));
        QVERIFY(app.session().isSignedIn());
        QVERIFY(app.session().isRestorePending());
        QCOMPARE(app.session().lastError(), std::optional(SessionStore::signInKeptMessage()));
        QCOMPARE(newMeRequests(), 0);
        QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(current));
        break;
    }
    initTestCase(); // the shared configuration again
}

// "Reload configuration" while a kept session waits (the launch's refresh
// got no answer): the login screen stays with its banner, and nothing is
// asked of the API with the expired token.
void AppTest::reloadWithAKeptSessionKeepsTheLoginScreen()
{
    m_keychain.save(makeJwt(R"({"exp":1})"), KeychainTokenStore::idToken);
    m_keychain.save(QStringLiteral("stored-refresh"), KeychainTokenStore::refreshToken);
    quint16 gonePort = 0;
    {
        LoopbackHttpServer gone(LoopbackHttpServer::Tls::on);
        gonePort = gone.port();
    }
    ConfigEnvironment{
        m_api.origin(), QStringLiteral("127.0.0.1:%1").arg(gonePort), QStringLiteral("desktop-client"), {}}
        .apply();
    const qsizetype apiBefore = m_api.requests().size();

    HalvaneDesktopApp app(options());
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_COMPARE(shownText(app.window(), "errorLabel"), SessionStore::signInKeptMessage());
    QVERIFY(app.session().isRestorePending());
    auto* login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
    QVERIFY(login);
    QSignalSpy signedIn(&app.session(), &SessionStore::isSignedInChanged);

    QTest::mouseClick(app.window()->findChild<QPushButton*>(QStringLiteral("reloadButton")), Qt::LeftButton);
    QTRY_COMPARE(shownText(app.window(), "bannerLabel"), QStringLiteral("Reloaded Secrets.plist and environment."));
    QTRY_VERIFY(!app.session().isRestoring());
    QTest::qWait(200);
    QCOMPARE(app.rootView()->currentScreen(), login);
    QCOMPARE(shownText(app.window(), "bannerLabel"), QStringLiteral("Reloaded Secrets.plist and environment."));
    for (const QList<QVariant>& call : std::as_const(signedIn))
        QVERIFY(!call.value(0).toBool());
    for (qsizetype i = apiBefore; i < m_api.requests().size(); ++i)
        QVERIFY(m_api.requests().at(i).target != "/api/me");
    QVERIFY(m_keychain.read(KeychainTokenStore::idToken));
    initTestCase();
}

QTEST_MAIN(AppTest)
#include "AppTest.moc"
