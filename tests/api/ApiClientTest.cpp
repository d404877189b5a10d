/*
 * Exercises ApiClient over real loopback connections and checks both ends of an exchange: what the
 * server recorded, and what the caller got back. A typical test scripts the server's answer,
 * builds a client on its origin and calls runGet, which blocks until the request ends and folds a
 * result or an exception into one Outcome. Tests that need a short limit, or that destroy the
 * executor, make their own; the others share m_api. URL joining is also checked alone, without a
 * network.
 */
#include "api/ApiClient.h"
#include "api/ApiExecutor.h"
#include "net/HttpClient.h"

#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace halvane;
using namespace halvane::test;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH accept only types known to Qt's meta-type system. The macro
// specialises a template, so it has to stand outside every namespace and ahead of the first use.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(halvane::test::ScriptedResponse)

namespace {

// What one getRaw ended with. QCoro::waitFor never returns when the awaited
// task throws, so the exception is caught inside a task of our own.
struct Outcome {
    // After runGet exactly one of result, transportError and otherException is set, so a test that
    // finds result empty can go on to ask which failure it was.
    std::optional<ApiClient::Result> result;
    std::optional<TransportError> transportError;
    bool otherException = false;
    // Set on success and on failure alike: whether the coroutine continued on the thread that made
    // the call.
    bool resumedOnCallerThread = false;
};

// Waits in a nested event loop, so the calling thread keeps handling events while the request
// runs. The client and the path are borrowed and need to live only until this returns.
Outcome runGet(ApiClient& client, const QString& path, bool authorized)
{
    // The coroutine reaches its captures through this closure object. Keeping it in a named local,
    // and waiting in the same scope, keeps both alive across every suspension.
    auto attempt = [&]() -> QCoro::Task<Outcome> {
        Outcome outcome;
        // Taken before the first suspension, while the body still runs on the caller's thread.
        QThread* const caller = QThread::currentThread();
        try {
            outcome.result = co_await client.getRaw(path, authorized);
        } catch (const TransportError& error) {
            outcome.transportError = error;
        } catch (...) {
            // Kept apart from transportError so that a wrong exception type fails a check instead
            // of passing for a network failure.
            outcome.otherException = true;
        }
        // Placed after the handlers, so the thread is compared after a throw as well.
        outcome.resumedOnCallerThread = QThread::currentThread() == caller;
        co_return outcome;
    };
    return QCoro::waitFor(attempt());
}

// A provider that counts its calls, as the screens' providers would be
// called from the client.
struct CountingProvider {
    std::optional<QString> token;
    // Shared, because a provider is copied into the client: each copy adds to the one counter that
    // the test reads. Atomic, so the count holds whichever thread makes the call.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    ApiClient::TokenProvider provider() const
    {
        // Captures copies of the token and the pointer, not "this", so the provider does not
        // depend on the struct's lifetime.
        return [token = token, calls = calls] {
            ++*calls;
            return token;
        };
    }
};

// Yields no token at all, which is not the same as an empty one: headerRules expects no header for
// the first and a bare "Bearer " for the second.
ApiClient::TokenProvider noToken()
{
    return [] { return std::optional<QString>(); };
}

} // namespace

// QtTest runs the private slots in order of declaration. A slot with the suffix _data is not a
// test: it fills the table for the slot of the same name, which then runs once for each row.
class ApiClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinedURL_data();
    void joinedURL();
    void requestTargetOnTheWire_data();
    void requestTargetOnTheWire();
    void headerRules_data();
    void headerRules();
    void everyStatusIsAResult_data();
    void everyStatusIsAResult();
    void bodyThatIsNotUtf8IsEmpty_data();
    void bodyThatIsNotUtf8IsEmpty();
    void connectionRefusedThrowsTransportError();
    void stalledServerTimesOut();
    void answerPastTheLimitsIsATransportError_data();
    void answerPastTheLimitsIsATransportError();
    void fileBaseHasStatusZero();
    void crossOriginRedirectIsReturnedNotFollowed();
    void sameOriginRedirectKeepsTheRequest();
    void executorStopsWithARequestUnderWay();

