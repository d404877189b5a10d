// Every screen of the real window, as drawn: each text's contrast measured in
// a picture of the window (WCAG 2.1 AA, 4.5:1) on a light and on a dark
// palette, and the access keys of each window's buttons and menus.
#include "app/AboutDialog.h"
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/ReadableColour.h"
#include "session/SessionStore.h"
#include "ui/DashboardView.h"
#include "ui/DashboardViewModel.h"
#include "ui/IncidentsPlaceholderView.h"
#include "ui/IncidentsViewModel.h"
#include "ui/LoginView.h"
#include "ui/MainShellView.h"
#include "ui/VerbatimText.h"
#include "ui/WorkspaceTabSelection.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "support/TextContrast.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// A dark theme as desktops ship one (Breeze Dark's colours), its dimmed text
// as faint as themes make it.
QPalette darkPalette()
{
    // Active and Inactive get the same colours, so a picture does not depend on whether the window
    // holds the focus while the test runs.
    QPalette p;
    const QColor window(0x31, 0x36, 0x3b), text(0xef, 0xf0, 0xf1), base(0x23, 0x26, 0x29);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, window.lighter(150));
        p.setColor(group, QPalette::Midlight, window.lighter(125));
        p.setColor(group, QPalette::Mid, window.darker(120));
        p.setColor(group, QPalette::Dark, window.darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::Link, QColor(0x1d, 0x99, 0xf3));
        p.setColor(group, QPalette::PlaceholderText, QColor(0x7f, 0x8c, 0x8d));
        p.setColor(group, QPalette::ToolTipBase, window);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    // Labels and group titles are measured even when disabled, and this dimmed grey on the window
    // colour comes to only about 2.5:1, so one drawn in it unchanged would fall below the bar.
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x71, 0x75));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x71, 0x75));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x71, 0x75));
    return p;
}

// Moves a widget's own rectangle into the coordinates of the window's picture. Only the corner is
// mapped, as the size stays the same; `window` must be an ancestor of `widget`, which mapTo()
// requires.
QRect inWindow(const QWidget* widget, const QRect& local, const QWidget* window)
{
    return QRect(widget->mapTo(window, local.topLeft()), local.size());
}

// Where each text of a window is drawn, and what it says.
QList<std::pair<QRect, QString>> textAreas(QWidget* window)
{
    QList<std::pair<QRect, QString>> areas;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // findChildren() also descends into dialogs and menus that are windows of their own. They
        // are not part of this window's picture, so their coordinates would point at the wrong
        // pixels.
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        // A widget takes the first branch that fits it, so the order matters for types that could
        // match two. An empty label matches none and adds nothing.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            areas.append({inWindow(label, label->contentsRect(), window), label->text()});
        } else if (auto* verbatim = qobject_cast<VerbatimText*>(w); verbatim && !verbatim->text().isEmpty()) {
            // The viewport is where a scrolling text is painted, so measuring it leaves out the
            // frame and scroll bars. The whole text counts as one area.
            areas.append({inWindow(verbatim->viewport(), verbatim->viewport()->rect(), window), verbatim->text()});
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && !plain->toPlainText().isEmpty()) {
            areas.append({inWindow(plain->viewport(), plain->viewport()->rect(), window), plain->objectName()});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isEnabled()) {
            // Inactive controls are exempt; the frame and focus ring are not text.
            areas.append({inWindow(button, button->rect().adjusted(4, 4, -4, -4), window), button->text()});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // QGroupBox draws its title itself, with no child label to find. The style is asked
            // where the title goes, using an option filled in by hand because the widget's own
            // initStyleOption() is protected.
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel;
            const QRect title =
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            areas.append({inWindow(group, title, window), group->title()});
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // Rows are painted by the list, not by child widgets, and visualItemRect() answers in
            // viewport coordinates. A selected row is marked in its name because it is drawn in
            // other colours than its neighbours.
            for (int row = 0; row < list->count(); ++row)
                areas.append(
                    {inWindow(list->viewport(), list->visualItemRect(list->item(row)), window),
                     list->item(row)->text() + (list->item(row)->isSelected() ? u" (selected)"_s : QString())});
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* action : bar->actions())
                areas.append({inWindow(bar, bar->actionGeometry(action), window), action->text()});
        }
    }
    return areas;
}

