/*
 * Drives the login, dashboard, incidents and shell screens as real widgets, with a keyring in
 * memory, a scripted sign-in sheet and an HTTP server on the loopback interface in place of the
 * outside world. A test creates its keychain, applies a configuration if it needs one, builds the
 * shared objects and then the view, so that the view goes first when the test ends. It acts
 * through clicks, keys, stored tokens or session errors and reads the result back from widgets
 * found by object name. The configuration is process-wide state, so it is cleared after each test.
 */
#include "api/ApiExecutor.h"
#include "api/NetworkPathMonitor.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"
#include "session/SessionStore.h"
#include "ui/DashboardView.h"
#include "ui/DashboardViewModel.h"
#include "ui/IncidentsPlaceholderView.h"
#include "ui/IncidentsViewModel.h"
#include "ui/LoginView.h"
#include "ui/LoginViewModel.h"
#include "ui/MainShellView.h"
#include "ui/OnlineBadge.h"
#include "ui/UiStyle.h"
#include "ui/VerbatimText.h"
#include "ui/WorkspaceTabSelection.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace halvane;
using namespace halvane::test;

namespace {

// Three dot-separated parts, as a JWT has. Stored under KeychainTokenStore::idToken, it is what
// the tests expect to enable the validate and fetch buttons, and it must come back unchanged in
// the Authorization header.
const QString validToken = QStringLiteral("header.eyJleHAiOjQxMDI0NDQ4MDB9.signature");

// The visible texts of labels, group boxes and buttons in focus-chain order,
// which is also the order they were laid out in.
QStringList textsInOrder(QWidget* root)
{
    // A group box is listed before the widgets inside it, because findChildren reports a parent
    // ahead of its descendants.
    QStringList texts;
    const auto widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // isVisibleTo(root) asks whether the widget would show if root did, so hidden rows drop
        // out while the answer does not depend on the window being on screen yet.
        if (!w->isVisibleTo(root))
            continue;
        // The casts form one chain, so a widget adds at most one text. Other kinds, such as the
        // plain text preview of the incidents screen, add nothing.
        if (auto* label = qobject_cast<QLabel*>(w))
            texts.append(label->text());
        else if (auto* verbatim = qobject_cast<VerbatimText*>(w))
            texts.append(verbatim->text());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            texts.append(group->title());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts.append(UiStyle::withoutMnemonic(button->text())); // as it reads
    }
    return texts;
}

