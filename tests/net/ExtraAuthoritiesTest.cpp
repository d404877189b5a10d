// The check that lets a handshake through which the system's store alone
// refused: a chain from one of the extra authorities, for the host asked
// for and for a TLS server, and nothing else.
#include "net/transport/ExtraAuthorities.h"

#include <QTest>

using namespace halvane;

// Certificate chains are judged against authorities loaded from bundle files, one table row per
// case, and the loading itself is tested separately. The declaration here lets a certificate list
// be a table column, which the data slot fills and the test slot fetches by the same name. Each
// row builds its own authorities, so no state passes from one case to the next.
Q_DECLARE_METATYPE(QList<QSslCertificate>)

namespace {

QString testData(const char* name)
{
    // With the variable unset, the path becomes the name directly under the root, such as
    // "/test-ca.pem".
    return qEnvironmentVariable("HALVANE_TEST_DATA") + u'/' + QString::fromLatin1(name);
}

QList<QSslCertificate> certificates(const char* name)
{
    // No failure text is requested, so a file that cannot be read shows up here only as an empty
    // list.
    return ExtraAuthorities::readBundle(testData(name));
}

} // namespace

class ExtraAuthoritiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each later row departs from the first in just one input, the bundles, the chain or the host,
    // so a wrong verdict points at that input.
    void verifies_data()
    {
        QTest::addColumn<QStringList>("bundles");
        QTest::addColumn<QList<QSslCertificate>>("chain");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");

        const QStringList testCa{testData("test-ca.pem")};
        const QList<QSslCertificate> server = certificates("test-server.pem");
        QTest::newRow("server of the extra CA, by address") << testCa << server << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("server of the extra CA, by name") << testCa << server << QStringLiteral("localhost") << true;
        QTest::newRow("with its CA sent along")
            << testCa << (server + certificates("test-ca.pem")) << QStringLiteral("127.0.0.1") << true;
        // The missing bundle stands before the one that matters: failing to read it must not stop
        // the later ones from loading.
        QTest::newRow("among several bundles")
            << QStringList{testData("other-ca.pem"), testData("no-such-bundle.pem"), testData("test-ca.pem")} << server
            << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("another host") << testCa << server << QStringLiteral("127.0.0.2") << false;
        // This host begins with the accepted address, so a comparison by prefix would let it
        // through.
        QTest::newRow("a name for an address") << testCa << server << QStringLiteral("127.0.0.1.example") << false;
        QTest::newRow("leaf naming another host")
            << testCa << certificates("other-host.pem") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("leaf for client authentication only")
            << testCa << certificates("client-auth-only.pem") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("another CA") << QStringList{testData("other-ca.pem")} << server << QStringLiteral("127.0.0.1")
                                    << false;
        QTest::newRow("no bundle") << QStringList() << server << QStringLiteral("127.0.0.1") << false;
        // The file exists but holds a key, so it must contribute no authority.
        QTest::newRow("a key, not a certificate")
            << QStringList{testData("test-ca.key")} << server << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("no chain") << testCa << QList<QSslCertificate>() << QStringLiteral("127.0.0.1") << false;
        // An empty host must be refused, not taken to mean that the name need not match.
        QTest::newRow("no host") << testCa << server << QString() << false;
    }

    void verifies()
    {
        QFETCH(QStringList, bundles);
        QFETCH(QList<QSslCertificate>, chain);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        const ExtraAuthorities authorities(bundles);
        QCOMPARE(authorities.verifies(chain, host), trusted);
    }

    void readsEveryCertificateOfEveryBundle()
    {
        const ExtraAuthorities authorities({testData("test-ca.pem"), testData("other-ca.pem")});
        // One certificate from each file makes 2; stopping after the first bundle would give 1.
        QCOMPARE(authorities.certificates().size(), 2);
        QString failure;
        // An empty list alone would not tell the caller why nothing was read, so the failure text
        // is checked as well.
        QVERIFY(ExtraAuthorities::readBundle(testData("no-such-bundle.pem"), &failure).isEmpty());
        QVERIFY(!failure.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ExtraAuthoritiesTest)
#include "ExtraAuthoritiesTest.moc"