QList<MeasuredText> measureWindow(QWidget* window, const QString& state)
{
    // One picture serves every area of this state. grab() renders the widget itself, so another
    // window lying on top does not spoil it.
    const QImage picture = window->grab().toImage();
    QList<MeasuredText> measured;
    // An area in which measureText() finds no text is dropped without a word, so a short result is
    // not an error here; everyTextReads() checks the total instead.
    for (const auto& [area, what] : textAreas(window))
        if (auto text = measureText(picture, area, what))
            measured.append({state + u": "_s + text->what.left(60), text->text, text->background, text->ratio});
    return measured;
}

// An open menu is a window of its own and does not show up in measureWindow()'s picture, so each
// one is opened and pictured by itself.
QList<MeasuredText> measureMenus(QMainWindow* window)
{
    QList<MeasuredText> measured;
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
        // A menu without an object name is passed over, so a new menu needs one to be measured.
        // mnemonicProblems() has no such condition.
        if (menu->objectName().isEmpty())
            continue;
        // popup() returns at once, where exec() would block until the menu closes. The wait then
        // runs the event loop so that the menu is laid out and painted.
        menu->popup(window->mapToGlobal(QPoint(8, 24)));
        QTest::qWait(150);
        const QImage picture = menu->grab().toImage();
        // Disabled items are measured like the others, unlike disabled buttons in textAreas(). The
        // rectangles are already in the menu's coordinates, and two pixels are trimmed from each
        // side to keep the item's edge out.
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                if (auto text =
                        measureText(picture, menu->actionGeometry(action).adjusted(2, 2, -2, -2), action->text()))
                    measured.append({u"menu: "_s + text->what, text->text, text->background, text->ratio});
        menu->hide();
    }
    return measured;
}

// The access key of a button's or menu item's text, or nothing.
QString mnemonicOf(const QString& text)
{
    // "&Save" gives "Alt+S", and so does "&sign in", as the letter's case does not count. A
    // doubled "&&" is a literal ampersand and gives no key.
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : key.toString();
}

// What is wrong with one window's access keys: buttons and menu titles
// share the window's Alt keys; each menu's items have their own.
QStringList mnemonicProblems(QWidget* window, const QString& state)
{
    QStringList problems;
    const auto checkUnique = [&](const QStringList& texts, const QString& scope) {
        // The first text to claim a key keeps it. With three texts on Alt+S, the second and third
        // are both reported against the first, making two problems.
        QHash<QString, QString> byKey;
        for (const QString& text : texts) {
            const QString key = mnemonicOf(text);
            if (key.isEmpty())
                problems.append(u"%1: \"%2\" has no access key"_s.arg(scope, text));
            else if (byKey.contains(key))
                problems.append(u"%1: \"%2\" and \"%3\" share %4"_s.arg(scope, byKey.value(key), text, key));
            else
                byKey.insert(key, text);
        }
    };
    QStringList windowTexts;
    // Hidden buttons cannot clash and those without text have no key to read. Disabled ones do
    // count, since they may be enabled while the same screen is showing.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window) && button->window() == window && !button->text().isEmpty())
            windowTexts.append(button->text());
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        for (QAction* action : main->menuBar()->actions())
            windowTexts.append(action->text());
        // Items get a scope for each menu, so the same letter may appear in two menus or in a menu
        // and on a button without being reported.
        for (QMenu* menu : main->menuBar()->findChildren<QMenu*>()) {
            QStringList items;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    items.append(action->text());
            checkUnique(items, state + u" menu "_s + menu->title());
        }
    }
    checkUnique(windowTexts, state);
    return problems;
}

// Polls for at most 200 × 50 ms, about ten seconds, while events keep being handled. It then
// returns without saying whether the condition was met, so what follows must hold or fail by
// itself.
template <typename Condition>
void waitFor(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        QTest::qWait(50);
}

} // namespace