// The result is null if no push button below root has that object name. Callers dereference it at
// once, so the names used here must stay equal to those the views set.
QPushButton* button(QWidget* root, const char* name)
{
    return root->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The objects behind one test's views. Declaration order matters: the session and the coordinator
// are built from the keychain, the monitor from pathState and the coordinator from sheets, so each
// of these has to stand above its users.
struct Shared {
    // Filled from MemoryKeychain::store(). A token that the test saves through its MemoryKeychain
    // afterwards is visible to the views, so a test can sign in or add a token late.
    KeychainTokenStore keychain;
    // Held in common with the path source, which the monitor takes over as a unique_ptr. This is
    // the handle that lets a test still feed path changes afterwards.
    std::shared_ptr<FeedablePathSource::State> pathState = std::make_shared<FeedablePathSource::State>();
    // Kept so that a test can script the sheet before the sign-in starts and complete it later;
    // the coordinator holds the same object.
    std::shared_ptr<ScriptedSignInSheetFactory> sheets = std::make_shared<ScriptedSignInSheetFactory>();
    SessionStore session{keychain};
    NetworkPathMonitor network{std::make_unique<FeedablePathSource>(pathState)};
    CognitoWebAuthCoordinator cognito{
        {.browser = std::make_shared<RecordingBrowser>(), .sheets = sheets, .keychain = keychain}};
    ApiExecutor api{HttpClient::Options{}};
    // Hands out plain pointers into this struct, so a view made from them has to be destroyed
    // before it. Tests get this by declaring the view after the Shared object.
    SharedObjects objects() { return {&session, &network, &cognito, &api}; }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, except initTestCase, which
// runs once before them, and cleanup, which runs after each one.
class WidgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Points the resource lookup at an empty directory before any view exists, so that the tests
    // get their configuration from ConfigEnvironment alone.
    void initTestCase() { qputenv("HALVANE_RESOURCES_DIR", m_emptyResources.path().toUtf8()); }
    // Runs even if a failed check has left the test early. Without it,
    // loginWithoutConfigurationDisablesSignIn would still see the values applied by the test
    // before it.
    void cleanup() { ConfigEnvironment::clear(); }

    void loginShowsItsItemsInOrder();
    void loginWithoutConfigurationDisablesSignIn();
    void loginShowsBusyErrorAndBanner();
    void dashboardRunsItsChecksWhenShown();
    void badgesFollowTheMonitor();
    void incidentsFetchOnlyOnRequest();
    void shellSwitchesTabsAndKeepsExactlyOneSelection();
    void switchingTabsAndSigningOutMidRequest();
    void waitingForTheBrowserCanBeCancelled();
    void aNewErrorIsAnnounced();
    void keyboardChecksKeepTheFocus();
    void longTextsWrapAndStayVerbatim();
    void theLoginScreensFirstLayoutIsItsLast();

private:
    // Created and deleted with the test object, so the path stays valid through all tests. Nothing
    // may be written into it.
    QTemporaryDir m_emptyResources;
};

// Compares the complete list of visible texts, so an error line, banner or busy row that showed
// without cause would fail the test as an extra entry, just as a missing or moved item would.
void WidgetTest::loginShowsItsItemsInOrder()
{
    const MemoryKeychain keychain;
    // The values are API base, Cognito domain, client and web app base. The last one decides how
    // sign-in runs: left empty as here, the summary announces the embedded sign-in window; with an
    // address, sign-in goes through the system browser.
    ConfigEnvironment{
        QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    Shared shared{keychain.store()};
    LoginView view(shared.objects());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QCOMPARE(
        textsInOrder(&view),
        (QStringList{QStringLiteral("Halvane"),
                     QStringLiteral("Sign in with your agency Cognito user. A browser window opens for Hosted "
                                    "UI; the app stores tokens in the keyring and opens the workspace."),
                     QStringLiteral("Environment:"), QStringLiteral("production"), QStringLiteral("API base:"),
                     QStringLiteral("https://api.example.org"), QStringLiteral("Web app base:"),
                     QStringLiteral("\u2014 (embedded sign-in window)"), QStringLiteral("Cognito domain:"),
                     QStringLiteral("auth.example.org"), QStringLiteral("Redirect URI:"),
                     QStringLiteral("halvane://oauth/callback"), QStringLiteral("Configured:"), QStringLiteral("yes"),
                     QStringLiteral("Sign in with Cognito (Hosted UI)"), QStringLiteral("Reload configuration")}));
    QPushButton* signIn = button(&view, "signInButton");
    QVERIFY(signIn->isEnabled());
    QCOMPARE(signIn->accessibleName(), QStringLiteral("Sign in with Cognito (Hosted UI)"));
    // Values can be selected and copied.
    const auto values = view.findChildren<VerbatimText*>(QStringLiteral("summaryValue"));
    // One value for each row: environment, API base, web app base, Cognito domain, redirect URI
    // and configured. Later tests rely on this order when they take index 1 for the API base and
    // index 0 for the environment.
    QCOMPARE(values.size(), 6);
    QVERIFY(values.first()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A fresh login screen has the sign-in button focused: Return signs in.
    view.takeInitialFocus();
    QVERIFY(signIn->hasFocus());
}

// Nothing is applied at first, so the view starts unconfigured. Reload has to remain usable in
// that state, as it is the way out of it without a restart.
void WidgetTest::loginWithoutConfigurationDisablesSignIn()
{
    const MemoryKeychain keychain;
    Shared shared{keychain.store()};
    LoginView view(shared.objects());
    view.show();
    QVERIFY(!button(&view, "signInButton")->isEnabled());
    QVERIFY(button(&view, "reloadButton")->isEnabled());
    QVERIFY(textsInOrder(&view).contains(QStringLiteral("no \u2014 add Secrets.plist to /etc/halvane-desktop")));

    // Reload picks up a configuration that appeared meanwhile.
    ConfigEnvironment{
        QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    // mouseClick delivers the press and release before it returns. The checks below do not wait,
    // so the reload has to be finished within the click.
    QTest::mouseClick(button(&view, "reloadButton"), Qt::LeftButton);
    QVERIFY(button(&view, "signInButton")->isEnabled());
    QVERIFY(textsInOrder(&view).contains(QStringLiteral("yes")));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("bannerLabel"))->text(), LoginViewModel::reloadedBanner());
}

// Takes the login screen through a whole sign-in attempt: idle, an earlier error, waiting,
// cancelled and idle again. At most one of the error line, busy row and banner is expected at each
// stage checked.
void WidgetTest::loginShowsBusyErrorAndBanner()
{
    const MemoryKeychain keychain;
    ConfigEnvironment{
        QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}
        .apply();
    Shared shared{keychain.store()};
    // The stalled outcome leaves the sheet open until complete() is called further down, which
    // gives the test time to look at the busy state. The script has to be in place before the
    // click that opens the sheet.
    shared.sheets->setScript([](const QUrl&) { return SheetOutcome::stalled(); });
    LoginView view(shared.objects());
    view.show();
    auto* error = view.findChild<QLabel*>(QStringLiteral("errorLabel"));
    auto* banner = view.findChild<QLabel*>(QStringLiteral("bannerLabel"));
    auto* busy = view.findChild<QWidget*>(QStringLiteral("busyRow"));
    QVERIFY(!error->isVisibleTo(&view));
    QVERIFY(!banner->isVisibleTo(&view));
    QVERIFY(!busy->isVisibleTo(&view));

    // An empty error still takes its (empty) line.
    shared.session.setLastError(QString());
    // The last error is optional, and an empty string is not the same as none: the empty string
    // shows the line, while std::nullopt hides it.
    QVERIFY(error->isVisibleTo(&view));
    shared.session.setLastError(QStringLiteral("Session expired. Please sign in again."));
    QCOMPARE(error->text(), QStringLiteral("Session expired. Please sign in again."));

    QTest::mouseClick(button(&view, "signInButton"), Qt::LeftButton);
    QVERIFY(busy->isVisibleTo(&view));
    QVERIFY(textsInOrder(&view).contains(QStringLiteral("Waiting for browser\u2026")));
    QVERIFY(!button(&view, "signInButton")->isEnabled());
    QVERIFY(!error->isVisibleTo(&view)); // cleared when the sign-in starts
    QVERIFY(button(&view, "reloadButton")->isEnabled());

    // Ends the sheet without a callback URL and with the cancel error. The outcome reaches the
    // screen through the event loop, so the next line waits for it.
    shared.sheets->complete(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
    QTRY_VERIFY(!busy->isVisibleTo(&view));
    // Cancelling is the user's choice and not a failure: it ends in the banner, and the error line
    // stays hidden.
    QCOMPARE(banner->text(), QStringLiteral("Sign-in cancelled."));
    QVERIFY(banner->isVisibleTo(&view));
    QVERIFY(!error->isVisibleTo(&view));
    QVERIFY(button(&view, "signInButton")->isEnabled());
}

// Follows the dashboard from construction to an authenticated check. Building the view sends
// nothing; showing it for the first time runs both checks, and later ones need a button press.
void WidgetTest::dashboardRunsItsChecksWhenShown()
{
    const MemoryKeychain keychain;
    LoopbackHttpServer api;
    // The target picks the answer, so the two checks can be told apart by their body: the health
    // path gets the status object, and any other path gets the user object.
    api.setHandler([](const RecordedRequest& r) {
        return ScriptedResponse::json(200, r.target == "/api/health" ? R"({"status":"ok"})" : R"({"sub":"u1"})");
    });
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};
    DashboardView view(shared.objects());
    auto* health = view.findChild<VerbatimText*>(QStringLiteral("healthStatus"));
    auto* me = view.findChild<VerbatimText*>(QStringLiteral("meStatus"));
    // The dash stands for a check that has not run yet.
    QCOMPARE(health->text(), QStringLiteral("\u2014"));
    QCOMPARE(api.requestCount(), 0);
    view.show();
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("checkingRow"))->isVisibleTo(&view));
    QVERIFY(!button(&view, "pingButton")->isEnabled());
    // A result is shown as the status code on one line and the body below it, byte for byte,
    // without reformatting the JSON.
    QTRY_COMPARE(health->text(), QStringLiteral("HTTP 200\n{\"status\":\"ok\"}"));
    // The session check ends at the missing token and sends no request, which is why the request
    // count further down is still 1.
    QTRY_COMPARE(me->text(), QStringLiteral("No id_token in the keyring."));
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("checkingRow"))->isVisibleTo(&view));
    QVERIFY(button(&view, "pingButton")->isEnabled());
    // Unlike the ping button, this one depends on a token in the keyring and stays off when the
    // checks are over.
    QVERIFY(!button(&view, "validateButton")->isEnabled());
    QVERIFY(health->textInteractionFlags() & Qt::TextSelectableByMouse);

    QStringList expected{QStringLiteral("Dashboard"),
                         QStringLiteral("Online"),
                         QStringLiteral("You are signed in. Tokens are stored in the keyring. Use the checks below "
                                        "to verify API connectivity and JWT acceptance."),
                         QStringLiteral("API health (unauthenticated)"),
                         QStringLiteral("HTTP 200\n{\"status\":\"ok\"}"),
                         QStringLiteral("Ping GET /api/health"),
                         QStringLiteral("Session (authenticated)"),
                         QStringLiteral("No id_token in the keyring."),
                         QStringLiteral("Validate GET /api/me")};
    // Compared after the checks have ended, when the checking row is hidden and adds no text of
    // its own.
    QCOMPARE(textsInOrder(&view), expected);

    // A token stored later enables the button at the next redraw; pressing
    // it sends the bearer credential.
    keychain.save(validToken, KeychainTokenStore::idToken);
    // Saving the token does not update the open view by itself here; hiding and showing it makes
    // it look at the keyring again.
    view.hide();
    view.show();
    QVERIFY(button(&view, "validateButton")->isEnabled());
    QCOMPARE(api.requestCount(), 1); // appearing again runs nothing
    QTest::mouseClick(button(&view, "validateButton"), Qt::LeftButton);
    QTRY_COMPARE(me->text(), QStringLiteral("HTTP 200\n{\"sub\":\"u1\"}"));
    // The stored token has to arrive as it was saved, behind the word Bearer and one space.
    QCOMPARE(api.requests().last().header("Authorization"), (QByteArrayLiteral("Bearer ") + validToken.toUtf8()));
}

