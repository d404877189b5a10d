// The real sign-in helper (its test build, which adds a control socket) under
// the offscreen platform, started by the application's own session client,
// against TLS pages served by LoopbackHttpServer.
#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/HelperDiagnostics.h"
#include "platform/HelperSignInSheet.h"
#include "platform/SignInHelperProtocol.h"
#include "support/LoopbackHttpServer.h"
#include "support/SheetControl.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>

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

SignInSheetCompletion recordInto(std::shared_ptr<Outcome> outcome)
{
    return [outcome](std::optional<QUrl> u, std::exception_ptr e) {
        ++outcome->calls;
        outcome->done = true;
        outcome->url = std::move(u);
        outcome->error = e;
    };
}

std::unique_ptr<HelperSignInSheet> makeSession(const QUrl& url, std::shared_ptr<Outcome> outcome,
                                               const QString& scheme = u"halvane"_s,
                                               const QString& program = helperPath())
{
    return std::make_unique<HelperSignInSheet>(program, url, scheme, recordInto(std::move(outcome)));
}

std::optional<SignInSheetError> sessionError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SignInSheetError& e) {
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
    server.setHandler(
        [page = html(body)](const RecordedRequest&) { return ScriptedResponse::text(200, page, "text/html"); });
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
    std::unique_ptr<HelperSignInSheet> session;
    SheetControl sheet;

    bool show()
    {
        servePage(server, "<p>Sign in</p>");
        session = makeSession(server.url(u"/login"_s), outcome);
        return session->start() && sheet.waitForSheet();
    }
};

// A process and all below it, as /proc shows them now.
QList<qint64> processTree(qint64 root)
{
    QList<qint64> tree{root};
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<qint64, qint64> parents;
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so after its ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == tree.at(i) && !tree.contains(it.key()))
                tree.append(it.key());
        }
    }
    return tree;
}

// Running, stopped or sleeping; a zombie has ended.
bool isAlive(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

QList<qint64> alive(const QList<qint64>& pids)
{
    QList<qint64> left;
    for (qint64 pid : pids) {
        if (isAlive(pid))
            left.append(pid);
    }
    return left;
}

// Whatever a failed check left running goes, so no test leaves a process.
struct KillOnExit {
    QList<qint64> pids;
    ~KillOnExit()
    {
        for (qint64 pid : alive(pids))
            ::kill(pid_t(pid), SIGKILL);
    }
};

QString fakeHelper(const QTemporaryDir& dir, const QByteArray& script)
{
    const QString program = dir.filePath(u"fake-helper"_s);
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + script + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

// An HTTPS proxy on 127.0.0.1 that tunnels every CONNECT to one port, so the
// engine can be sent to any host name without a resolver.
class TunnelProxy : public QObject {
public:
    explicit TunnelProxy(quint16 target)
        : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QList<QByteArray>& connectLines() const { return m_connects; }

private:
    void serve(QTcpSocket* client)
    {
        auto* upstream = new QTcpSocket(client);
        auto* head = new QByteArray;
        connect(client, &QObject::destroyed, [head] { delete head; });
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            head->append(client->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_connects.append(head->left(head->indexOf("\r\n")));
            const QByteArray rest = head->mid(end + 4);
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!rest.isEmpty())
                    upstream->write(rest);
            });
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    quint16 m_target;
    QTcpServer m_server;
    QList<QByteArray> m_connects;
};

} // namespace

class SignInHelperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(helperPath()), qPrintable(helperPath())); }
    void init()
    {
        trustTestCertificateAuthority();
        // A control socket of its own for each case: a helper a case before
        // left running (the hidden one a sign-out starts, say) keeps the old
        // one, and is never taken for this case's sheet.
        SheetControl::useFreshSocketName();
    }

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
        const QString redirect =
            scheme == u"https" ? server.origin() + u"/native/callback"_s : scheme + u"://oauth/callback"_s;
        const QByteArray callback = redirect.toLatin1() + "?code=a%2Fb+c&state=St%20ate-1";
        server.setHandler([how, callback](const RecordedRequest& request) {
            if (!request.target.startsWith("/login"))
                return ScriptedResponse::text(404, "no");
            if (how == "redirect")
                return ScriptedResponse::redirect(302, callback);
            if (how == "script")
                return ScriptedResponse::text(200, html("<script>location.href='" + callback + "';</script>"),
                                              "text/html");
            return ScriptedResponse::text(
                200, html("<a id='go' href='" + callback + "' style='display:block;width:100%;height:600px'>go</a>"),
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
        // Named from the first frame on, with no "Connecting…" before it.
        QCOMPARE(sheet.state().value(u"host").toString(), host);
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
        QTest::newRow("frame") << u"halvane"_s
                               << "<iframe src='halvane://oauth/callback?code=X&state=s'></iframe>" + tail;
        QTest::newRow("fetch")
            << u"halvane"_s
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
            return ScriptedResponse::text(
                200, html("<script>setTimeout(function(){location.href='" + target + "'},300)</script>"), "text/html");
        });
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(server.url(u"/login"_s), outcome);
        QVERIFY(session->start());
        SheetControl sheet;
        QVERIFY(sheet.waitForSheet());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.state().value(u"notice").toString().isEmpty(), 30000);
        const QJsonObject state = sheet.state();
        QCOMPARE(state.value(u"notice").toString(),
                 u"Blocked a page that is not secure (127.0.0.1:%1)."_s.arg(plain.port()));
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
        QCOMPARE(error->code(), SignInSheetError::certificateRefused);
        QCOMPARE(error->host(), u"127.0.0.1:%1"_s.arg(server.port()));
        QVERIFY(!error->detail().isEmpty());
        QVERIFY(describeError(outcome->error).contains(error->host()));
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(!QFile::exists(keyLog));
    }

    // An authority installed into the system store (here a private copy of
    // one, as update-ca-certificates leaves it) is trusted by the sheet as by
    // the application's own HTTPS client, with no extra bundle named.
    void authorityOfTheSystemStoreIsTrusted()
    {
        QTemporaryDir store;
        QVERIFY(QFile::copy(LoopbackHttpServer::testCaPath(), store.filePath(u"agency-ca.pem"_s)));
        QProcess rehash;
        rehash.start(u"openssl"_s, {u"rehash"_s, store.path()});
        QVERIFY(rehash.waitForFinished(30000) && rehash.exitCode() == 0);
        qunsetenv("HALVANE_EXTRA_CA_CERTS");
        qputenv("HALVANE_TEST_SYSTEM_CA_DIR", store.path().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("HALVANE_TEST_SYSTEM_CA_DIR"); });
        OpenSheet open;
        QVERIFY(open.show());
        QTRY_VERIFY_WITH_TIMEOUT(open.server.requestCount() > 0 || open.outcome->done, 30000);
        QVERIFY2(!open.outcome->done, qPrintable(describeError(open.outcome->error)));
        QTRY_COMPARE_WITH_TIMEOUT(open.sheet.state().value(u"connection").toString(), u"Secure connection"_s, 30000);
        QVERIFY(open.sheet.close());
        QTRY_VERIFY_WITH_TIMEOUT(open.outcome->done, 30000);
    }

    // An authority any process of the user can add to ~/.pki/nssdb, the
    // store other browsers share, is none the application trusts: the sheet
    // refuses it.
    void authorityInTheUsersNssDatabaseIsNotTrusted()
    {
        const QString database = QDir::homePath() + u"/.pki/nssdb"_s;
        QDir(database).removeRecursively(); // an engine may have made an empty one
        QVERIFY(QDir().mkpath(database));
        const auto remove = qScopeGuard([database] { QDir(database).removeRecursively(); });
        QProcess certutil;
        certutil.start(u"certutil"_s, {u"-N"_s, u"-d"_s, u"sql:"_s + database, u"--empty-password"_s});
        QVERIFY(certutil.waitForFinished(30000) && certutil.exitCode() == 0);
        certutil.start(u"certutil"_s, {u"-A"_s, u"-d"_s, u"sql:"_s + database, u"-n"_s, u"planted"_s, u"-t"_s, u"C,,"_s,
                                       u"-i"_s, LoopbackHttpServer::testCaPath()});
        QVERIFY(certutil.waitForFinished(30000) && certutil.exitCode() == 0);
        qunsetenv("HALVANE_EXTRA_CA_CERTS");

        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>x</p>");
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(server.url(u"/login"_s), outcome);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done || server.requestCount() > 0, 30000);
        QVERIFY2(server.requestCount() == 0, "the sheet trusted the planted authority");
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), SignInSheetError::certificateRefused);
        QCOMPARE(server.requestCount(), 0);
    }

    // A host spelled with a Cyrillic "а" that looks like "apple.com": the
    // sheet names it in ASCII, with the Unicode form beside it, never as the
    // Latin name alone. (The server's certificate names 127.0.0.1, so the
    // sheet refuses it and reports the host as it shows it.)
    void lookAlikeHostIsNamedInASCII()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>x</p>");
        TunnelProxy proxy(server.port());
        qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
        const auto restore = qScopeGuard([] { qunsetenv("https_proxy"); });
        auto outcome = std::make_shared<Outcome>();
        auto session = makeSession(QUrl(QString::fromUtf8("https://\xd0\xb0pple.com/login")), outcome);
        QVERIFY(session->start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(!proxy.connectLines().isEmpty());
        QCOMPARE(proxy.connectLines().first(), QByteArrayLiteral("CONNECT xn--pple-43d.com:443 HTTP/1.1"));
        const auto error = sessionError(outcome->error);
        QVERIFY2(error, qPrintable(describeError(outcome->error)));
        QCOMPARE(error->code(), SignInSheetError::certificateRefused);
        QCOMPARE(error->host(), QString::fromUtf8("xn--pple-43d.com (\xd0\xb0pple.com)"));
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
        QCOMPARE(error->code(), SignInSheetError::pageLoadFailed);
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
        QCOMPARE(error->code(), SignInSheetError::canceledLogin);
        QCOMPARE(describeError(CognitoWebAuthCoordinator::mapSessionError(outcome->error)),
                 u"Sign-in was cancelled."_s);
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
        helper.write(SignInHelperProtocol::encode(SignInHelperProtocol::SignInRequest{
            .authorizeURL = server.url(u"/login"_s).toString(),
            .callbackScheme = u"halvane"_s,
            .redirectURI = u"halvane://oauth/callback"_s,
            .extraCaFile = LoopbackHttpServer::testCaPath(),
        }));
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine(), 30000);
        const auto ready = SignInHelperProtocol::decodeAnswer(helper.readLine().trimmed());
        QVERIFY(ready && std::holds_alternative<SignInHelperProtocol::ReadyAnswer>(*ready));
        QVERIFY(std::get<SignInHelperProtocol::ReadyAnswer>(*ready).engine.value_or(QString()).contains(u"Chromium"_s));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
        if (closePipe)
            helper.closeWriteChannel();
        else
            helper.write(SignInHelperProtocol::encode(SignInHelperProtocol::CancelRequest{}));
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 30000);
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        // Nobody to answer: at most the heartbeats of the sheet's last seconds.
        for (const QByteArray& line : helper.readAll().split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(SignInHelperProtocol::decodeAnswer(line)
                             == SignInHelperProtocol::Answer(SignInHelperProtocol::AliveAnswer{}),
                         line.constData());
        }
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
        QCOMPARE(error->code(), SignInSheetError::engineFailed);
        QCOMPARE(describeError(outcome->error),
                 u"The embedded browser failed. The sign-in window stopped unexpectedly."_s);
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
        QCOMPARE(error->code(), SignInSheetError::engineFailed);
        QCOMPARE(error->detail(), detail);
        QVERIFY(!outcome->url);
    }

    // The real helper, stopped (SIGSTOP) while its sheet shows: nothing it
    // could do ends the sign-in any more. Its silence does, within the
    // deadline, and so do the user's Cancel, a sign-out and quitting; every
    // way, no process of it is left.
    void stoppedHelperEndsTheSignIn_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("left waiting") << u"wait"_s << int(SignInSheetError::engineFailed)
                                      << u"The sign-in window stopped answering."_s;
        QTest::newRow("cancel") << u"cancel"_s << int(SignInSheetError::canceledLogin) << QString();
        QTest::newRow("sign-out") << u"sign-out"_s << int(SignInSheetError::canceledLogin) << QString();
        QTest::newRow("quit") << u"quit"_s << int(SignInSheetError::engineFailed)
                              << u"The sign-in window was closed by the application."_s;
    }
    void stoppedHelperEndsTheSignIn()
    {
        QFETCH(QString, end);
        QFETCH(int, code);
        QFETCH(QString, detail);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        servePage(server, "<p>Sign in</p>");
        HelperSignInSheetFactory factory(helperPath());
        auto outcome = std::make_shared<Outcome>();
        std::unique_ptr<SignInSheet> session =
            factory.create(server.url(u"/login"_s), u"halvane"_s, recordInto(outcome));
        QVERIFY(session->start());
        SheetControl sheet;
        QVERIFY(sheet.waitForSheet());
        const qint64 pid = sheet.processId();
        QVERIFY(pid > 0);
        KillOnExit leftovers{processTree(pid)};
        QVERIFY(::kill(pid_t(pid), SIGSTOP) == 0);

        using namespace std::chrono;
        if (end == u"wait") {
            QTest::qWait(int(milliseconds(SignInHelperProtocol::heartbeatInterval).count()));
            QVERIFY(!outcome->done); // one missed beat is not the end
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done,
                                     int(milliseconds(HelperSignInSheet::silenceDeadline).count()) + 2000);
        } else if (end == u"cancel") {
            session->cancel();
        } else if (end == u"sign-out") {
            factory.endRememberedSignIn(std::nullopt, u"halvane"_s);
        } else {
            // The application's event loop ends, as Quit ends it.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            QVERIFY(!isAlive(pid)); // gone before quitting returns
            session.reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 1000);
        QCOMPARE(outcome->calls, 1);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(int(error->code()), code);
        QCOMPARE(error->detail(), detail);
        // SIGTERM waits while a process is stopped: SIGKILL ends it. The
        // engine's own processes leave once their channel to it closes, which
        // on a loaded machine (two cores running the whole suite) took 15 s.
        const auto allGone =
            int(milliseconds(HelperSignInSheet::retireGrace + HelperSignInSheet::killGrace).count()) + 30000;
        QTRY_COMPARE_WITH_TIMEOUT(alive(leftovers.pids), QList<qint64>(), allGone);
        // A sign-out starts a hidden helper of its own, once the stopped one
        // has let go of the profile; the next case's sheet would wait behind
        // it. The case ends when no helper of it is left.
        QTRY_COMPARE_WITH_TIMEOUT(alive(processTree(QCoreApplication::applicationPid()).mid(1)), QList<qint64>(),
                                  allGone);
    }

    // A helper that never shows its sheet, or falls silent after it did,
    // ends the sign-in at its deadline; one that keeps beating does not.
    void silentHelperEndsAtItsDeadline_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("detail"); // empty: still waiting
        QTest::newRow("never shows") << QByteArrayLiteral("read l; exec sleep 60")
                                     << u"The sign-in window did not open in time."_s;
        QTest::newRow("falls silent") << QByteArrayLiteral("read l; echo '{\"type\":\"ready\"}'; exec sleep 60")
                                      << u"The sign-in window stopped answering."_s;
        QTest::newRow("keeps beating") << QByteArrayLiteral(
            "read l; echo '{\"type\":\"ready\"}'; while :; do echo '{\"type\":\"alive\"}'; sleep 0.1; done")
                                       << QString();
    }
    void silentHelperEndsAtItsDeadline()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, detail);
        // A helper still leaving from an earlier test would hold the
        // profile, and the next one waits for it before it starts.
        HelperSignInSheet::endAllHelpers();
        QTemporaryDir dir;
        const QString program = fakeHelper(dir, script);
        auto outcome = std::make_shared<Outcome>();
        HelperSignInSheet session(program, QUrl(u"https://127.0.0.1:1/login"_s), u"halvane"_s, recordInto(outcome),
                                  {.start = std::chrono::milliseconds(600), .silence = std::chrono::milliseconds(600)});
        QSignalSpy shown(&session, &HelperSignInSheet::shown);
        QVERIFY(session.start());
        if (detail.isEmpty()) {
            QTRY_COMPARE(shown.size(), 1);
            QTest::qWait(2000);
            QVERIFY(!outcome->done);
            session.cancel();
            QTRY_VERIFY(outcome->done);
            QCOMPARE(sessionError(outcome->error)->code(), SignInSheetError::canceledLogin);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 3000);
        const auto error = sessionError(outcome->error);
        QVERIFY(error);
        QCOMPARE(error->code(), SignInSheetError::engineFailed);
        QCOMPARE(error->detail(), detail);
    }

    // What the engine writes to stderr reaches the log redacted and bounded,
    // and a flood of it (more than a pipe holds) never stalls the helper.
    void engineDiagnosticsReachTheLogBounded()
    {
        HelperSignInSheet::endAllHelpers();
        QTemporaryDir dir;
        const QString program = fakeHelper(dir, R"(read l
echo '{"type":"ready"}'
echo 'navigation to https://idp.example/cb?code=SECRET123&state=s1 failed' >&2
printf '%05000d\n' 0 >&2
i=0; while [ $i -lt 300 ]; do echo "engine line $i" >&2; i=$((i+1)); done
head -c 1048576 /dev/zero | tr '\0' x >&2
echo '{"type":"cancelled"}'
exec sleep 30)");
        ScopedMemoryLog log;
        auto outcome = std::make_shared<Outcome>();
        HelperSignInSheet session(program, QUrl(u"https://127.0.0.1:1/login"_s), u"halvane"_s, recordInto(outcome));
        QVERIFY(session.start());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QCOMPARE(sessionError(outcome->error)->code(), SignInSheetError::canceledLogin);
        QStringList engineLines;
        for (const LogEntry& entry : log.entries()) {
            if (entry.category == u"engine"_s)
                engineLines << entry.message;
        }
        QCOMPARE(engineLines.size(), engineLineLimit + 1);
        QVERIFY2(engineLines.first().contains(u"navigation to https://idp.example/cb"_s),
                 qPrintable(engineLines.first()));
        QVERIFY(engineLines.last().contains(u"the rest is not logged"_s));
        for (const QString& line : std::as_const(engineLines)) {
            QVERIFY(!line.contains(u"SECRET123"_s));
            QVERIFY(line.size() <= engineLineLength + 32);
        }
    }

    void missingHelperDoesNotStart()
    {
        auto outcome = std::make_shared<Outcome>();
        auto session =
            makeSession(QUrl(u"https://127.0.0.1:1/login"_s), outcome, u"halvane"_s, u"/nonexistent/halvane-sign-in"_s);
        QVERIFY(!session->start());
    }

    // The whole embedded sign-in through the helper: a TLS "Hosted UI" whose
    // certificate only the extra CA vouches for, a redirect to the callback
    // with the state it was given, and the token exchange. Then sign-out's
    // hidden visit to the logout page carries the sheet's cookie, and the
    // next sheet has none.
    void signInThenSignOutThroughTheHelper()
    {
        const MemoryKeychain keychain;
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const QString idToken = makeJwt(R"({"sub":"user-1"})");
        server.setHandler([idToken](const RecordedRequest& request) {
            if (request.target.startsWith("/oauth2/authorize")) {
                const QUrl asked(QString::fromLatin1("https://x" + request.target));
                const QString state = *callbackState(asked);
                ScriptedResponse response = ScriptedResponse::redirect(
                    302, "halvane://oauth/callback?code=code-1&state=" + QUrl::toPercentEncoding(state));
                response.headers.append(
                    qMakePair(QByteArrayLiteral("Set-Cookie"),
                              QByteArrayLiteral("hosted=remembered; Path=/; Secure; Max-Age=3600")));
                return response;
            }
            if (request.target.startsWith("/oauth2/token"))
                return ScriptedResponse::json(
                    200,
                    QStringLiteral(R"({"id_token":"%1","access_token":"a","expires_in":60})").arg(idToken).toUtf8());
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

        auto factory = std::make_shared<HelperSignInSheetFactory>(helperPath());
        CognitoWebAuthCoordinator coordinator(CognitoWebAuthCoordinator::Dependencies{
            .browser = nullptr, .sheets = factory, .keychain = keychain.store()});
        std::exception_ptr error;
        QCoro::waitFor(capture(coordinator.signIn(config), error));
        QVERIFY2(!error, qPrintable(describeError(error)));
        QCOMPARE(keychain.read(KeychainTokenStore::idToken), idToken);
        QVERIFY(!coordinator.hasEmbeddedSession());

        factory->endRememberedSignIn(logoutURL(config), u"halvane"_s);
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
        HelperSignInSheetFactory factory(helperPath());
        auto outcome = std::make_shared<Outcome>();
        auto session = factory.create(server.url(u"/login"_s), u"halvane"_s, recordInto(outcome));
        QVERIFY(session->start());
        SheetControl sheet;
        QVERIFY(sheet.waitForSheet());
        factory.endRememberedSignIn(std::nullopt, u"halvane"_s);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QCOMPARE(sessionError(outcome->error)->code(), SignInSheetError::canceledLogin);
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
