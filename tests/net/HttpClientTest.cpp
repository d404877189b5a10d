// The HTTPS layer against a real TLS server on 127.0.0.1 whose certificate
// is trusted only through HALVANE_EXTRA_CA_CERTS.
#include "net/HttpClient.h"
#include "net/transport/TrustStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Lets a ScriptedResponse be a column of a data table: addColumn and QFETCH in answersAreBounded
// look it up as a metatype. The macro specializes a template, so it has to stand at global scope,
// before the first use.
Q_DECLARE_METATYPE(halvane::test::ScriptedResponse)

namespace {

// Runs one request to its end and blocks the test meanwhile, with the event loop turning inside
// waitFor so that the loopback server can answer. The client is built afresh here and gone on
// return, so two calls share nothing that lives in a client.
HttpResponse send(const HttpRequest& request, HttpClient::Options options = {})
{
    HttpClient client(options);
    // settle gives the outcome as a pair instead of throwing. The error has to be looked at first,
    // because the response is dereferenced below without a check; rethrowing keeps the exception's
    // own type for the caller's catch.
    auto [response, error] = QCoro::waitFor(settle(client.send(request)));
    if (error)
        std::rethrow_exception(error);
    return *response;
}

// Turns the expected failure into a value whose code and text a test can compare. Another kind of
// exception passes through, and an answer ends in the runtime_error below, so a request that
// succeeds by mistake cannot pass for a failure.
TransportError sendExpectingTransportError(const HttpRequest& request, HttpClient::Options options = {})
{
    try {
        send(request, options);
    } catch (const TransportError& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail with a transport error");
}

// The common starting point of the tests: callers change the method or the limits on the result
// where they need to. The two headers are the ones everyHttpAnswerIsAResult looks for on the
// server's side.
HttpRequest post(const QUrl& url, const QByteArray& body)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")},
                       {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    request.body = body;
    return request;
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The order matters. The log has to be capturing and the test authority named before the first
    // call of extraCertificates, since the bundle is read and logged once; a later look would find
    // neither the line nor the certificate.
    void initTestCase()
    {
        m_log = std::make_unique<ScopedMemoryLog>();
        trustTestCertificateAuthority();
        TrustStore::extraCertificates();
        QVERIFY(m_log->contains(QStringLiteral("Trusting 1 extra certificate(s) from ")));
    }

    void timeoutIsSixtySecondsUnlessShortened()
    {
        // No request is sent here: the options are read back as the client holds them.
        QCOMPARE(HttpClient().options().requestTimeout, 60000ms);
        QCOMPARE(HttpClient({.requestTimeout = 250ms}).options().requestTimeout, 250ms);
        // A shorter answer deadline stands in for the presets' documented
        // ones and leaves their size limits alone.
        const HttpClient::Options shortDeadline{.answerDeadline = 400ms};
        // The preset goes in and comes back with its deadline replaced, here by 400 ms. With no
        // answerDeadline set, as in the last check, the preset's own 90 s for the token endpoint
        // stay.
        QCOMPARE(shortDeadline.limitsFor(AnswerLimits::api()).deadline, 400ms);
        QCOMPARE(shortDeadline.limitsFor(AnswerLimits::api()).maxBodyBytes, AnswerLimits::api().maxBodyBytes);
        QCOMPARE(HttpClient::Options().limitsFor(AnswerLimits::tokenEndpoint()).deadline, 90000ms);
    }

    // An HTTP error status is an answer like another: 400, 401, 404 and 502 have to come back with
    // status and body intact instead of as an exception. The 204 row covers an answer without a
    // body, the 502 row one of 4000 bytes.
    void everyHttpAnswerIsAResult_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("POST 200") << QByteArrayLiteral("POST") << 200 << QByteArrayLiteral(R"({"id_token":"x"})");
        QTest::newRow("POST 400") << QByteArrayLiteral("POST") << 400
                                  << QByteArrayLiteral(R"({"error":"invalid_grant"})");
        QTest::newRow("PATCH 401") << QByteArrayLiteral("PATCH") << 401 << QByteArrayLiteral("denied");
        QTest::newRow("GET 404") << QByteArrayLiteral("GET") << 404 << QByteArrayLiteral("missing");
        QTest::newRow("POST 502") << QByteArrayLiteral("POST") << 502 << QByteArray(4000, 'h');
        QTest::newRow("GET 204") << QByteArrayLiteral("GET") << 204 << QByteArray();
    }

    void everyHttpAnswerIsAResult()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(ScriptedResponse::text(status, body));

        // The query is part of the URL so that the request line below can show it arrives
        // unchanged. A GET is given no body; the other methods send a=b.
        HttpRequest request = post(server.url(QStringLiteral("/oauth2/token?x=1")),
                                   method == "GET" ? QByteArray() : QByteArrayLiteral("a=b"));
        request.method = method;
        const HttpResponse response = send(request);
        QCOMPARE(response.statusCode, status);
        QCOMPARE(response.body, body);

        QCOMPARE(server.requestCount(), 1);
        const RecordedRequest recorded = server.requests().constFirst();
        // Compared on the raw bytes, so that method, path, query and protocol version are checked
        // as they went over the wire.
        QVERIFY2(recorded.raw.startsWith(method + " /oauth2/token?x=1 HTTP/1.1\r\n"), recorded.raw.constData());
        QCOMPARE(recorded.header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(recorded.header("Accept"), QByteArrayLiteral("application/json"));
        QCOMPARE(recorded.body, request.body);
        // Nothing may be added that the caller did not ask for: no credentials and no cookies.
        QVERIFY(!recorded.hasHeader("Authorization"));
        QVERIFY(!recorded.hasHeader("Cookie"));
    }

    // The two sends use separate clients, so a cookie could reach the second request only through
    // state that outlives a client.
    void cookiesAreNeitherKeptNorSent()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue({200, {{"Set-Cookie", "XSRF-TOKEN=abc; Path=/; Secure"}}, "first"});
        server.enqueue(ScriptedResponse::text(200, "second"));
        send(post(server.url(QStringLiteral("/oauth2/token")), "a=b"));
        send(post(server.url(QStringLiteral("/oauth2/token")), "a=b"));
        QCOMPARE(server.requestCount(), 2);
        QVERIFY(!server.requests().at(1).hasHeader("Cookie"));
    }