// Both badges watch one monitor, but each has its own wording for the offline state, given to its
// constructor. The online wording is shared.
void WidgetTest::badgesFollowTheMonitor()
{
    const MemoryKeychain keychain;
    Shared shared{keychain.store()};
    shared.network.start();
    OnlineBadge dashboardBadge(shared.network, QStringLiteral("Offline / constrained"));
    OnlineBadge incidentsBadge(shared.network, QStringLiteral("Offline"));
    // No path has been fed yet, so a badge starts out as online until the monitor learns
    // otherwise.
    QCOMPARE(dashboardBadge.text(), QStringLiteral("Online"));
    QCOMPARE(dashboardBadge.dotColour(), QColor(0x34, 0xc7, 0x59));
    // A path that would still need a connection to be made counts as offline.
    FeedablePathSource::feed(*shared.pathState, NetworkPathStatus::requiresConnection);
    // Feeding a path takes effect through the event loop, hence the wait. The other badge is then
    // compared without one, so both have to change in the same turn.
    QTRY_COMPARE(dashboardBadge.text(), QStringLiteral("Offline / constrained"));
    QCOMPARE(incidentsBadge.text(), QStringLiteral("Offline"));
    QCOMPARE(incidentsBadge.dotColour(), QColor(0xff, 0x95, 0x00));
    QCOMPARE(incidentsBadge.accessibleName(), QStringLiteral("Offline"));
    QCOMPARE(dashboardBadge.layout()->contentsMargins(), QMargins(10, 4, 10, 4));
    FeedablePathSource::feed(*shared.pathState, NetworkPathStatus::satisfied);
    QTRY_COMPARE(incidentsBadge.text(), QStringLiteral("Online"));
}

