// Requests that start while the extra authorities are still being loaded
// (on a pool thread, at the first request of a process) all go out once the
// loading is done; none is left waiting. Runs in a process of its own with
// HALVANE_EXTRA_CA_CERTS set, so the loading starts in the test itself.
#include "net/HttpClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QTest>

using namespace halvane;
using namespace halvane::test;

class TrustLoadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsRacingTheLoadingAllComplete()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"ok":true})"); });
        constexpr int racing = 3;
        int answered = 0;
        HttpClient client;
        auto one = [&]() -> QCoro::Task<> {
            HttpRequest request;
            request.url = server.url(QStringLiteral("/api/health"));
            const auto [response, failure] = co_await settle(client.send(request));
            if (response && response->statusCode == 200)
                ++answered;
        };
        for (int i = 0; i < racing; ++i)
            one();
        QTRY_COMPARE_WITH_TIMEOUT(answered, racing, 10000);
        QCOMPARE(server.requestCount(), racing);
    }
};

QTEST_GUILESS_MAIN(TrustLoadingTest)
#include "TrustLoadingTest.moc"
