/*
 * Drives the root view through changes of session state and checks which screen it shows: a
 * starting screen until the stored token has been looked up, then login or the main shell. Each
 * test builds its own in-memory keychain and shared objects, hands them to the root view by
 * pointer, then restores the session or sets the signed-in flag directly. A screen that was kept
 * is told from one that was rebuilt by its pointer and by state left in its model.
 */
#include "app/RootView.h"
#include "api/ApiExecutor.h"
#include "api/NetworkPathMonitor.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"
#include "session/SessionStore.h"
#include "ui/LoginView.h"
#include "ui/LoginViewModel.h"
#include "ui/MainShellView.h"
#include "ui/WorkspaceTabSelection.h"

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;

class RootViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Set before a test builds its session, so resources are looked up in an empty directory; the
    // member keeps that directory on disk for the whole run.
    void initTestCase() { qputenv("HALVANE_RESOURCES_DIR", m_emptyResources.path().toUtf8()); }

    void firstFrameFollowsTheStoredToken_data()
    {
        QTest::addColumn<bool>("tokenStored");
        QTest::newRow("no token: login") << false;
        QTest::newRow("token: main shell") << true;
    }
    void firstFrameFollowsTheStoredToken()
    {
        QFETCH(bool, tokenStored);
        const MemoryKeychain keychain;
        // The exp claim counts seconds since 1970 and falls at the start of 2100, so the restored
        // token has not expired.
        if (tokenStored)
            keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
        // Declared before the root view, which works with pointers into it: locals are destroyed
        // in reverse order, so the view goes first.
        Objects objects{keychain.store()};
        RootView root(objects.shared());
        // Neither screen until the keyring has answered: no login screen
        // flashes before a restored dashboard.
        QCOMPARE(root.currentScreen()->objectName(), QStringLiteral("startingScreen"));
        QVERIFY(!root.showsWorkspace());
        waitForTask(objects.session.restoreSession());
        QCOMPARE(root.showsWorkspace(), tokenStored);
        QCOMPARE(qobject_cast<MainShellView*>(root.currentScreen()) != nullptr, tokenStored);
        QCOMPARE(qobject_cast<LoginView*>(root.currentScreen()) != nullptr, !tokenStored);
        QCOMPARE(root.minimumSize(), QSize(720, 480));
    }

    void anEqualValueKeepsTheScreenAndItsState()
    {
        const MemoryKeychain keychain;
        Objects objects{keychain.store()};
        RootView root(objects.shared());
        root.show();
        waitForTask(objects.session.restoreSession());
        auto* login = qobject_cast<LoginView*>(root.currentScreen());
        QVERIFY(login);
        login->model().reload();
        // Restoring from an empty keychain has already left the session signed out, so this sets
        // an equal value. A rebuilt login screen would have lost the banner that reload() put
        // there.
        objects.session.setIsSignedIn(false);
        QCOMPARE(root.currentScreen(), login);
        QCOMPARE(login->model().banner(), LoginViewModel::reloadedBanner());

        // Signing in builds a fresh shell on the dashboard; leaving it
        // discards the shell, and the login screen comes back blank.
        objects.session.setIsSignedIn(true);
        auto* shell = qobject_cast<MainShellView*>(root.currentScreen());
        QVERIFY(shell);
        QVERIFY(login->isHidden());
        // Leaves the dashboard, so that a shell built anew can be told from the one kept.
        shell->shell().setTab(MainTab::incidents);
        objects.session.setIsSignedIn(true);
        QCOMPARE(root.currentScreen(), shell);
        QCOMPARE(shell->shell().tab(), MainTab::incidents);

        objects.session.setIsSignedIn(false);
        auto* freshLogin = qobject_cast<LoginView*>(root.currentScreen());
        QVERIFY(freshLogin);
        QVERIFY(freshLogin->model().banner().isEmpty());
        QVERIFY(!freshLogin->model().isBusy());
        objects.session.setIsSignedIn(true);
        QCOMPARE(qobject_cast<MainShellView*>(root.currentScreen())->shell().tab(), MainTab::dashboard);
    }

private:
    // The keychain comes first because the session and the sign-in coordinator are initialised
    // from it. shared() hands out addresses of the members, so an instance has to stay in place
    // while a view uses them.
    struct Objects {
        KeychainTokenStore keychain;
        SessionStore session{keychain};
        NetworkPathMonitor network{std::make_unique<FeedablePathSource>(std::make_shared<FeedablePathSource::State>())};
        CognitoWebAuthCoordinator cognito{{.browser = std::make_shared<RecordingBrowser>(),
                                           .sheets = std::make_shared<ScriptedSignInSheetFactory>(),
                                           .keychain = keychain}};
        ApiExecutor api{HttpClient::Options{}};
        SharedObjects shared() { return {&session, &network, &cognito, &api}; }
    };
    QTemporaryDir m_emptyResources;
};

QTEST_MAIN(RootViewTest)
#include "RootViewTest.moc"