// Unlike the dashboard, this screen sends nothing when it appears, with or without a token. The
// count of 0 after it was shown twice proves it.
void WidgetTest::incidentsFetchOnlyOnRequest()
{
    const MemoryKeychain keychain;
    LoopbackHttpServer api;
    // Answered slowly enough that the test sees the request running: the
    // request's own thread may otherwise finish inside the click.
    api.enqueue(ScriptedResponse::trickling(200, R"([{"id":"INC-1"}])", 20));
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};
    IncidentsPlaceholderView view(shared.objects());
    view.show();
    auto* preview = view.findChild<QPlainTextEdit*>(QStringLiteral("incidentsPreview"));
    QCOMPARE(preview->toPlainText(), IncidentsViewModel::initialPreview);
    // Without a token in the keyring there is nothing to authenticate the fetch with, so the
    // button is off.
    QVERIFY(!button(&view, "fetchButton")->isEnabled());
    auto* note = view.findChild<QLabel*>(QStringLiteral("incidentsNote"));
    // The note is rich text: the path has to be in code tags, with no backtick left over from
    // Markdown notation.
    QVERIFY(note->text().contains(QStringLiteral("<code>apps/web/lib/api</code>")));
    QVERIFY(!note->text().contains(u'`'));

    keychain.save(validToken, KeychainTokenStore::idToken);
    view.hide();
    view.show();
    QVERIFY(button(&view, "fetchButton")->isEnabled());
    QCOMPARE(api.requestCount(), 0);
    QTest::mouseClick(button(&view, "fetchButton"), Qt::LeftButton);
    // Looked at straight after the click, so the progress bar has to appear within it and not at a
    // later turn of the event loop.
    QVERIFY(view.findChild<QProgressBar*>(QStringLiteral("incidentsProgress"))->isVisibleTo(&view));
    QTRY_COMPARE(preview->toPlainText(), QStringLiteral("HTTP 200\n[{\"id\":\"INC-1\"}]"));
    QVERIFY(!view.findChild<QProgressBar*>(QStringLiteral("incidentsProgress"))->isVisibleTo(&view));
    QVERIFY(preview->isReadOnly());
    QCOMPARE(preview->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Checks that the sidebar, the title and the screen stay in step, and that choosing the current
// tab again is not a switch. Screens are not kept: going back to a tab builds a new one.
void WidgetTest::shellSwitchesTabsAndKeepsExactlyOneSelection()
{
    const MemoryKeychain keychain;
    LoopbackHttpServer api;
    api.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};
    MainShellView shell(shared.objects());
    shell.resize(900, 600);
    shell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell));
    QListWidget* sidebar = shell.sidebar();
    QCOMPARE(sidebar->count(), 2);
    QCOMPARE(sidebar->item(0)->text(), QStringLiteral("Dashboard"));
    QCOMPARE(sidebar->item(1)->text(), QStringLiteral("Incidents"));
    QCOMPARE(shell.detailTitle()->text(), QStringLiteral("Dashboard"));
    QCOMPARE(sidebar->selectedItems().size(), 1);
    auto* firstDashboard = qobject_cast<DashboardView*>(shell.currentScreen());
    QVERIFY(firstDashboard);
    QTRY_COMPARE(api.requestCount(), 1);
    // Waits for the first check to end, so that the count of 1 further down is final and the new
    // dashboard's dash cannot be confused with a check still running here.
    QTRY_VERIFY(!firstDashboard->model().isPinging());

    // Clicking the selected row, or Ctrl-clicking it, keeps screen and state.
    const QRect firstRow = sidebar->visualItemRect(sidebar->item(0));
    // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
    // list itself.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, firstRow.center());
    // In a plain single-selection list, a Ctrl-click on the selected row deselects it. The sidebar
    // must not allow that, or the shell would have no current tab.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::ControlModifier, firstRow.center());
    QCOMPARE(sidebar->selectedItems().size(), 1);
    QCOMPARE(sidebar->selectedItems().first()->text(), QStringLiteral("Dashboard"));
    // The same pointer and an unchanged request count show that the screen was not rebuilt.
    QCOMPARE(shell.currentScreen(), firstDashboard);
    QCOMPARE(api.requestCount(), 1);

    const QRect secondRow = sidebar->visualItemRect(sidebar->item(1));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, secondRow.center());
    QCOMPARE(shell.shell().tab(), MainTab::incidents);
    QCOMPARE(shell.detailTitle()->text(), QStringLiteral("Incidents"));
    QVERIFY(qobject_cast<IncidentsPlaceholderView*>(shell.currentScreen()));

    // Back to the dashboard: a new screen that checks again.
    QTest::keyClick(sidebar, Qt::Key_Up);
    QCOMPARE(shell.detailTitle()->text(), QStringLiteral("Dashboard"));
    auto* secondDashboard = qobject_cast<DashboardView*>(shell.currentScreen());
    QVERIFY(secondDashboard);
    // The first dashboard had a result by now, so the dash shows that this one has a fresh model.
    // Comparing addresses would not prove it, since a new widget may take the place of a deleted
    // one.
    QCOMPARE(secondDashboard->model().healthStatus(), QStringLiteral("\u2014"));
    QTRY_COMPARE(api.requestCount(), 2);
}