private:
    // One test object serves the whole run, so this executor is reused by test after test and by
    // each row.
    ApiExecutor m_api; // with the application's options
};

// The join puts exactly one slash between base and path where either side, both or neither brings
// one, and keeps the base's own path.
void ApiClientTest::joinedURL_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("base with slash") << "https://api.example.org/"
                                     << "/api/health"
                                     << "https://api.example.org/api/health";
    QTest::newRow("base without slash") << "https://api.example.org"
                                        << "/api/health"
                                        << "https://api.example.org/api/health";
    QTest::newRow("path without slash") << "https://api.example.org/"
                                        << "api/health"
                                        << "https://api.example.org/api/health";
    // Only one slash is absorbed: the base's final one goes, and both of the path's stay.
    QTest::newRow("path with two slashes") << "https://api.example.org/"
                                           << "//api/health"
                                           << "https://api.example.org//api/health";
    // Ordinary relative resolution would let the leading slash of "/api/me" replace "/v1"; the
    // join has to append instead.
    QTest::newRow("prefix kept") << "https://api.example.org/v1"
                                 << "/api/me"
                                 << "https://api.example.org/v1/api/me";
    QTest::newRow("prefix with slash kept") << "https://api.example.org/v1/"
                                            << "/api/me"
                                            << "https://api.example.org/v1/api/me";
    QTest::newRow("port kept") << "http://127.0.0.1:8080"
                               << "/api/incidents"
                               << "http://127.0.0.1:8080/api/incidents";
    // An empty path still gets the separating slash.
    QTest::newRow("empty path") << "https://api.example.org"
                                << ""
                                << "https://api.example.org/";
    QTest::newRow("placeholder base") << "https://api.invalid/"
                                      << "/api/health"
                                      << "https://api.invalid/api/health";
    // A join that does not parse goes to the base itself.
    QTest::newRow("space in path") << "https://api.example.org/v1"
                                   << "/api/a b"
                                   << "https://api.example.org/v1";
    // "zz" are not hexadecimal digits, so the escape is malformed. The base comes back as it was
    // given, here with its final slash and in the row above without one.
    QTest::newRow("broken escape") << "https://api.example.org/"
                                   << "/api/%zz"
                                   << "https://api.example.org/";
}

void ApiClientTest::joinedURL()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QUrl joined = ApiClient::joinedURL(QUrl(base), path);
    // Holds for the unparsable rows too, since they fall back to a valid base.
    QVERIFY(joined.isValid());
    // The encoded form is compared, as that is what a request would carry.
    QCOMPARE(QString::fromUtf8(joined.toEncoded()), expected);
}

// Repeats the main join rules on the request line a server receives, where a base and path that
// look right in a QUrl could still go out differently.
void ApiClientTest::requestTargetOnTheWire_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("base with slash") << "/"
                                     << "/api/health" << QByteArray("/api/health");
    // The base is then the bare origin, with no path of its own.
    QTest::newRow("base without slash") << ""
                                        << "/api/health" << QByteArray("/api/health");
    QTest::newRow("path without slash") << "/"
                                        << "api/me" << QByteArray("/api/me");
    QTest::newRow("prefix") << "/tenant/v1"
                            << "/api/incidents" << QByteArray("/tenant/v1/api/incidents");
    // The space makes the joined address invalid, so the request goes to the base path itself,
    // with no slash added.
    QTest::newRow("unparsable goes to base") << "/tenant"
                                             << "/api/a b" << QByteArray("/tenant");
}

