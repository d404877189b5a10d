// The sheet's two judgements that need no engine running: which certificate
// chains the extra authorities vouch for (the engine knows only the system's
// store), and which navigations are the callback.
#include "webauth/ExtraCaVerifier.h"
#include "webauth/RedirectMatcher.h"

#include <QFile>
#include <QSslCertificate>
#include <QTest>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

namespace {

QString dataFile(const char* name)
{
    return qEnvironmentVariable("HALVANE_TEST_DATA") + u'/' + QLatin1String(name);
}

QList<QByteArray> derChain(const char* name)
{
    QFile pem(dataFile(name));
    if (!pem.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> chain;
    for (const QSslCertificate& certificate : QSslCertificate::fromData(pem.readAll(), QSsl::Pem))
        chain.append(certificate.toDer());
    return chain;
}

} // namespace

class SheetPolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judgesChainsByTheExtraAuthoritiesAlone_data()
    {
        QTest::addColumn<QString>("authorities");
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        const QString testCa = dataFile("test-ca.pem");
        QTest::newRow("the address the certificate names") << testCa << "test-server.pem" << "127.0.0.1" << true;
        QTest::newRow("its DNS name") << testCa << "test-server.pem" << "localhost" << true;
        QTest::newRow("a host it does not name") << testCa << "test-server.pem" << "auth.example.gov" << false;
        QTest::newRow("an address it does not name") << testCa << "test-server.pem" << "127.0.0.2" << false;
        QTest::newRow("the name for the address entry") << testCa << "other-host.pem" << "127.0.0.1" << false;
        QTest::newRow("a certificate for client authentication only")
            << testCa << "client-auth-only.pem" << "127.0.0.1" << false;
        QTest::newRow("another host's certificate, its own name") << testCa << "other-host.pem" << "auth.example.gov" << true;
        QTest::newRow("an unrelated authority") << dataFile("other-ca.pem") << "test-server.pem" << "127.0.0.1" << false;
        QTest::newRow("no extra authorities") << QString() << "test-server.pem" << "127.0.0.1" << false;
        QTest::newRow("a bundle without a certificate") << dataFile("test-ca.key") << "test-server.pem" << "127.0.0.1" << false;
        // The system's authorities never count here, not even for their own chains.
        QTest::newRow("the CA itself as a leaf") << testCa << "test-ca.pem" << "127.0.0.1" << false;
    }
    void judgesChainsByTheExtraAuthoritiesAlone()
    {
        QFETCH(QString, authorities);
        QFETCH(QString, leaf);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        const ExtraCaVerifier verifier(authorities);
        const QList<QByteArray> chain = derChain(leaf.toLatin1().constData());
        QVERIFY(!chain.isEmpty());
        QCOMPARE(verifier.verifies(chain, host), trusted);
    }

    void anEmptyOrBrokenChainIsNeverTrusted()
    {
        const ExtraCaVerifier verifier(dataFile("test-ca.pem"));
        QCOMPARE(verifier.authorityCount(), 1);
        QVERIFY(!verifier.verifies({}, u"127.0.0.1"_s));
        QVERIFY(!verifier.verifies({QByteArrayLiteral("not DER")}, u"127.0.0.1"_s));
        QVERIFY(!verifier.verifies(derChain("test-server.pem"), QString()));
    }

    void matchesTheRedirectAddress_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("matches");
        const QString custom = u"halvane://oauth/callback"_s;
        QTest::newRow("custom scheme") << "halvane" << custom << "halvane://oauth/callback?code=1" << true;
        QTest::newRow("custom scheme, any path") << "halvane" << custom << "halvane://other/place" << true;
        QTest::newRow("custom scheme, other case") << "halvane" << custom << "HALVANE://oauth/callback" << true;
        QTest::newRow("custom scheme, the provider's page") << "halvane" << custom << "https://idp.example/cb" << false;
        const QString web = u"https://app.example:8443/native/callback"_s;
        QTest::newRow("https, same address") << "https" << web << "https://app.example:8443/native/callback?code=1" << true;
        QTest::newRow("https, host in capitals") << "https" << web << "https://APP.example:8443/native/callback" << true;
        QTest::newRow("https, other port") << "https" << web << "https://app.example/native/callback" << false;
        QTest::newRow("https, other host") << "https" << web << "https://evil.example:8443/native/callback" << false;
        QTest::newRow("https, other path") << "https" << web << "https://app.example:8443/native/callback2" << false;
        QTest::newRow("https, cleartext") << "https" << web << "http://app.example:8443/native/callback" << false;
        QTest::newRow("https, default port") << "https" << u"https://app.example/cb"_s << "https://app.example:443/cb" << true;
        QTest::newRow("http loopback") << "http" << u"http://127.0.0.1:7000/cb"_s << "http://127.0.0.1:7000/cb?x" << true;
        QTest::newRow("a web scheme without an address") << "https" << u"https:"_s << "https://any.example/" << false;
    }
    void matchesTheRedirectAddress()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, redirect);
        QFETCH(QString, url);
        QFETCH(bool, matches);
        QCOMPARE(RedirectMatcher(scheme, redirect).matches(QUrl(url)), matches);
    }
};

QTEST_GUILESS_MAIN(SheetPolicyTest)
#include "SheetPolicyTest.moc"