// Checks who keeps a view model alive: a running request does, even when its screen and the whole
// shell are gone, and the model has to be released once the request ends.
void WidgetTest::switchingTabsAndSigningOutMidRequest()
{
    const MemoryKeychain keychain;
    keychain.save(validToken, KeychainTokenStore::idToken);
    // Held by pointer so that the test can destroy the server halfway through and thereby end the
    // hanging requests.
    auto api = std::make_unique<LoopbackHttpServer>();
    // No request gets an answer, so each one started below is still open when the shell is
    // discarded.
    api->setHandler([](const RecordedRequest&) { return ScriptedResponse::stalled(); });
    ConfigEnvironment{api->origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};
    waitForTask(shared.session.restoreSession());
    auto shell = std::make_unique<MainShellView>(shared.objects());
    shell->show();
    // One request per dashboard is expected even though a token is stored, because the session
    // check does not go out while the health check hangs. The total grows to 1, then 2 with the
    // incidents fetch, then 3 with the second dashboard.
    QTRY_COMPARE(api->requestCount(), 1); // the dashboard's health check hangs

    // Weak pointers, as a strong one held by the test would itself keep the model alive and hide
    // what is being checked.
    std::weak_ptr<DashboardViewModel> dashboard = qobject_cast<DashboardView*>(shell->currentScreen())->sharedModel();
    shell->shell().setTab(MainTab::incidents);
    auto* incidentsView = qobject_cast<IncidentsPlaceholderView*>(shell->currentScreen());
    QVERIFY(incidentsView);
    QTest::mouseClick(button(incidentsView, "fetchButton"), Qt::LeftButton);
    std::weak_ptr<IncidentsViewModel> incidents = incidentsView->sharedModel();
    QTRY_COMPARE(api->requestCount(), 2);
    // Creates a second dashboard with its own model; the weak pointer above goes on watching the
    // first.
    shell->shell().setTab(MainTab::dashboard);
    QTRY_COMPARE(api->requestCount(), 3);

    // Signing out discards the whole shell while three requests hang.
    shell.reset();
    // Screens may be queued for deletion and not yet gone. Sending those events now makes sure
    // that a model still alive on the next line is held by its request and not by a leftover
    // widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dashboard.expired());
    // Closing the server breaks the open connections, which lets the requests fail and drop their
    // models.
    api.reset();
    // The limit is well above the usual five seconds of QTRY_VERIFY, since the requests first have
    // to notice the broken connection.
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.expired(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(incidents.expired(), 20000);
}

// Does the whole sign-in by keyboard. Focus moves from sign-in to cancel when the wait begins and
// back when it ends, so a keyboard user never has to look for it.
void WidgetTest::waitingForTheBrowserCanBeCancelled()
{
    const MemoryKeychain keychain;
    // The web app base is set here, which takes sign-in through the browser and leaves the
    // coordinator waiting for a callback.
    ConfigEnvironment{QStringLiteral("https://api.example.org"), QStringLiteral("auth.example.org"),
                      QStringLiteral("client"), QStringLiteral("https://web.example.org")}
        .apply();
    Shared shared{keychain.store()};
    LoginView view(shared.objects());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // hasFocus is true only in the active window, so the window is activated explicitly before the
    // focus checks.
    QApplication::setActiveWindow(&view);
    QPushButton* signIn = button(&view, "signInButton");
    QPushButton* cancel = button(&view, "cancelSignInButton");
    view.takeInitialFocus();
    QTest::keyClick(signIn, Qt::Key_Space);
    QVERIFY(shared.cognito.hasBridgeContinuation());
    QVERIFY(cancel->isVisibleTo(&view));
    // Qt moves the focus off a widget that becomes disabled to some other one, so the view has to
    // place it on the cancel button itself.
    QVERIFY(cancel->hasFocus()); // not lost with the disabled sign-in button
    QTest::keyClick(cancel, Qt::Key_Space);
    QTRY_VERIFY(!view.findChild<QWidget*>(QStringLiteral("busyRow"))->isVisibleTo(&view));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("bannerLabel"))->text(), QStringLiteral("Sign-in cancelled."));
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("errorLabel"))->isVisibleTo(&view));
    // Neither a waiting continuation nor a pending bridge may remain, so the coordinator is ready
    // for the next attempt.
    QVERIFY(!shared.cognito.hasBridgeContinuation() && !shared.cognito.bridgePending());
    QVERIFY(signIn->isEnabled());
    QVERIFY(signIn->hasFocus());
}

