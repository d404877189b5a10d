// The real WebEngine sheet under the offscreen platform: pages served by
// LoopbackHttpServer, the callback scheme registered before the application
// exists, exactly as main() does it.
#include "auth/CognitoWebAuthCoordinator.h"
#include "session/KeychainTokenStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"
#include "webauth/SignInBrowserProfile.h"
#include "webauth/SignInSheet.h"
#include "webauth/WebEngineStartup.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineProfile>
#include <QWidget>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Result slot filled by the sheet's completion. The tests expect a finished sign-in to set url and
// leave error null, and a cancelled one to do the reverse, while done tells "not answered yet"
// apart from both.
struct Completion {
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

// The completion lambda holds its own shared_ptr to the outcome, so it can still write its result
// while or after the sheet is destroyed, which droppedSheetStillAnswers depends on.
std::unique_ptr<SignInSheet> makeSheet(const QUrl& url, std::shared_ptr<Completion> outcome)
{
    return std::make_unique<SignInSheet>(url, u"halvane"_s, [outcome](std::optional<QUrl> u, std::exception_ptr e) {
        // Inside the lambda a failing QVERIFY returns from the lambda only. A second completion is
        // thus recorded as a test failure and the first result is kept.
        QVERIFY(!outcome->done);
        outcome->done = true;
        outcome->url = std::move(u);
        outcome->error = e;
    });
}

// Turns a thrown error into a value, so the caller can wait for the coroutine and then inspect the
// outcome. The task is taken by value and lives in the coroutine frame, but error is a reference,
// so the caller's variable must outlive the wait.
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name plus
// _data for its rows. Where a test holds both, the outcome is declared before the sheet, so the
// sheet is destroyed first.
class SignInSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function, so it is done before any sheet loads
    // a page.
    void initTestCase() { trustTestCertificateAuthority(); }

    void profileIsPersistentUnderXdgData()
    {
        QWebEngineProfile* profile = SignInBrowserProfile::shared();
        QVERIFY(profile);
        QVERIFY(!profile->isOffTheRecord());
        QCOMPARE(profile->storageName(), u"halvane-desktop"_s);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Only the prefix is compared, so the profile may use a deeper directory below webengine.
        QVERIFY2(profile->persistentStoragePath().startsWith(data + u"/halvane-desktop/webengine"_s),
                 qPrintable(profile->persistentStoragePath()));
    }

