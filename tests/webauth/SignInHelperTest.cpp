// The real sign-in helper (its test build, which adds a control socket) under
// the offscreen platform, started by the application's own session client,
// against TLS pages served by LoopbackHttpServer.
#include "auth/CognitoWebAuthCoordinator.h"
#include "platform/SignInHelperSession.h"
#include "session/KeychainTokenStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/SheetControl.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

QString helperPath()
{
    return qEnvironmentVariable("HALVANE_SIGN_IN_HELPER_TEST");
}

struct Outcome {
    bool done = false;
    int calls = 0;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

WebAuthCompletion recordInto(std::shared_ptr<Outcome> outcome)
{
    return [outcome](std::optional<QUrl> u, std::exception_ptr e) {
        ++outcome->calls;
        outcome->done = true;
        outcome->url = std::move(u);
        outcome->error = e;
    };
}

std::unique_ptr<SignInHelperSession> makeSession(const QUrl& url, std::shared_ptr<Outcome> outcome,
                                                 const QString& scheme = u"halvane"_s,
                                                 const QString& program = helperPath())
{
    return std::make_unique<SignInHelperSession>(program, url, scheme, recordInto(std::move(outcome)));
}

std::optional<WebAuthSessionError> sessionError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const WebAuthSessionError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

QByteArray html(const QByteArray& body)
{
    return "<html><head><meta charset='utf-8'></head><body style='margin:0'>" + body + "</body></html>";
}

// Every request gets the same page.
void servePage(LoopbackHttpServer& server, const QByteArray& body)
{
    server.setHandler([page = html(body)](const RecordedRequest&) { return ScriptedResponse::text(200, page, "text/html"); });
}

// The authorize page with the redirect address in its query, as the
// coordinator builds it.
QUrl authorizeUrl(const LoopbackHttpServer& server, const QString& path, const QString& redirect)
{
    QUrl url = server.url(path);
    QUrlQuery query;
    query.addQueryItem(u"redirect_uri"_s, QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
    url.setQuery(query);
    return url;
}

bool requested(const LoopbackHttpServer& server, const QByteArray& prefix)
{
    for (const RecordedRequest& request : server.requests())
        if (request.target.startsWith(prefix))
            return true;
    return false;
}

// A sheet on a page that does nothing, the test acting as its user.
struct OpenSheet {
    LoopbackHttpServer server{LoopbackHttpServer::Tls::on};
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::unique_ptr<SignInHelperSession> session;
    SheetControl sheet;

    bool show()
    {
        servePage(server, "<p>Sign in</p>");
        session = makeSession(server.url(u"/login"_s), outcome);
        return session->start() && sheet.waitForSheet();
    }
};

QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace

class SignInHelperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(helperPath()), qPrintable(helperPath()));
        SheetControl::useFreshSocketName();
    }
    void init() { trustTestCertificateAuthority(); }

    void completesOnTheRedirectAddress_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("HTTP redirect") << QByteArrayLiteral("redirect") << u"halvane"_s;
        QTest::newRow("script navigation") << QByteArrayLiteral("script") << u"halvane"_s;
        QTest::newRow("link click") << QByteArrayLiteral("link") << u"halvane"_s;
        QTest::newRow("another custom scheme") << QByteArrayLiteral("redirect") << u"org.example.agency"_s;
        QTest::newRow("https redirect address") << QByteArrayLiteral("redirect") << u"https"_s;
    }
    void completesOnTheRedirectAddress()
    {
        QFETCH(QByteArray, how);
        QFETCH(QString, scheme);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString redirect = scheme == u"https" ? server.origin() + u"/native/callback"_s
                                                    : scheme + u"://oauth/callback"_s;
        const QByteArray callback = redirect.toLatin1() + "?code=a%2Fb+c&state=St%20ate-1";
        server.setHandler([how, callback](const RecordedRequest& request) {
            if (!request.target.startsWith("/login"))
                return ScriptedResponse::text(404, "no");
            if (how == "redirect")
                return ScriptedResponse::redirect(302, callback);
            if (how == "script")
                return ScriptedResponse::text(200, html("<script>location.href='" + callback + "';</script>"), "text/html");
            return ScriptedResponse::text(200, html("<a id='go' href='" + callback
                                                    + "' style='display:block;width:100%;height:600px'>go</a>"),
                                          "text/html");
        });

        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(authorizeUrl(server, u"/login"_s, redirect), outcome, scheme);
        QVERIFY(session->start());
        if (how == "link") {
            SheetControl sheet;
            QVERIFY(sheet.waitForSheet());
            QTRY_VERIFY_WITH_TIMEOUT(sheet.runScript(u"!!document.getElementById('go')"_s).toBool(), 30000);
            for (int i = 0; i < 20 && !outcome->done; ++i) {
                sheet.click(50, 50);
                QTest::qWait(250);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY2(!outcome->error, qPrintable(describeError(outcome->error)));
        QVERIFY(outcome->url);
        QCOMPARE(outcome->url->toString(QUrl::FullyEncoded), QString::fromLatin1(callback));
        QVERIFY(!requested(server, "/native/callback")); // caught, never loaded
        QTest::qWait(100);
        QCOMPARE(outcome->calls, 1);
    }

    // What the sheet shows above the page, and that it follows the page.
    void showsTheHostAndTheConnection()
    {
        OpenSheet open;
        QVERIFY(open.show());
        SheetControl& sheet = open.sheet;
        const std::shared_ptr<Outcome>& outcome = open.outcome;
        const QString host = u"127.0.0.1:%1"_s.arg(open.server.port());
        QTRY_COMPARE_WITH_TIMEOUT(sheet.state().value(u"host").toString(), host, 30000);
        const QJsonObject state = sheet.state();
        QCOMPARE(state.value(u"connection").toString(), u"Secure connection"_s);
        QCOMPARE(state.value(u"accessibleName").toString(), u"Address: %1, secure connection"_s.arg(host));
        QVERIFY(sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
    }

    // Only a top-level navigation completes: an image, a fetch or a frame
    // aimed at the callback completes nothing, and neither does the sheet's
    // own first load when it is the redirect address.
    void subresourcesAndTheFirstLoadCompleteNothing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("page");
        const QByteArray tail = "<script>setTimeout(function(){fetch('/done')},1500)</script>";
        QTest::newRow("image") << u"halvane"_s
                               << "<script>new Image().src='halvane://oauth/callback?code=X&state=s'</script>" + tail;
        QTest::newRow("frame") << u"halvane"_s << "<iframe src='halvane://oauth/callback?code=X&state=s'></iframe>" + tail;
        QTest::newRow("fetch") << u"halvane"_s
                               << "<script>fetch('halvane://oauth/callback?code=X&state=s').catch(function(){})</script>" + tail;
        QTest::newRow("first load at the https redirect address") << u"https"_s << tail;
    }
    void subresourcesAndTheFirstLoadCompleteNothing()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, page);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([page](const RecordedRequest& request) {
            if (request.target.startsWith("/done"))
                return ScriptedResponse::text(200, "ok");
            return ScriptedResponse::text(200, html(page), "text/html");
        });
        const QString redirect = scheme == u"https" ? server.origin() + u"/login"_s : u"halvane://oauth/callback"_s;
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(authorizeUrl(server, u"/login"_s, redirect), outcome, scheme);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(requested(server, "/done"), 30000);
        QTest::qWait(300);
        QVERIFY(!outcome->done);
        session.reset(); // the application drops the sheet; it still answers once
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->url);
    }

    // A cleartext page is never opened, whoever asks; the sheet stays where it was and says so.
    void cleartextNavigationIsRefused()
    {
        LoopbackHttpServer plain;
        servePage(plain, "<input type=password>");
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QByteArray target = plain.url(u"/password"_s).toEncoded();
        server.setHandler([target](const RecordedRequest&) {
            return ScriptedResponse::text(200, html("<script>setTimeout(function(){location.href='" + target + "'},300)</script>"),
                                          "text/html");
        });
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(server.url(u"/login"_s), outcome);
        QVERIFY(session->start());
        SheetControl sheet;
        QVERIFY(sheet.waitForSheet());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.state().value(u"notice").toString().isEmpty(), 30000);
        const QJsonObject state = sheet.state();
        QCOMPARE(state.value(u"notice").toString(), u"Blocked a page that is not secure (127.0.0.1:%1)."_s.arg(plain.port()));
        QCOMPARE(state.value(u"host").toString(), u"127.0.0.1:%1"_s.arg(server.port()));
        QCOMPARE(plain.requestCount(), 0);
        QVERIFY(!outcome->done);
        QVERIFY(sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
    }

    // The engine's verdict stands unless the extra authorities alone vouch
    // for the chain; what the caller's environment says changes nothing.
    void refusedCertificateEndsTheSignIn_data()
    {
        QTest::addColumn<QString>("extraCa");
        QTest::addColumn<QByteArray>("chromiumFlags");
        QTest::newRow("another CA") << LoopbackHttpServer::otherCaPath() << QByteArray();
        QTest::newRow("no extra CA") << QString() << QByteArray();
        QTest::newRow("switches in the environment")
            << LoopbackHttpServer::otherCaPath() << QByteArrayLiteral("--ignore-certificate-errors --no-sandbox");
    }
    void refusedCertificateEndsTheSignIn()
    {
        QFETCH(QString, extraCa);
        QFETCH(QByteArray, chromiumFlags);
        QTemporaryDir dir;
        const QString keyLog = dir.filePath(u"keys.log"_s);
        qputenv("HALVANE_EXTRA_CA_CERTS", extraCa.toUtf8());
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags);
        qputenv("SSLKEYLOGFILE", keyLog.toUtf8());
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>x</p>");
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(server.url(u"/login"_s), outcome);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qunsetenv("SSLKEYLOGFILE");
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), WebAuthSessionError::certificateRefused);
        QCOMPARE(error->host(), u"127.0.0.1:%1"_s.arg(server.port()));
        QVERIFY(!error->detail().isEmpty());
        QVERIFY(describeError(outcome->error).contains(error->host()));
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(!QFile::exists(keyLog));
    }

    void pageThatCannotLoadEndsTheSignIn()
    {
        quint16 closedPort = 0;
        {
            LoopbackHttpServer gone(LoopbackHttpServer::Tls::on);
            closedPort = gone.port();
        }
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(QUrl(u"https://127.0.0.1:%1/login"_s.arg(closedPort)), outcome);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), WebAuthSessionError::pageLoadFailed);
        QVERIFY(!error->detail().isEmpty());
    }

    // Asked for notifications, the page hears "denied" at once.
    void permissionRequestsAreRefused()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([](const RecordedRequest& request) {
            if (request.target.startsWith("/answer"))
                return ScriptedResponse::text(200, "ok");
            return ScriptedResponse::text(
                200, html("<script>Notification.requestPermission().then(function(r){fetch('/answer?'+r)})</script>"),
                "text/html");
        });
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(server.url(u"/login"_s), outcome);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(requested(server, "/answer"), 30000);
        QVERIFY(requested(server, "/answer?denied"));
        QVERIFY(!outcome->done);
    }

    void closingTheSheetCancels()
    {
        OpenSheet open;
        QVERIFY(open.show());
        SheetControl& sheet = open.sheet;
        const std::shared_ptr<Outcome>& outcome = open.outcome;
        QVERIFY(sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(!outcome->url);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), WebAuthSessionError::canceledLogin);
        QCOMPARE(describeError(CognitoWebAuthCoordinator::mapSessionError(outcome->error)), u"Sign-in was cancelled."_s);
    }

    // The application cancelling, and the application gone: either way the
    // helper leaves, without being killed.
    void helperLeavesWhenTheApplicationDoes_data()
    {
        QTest::addColumn<bool>("closePipe");
        QTest::newRow("cancel") << false;
        QTest::newRow("pipe closed") << true;
    }
    void helperLeavesWhenTheApplicationDoes()
    {
        QFETCH(bool, closePipe);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>x</p>");
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(helperPath(), {});
        QVERIFY(helper.waitForStarted());
        helper.write(SignInHelperProtocol::encode({{u"type"_s, u"signIn"_s},
                                                   {u"authorizeURL"_s, server.url(u"/login"_s).toString()},
                                                   {u"callbackScheme"_s, u"halvane"_s},
                                                   {u"redirectURI"_s, u"halvane://oauth/callback"_s},
                                                   {u"extraCaFile"_s, LoopbackHttpServer::testCaPath()}}));
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine(), 30000);
        QCOMPARE(SignInHelperProtocol::decode(helper.readLine().trimmed())->value(u"type").toString(), u"ready"_s);
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
        if (closePipe)
            helper.closeWriteChannel();
        else
            helper.write(SignInHelperProtocol::encode({{u"type"_s, u"cancel"_s}}));
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 30000);
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.readAll(), QByteArray()); // nobody to answer
    }

    void helperThatCrashesFailsClearly()
    {
        OpenSheet open;
        QVERIFY(open.show());
        SheetControl& sheet = open.sheet;
        const std::shared_ptr<Outcome>& outcome = open.outcome;
        sheet.crash();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), WebAuthSessionError::engineFailed);
        QCOMPARE(describeError(outcome->error), u"The embedded browser failed. The sign-in window stopped unexpectedly."_s);
    }

    // A program in the helper's place that answers wrongly: each is a
    // failed sign-in with a clear text, never a hang or a success.
    void helperThatAnswersNonsenseFailsClearly_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("detail");
        const QString nonsense = u"The sign-in window answered something the application does not understand."_s;
        QTest::newRow("not JSON") << QByteArrayLiteral("read l; echo hello") << nonsense;
        QTest::newRow("unknown type") << QByteArrayLiteral("read l; echo '{\"type\":\"done\"}'") << nonsense;
        QTest::newRow("callback of another scheme")
            << QByteArrayLiteral("read l; echo '{\"type\":\"callback\",\"url\":\"evil://x?code=1\"}'") << nonsense;
        QTest::newRow("endless line") << QByteArrayLiteral("read l; printf '%0200000d' 0") << nonsense;
        QTest::newRow("exits without answer")
            << QByteArrayLiteral("read l; exit 3") << u"The sign-in window closed without an answer (exit code 3)."_s;
    }
    void helperThatAnswersNonsenseFailsClearly()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const QString program = dir.filePath(u"fake-helper"_s);
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // exec: the lingering process is the helper itself, so ending the
        // helper leaves nothing behind that holds the test's output open.
        file.write("#!/bin/sh\n" + script + "\nexec sleep 30\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(QUrl(u"https://127.0.0.1:1/login"_s), outcome, u"halvane"_s, program);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), WebAuthSessionError::engineFailed);
        QCOMPARE(error->detail(), detail);
        QVERIFY(!outcome->url);
    }

    void missingHelperDoesNotStart()
    {
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(QUrl(u"https://127.0.0.1:1/login"_s), outcome, u"halvane"_s, u"/nonexistent/halvane-sign-in"_s);
        QVERIFY(!session->start());
    }

    // The whole embedded sign-in through the helper: a TLS "Hosted UI" whose
    // certificate only the extra CA vouches for, a redirect to the callback
    // with the state it was given, and the token exchange. Then sign-out's
    // hidden visit to the logout page carries the sheet's cookie, and the
    // next sheet has none.
    void signInThenSignOutThroughTheHelper()
    {
        ScopedMemoryKeychain keychain;
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString idToken = makeJwt(R"({"sub":"user-1"})");
        server.setHandler([idToken](const RecordedRequest& request) {
            if (request.target.startsWith("/oauth2/authorize")) {
                const QUrl asked(QString::fromLatin1("https://x" + request.target));
                const QString state = *CognitoWebAuthCoordinator::callbackState(asked);
                ScriptedResponse response =
                    ScriptedResponse::redirect(302, "halvane://oauth/callback?code=code-1&state=" + QUrl::toPercentEncoding(state));
                response.headers.append(qMakePair(QByteArrayLiteral("Set-Cookie"), QByteArrayLiteral("hosted=remembered; Path=/; Secure; Max-Age=3600")));
                return response;
            }
            if (request.target.startsWith("/oauth2/token"))
                return ScriptedResponse::json(200, QStringLiteral(R"({"id_token":"%1","access_token":"a","expires_in":60})")
                                                       .arg(idToken).toUtf8());
            if (request.target.startsWith("/logout"))
                return ScriptedResponse::redirect(302, "halvane://logout/callback");
            return ScriptedResponse::text(404, "no");
        });
        DesktopConfiguration config;
        config.apiBaseURL = QUrl(u"https://api.example.test/"_s);
        config.cognitoDomain = u"127.0.0.1:%1"_s.arg(server.port());
        config.cognitoClientId = u"client-1"_s;
        config.cognitoRedirectURI = u"halvane://oauth/callback"_s;
        config.cognitoLogoutURI = u"halvane://logout/callback"_s;

        auto factory = std::make_shared<SignInHelperSessionFactory>(helperPath());
        CognitoWebAuthCoordinator coordinator(CognitoWebAuthCoordinator::Dependencies{nullptr, factory});
        std::exception_ptr error;
        QCoro::waitFor(capture(coordinator.signIn(config), error));
        QVERIFY2(!error, qPrintable(describeError(error)));
        QCOMPARE(SyncKeychain::read(KeychainTokenStore::idToken), idToken);
        QVERIFY(!coordinator.hasEmbeddedSession());

        factory->endRememberedSignIn(CognitoWebAuthCoordinator::logoutURL(config), u"halvane"_s);
        QTRY_VERIFY_WITH_TIMEOUT(requested(server, "/logout"), 30000);
        for (const RecordedRequest& request : server.requests())
            if (request.target.startsWith("/logout"))
                QCOMPARE(request.header("Cookie"), QByteArrayLiteral("hosted=remembered"));

        // The next sheet carries no cookie: the remembered sign-in is gone.
        server.clearRequests();
        auto outcome = std::make_shared<Outcome>();
        auto session = factory->create(server.url(u"/oauth2/authorize?state=s"_s), u"halvane"_s, recordInto(outcome));
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(requested(server, "/oauth2/authorize"));
        QCOMPARE(server.requests().first().header("Cookie"), QByteArray());
    }

    // Sign-out while a sheet is open ends it.
    void signOutEndsAnOpenSheet()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>x</p>");
        SignInHelperSessionFactory factory(helperPath());
        auto outcome = std::make_shared<Outcome>();
        auto session = factory.create(server.url(u"/login"_s), u"halvane"_s, recordInto(outcome));
        QVERIFY(session->start());
        SheetControl sheet;
        QVERIFY(sheet.waitForSheet());
        factory.endRememberedSignIn(std::nullopt, u"halvane"_s);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QCOMPARE(sessionError(outcome->error)->code(), WebAuthSessionError::canceledLogin);
        QVERIFY(sheet.waitForNoSheet());
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    SignInHelperTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SignInHelperTest.moc"