// The base is put together at run time, because the loopback server's port is known only once it
// is listening.
void ApiClientTest::requestTargetOnTheWire()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(QByteArray, target);

    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse::json(200, R"({"ok":true})"));
    ApiClient client(m_api, QUrl(server.origin() + basePath), noToken());
    const Outcome outcome = runGet(client, path, false);

    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 200);
    // Exactly one request: nothing is sent ahead of it and nothing is repeated.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().target, target);
}

void ApiClientTest::headerRules_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<int>("expectedProviderCalls");
    // An empty optional means the header must be absent, not present with an empty value.
    QTest::addColumn<std::optional<QByteArray>>("expectedAuthorization");

    const QString jwt = QStringLiteral("eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0.c2ln");
    // A token is on offer here, so zero provider calls shows that the authorized flag alone
    // decides whether the provider is asked.
    QTest::newRow("unauthorized never asks")
        << false << std::optional<QString>(jwt) << 0 << std::optional<QByteArray>();
    QTest::newRow("unauthorized without token")
        << false << std::optional<QString>() << 0 << std::optional<QByteArray>();
    QTest::newRow("authorized with token")
        << true << std::optional<QString>(jwt) << 1 << std::optional<QByteArray>("Bearer " + jwt.toUtf8());
    QTest::newRow("authorized, provider yields nothing")
        << true << std::optional<QString>() << 1 << std::optional<QByteArray>();
    // The optional holds a value, an empty string, so the header is still sent. This separates "no
    // token" from "a token with nothing in it".
    QTest::newRow("authorized, empty token")
        << true << std::optional<QString>(QString()) << 1 << std::optional<QByteArray>("Bearer ");
}

// Checks the provider calls on the client's side and the headers on the server's side for the same
// request.
void ApiClientTest::headerRules()
{
    QFETCH(bool, authorized);
    QFETCH(std::optional<QString>, token);
    QFETCH(int, expectedProviderCalls);
    QFETCH(std::optional<QByteArray>, expectedAuthorization);

    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse::json(200, R"({"sub":"u"})"));
    CountingProvider counting{token};
    ApiClient client(m_api, QUrl(server.origin()), counting.provider());
    const Outcome outcome = runGet(client, QStringLiteral("/api/me"), authorized);

    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 200);
    QCOMPARE(outcome.result->body, QStringLiteral(R"({"sub":"u"})"));
    QCOMPARE(counting.calls->load(), expectedProviderCalls);

    QCOMPARE(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QVERIFY(request.body.isEmpty());
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(!request.hasHeader("Cookie"));
    // Covers the rows that expect no header; the exact value is compared only where one is
    // expected.
    QCOMPARE(request.hasHeader("Authorization"), expectedAuthorization.has_value());
    if (expectedAuthorization) {
        // Byte for byte, so the trailing space of "Bearer " is seen.
        QVERIFY2(request.raw.contains("\r\nAuthorization: " + *expectedAuthorization + "\r\n"),
                 request.raw.constData());
    }
}

// An HTTP error status is an answer, not an exception: code and body both reach the caller, who
// decides what they mean.
void ApiClientTest::everyStatusIsAResult_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedBody");

    QTest::newRow("200") << 200 << QByteArray(R"({"status":"ok"})") << QStringLiteral(R"({"status":"ok"})");
    QTest::newRow("401") << 401 << QByteArray(R"({"message":"Unauthorized"})")
                         << QStringLiteral(R"({"message":"Unauthorized"})");
    QTest::newRow("404") << 404 << QByteArray("not here") << QStringLiteral("not here");
    QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << QStringLiteral("Internal Server Error");
    // From the server itself, not from a proxy in the way.
    QTest::newRow("407") << 407 << QByteArray("proxy? no, me") << QStringLiteral("proxy? no, me");
    // HTTP gives a 204 no body, so the text is empty although the call succeeded.
    QTest::newRow("204 empty") << 204 << QByteArray() << QString();
    // Ten bytes become seven UTF-16 units: "é" shrinks from two bytes to one unit, and the emoji
    // from four bytes to a surrogate pair.
    QTest::newRow("multi-byte") << 200 << QByteArray("caf\xC3\xA9 \xF0\x9F\x9A\x92") << QStringLiteral(u"café 🚒");
    // 3,145,728 two-byte characters make 6,291,456 bytes on the wire and half as many units in the
    // QString.
    const QByteArray large = QByteArray("\xC3\xA9").repeated(3 * 1024 * 1024);
    QTest::newRow("6 MB") << 200 << large << QString::fromUtf8(large);
    // One byte off, so four-byte characters straddle the ends of the slices
    // the body arrives in.
    const QByteArray straddling = QByteArray("x") + QByteArray("\xF0\x9F\x9A\x92").repeated(2 * 1024 * 1024);
    // 1 + 4 × 2,097,152 = 8,388,609 bytes. Each four-byte character becomes two units, so the text
    // is 4,194,305 units long.
    QTest::newRow("8 MB of four-byte characters") << 200 << straddling << QString::fromUtf8(straddling);
}

