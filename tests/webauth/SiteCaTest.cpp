// An agency CA put beside the site's configuration as ca-certificates.pem,
// with HALVANE_EXTRA_CA_CERTS unset: the application's HTTPS client and the
// real sign-in helper both trust a loopback TLS server that only this CA
// vouches for, and the variable, once set, wins over the file. The folder
// comes through HALVANE_RESOURCES_DIR, the lookup's first place.
#include "net/HttpClient.h"
#include "net/transport/TrustStore.h"
#include "platform/ExtraCaBundle.h"
#include "platform/HelperSignInSheet.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Outcome {
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

struct Sheet {
    std::shared_ptr<Outcome> outcome;
    std::unique_ptr<HelperSignInSheet> session;
};

// A sheet on the server's page, which sends it straight to the callback.
Sheet signInThroughTheSheet(LoopbackHttpServer& server)
{
    server.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::redirect(302, "halvane://oauth/callback?code=site-ca&state=s1");
    });
    QUrl url = server.url(u"/oauth2/authorize"_s);
    QUrlQuery query;
    query.addQueryItem(u"redirect_uri"_s, u"halvane%3A%2F%2Foauth%2Fcallback"_s);
    url.setQuery(query);
    auto outcome = std::make_shared<Outcome>();
    auto session =
        std::make_unique<HelperSignInSheet>(qEnvironmentVariable("HALVANE_SIGN_IN_HELPER_TEST"), url, u"halvane"_s,
                                            [outcome](std::optional<QUrl> u, std::exception_ptr e) {
                                                outcome->done = true;
                                                outcome->url = std::move(u);
                                                outcome->error = e;
                                            });
    if (!session->start())
        outcome->done = true;
    return {outcome, std::move(session)};
}

} // namespace

class SiteCaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_site.isValid());
        qunsetenv("HALVANE_EXTRA_CA_CERTS");
        QVERIFY(QFile::copy(LoopbackHttpServer::testCaPath(), caPath()));
        qputenv("HALVANE_RESOURCES_DIR", m_site.path().toUtf8());
        // The trust store looks the file up once per process, on first use.
        m_log = std::make_unique<ScopedMemoryLog>();
        QCOMPARE(TrustStore::extraCertificates().size(), 1);
    }

    void theLookupAndItsResultAreLogged()
    {
        QVERIFY2(m_log->contains(u"Trusting 1 extra certificate(s) from %1 (a resource folder)"_s.arg(caPath())),
                 qPrintable(m_log->messages().join(u'\n')));
        const ExtraTrust trust = TrustStore::extraTrust();
        QCOMPARE(trust.location.path, caPath());
        QCOMPARE(trust.location.source, ExtraCaBundle::Source::resourceFolder);
        QCOMPARE(trust.location.searched.value(0), m_site.path());
        QVERIFY(trust.problem.isEmpty());
    }

    void theHttpsClientTrustsTheSiteCa()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        server.enqueue(ScriptedResponse::json(200, R"({"ok":true})"));
        HttpRequest request;
        request.url = server.url(u"/api/health"_s);
        HttpClient client;
        const auto [response, failure] = QCoro::waitFor(settle(client.send(request)));
        QVERIFY2(!failure, qPrintable(describeError(failure)));
        QCOMPARE(response->statusCode, 200);
    }

    void theSheetTrustsTheSiteCa()
    {
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const Sheet sheet = signInThroughTheSheet(server);
        const std::shared_ptr<Outcome>& outcome = sheet.outcome;
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 60000);
        QVERIFY2(!outcome->error, qPrintable(describeError(outcome->error)));
        QVERIFY(outcome->url);
        QCOMPARE(QUrlQuery(*outcome->url).queryItemValue(u"code"_s), u"site-ca"_s);
        // The sheet said which engine it runs, for the diagnostics.
        const QString engine = HelperSignInSheet::reportedEngine();
        QVERIFY2(engine.startsWith(u"Qt WebEngine " HALVANE_WEBENGINE_VERSION ", Chromium "_s), qPrintable(engine));
    }

    void theEnvironmentWinsOverTheSiteFile()
    {
        qputenv("HALVANE_EXTRA_CA_CERTS", LoopbackHttpServer::otherCaPath().toUtf8());
        const ExtraCaBundle::Location location = ExtraCaBundle::locate();
        QCOMPARE(location.path, LoopbackHttpServer::otherCaPath());
        QCOMPARE(location.source, ExtraCaBundle::Source::environment);
        // The sheet now trusts only the other CA, so the same server is refused.
        LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
        const Sheet sheet = signInThroughTheSheet(server);
        const std::shared_ptr<Outcome>& outcome = sheet.outcome;
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 60000);
        qunsetenv("HALVANE_EXTRA_CA_CERTS");
        QVERIFY(!outcome->url);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const SignInSheetError& e) {
            QCOMPARE(e.code(), SignInSheetError::certificateRefused);
        }
        QCOMPARE(server.requestCount(), 0);
    }

private:
    QString caPath() const { return m_site.filePath(u"ca-certificates.pem"_s); }

    QTemporaryDir m_site;
    std::unique_ptr<ScopedMemoryLog> m_log;
};

QTEST_MAIN(SiteCaTest)
#include "SiteCaTest.moc"
