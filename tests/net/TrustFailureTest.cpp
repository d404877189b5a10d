// Run once per way the extra CA bundle can fail to cover the test server
// (see CMakeLists.txt): the failure is logged as it should be, and the
// server's certificate is refused as a transport error, never accepted.
#include "net/HttpClient.h"
#include "net/transport/TrustStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QTest>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

} // namespace

class TrustFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The bundle is read and logged once, on first use.
        m_log = std::make_unique<ScopedMemoryLog>();
        TrustStore::extraCertificates();
    }

    void logsWhatBecameOfTheBundle()
    {
        const QString expected = qEnvironmentVariable("HALVANE_TEST_EXPECTED_LOG");
        if (expected.isEmpty()) {
            QVERIFY(TrustStore::extraCertificates().isEmpty());
            // Only the look-up's own line: nothing was found, nothing failed.
            QVERIFY2(m_log->entries().size() == 1 && m_log->contains(u"No ca-certificates.pem found; looked in: "_s),
                     qPrintable(m_log->messages().join(u'\n')));
            return;
        }
        QVERIFY2(m_log->contains(expected), qPrintable(m_log->messages().join(u'\n')));
        const QString path = qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS");
        QVERIFY(m_log->contains(path));
    }

    void untrustedServerIsATransportError()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(ScriptedResponse::json(200, R"({"ok":true})"));
        HttpRequest request;
        request.url = server.url(QStringLiteral("/oauth2/token"));
        HttpClient client;
        const auto [response, failure] = QCoro::waitFor(settle(client.send(request)));
        QVERIFY2(failure, "an untrusted certificate was accepted");
        try {
            std::rethrow_exception(failure);
        } catch (const TransportError& error) {
            QCOMPARE(error.code(), int(QNetworkReply::SslHandshakeFailedError));
            QVERIFY2(error.localizedDescription().startsWith(u"A secure connection to the server could not be made"),
                     qPrintable(error.localizedDescription()));
        }
        // The handshake failed before any request reached the server.
        QCOMPARE(server.requestCount(), 0);
    }

private:
    std::unique_ptr<ScopedMemoryLog> m_log;
};

QTEST_GUILESS_MAIN(TrustFailureTest)
#include "TrustFailureTest.moc"