void ApiClientTest::everyStatusIsAResult()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedBody);

    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse::text(status, body, "application/json"));
    // The call is authorized, so the 401 and 407 rows show that a refused token is reported like
    // any other answer.
    ApiClient client(m_api, QUrl(server.origin()), [] { return std::optional<QString>(QStringLiteral("t")); });
    const Outcome outcome = runGet(client, QStringLiteral("/api/me"), true);

    QVERIFY(!outcome.transportError);
    QVERIFY(!outcome.otherException);
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, status);
    // Lengths come first, so lost or doubled characters show up as two numbers before megabytes of
    // text are compared.
    QCOMPARE(outcome.result->body.size(), expectedBody.size());
    QVERIFY(outcome.result->body == expectedBody);
    QVERIFY(outcome.resumedOnCallerThread);
}

// One bad sequence empties the whole body; no valid part is kept and no replacement character put
// in. Each row breaks UTF-8 in a different way or place.
void ApiClientTest::bodyThatIsNotUtf8IsEmpty_data()
{
    QTest::addColumn<QByteArray>("body");

    // 0x80 can only continue a character, and none has been started.
    QTest::newRow("lone continuation byte") << QByteArray("ok \x80 ok");
    // 0xC3 announces a two-byte character, but 0x28 is a plain "(".
    QTest::newRow("bad second byte") << QByteArray("\xC3\x28");
    // Decoded loosely, these two bytes give 0x2F, a slash, which UTF-8 allows only in its one-byte
    // form.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    // Would decode to U+D800, half of a surrogate pair, which UTF-8 may not encode.
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
    // Would decode to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("0xFF") << QByteArray("abc\xFF");
    // The first two of the euro sign's three bytes: the fault shows only when the body ends, so a
    // decoder working in slices has to check for an unfinished character at the end.
    QTest::newRow("cut off at the end") << QByteArray("{\"euro\":\"\xE2\x82");
    QTest::newRow("latin-1") << QByteArray("caf\xE9");
    // 1,048,576 good bytes come first, so text already decoded has to be thrown away again.
    QTest::newRow("invalid after 1 MB of text") << QByteArray(1024 * 1024, 'a') + QByteArray("\xFE");
    QByteArray deep = QByteArray("\xC3\xA9").repeated(6 * 1024 * 1024);
    // The index is that of the last character's lead byte. With "x" in its place, the final 0xA9
    // is left as a continuation byte with nothing before it.
    deep[deep.size() - 2] = 'x';
    QTest::newRow("sequence broken near the end of 12 MB") << deep;
}

void ApiClientTest::bodyThatIsNotUtf8IsEmpty()
{
    QFETCH(QByteArray, body);

    LoopbackHttpServer server;
    // An unusual status, so finding it in the result shows that the code survives although the
    // body is dropped.
    server.enqueue(ScriptedResponse::text(418, body));
    ApiClient client(m_api, QUrl(server.origin()), noToken());
    const Outcome outcome = runGet(client, QStringLiteral("/api/health"), false);

    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 418);
    QVERIFY(outcome.result->body.isEmpty());
}

