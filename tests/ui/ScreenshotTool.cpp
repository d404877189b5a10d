// Renders each screen of the real application window into PNG files, for
// the README and for comparing the screens by eye. Not a test: run it with
// scripts/screenshots.sh.

#include "app/AboutDialog.h"
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "keyring/KeychainTokenStore.h"
#include "session/SessionStore.h"
#include "ui/DashboardView.h"
#include "ui/DashboardViewModel.h"
#include "ui/IncidentsPlaceholderView.h"
#include "ui/IncidentsViewModel.h"
#include "ui/LoginView.h"
#include "ui/MainShellView.h"
#include "ui/WorkspaceTabSelection.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;

namespace {

// Grabs the window as it looks after a short wait and writes it to dir as name plus ".png",
// replacing a file of that name. A failed write is logged and returned as false, so that main can
// go on to the next screen and still report it at the end.
bool save(QMainWindow* window, const QString& dir, const QString& name)
{
    // The wait runs the event loop, which lets layouts, repaints and queued signals finish. A grab
    // straight after a change could catch the previous state.
    QTest::qWait(300);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// Polls a condition while the event loop runs, at most 200 times with 50 ms between, so for about
// 10 s. It doesn't report a timeout: the caller goes on and takes its picture of whatever is on
// the screen by then.
template <typename Condition>
void waitFor(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        QTest::qWait(50);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Read after QApplication is built, because its constructor takes Qt's own options such as
    // -platform out of argc and argv. What is left in argv[1] is the output directory.
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(outDir);
    QTemporaryDir resources;
    // Set before the application object exists, and pointing at a new, empty directory that is
    // deleted when main returns.
    qputenv("HALVANE_RESOURCES_DIR", resources.path().toUtf8());
    const MemoryKeychain keychain;
    ConfigEnvironment::clear();

    LoopbackHttpServer api;
    bool longBody = false;
    api.setHandler([&longBody](const RecordedRequest& request) {
        if (request.target == "/api/health" && longBody)
            return ScriptedResponse::json(200, "{\"status\":\"ok\",\"trace\":\"" + QByteArray(2500, 'a') + "\"}");
        if (request.target == "/api/health")
            return ScriptedResponse::json(200, R"({"status":"ok","version":"2024.11.2"})");
        if (request.target == "/api/me")
            return ScriptedResponse::json(200, R"({"sub":"3f1c2a9e-7b1d","email":"duty.officer@agency.example"})");
        // The answer for every other target, which in this run means the incidents list.
        return ScriptedResponse::json(
            200, R"([{"id":"INC-1042","title":"Flooding, Riverside district","severity":"high","status":"open"},)"
                 R"({"id":"INC-1041","title":"Power outage, sector 7","severity":"medium","status":"monitoring"}])");
    });

    auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
    // A stalled sheet never answers by itself, which holds the login screen in its busy state long
    // enough for a picture. It has to be ended with complete() further down.
    sheets->setScript([](const QUrl&) { return SheetOutcome::stalled(); });
    HalvaneDesktopApp::Options options;
    options.networkSource = std::make_unique<FeedablePathSource>(std::make_shared<FeedablePathSource::State>());
    options.cognitoDependencies = CognitoWebAuthCoordinator::Dependencies{std::make_shared<RecordingBrowser>(), sheets};
    options.keychain = keychain.store();
    HalvaneDesktopApp app(std::move(options));
    QMainWindow* window = app.window();
    window->resize(960, 680);
    window->show();
    // The environment was cleared above, so this first picture shows the login screen without a
    // configuration.
    bool ok = save(window, outDir, QStringLiteral("login-not-configured"));

    ConfigEnvironment{api.origin(), QStringLiteral("auth.agency.example"), QStringLiteral("desktop-client"), {}}
        .apply();
    // Changed environment variables have no effect on the running session until it's told to read
    // them again.
    app.session().reloadConfiguration();
    // The &= operator evaluates its right side even when ok is already false, so one failed
    // picture doesn't keep the later ones from being taken.
    ok &= save(window, outDir, QStringLiteral("login-configured"));

    auto* login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
    login->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    ok &= save(window, outDir, QStringLiteral("login-busy"));
    // Ends the stalled sheet as a user's cancel would, so that the sign-in is over before the next
    // one starts. The short wait after it lets the event loop deliver the result.
    sheets->complete(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
    QTest::qWait(100);

    // Through the default browser: the wait can be cancelled. A long API
    // base wraps instead of running past the edge.
    ConfigEnvironment{api.origin() + QStringLiteral("/deployments/eu-central/agency-incident-service/")
                          + QString(60, u'v'),
                      QStringLiteral("auth.agency.example"), QStringLiteral("desktop-client"),
                      QStringLiteral("https://portal.agency.example")}
        .apply();
    app.session().reloadConfiguration();
    // The screen is looked up again after the reload instead of trusting the earlier pointer.
    login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
    login->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    ok &= save(window, outDir, QStringLiteral("login-waiting-for-browser"));
    login->findChild<QPushButton*>(QStringLiteral("cancelSignInButton"))->click();
    QTest::qWait(100);
    ConfigEnvironment{api.origin(), QStringLiteral("auth.agency.example"), QStringLiteral("desktop-client"), {}}
        .apply();
    // Goes back to the plain API address without a web app base, because the dashboard and
    // incidents pictures below need the server's real answers.
    app.session().reloadConfiguration();

    // The menus and the About box.
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
        // Menus without an object name have nothing to name a file after. For the others the last
        // four characters are dropped, so "fileMenu" would become "menu-file.png".
        if (menu->objectName().isEmpty())
            continue;
        // popup() returns at once, unlike exec(), so the code can go on to grab the open menu.
        menu->popup(window->mapToGlobal(QPoint(8, 24)));
        QTest::qWait(200);
        const QString name = QStringLiteral("menu-") + menu->objectName().chopped(4);
        ok &= menu->grab().save(QDir(outDir).filePath(name + QStringLiteral(".png")));
        menu->hide();
    }
    app.aboutAction()->trigger();
    QTest::qWait(500);
    if (QDialog* about = app.aboutDialog()) {
        ok &= about->grab().save(QDir(outDir).filePath(QStringLiteral("about.png")));
        about->close();
    }

    // The token must be stored before the session is switched to signed in, since the dashboard's
    // checks read it. Its expiry lies decades ahead, so it counts as current.
    keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
    app.session().setIsSignedIn(true);
    auto* shell = qobject_cast<MainShellView*>(app.rootView()->currentScreen());
    auto* dashboard = qobject_cast<DashboardView*>(shell->currentScreen());
    // A lone dash is the status before any answer. The /api/me check runs after the health check,
    // so once this text changes both results are on the screen.
    waitFor([&] { return dashboard->model().meStatus() != QStringLiteral("\u2014"); });
    ok &= save(window, outDir, QStringLiteral("dashboard-after-checks"));

    shell->shell().setTab(MainTab::incidents);
    ok &= save(window, outDir, QStringLiteral("incidents-initial"));
    auto* incidents = qobject_cast<IncidentsPlaceholderView*>(shell->currentScreen());
    incidents->findChild<QPushButton*>(QStringLiteral("fetchButton"))->click();
    // The click has already started the fetch, so the end of loading means that its answer or
    // error is shown.
    waitFor([&] { return !incidents->model().isLoading(); });
    ok &= save(window, outDir, QStringLiteral("incidents-after-fetch"));

    // A body with no spaces wraps anywhere; every character can be reached.
    longBody = true;
    shell->shell().setTab(MainTab::dashboard);
    dashboard = qobject_cast<DashboardView*>(shell->currentScreen());
    // The short health answer makes a text of 46 characters, so more than 100 can only be the long
    // body. That one has 2526 characters, of which the dashboard shows the first 2000 after its
    // status line.
    waitFor([&] { return dashboard->model().healthStatus().size() > 100; });
    ok &= save(window, outDir, QStringLiteral("dashboard-long-body"));
    // One failed picture is enough for exit code 1, which lets the calling script notice.
    return ok ? 0 : 1;
}