void WidgetTest::aNewErrorIsAnnounced()
{
    // The alert itself reaches a screen reader only through the desktop's
    // accessibility bus, which the offscreen platform has not; the screen
    // says when it sent one.
    const MemoryKeychain keychain;
    Shared shared{keychain.store()};
    shared.session.setLastError(QStringLiteral("there before the screen"));
    LoginView view(shared.objects());
    // Connected before the view is shown, so that an announcement made while it appears would be
    // counted too.
    QSignalSpy announced(&view, &LoginView::errorAnnounced);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* error = view.findChild<QLabel*>(QStringLiteral("errorLabel"));
    QCOMPARE(announced.size(), 0); // read with the screen, not shouted
    shared.session.setLastError(QStringLiteral("Could not start the system browser for sign-in."));
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("Could not start the system browser for sign-in."));
    // The accessible name follows the text, so a screen reader that moves to the label reads the
    // current error.
    QCOMPARE(error->accessibleName(), QStringLiteral("Could not start the system browser for sign-in."));
    shared.session.setLastError(QStringLiteral("Could not start the system browser for sign-in."));
    QCOMPARE(announced.size(), 1); // the same line again is not news
    shared.session.setLastError(QString());
    QCOMPARE(announced.size(), 1); // an empty line says nothing
    // Removing the error makes the view forget the line it announced last. The same text then
    // counts as new, and the count goes from 1 to 2.
    shared.session.setLastError(std::nullopt);
    shared.session.setLastError(QStringLiteral("Could not start the system browser for sign-in."));
    QCOMPARE(announced.size(), 2); // back after it was gone
}

