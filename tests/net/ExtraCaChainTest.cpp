// The embedded browser knows only the system's authorities; a certificate
// error it reports is overridden only for a chain the extra authorities of
// HALVANE_EXTRA_CA_CERTS vouch for, for the host it was presented for.
// HALVANE_TEST_EXPECT_TRUSTED says whether the CA this process was given
// issued the test server's certificate.
#include "net/TrustStore.h"

#include <QFile>
#include <QSslCertificate>
#include <QTest>

using namespace halvane;

class ExtraCaChainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judgesTheServerChain_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        const bool issuedByGivenCa = qEnvironmentVariable("HALVANE_TEST_EXPECT_TRUSTED") == u"1";
        QTest::newRow("the host the certificate names") << "127.0.0.1" << issuedByGivenCa;
        QTest::newRow("its other name") << "localhost" << issuedByGivenCa;
        QTest::newRow("a host it does not name") << "auth.example.gov" << false;
    }

    void judgesTheServerChain()
    {
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFile pem(qEnvironmentVariable("HALVANE_TEST_DATA") + QStringLiteral("/test-server.pem"));
        QVERIFY(pem.open(QIODevice::ReadOnly));
        const QList<QSslCertificate> chain = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
        QCOMPARE(chain.size(), 1);
        QCOMPARE(TrustStore::chainVerifiesAgainstExtraCertificates(chain, host), trusted);
    }

    void anEmptyChainIsNeverTrusted() { QVERIFY(!TrustStore::chainVerifiesAgainstExtraCertificates({}, QStringLiteral("127.0.0.1"))); }
};

QTEST_GUILESS_MAIN(ExtraCaChainTest)
#include "ExtraCaChainTest.moc"