// Both window tests go through walkScreens() with a callback of their own: one collects contrasts,
// the other access keys. A state added to the walk is thereby covered by both.
class ScreenReadabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
        // One fixed style makes the drawing and the standard palette independent of the desktop
        // the test runs on.
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    }
    // Runs after each test function and each data row, so the dark palette does not leak into the
    // next one.
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    // The measure itself, on the colours of a known finding: Fusion's dimmed
    // text as drawn (#808080) on its light window, 3.43:1.
    void theMeasureAgreesWithTheFormula()
    {
        QCOMPARE(qRound(ReadableColour::contrastRatio(QColor(0x80, 0x80, 0x80), QColor(0xef, 0xef, 0xef)) * 100), 343);
        // Black has luminance 0 and white 1, so the formula gives (1 + 0.05) / (0 + 0.05) = 21,
        // the highest ratio there is.
        QCOMPARE(ReadableColour::contrastRatio(Qt::black, Qt::white), 21.0);
        // Of 800 pixels only two differ from the background. The checks expect the darker one as
        // the text colour, not the edge pixel and not a mix of both.
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(QColor(0xef, 0xef, 0xef));
        picture.setPixelColor(10, 10, QColor(0x80, 0x80, 0x80));
        picture.setPixelColor(11, 10, QColor(0xb0, 0xb0, 0xb0)); // an anti-aliased edge
        const auto measured = measureText(picture, picture.rect(), u"grey"_s);
        QVERIFY(measured);
        QCOMPARE(measured->text, QColor(0x80, 0x80, 0x80));
        QCOMPARE(measured->background, QColor(0xef, 0xef, 0xef));
        // Made readable, it stays as dim as the bar allows.
        const QColor readable = ReadableColour::on(QColor(0xef, 0xef, 0xef), QColor(0x80, 0x80, 0x80));
        QVERIFY(ReadableColour::contrastRatio(readable, QColor(0xef, 0xef, 0xef)) >= 4.5);
        // The upper bound catches an answer that simply jumps to black, which would give about
        // 18:1 on this background.
        QVERIFY(ReadableColour::contrastRatio(readable, QColor(0xef, 0xef, 0xef)) < 4.8);
    }

    void everyTextReads_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << QApplication::style()->standardPalette();
        QTest::newRow("dark") << darkPalette();
    }
    void everyTextReads()
    {
        QFETCH(QPalette, palette);
        // Set before walkScreens() builds the application, so its widgets are created under the
        // palette being tested.
        QApplication::setPalette(palette);
        QList<MeasuredText> measured;
        walkScreens([&](QWidget* window, const QString& state) {
            measured += measureWindow(window, state);
            // The menus are measured in this one state. The string must match the one
            // walkScreens() passes, or they would be skipped silently.
            if (auto* main = qobject_cast<QMainWindow*>(window); main && state == u"login, configured")
                measured += measureMenus(main);
        });
        // An empty list would pass the check below, so the test first makes sure that a fair
        // number of texts was found.
        QVERIFY(measured.size() > 30);
        // Lowest ratio first, so the eight logged below are the worst ones, and the failures are
        // listed in the same order.
        std::sort(measured.begin(), measured.end(),
                  [](const MeasuredText& a, const MeasuredText& b) { return a.ratio < b.ratio; });
        qInfo("%s: %lld texts measured; the lowest:", QTest::currentDataTag(), qlonglong(measured.size()));
        for (const MeasuredText& text : measured.mid(0, 8))
            qInfo("  %.2f:1  %s on %s  %s", text.ratio, qPrintable(text.text.name()),
                  qPrintable(text.background.name()), qPrintable(text.what));
        QStringList failing;
        // The unrounded ratio is compared: against a bar of 4.5, a ratio of 4.496 fails although
        // it is printed as 4.50.
        for (const MeasuredText& text : measured)
            if (text.ratio < ReadableColour::minimumTextRatio)
                failing.append(u"%1: %2:1 (%3 on %4)"_s.arg(text.what)
                                   .arg(text.ratio, 0, 'f', 2)
                                   .arg(text.text.name(), text.background.name()));
        QVERIFY2(failing.isEmpty(), qPrintable(failing.join(u'\n')));
    }

    void accessKeysAreUniquePerWindow()
    {
        QStringList problems;
        int windows = 0;
        walkScreens([&](QWidget* window, const QString& state) {
            ++windows;
            problems += mnemonicProblems(window, state);
        });
        // Counts visits, not distinct windows: a full walk makes nine, eight of them to the main
        // window. The floor keeps an empty problem list from passing when little was looked at.
        QVERIFY(windows >= 6);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

private:
    // Each screen and state of the window, and the About box, handed to
    // `visit` as it is shown.
    void walkScreens(const std::function<void(QWidget*, const QString&)>& shown)
    {
        // Each state drawn before it is looked at.
        const auto visit = [&shown](QWidget* window, const QString& state) {
            QTest::qWait(150);
            shown(window, state);
        };
        const MemoryKeychain keychain;
        // Cleared before the application is built, because the first state visited is the one
        // without a configuration.
        ConfigEnvironment::clear();
        // Declared before `app`, so it is destroyed after it and is still there for as long as the
        // application can send requests.
        LoopbackHttpServer api;
        api.setHandler([](const RecordedRequest& request) {
            if (request.target == "/api/health")
                return ScriptedResponse::json(200, R"({"status":"ok"})");
            if (request.target == "/api/me")
                return ScriptedResponse::json(200, R"({"sub":"3f1c2a9e"})");
            // Any other path is answered with this list, so the incidents screen has a row to
            // draw.
            return ScriptedResponse::json(200, R"([{"id":"INC-1042","title":"Flooding"}])");
        });
        auto sheets = std::make_shared<ScriptedSignInSheetFactory>();
        // The sheet does not finish by itself, which holds the waiting state still until
        // complete() is called below.
        sheets->setScript([](const QUrl&) { return SheetOutcome::stalled(); });
        HalvaneDesktopApp::Options options;
        // The test keeps a share of this state after the options are moved into the application,
        // and uses it later to take the network down.
        auto network = std::make_shared<FeedablePathSource::State>();
        options.networkSource = std::make_unique<FeedablePathSource>(network);
        options.cognitoDependencies =
            CognitoWebAuthCoordinator::Dependencies{std::make_shared<RecordingBrowser>(), sheets};
        options.keychain = keychain.store();
        HalvaneDesktopApp app(std::move(options));
        QMainWindow* window = app.window();
        window->resize(960, 680);
        window->show();
        // A failing QVERIFY in this function leaves only walkScreens(). The failure is recorded,
        // but the calling test goes on with what it has gathered so far.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Puts an error message on the screen so that its colour is measured too.
        app.session().setLastError(u"Session expired. Please sign in again."_s);
        visit(window, u"login, not configured"_s);

        ConfigEnvironment{api.origin(), u"auth.agency.example"_s, u"desktop-client"_s, {}}.apply();
        auto* login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
        QVERIFY(login);
        // Changing the environment does not update the screen by itself; the reload button makes
        // the application read it again.
        login->findChild<QPushButton*>(u"reloadButton"_s)->click();
        visit(window, u"login, configured"_s);

        login->findChild<QPushButton*>(u"signInButton"_s)->click();
        visit(window, u"login, waiting for the sheet"_s);
        sheets->complete(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
        QTest::qWait(50);
        visit(window, u"login, cancelled"_s);

        // With the fourth value filled in, signing in goes through the browser instead of the
        // sheet, which gives another waiting state.
        ConfigEnvironment{api.origin(), u"auth.agency.example"_s, u"desktop-client"_s,
                          u"https://portal.agency.example"_s}
            .apply();
        app.session().reloadConfiguration();
        // Fetched again rather than reusing the earlier pointer, since a reload may replace the
        // screen.
        login = qobject_cast<LoginView*>(app.rootView()->currentScreen());
        QVERIFY(login);
        login->findChild<QPushButton*>(u"signInButton"_s)->click();
        visit(window, u"login, waiting for the browser"_s);
        // Ends the pending attempt, so that it is not still open when the session is marked as
        // signed in below.
        login->findChild<QPushButton*>(u"cancelSignInButton"_s)->click();
        QTest::qWait(50);

        app.aboutAction()->trigger();
        QTRY_VERIFY(app.aboutDialog() && app.aboutDialog()->isVisible());
        visit(app.aboutDialog(), u"About"_s);
        app.aboutDialog()->close();

        // The token has to be in the keychain before the session counts as signed in, as the
        // dashboard then starts asking the server. Its expiry lies far ahead.
        keychain.save(makeJwt(R"({"exp":4102444800})"), KeychainTokenStore::idToken);
        app.session().setIsSignedIn(true);
        auto* shell = qobject_cast<MainShellView*>(app.rootView()->currentScreen());
        QVERIFY(shell);
        auto* dashboard = qobject_cast<DashboardView*>(shell->currentScreen());
        // The dash stands in the status until the reply to /api/me has been handled; visiting
        // earlier would measure the placeholder.
        waitFor([&] { return dashboard->model().meStatus() != u"\u2014"_s; });
        visit(window, u"dashboard"_s);
        FeedablePathSource::feed(*network, NetworkPathStatus::unsatisfied);
        visit(window, u"dashboard, offline"_s);

        // The tab is switched first, because currentScreen() returns the view of the selected tab.
        shell->shell().setTab(MainTab::incidents);
        auto* incidents = qobject_cast<IncidentsPlaceholderView*>(shell->currentScreen());
        incidents->findChild<QPushButton*>(u"fetchButton"_s)->click();
        // Relies on the click having set isLoading() by the time it returns; otherwise the wait
        // could end before the reply arrives.
        waitFor([&] { return !incidents->model().isLoading(); });
        visit(window, u"incidents"_s);
    }

    // A member, so the folder lasts for all tests and is removed along with the test object.
    QTemporaryDir m_resources;
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(ScreenReadabilityTest)
#include "ScreenReadabilityTest.moc"