    void completesOnTheCallbackURL_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("HTTP redirect") << QByteArrayLiteral("redirect");
        QTest::newRow("script navigation") << QByteArrayLiteral("script");
        QTest::newRow("link click") << QByteArrayLiteral("link");
    }
    void completesOnTheCallbackURL()
    {
        QFETCH(QByteArray, how);
        // The query mixes %2F, a bare + and %20 on purpose. The fully encoded comparison below
        // fails if any step decodes or rewrites them, for example by turning a%2Fb+c into a/b c.
        const QByteArray callback = "halvane://oauth/callback?code=a%2Fb+c&state=St%20ate-1";
        LoopbackHttpServer server;
        server.setHandler([how, callback](const RecordedRequest& request) {
            if (!request.target.startsWith("/login"))
                return ScriptedResponse::text(404, "no");
            if (how == "redirect")
                return ScriptedResponse::redirect(302, callback);
            if (how == "script")
                return ScriptedResponse::text(200, "<html><body><script>location.href='" + callback + "';</script></body></html>",
                                              "text/html");
            // With no body margin and a block link sized to 100%, the link lies under the click at
            // (50, 50), so the test need not look up its position.
            return ScriptedResponse::text(200, "<html><body style='margin:0'><a id='go' href='" + callback
                                                   + "' style='display:block;width:100%;height:100%'>go</a></body></html>",
                                          "text/html");
        });

        QWidget window;
        window.resize(800, 600);
        window.show();
        // The window must be shown first, because windowHandle() is null until the native window
        // exists and the sheet is anchored to that handle.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto outcome = std::make_shared<Completion>();
        auto sheet = makeSheet(server.url(u"/login"_s), outcome);
        sheet->setPresentationAnchor(window.windowHandle());
        sheet->setPrefersEphemeralWebBrowserSession(false);
        QVERIFY(sheet->start());
        QVERIFY(sheet->dialog());
        // The anchor was passed as a QWindow, yet the dialog must end up parented to the widget
        // that owns it.
        QCOMPARE(sheet->dialog()->parentWidget(), &window);
        QCOMPARE(sheet->dialog()->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->dialog()->isVisible());

        if (how == "link") {
            // A received request proves only that loading began, not that the link can be clicked,
            // hence the extra delay after it.
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
            QTest::qWait(1500); // let the page lay out
            auto* view = sheet->dialog()->findChild<QWidget*>(u"signInView"_s);
            QVERIFY(view);
            // The web view hands input to an inner widget exposed as its focus proxy. Synthetic
            // clicks have to go there to reach the page.
            QWidget* target = view->focusProxy() ? view->focusProxy() : view;
            // A click that lands before the page is ready is lost, so it is repeated up to 20
            // times, 250 ms apart, about 5 seconds in all. qWait also runs the event loop, which
            // lets the navigation finish and end the loop early.
            for (int i = 0; i < 20 && !outcome->done; ++i) {
                QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(50, 50));
                QTest::qWait(250);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(!outcome->error);
        QVERIFY(outcome->url);
        QCOMPARE(outcome->url->toString(QUrl::FullyEncoded), QString::fromLatin1(callback));
        // Either a dialog that is already gone or one that is merely hidden counts as closed.
        QVERIFY(!sheet->dialog() || !sheet->dialog()->isVisible());
        // The callback is never loaded.
        for (const RecordedRequest& request : server.requests())
            QVERIFY(!request.target.contains("oauth/callback"));
    }

    void closingCancels_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("close button") << QByteArrayLiteral("close");
        QTest::newRow("Escape") << QByteArrayLiteral("escape");
        QTest::newRow("Cancel button") << QByteArrayLiteral("cancel");
    }
    void closingCancels()
    {
        QFETCH(QByteArray, how);
        LoopbackHttpServer server;
        server.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::text(200, "<html><body>Sign in</body></html>", "text/html");
        });
        auto outcome = std::make_shared<Completion>();
        auto sheet = makeSheet(server.url(u"/login"_s), outcome);
        QVERIFY(sheet->start());
        QDialog* dialog = sheet->dialog();
        QVERIFY(dialog);
        // Cancelling starts only once the page has been requested, so each row interrupts a sheet
        // that is really loading or showing content.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
        if (how == "close") {
            dialog->close();
        } else if (how == "escape") {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons);
            buttons->button(QDialogButtonBox::Cancel)->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(!outcome->url);
        // An exception_ptr can be examined only by rethrowing it, so the catch clauses check the
        // type and then the code.
        try {
            std::rethrow_exception(outcome->error);
        } catch (const WebAuthSessionError& error) {
            QCOMPARE(error.code(), WebAuthSessionError::canceledLogin);
        } catch (...) {
            QFAIL("not the user-cancel error");
        }
        // The same error is passed through the coordinator's mapping, which ties the sheet's
        // cancel code to the text the user reads.
        const auto mapped = CognitoWebAuthCoordinator::mapSessionError(outcome->error);
        QCOMPARE(describeError(mapped), u"Sign-in was cancelled."_s);
    }

    void failedPageStaysVisible()
    {
        quint16 closedPort = 0;
        {
            // The server exists only to obtain a port number. It is destroyed at the end of this
            // scope, before the sheet tries to load from that port.
            LoopbackHttpServer gone;
            closedPort = gone.port();
        }
        auto outcome = std::make_shared<Completion>();
        auto sheet = makeSheet(QUrl(u"http://127.0.0.1:%1/login"_s.arg(closedPort)), outcome);
        QVERIFY(sheet->start());
        // The failed load gets three seconds to surface. If done is still false afterwards, the
        // failure did not end the sign-in, and only the reject() below does.
        QTest::qWait(3000);
        QVERIFY(!outcome->done);
        QVERIFY(sheet->dialog() && sheet->dialog()->isVisible());
        sheet->dialog()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
    }

    void droppedSheetStillAnswers()
    {
        LoopbackHttpServer server;
        server.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, "<p>x</p>", "text/html"); });
        auto outcome = std::make_shared<Completion>();
        auto sheet = makeSheet(server.url(u"/login"_s), outcome);
        QVERIFY(sheet->start());
        // Destroying a started sheet must still deliver a completion with an error, otherwise a
        // caller waiting on it would hang.
        sheet.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(outcome->error);
    }

    // The whole embedded sign-in through the real sheet: a TLS "Hosted UI"
    // whose certificate only the extra CA vouches for, a redirect to the
    // callback with the state it was given, and the token exchange.
    void embeddedSignInThroughTheSheet()
    {
        // Declared first and so destroyed last, after the coordinator and the server, and still in
        // place when the stored token is read back.
        ScopedMemoryKeychain keychain;
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString idToken = makeJwt(R"({"sub":"user-1"})");
        server.setHandler([idToken](const RecordedRequest& request) {
            if (request.target.startsWith("/oauth2/authorize")) {
                // The request target holds only path and query, so a dummy scheme and host are put
                // in front to make an absolute URL that can be parsed.
                const QUrl asked(QString::fromLatin1("https://x" + request.target));
                const QString state = *CognitoWebAuthCoordinator::callbackState(asked);
                // The state is percent-encoded again because a character such as & would otherwise
                // split the callback's query.
                return ScriptedResponse::redirect(302, "halvane://oauth/callback?code=code-1&state=" + QUrl::toPercentEncoding(state));
            }
            if (request.target.startsWith("/oauth2/token"))
                return ScriptedResponse::json(200, QStringLiteral(R"({"id_token":"%1","access_token":"a","expires_in":60})")
                                                       .arg(idToken).toUtf8());
            return ScriptedResponse::text(404, "no");
        });
        DesktopConfiguration config;
        config.apiBaseURL = QUrl(u"https://api.example.test/"_s);
        // The port is known only once the server is running, so the domain is built here as
        // host:port.
        config.cognitoDomain = u"127.0.0.1:%1"_s.arg(server.port());
        config.cognitoClientId = u"client-1"_s;
        config.cognitoRedirectURI = u"halvane://oauth/callback"_s;

        CognitoWebAuthCoordinator coordinator(
            CognitoWebAuthCoordinator::Dependencies{nullptr, std::make_shared<SignInSheetFactory>()});
        std::exception_ptr error;
        // waitFor spins an event loop until the coroutine ends, which lets the sheet and the
        // server make progress meanwhile. The error is written before it returns.
        QCoro::waitFor(capture(coordinator.signIn(config), error));
        QVERIFY2(!error, qPrintable(describeError(error)));
        QCOMPARE(KeychainTokenStore::read(KeychainTokenStore::idToken), idToken);
        QVERIFY(!coordinator.hasEmbeddedSession());
    }
};

// Written out by hand because QTEST_MAIN builds the application itself, while the WebEngine
// preparation has to run before the QApplication constructor.
int main(int argc, char** argv)
{
    prepareWebEngineBeforeApplication();
    QApplication app(argc, argv);
    SignInSheetTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SignInSheetTest.moc"