// The ping button is disabled while its check runs, which would normally push the focus to another
// widget. It has to stay inside the dashboard and return to the button afterwards.
void WidgetTest::keyboardChecksKeepTheFocus()
{
    const MemoryKeychain keychain;
    LoopbackHttpServer api;
    // Slow enough that the check is still running when the test looks.
    api.setHandler([](const RecordedRequest&) { return ScriptedResponse::trickling(200, QByteArray(8, 'x'), 60); });
    ConfigEnvironment{api.origin(), QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};
    // A list before the screen stands for the sidebar, where a stray arrow
    // key would switch tabs.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // Parented to the window, like the view, and deleted with it. The window is declared after the
    // shared objects, so the dashboard is gone before they are.
    auto* sidebar = new QListWidget(&window);
    sidebar->addItems({QStringLiteral("a"), QStringLiteral("b")});
    auto* view = new DashboardView(shared.objects(), &window);
    layout->addWidget(sidebar);
    layout->addWidget(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QPushButton* ping = button(view, "pingButton");
    QTRY_VERIFY(ping->isEnabled()); // the initial check is over
    // Needed because the button was disabled during the initial check and could not hold the focus
    // then.
    ping->setFocus();
    QTest::keyClick(ping, Qt::Key_Space);
    QVERIFY(!ping->isEnabled());
    QVERIFY(!sidebar->hasFocus());
    // Also fails if nothing has the focus at all, since a null widget has no ancestor.
    QVERIFY(view->isAncestorOf(QApplication::focusWidget()));
    QTRY_VERIFY(ping->isEnabled());
    QVERIFY(ping->hasFocus());
}

void WidgetTest::longTextsWrapAndStayVerbatim()
{
    const MemoryKeychain keychain;
    // The frame around the data takes 11 characters, so the body is 2511 bytes long, more than the
    // dashboard shows.
    const QByteArray body = "{\"data\":\"" + QByteArray(2500, 'x') + "\"}";
    LoopbackHttpServer api;
    api.setHandler([body](const RecordedRequest&) { return ScriptedResponse::json(200, body); });
    // 300 letters without a space leave no word boundary to wrap at, so the text has to break
    // inside the word.
    const QString longBase = api.origin() + QStringLiteral("/") + QString(300, u'p');
    ConfigEnvironment{longBase, QStringLiteral("auth.example.org"), QStringLiteral("client"), {}}.apply();
    Shared shared{keychain.store()};

    // Every character either fits the width or the text scrolls; copying
    // gives the text back unchanged.
    const auto verifyShownWhole = [](VerbatimText* text, QWidget* within) {
        QVERIFY(text->geometry().right() <= within->width());
        // The document measures in fractions and the viewport in whole pixels; the extra pixel
        // here and below absorbs the rounding.
        QVERIFY(text->document()->idealWidth() <= text->viewport()->width() + 1);
        // Too tall a text is accepted only if its scroll bar has a range, because then the rest
        // can be reached.
        QVERIFY(text->document()->size().height() <= text->viewport()->height() + 1
                || text->verticalScrollBar()->maximum() > 0);
        text->selectAll();
        text->copy();
        QCOMPARE(QApplication::clipboard()->text(), text->text());
    };

    LoginView login(shared.objects());
    login.resize(960, 680);
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    VerbatimText* apiBase = login.findChildren<VerbatimText*>(QStringLiteral("summaryValue")).at(1);
    QCOMPARE(apiBase->text(), longBase);
    QVERIFY(apiBase->height() > apiBase->fontMetrics().lineSpacing()); // wrapped over lines
    verifyShownWhole(apiBase, &login);

    DashboardView dashboard(shared.objects());
    dashboard.resize(960, 680);
    dashboard.show();
    auto* health = dashboard.findChild<VerbatimText*>(QStringLiteral("healthStatus"));
    QTRY_VERIFY(health->text().startsWith(QStringLiteral("HTTP 200\n")));
    // The status line takes 9 characters with its line break, and the body is cut after 2000. Of
    // the 2511 received, 511 are not shown.
    QCOMPARE(health->text().size(), qsizetype(9 + 2000));
    verifyShownWhole(health, &dashboard);
}

// Guards against a visible jump: if heights were corrected in a second layout pass, the geometries
// taken right after show() would differ from those taken later.
void WidgetTest::theLoginScreensFirstLayoutIsItsLast()
{
    // A value that wraps over lines beside ones that take one: each gets its
    // height from the width the layout gives it, in that same pass.
    const MemoryKeychain keychain;
    ConfigEnvironment{QStringLiteral("https://api.example.org/") + QString(300, u'p'),
                      QStringLiteral("auth.example.org"),
                      QStringLiteral("client"),
                      {}}
        .apply();
    Shared shared{keychain.store()};
    LoginView view(shared.objects());
    view.resize(960, 680);
    // Lists the rectangles in findChildren order, so two calls can be compared entry by entry as
    // long as no widget is added or removed.
    const auto geometries = [&view] {
        QList<QRect> rects;
        for (const QWidget* child : view.findChildren<QWidget*>())
            rects.append(child->geometry());
        return rects;
    };
    view.show(); // lays the screen out before its first frame
    const QList<QRect> first = geometries();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Gives layout requests that are still queued the time to run, so that a late correction would
    // be seen.
    QTest::qWait(50);
    QCOMPARE(geometries(), first);
    const auto values = view.findChildren<VerbatimText*>(QStringLiteral("summaryValue"));
    QVERIFY(values.at(1)->height() > values.at(1)->fontMetrics().lineSpacing()); // wrapped
    // The environment beside the long value stays exactly one line high and is not stretched to
    // match it.
    QCOMPARE(values.at(0)->height(), values.at(0)->fontMetrics().lineSpacing());
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The .moc include
// below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(WidgetTest)
#include "WidgetTest.moc"