    void connectionRefusedIsATransportError()
    {
        QUrl url;
        {
            // The server is created just to obtain a port that was free a moment ago; the URL
            // outlives it, and connecting to that port is then refused.
            LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
            url = server.url(QStringLiteral("/oauth2/token"));
        } // closed: nothing listens on that port any more
        const TransportError error = sendExpectingTransportError(post(url, "a=b"));
        QCOMPARE(error.code(), int(QNetworkReply::ConnectionRefusedError));
        QCOMPARE(error.localizedDescription(), QStringLiteral("Could not connect to the server (connection refused)."));
    }

    // A request with a body goes out exactly once: a server that reads it
    // and closes without a word sees one request, with the whole body, and
    // the caller gets the transport error of a closed connection. (Given the
    // body as a byte array, Qt would send it again on a new connection.)
    void closedWithoutAnswerIsATransportErrorAfterOneSend_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("POST") << QByteArrayLiteral("POST") << QByteArrayLiteral("grant_type=authorization_code&code=c");
        QTest::newRow("PATCH") << QByteArrayLiteral("PATCH") << QByteArrayLiteral(R"({"refreshToken":"r"})");
        QTest::newRow("POST, empty body") << QByteArrayLiteral("POST") << QByteArray();
        QTest::newRow("POST, 600 KB body") << QByteArrayLiteral("POST") << QByteArray(600 * 1024, 'b');
    }
    void closedWithoutAnswerIsATransportErrorAfterOneSend()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        // A handler answers however many requests come, so a repeated send would be met the same
        // way and show up in the request count.
        server.setHandler([](const RecordedRequest&) {
            ScriptedResponse close;
            close.behaviour = ScriptedResponse::Behaviour::closeWithoutAnswer;
            return close;
        });
        HttpRequest request = post(server.url(QStringLiteral("/t")), body);
        request.method = method;
        const TransportError error = sendExpectingTransportError(request);
        QCOMPARE(error.code(), int(QNetworkReply::RemoteHostClosedError));
        QCOMPARE(error.localizedDescription(), u"The server closed the connection before answering."_s);
        // Any second send would have arrived by the time the error did.
        QCOMPARE(server.requestCount(), 1);
        const RecordedRequest received = server.requests().first();
        QCOMPARE(received.method, method);
        // The length has to be announced even for an empty body, as 0; the largest row announces
        // 600 * 1024 = 614400.
        QCOMPARE(received.header("Content-Length"), QByteArray::number(body.size()));
        QVERIFY(received.body == body);
    }

    // The server takes the request and stays silent, so the 300 ms of requestTimeout end the wait.
    // The count of 1 shows that a timeout does not lead to another try.
    void stalledServerTimesOut()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(ScriptedResponse::stalled());
        const TransportError error =
            sendExpectingTransportError(post(server.url(QStringLiteral("/t")), "a=b"), {.requestTimeout = 300ms});
        QCOMPARE(error.code(), int(QNetworkReply::TimeoutError));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The request timed out."));
        QCOMPARE(server.requestCount(), 1);
    }

    // Past its deadline or its size limit a transfer is abandoned with a
    // text of its own; an answer within both is kept whole.
    void answersAreBounded_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("code"); // 0: answered
        QTest::addColumn<QString>("text");
        // Half of AnswerLimits::mebibyte, which the error texts below show as 0.5 MB.
        const qint64 half = AnswerLimits::mebibyte / 2;
        const QByteArray halfMebibyte(half, 'k');
        // The body has 16 bytes, so at one a second it would take about 16 s, far past the 500 ms
        // that the test allows. Bytes keep arriving all the while, so it is the deadline for the
        // whole answer that has to end it.
        QTest::newRow("a byte a second") << ScriptedResponse::trickling(200, "{\"id_token\":\"x\"}", 1000) << half
                                         << int(QNetworkReply::TimeoutError)
                                         << u"The server did not finish its answer within 0.5 s."_s;
        // This body has no end of its own. The size limit has to be reached before the 500 ms are
        // up, or the code would be that of a timeout.
        QTest::newRow("never ends") << ScriptedResponse::endlessBody(200) << AnswerLimits::mebibyte
                                    << int(QNetworkReply::OperationCanceledError)
                                    << u"The server sent more than 1 MB."_s;
        QTest::newRow("announced past the limit")
            << ScriptedResponse::text(200, halfMebibyte + 'x') << half << int(QNetworkReply::OperationCanceledError)
            << u"The server sent more than 0.5 MB."_s;
        // The limit is inclusive: a body of exactly that many bytes is kept, while the row above,
        // one byte longer, is refused.
        QTest::newRow("exactly the limit") << ScriptedResponse::text(200, halfMebibyte) << half << 0 << QString();
        // Slow, but within the deadline: every byte of it arrives.
        QTest::newRow("a byte at a time within the deadline")
            << ScriptedResponse::trickling(200, "{\"id_token\":1}", 10) << half << 0 << QString();
        // The limit holds whatever the status: a 502 is normally an answer, but not with a body
        // one byte too long.
        QTest::newRow("an error status past the limit")
            << ScriptedResponse::text(502, halfMebibyte + 'x') << half << int(QNetworkReply::OperationCanceledError)
            << u"The server sent more than 0.5 MB."_s;
    }

    void answersAreBounded()
    {
        QFETCH(ScriptedResponse, answer);
        QFETCH(qint64, maxBytes);
        QFETCH(int, code);
        QFETCH(QString, text);
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(answer);
        HttpRequest request = post(server.url(QStringLiteral("/oauth2/token")), "a=b");
        // The limits travel with the request here, not with the client's options. The 500 ms are
        // what the timeout text gives as 0.5 s.
        request.limits = {maxBytes, 500ms};
        QElapsedTimer clock;
        clock.start();
        // Rows with code 0 expect the whole body and end here; the rest expect an error and are
        // also timed.
        if (code == 0) {
            const HttpResponse response = send(request);
            QCOMPARE(response.body, answer.body);
            return;
        }
        const TransportError error = sendExpectingTransportError(request);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.localizedDescription(), text);
        // Given up on at the limit, not when the server chose to stop.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void resetMidBodyIsATransportError()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler(
            [](const RecordedRequest&) { return ScriptedResponse::resettingMidBody(200, QByteArray(64 * 1024, 'r')); });
        const TransportError error = sendExpectingTransportError(post(server.url(QStringLiteral("/t")), "a=b"));
        // Which error a reset produces is left open. QNetworkReply keeps its network-layer errors
        // from 1 to 99, so the range shuts out proxy errors, which start at 101, and HTTP content
        // errors, which start at 201.
        QVERIFY2(error.code() > 0 && error.code() < 100, qPrintable(QString::number(error.code())));
        QVERIFY(!error.localizedDescription().isEmpty());
    }

    // Only a proxy's refusal of its tunnel is a proxy failure; a 407 status
    // line from the server itself is its answer.
    void status407FromTheServerIsAnAnswer()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue({407, {{"Proxy-Authenticate", "Basic realm=\"api\""}}, "who are you"});
        const HttpResponse response = send(post(server.url(QStringLiteral("/t")), "a=b"));
        QCOMPARE(response.statusCode, 407);
        QCOMPARE(response.body, QByteArrayLiteral("who are you"));
    }

    // A file has no status line, so success is a status of 0 with the content as the body. A
    // missing file still has to fail as a transport error, not come back as an empty answer.
    void fileUrlHasNoStatus()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(u"health.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"status":"ok"})");
        file.close();
        HttpRequest request;
        request.url = QUrl::fromLocalFile(file.fileName());
        const HttpResponse response = send(request);
        QCOMPARE(response.statusCode, 0);
        QCOMPARE(response.body, QByteArrayLiteral(R"({"status":"ok"})"));

        request.url = QUrl::fromLocalFile(folder.filePath(u"missing.json"_s));
        const TransportError missing = sendExpectingTransportError(request);
        QVERIFY(missing.code() != 0);
    }

    // A request that carries a secret follows a redirect within its origin
    // only; the hop to another origin comes back as the answer, unsent.
    void redirectsStayWithinTheOrigin_data()
    {
        // 307 and 308 repeat the request as it was, so the secret in the body goes along; 302 and
        // 303 turn the POST into a GET without a body. For another origin the row's own status is
        // the expected answer.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crossOrigin");
        QTest::addColumn<QByteArray>("followedMethod"); // empty: not followed
        QTest::addColumn<QByteArray>("followedBody");
        QTest::newRow("307 same origin keeps method and body")
            << 307 << false << QByteArrayLiteral("POST") << QByteArrayLiteral("code=secret");
        QTest::newRow("308 same origin keeps method and body")
            << 308 << false << QByteArrayLiteral("POST") << QByteArrayLiteral("code=secret");
        QTest::newRow("303 same origin becomes GET") << 303 << false << QByteArrayLiteral("GET") << QByteArray();
        QTest::newRow("302 same origin POST becomes GET") << 302 << false << QByteArrayLiteral("GET") << QByteArray();
        QTest::newRow("307 other origin") << 307 << true << QByteArray() << QByteArray();
        QTest::newRow("302 other origin") << 302 << true << QByteArray() << QByteArray();
    }

    void redirectsStayWithinTheOrigin()
    {
        QFETCH(int, status);
        QFETCH(bool, crossOrigin);
        QFETCH(QByteArray, followedMethod);
        QFETCH(QByteArray, followedBody);
        // Both servers run at once on the same host, so their URLs differ in the port alone: that
        // is enough to make another origin.
        LoopbackHttpServer first(LoopbackHttpServer::Tls::on);
        LoopbackHttpServer other(LoopbackHttpServer::Tls::on);
        // The hop within the origin is given as a bare path, which the client has to resolve
        // against the URL it asked; the other is a full URL.
        const QByteArray location =
            crossOrigin ? other.url(QStringLiteral("/steal")).toEncoded() : QByteArrayLiteral("/moved");
        first.enqueue(ScriptedResponse::redirect(status, location));
        first.enqueue(ScriptedResponse::text(200, "final"));
        // The answer lies ready so that a followed hop would succeed and be counted, not fail for
        // some other reason.
        other.enqueue(ScriptedResponse::text(200, "stolen"));

        const HttpResponse response = send(post(first.url(QStringLiteral("/oauth2/token")), "code=secret"));
        // Checked for each row, before the two outcomes part.
        QCOMPARE(other.requestCount(), 0);
        if (followedMethod.isEmpty()) {
            QCOMPARE(response.statusCode, status);
            QCOMPARE(first.requestCount(), 1);
            return;
        }
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArrayLiteral("final"));
        QCOMPARE(first.requestCount(), 2);
        const RecordedRequest hop = first.requests().at(1);
        QCOMPARE(hop.method, followedMethod);
        QCOMPARE(hop.target, QByteArrayLiteral("/moved"));
        QCOMPARE(hop.body, followedBody);
        // The header describes the body and has to go when the body does, as it does after a 302
        // or 303.
        QCOMPARE(hop.hasHeader("Content-Type"), !followedBody.isEmpty());
    }

    // Each answer points to another redirect. The first request and maxRedirects hops go out, and
    // then the last 307 is handed back as the answer instead of an error.
    void endlessRedirectsEndWithTheLastAnswer()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([](const RecordedRequest&) { return ScriptedResponse::redirect(307, "/again"); });
        const HttpResponse response = send(post(server.url(QStringLiteral("/t")), "a=b"));
        QCOMPARE(response.statusCode, 307);
        QCOMPARE(server.requestCount(), HttpClient::maxRedirects + 1);
    }

private:
    std::unique_ptr<ScopedMemoryLog> m_log;
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "HttpClientTest.moc"