void ApiClientTest::connectionRefusedThrowsTransportError()
{
    // A port that was just free and has nobody listening.
    QTcpServer probe;
    // With no port given, the system picks a free one.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Closed before the client connects, so the attempt meets a port nobody listens on and is
    // refused at once instead of timing out.
    probe.close();

    ApiClient client(m_api, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), noToken());
    const Outcome outcome = runGet(client, QStringLiteral("/api/health"), false);

    QVERIFY(!outcome.result);
    QVERIFY(!outcome.otherException);
    QVERIFY(outcome.transportError);
    // The code is the QNetworkReply error number held as an int, hence the cast.
    QCOMPARE(outcome.transportError->code(), int(QNetworkReply::ConnectionRefusedError));
    QVERIFY(!outcome.transportError->localizedDescription().isEmpty());
    QVERIFY(outcome.resumedOnCallerThread);
}

void ApiClientTest::stalledServerTimesOut()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse::stalled());
    // Only the request timeout is shortened, so the test ends in well under a second; the other
    // options keep their defaults.
    ApiExecutor shortTimeout({.requestTimeout = 400ms});
    ApiClient client(shortTimeout, QUrl(server.origin()), noToken());
    const Outcome outcome = runGet(client, QStringLiteral("/api/health"), false);

    QVERIFY(!outcome.result);
    QVERIFY(outcome.transportError);
    QCOMPARE(outcome.transportError->code(), int(QNetworkReply::TimeoutError));
    // The request did arrive, so the timeout came from waiting for the answer, and the client did
    // not try again.
    QCOMPARE(server.requestCount(), 1);
}

void ApiClientTest::answerPastTheLimitsIsATransportError_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<int>("deadlineMs"); // 0: the documented one
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Ten bytes at 100 ms each take about a second, well past the 400 ms deadline. Since data
    // keeps arriving, a limit on silence alone would not end this; the limit on the whole answer
    // does.
    QTest::newRow("a byte every 100 ms") << ScriptedResponse::trickling(200, "[{\"id\":1}]", 100) << 400
                                         << int(QNetworkReply::TimeoutError)
                                         << QStringLiteral("The server did not finish its answer within 0.4 s.");
    // Here the size limit has to stop the transfer. It reports a cancelled operation, not a
    // timeout, which tells the two limits apart.
    QTest::newRow("never ends") << ScriptedResponse::endlessBody(200) << 0 << int(QNetworkReply::OperationCanceledError)
                                << QStringLiteral("The server sent more than 64 MB.");
}

void ApiClientTest::answerPastTheLimitsIsATransportError()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(int, deadlineMs);
    QFETCH(int, code);
    QFETCH(QString, text);

    LoopbackHttpServer server;
    server.enqueue(answer);
    ApiExecutor shortDeadline({.answerDeadline = std::chrono::milliseconds(deadlineMs)});
    ApiClient client(shortDeadline, QUrl(server.origin()), noToken());
    const Outcome outcome = runGet(client, QStringLiteral("/api/incidents"), false);

    QVERIFY(!outcome.result);
    QVERIFY(outcome.transportError);
    QCOMPARE(outcome.transportError->code(), code);
    // The wording is part of what is checked, including the deadline turned from 400 ms into "0.4
    // s".
    QCOMPARE(outcome.transportError->localizedDescription(), text);
    QVERIFY(outcome.resumedOnCallerThread);
}

// What is not HTTP has no status: the file's content with 0, never 200.
void ApiClientTest::fileBaseHasStatusZero()
{
    QTemporaryDir folder;
    // QFile creates no missing folders, so "api" has to exist before the file is opened.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("api")));
    QFile file(folder.filePath(QStringLiteral("api/health")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"status":"ok"})");
    // Flushes the buffered text to disk before the client reads it.
    file.close();

    // The final slash marks the folder as the base; the join then merges it with the path's
    // leading slash.
    ApiClient client(m_api, QUrl::fromLocalFile(folder.path() + u'/'), noToken());
    const Outcome outcome = runGet(client, QStringLiteral("/api/health"), false);
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 0);
    QCOMPARE(outcome.result->body, QStringLiteral(R"({"status":"ok"})"));
}

void ApiClientTest::crossOriginRedirectIsReturnedNotFollowed()
{
    LoopbackHttpServer api;
    LoopbackHttpServer elsewhere;
    // The two servers share a host and differ in port alone, which is enough to make them
    // different origins.
    QVERIFY(api.port() != elsewhere.port());
    // The second server would answer 200, so a client that followed the redirect would fail the
    // status check as well as the request count.
    elsewhere.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
    api.enqueue(ScriptedResponse::redirect(302, elsewhere.url(QStringLiteral("/collect")).toEncoded()));

    ApiClient client(m_api, QUrl(api.origin()),
                     [] { return std::optional<QString>(QStringLiteral("secret-id-token")); });
    const Outcome outcome = runGet(client, QStringLiteral("/api/me"), true);

    // The redirect itself is the answer; the token never reaches the other port.
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 302);
    QCOMPARE(api.requestCount(), 1);
    QCOMPARE(api.requests().first().header("Authorization"), QByteArray("Bearer secret-id-token"));
    QCOMPARE(elsewhere.requestCount(), 0);
}

void ApiClientTest::sameOriginRedirectKeepsTheRequest()
{
    LoopbackHttpServer api;
    // The queued answers are served in order: the redirect first, then the final one. The location
    // has no host, so it stays on the same origin, and 307 asks for the same method again.
    api.enqueue(ScriptedResponse::redirect(307, "/api/v2/me"));
    api.enqueue(ScriptedResponse::json(200, R"({"sub":"u"})"));

    ApiClient client(m_api, QUrl(api.origin()), [] { return std::optional<QString>(QStringLiteral("tok")); });
    const Outcome outcome = runGet(client, QStringLiteral("/api/me"), true);

    QVERIFY(outcome.result);
    QCOMPARE(outcome.result->statusCode, 200);
    QCOMPARE(api.requestCount(), 2);
    // Index 1 is the request made after the redirect; index 0 is the original.
    const RecordedRequest followed = api.requests().at(1);
    QCOMPARE(followed.target, QByteArray("/api/v2/me"));
    QCOMPARE(followed.header("Accept"), QByteArray("application/json"));
    // On the same origin the token is sent again, the opposite of the cross-origin case.
    QCOMPARE(followed.header("Authorization"), QByteArray("Bearer tok"));
}

// The application quits while a request waits on a server that never
// answers: its executor stops (no hang, no crash on the reply still open),
// and the request's future is left unfinished rather than failed or answered.
void ApiClientTest::executorStopsWithARequestUnderWay()
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse::stalled());
    // Declared outside the inner block so that it outlives the executor and can be examined
    // afterwards.
    QFuture<ApiClient::Result> pending;
    {
        ApiExecutor executor;
        HttpRequest request;
        request.url = ApiClient::joinedURL(QUrl(server.origin()), QStringLiteral("/api/health"));
        pending = executor.run(request);
        // Runs the event loop until the server has the request. Without this wait the executor
        // could be gone before anything was sent, and the test would not cover an open reply.
        QTRY_COMPARE(server.requestCount(), 1);
    }
    // Lets events still queued after the executor's end be delivered, so that a late completion
    // would show before the check.
    QCoreApplication::processEvents();
    QVERIFY(!pending.isFinished());
}

// Starts a QCoreApplication only: the event loop is there for the network, and no display is
// needed.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "ApiClientTest.moc"
