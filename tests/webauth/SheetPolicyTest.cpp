// The sheet's two judgements that need no engine running: which certificate
// chains the extra authorities vouch for (the engine knows only the system's
// store), and which navigations are the callback.
#include "webauth/ExtraCaVerifier.h"
#include "webauth/RedirectMatcher.h"
#include "webauth/SheetAuthorities.h"
#include "webauth/SignInWebPage.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

namespace {

// An unset HALVANE_TEST_DATA reads as an empty string, so "test-ca.pem" becomes "/test-ca.pem" and
// the failure shows later, where the file is opened or copied.
QString dataFile(const char* name)
{
    return qEnvironmentVariable("HALVANE_TEST_DATA") + u'/' + QLatin1String(name);
}

// Turns each PEM certificate of a data file into DER, in file order, the form verifies() takes. A
// file that cannot be opened and one without certificates both give an empty list, so a caller
// expecting a refusal has to rule that out first.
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

// A private system store as update-ca-certificates leaves one: the
// certificates under their subject-hash names.
bool installIntoStore(const QString& store, const char* caFile)
{
    // QFile::copy never overwrites, so installing the same CA twice into one store fails here.
    if (!QFile::copy(dataFile(caFile), store + u'/' + QLatin1String(caFile)))
        return false;
    QProcess rehash;
    // OpenSSL finds an authority in a directory by its subject-hash name alone. Without the links
    // rehash makes, the copied file would lie there unnoticed.
    rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), store});
    // waitForFinished is false both when openssl cannot be started and when 30 seconds pass. The
    // exit code means something only after a normal exit, hence the order of the checks.
    return rehash.waitForFinished(30000) && rehash.exitStatus() == QProcess::NormalExit && rehash.exitCode() == 0;
}

} // namespace

// Most cases here are pairs: the slot ending in _data fills a table, and Qt Test runs the slot of
// the same name once for each row. The column names must match the QFETCH names, and their types
// must match exactly.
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
        // The baseline row. Several refusals below change just one of its three inputs, so each
        // pins the refusal on that input.
        QTest::newRow("the address the certificate names") << testCa << "test-server.pem"
                                                           << "127.0.0.1" << true;
        QTest::newRow("its DNS name") << testCa << "test-server.pem"
                                      << "localhost" << true;
        QTest::newRow("a host it does not name") << testCa << "test-server.pem"
                                                 << "auth.example.gov" << false;
        QTest::newRow("an address it does not name") << testCa << "test-server.pem"
                                                     << "127.0.0.2" << false;
        // The last other-host.pem row accepts this same certificate under the same authority for
        // auth.example.gov, so what fails here is the host and not the chain.
        QTest::newRow("the name for the address entry") << testCa << "other-host.pem"
                                                        << "127.0.0.1" << false;
        QTest::newRow("a certificate for client authentication only") << testCa << "client-auth-only.pem"
                                                                      << "127.0.0.1" << false;
        QTest::newRow("another host's certificate, its own name") << testCa << "other-host.pem"
                                                                  << "auth.example.gov" << true;
        QTest::newRow("an unrelated authority") << dataFile("other-ca.pem") << "test-server.pem"
                                                << "127.0.0.1" << false;
        // A null path means no authorities at all. It must not fall back to the system's store or
        // accept everything.
        QTest::newRow("no extra authorities") << QString() << "test-server.pem"
                                              << "127.0.0.1" << false;
        // A bundle path that yields no certificate has to end like no bundle: the verifier is
        // still built, and it refuses.
        QTest::newRow("a bundle without a certificate") << dataFile("test-ca.key") << "test-server.pem"
                                                        << "127.0.0.1" << false;
        // The system's authorities never count here, not even for their own chains.
        QTest::newRow("the CA itself as a leaf") << testCa << "test-ca.pem"
                                                 << "127.0.0.1" << false;
    }
    void judgesChainsByTheExtraAuthoritiesAlone()
    {
        QFETCH(QString, authorities);
        QFETCH(QString, leaf);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        const ExtraCaVerifier verifier(authorities);
        const QList<QByteArray> chain = derChain(leaf.toLatin1().constData());
        // Without this check a missing data file would give an empty chain, and every row
        // expecting false would pass for the wrong reason.
        QVERIFY(!chain.isEmpty());
        QCOMPARE(verifier.verifies(chain, host), trusted);
    }

    // The system store the application trusts, as the sheet reads it: a CA
    // installed there vouches for its servers, for their own hosts and for
    // server authentication only, alone or beside the extra bundle.
    void judgesChainsByTheSystemStore_data()
    {
        // "installed" is a bare file name, since installIntoStore adds the data folder itself;
        // "extra" is a full path, since it goes to forRequest as it is.
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("installed CA, its server") << "test-ca.pem" << QString() << "test-server.pem"
                                                  << "127.0.0.1" << true;
        QTest::newRow("installed CA, a host it does not name") << "test-ca.pem" << QString() << "test-server.pem"
                                                               << "auth.example.gov" << false;
        QTest::newRow("installed CA, client authentication only")
            << "test-ca.pem" << QString() << "client-auth-only.pem"
            << "127.0.0.1" << false;
        QTest::newRow("another CA installed") << "other-ca.pem" << QString() << "test-server.pem"
                                              << "127.0.0.1" << false;
        QTest::newRow("nothing installed, nothing extra") << QString() << QString() << "test-server.pem"
                                                          << "127.0.0.1" << false;
        // The row "another CA installed" with one change, the extra bundle. The answer turns from
        // false to true, so the two sources add up and neither replaces the other.
        QTest::newRow("another CA installed, the extra bundle vouches")
            << "other-ca.pem" << dataFile("test-ca.pem") << "test-server.pem"
            << "127.0.0.1" << true;
        QTest::newRow("an international name, in punycode") << "test-ca.pem" << QString() << "idn-host.pem"
                                                            << "xn--mnchen-3ya.example" << true;
        // The same certificate and host as the row before, spelled in Unicode. Both spellings have
        // to reach the same verdict, whichever form the caller holds.
        QTest::newRow("an international name, in Unicode") << "test-ca.pem" << QString() << "idn-host.pem"
                                                           << "m\u00fcnchen.example" << true;
    }
    void judgesChainsByTheSystemStore()
    {
        QFETCH(QString, installed);
        QFETCH(QString, extra);
        QFETCH(QString, leaf);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        // A new directory for each row, so no CA of an earlier row can vouch. It is declared
        // before the verifier and therefore outlives it.
        QTemporaryDir store;
        QVERIFY(store.isValid());
        if (!installed.isEmpty())
            QVERIFY(installIntoStore(store.path(), installed.toLatin1().constData()));
        // The second argument takes the place of /etc/ssl/certs, which keeps the authorities of
        // the machine running the test out of the result.
        const ExtraCaVerifier verifier(SheetAuthorities::forRequest(extra, store.path()));
        QCOMPARE(verifier.verifies(derChain(leaf.toLatin1().constData()), host), trusted);
    }

    void sourcesAreTheSystemStoreAndTheExtraBundle()
    {
        QCOMPARE(SheetAuthorities::systemDirectory(), QStringLiteral("/etc/ssl/certs"));
        // Without an extra bundle the list must be empty, not hold one empty path.
        const AuthoritySources none = SheetAuthorities::forRequest(QString());
        QCOMPARE(none.directories, QStringList{QStringLiteral("/etc/ssl/certs")});
        QVERIFY(none.bundles.isEmpty());
        // Only the lists are compared, so /x.pem need not exist.
        const AuthoritySources both = SheetAuthorities::forRequest(QStringLiteral("/x.pem"));
        QCOMPARE(both.bundles, QStringList{QStringLiteral("/x.pem")});
    }

    // What the address line shows, and which host a certificate must name.
    void showsHostsInASCII_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("certificateHost");
        QTest::newRow("plain name") << "https://auth.example.gov/login"
                                    << "auth.example.gov"
                                    << "auth.example.gov";
        QTest::newRow("with a port") << "https://127.0.0.1:8443/"
                                     << "127.0.0.1:8443"
                                     << "127.0.0.1";
        // The brackets are URL syntax around an IPv6 address, so the host to check is the bare
        // ::1.
        QTest::newRow("IPv6") << "https://[::1]:8443/"
                              << "[::1]:8443"
                              << "::1";
        // "аpple.com" with a Cyrillic а: never shown as the Latin name alone.
        QTest::newRow("look-alike") << QString::fromUtf8("https://\xd0\xb0pple.com/")
                                    << QString::fromUtf8("xn--pple-43d.com (\xd0\xb0pple.com)") << "xn--pple-43d.com";
        QTest::newRow("look-alike given in punycode")
            << "https://xn--pple-43d.com/" << QString::fromUtf8("xn--pple-43d.com (\xd0\xb0pple.com)")
            << "xn--pple-43d.com";
        // The port follows the ASCII name only; the Unicode form in parentheses goes without it.
        QTest::newRow("international name with a port")
            << QString::fromUtf8("https://m\xc3\xbcnchen.de:444/")
            << QString::fromUtf8("xn--mnchen-3ya.de:444 (m\xc3\xbcnchen.de)") << "xn--mnchen-3ya.de";
        // Where Qt does not decode a domain's names at all, the ASCII alone.
        QTest::newRow("international name, undecoded domain")
            << QString::fromUtf8("https://m\xc3\xbcnchen.example/") << "xn--mnchen-3ya.example"
            << "xn--mnchen-3ya.example";
        QTest::newRow("nothing") << QString() << QString() << QString();
    }
    void showsHostsInASCII()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QFETCH(QString, certificateHost);
        QCOMPARE(displayedHost(QUrl(url)), shown);
        // The qualifier is needed: QFETCH declares a local certificateHost, which hides the
        // function of that name.
        QCOMPARE(halvane::certificateHost(QUrl(url)), certificateHost);
    }

    // Bundles are read whole up to their limit, however many reads that
    // takes; past the limit, nothing of them counts.
    void readsABundleUpToItsLimit_data()
    {
        QTest::addColumn<qsizetype>("filler");
        QTest::addColumn<int>("authorities");
        // The casts give the cells the column's exact type, which Qt Test requires. Expecting 2
        // proves the reading went past the filler: stopping early would find only the first
        // certificate.
        QTest::newRow("the authority after a long preamble") << qsizetype(300 * 1024) << 2;
        // The first certificate stands before the filler, so a bundle merely cut off at the limit
        // would still count 1. Expecting 0 demands that the whole bundle is dropped.
        QTest::newRow("a bundle past the limit") << qsizetype(4 * 1024 * 1024) << 0;
    }
    void readsABundleUpToItsLimit()
    {
        QFETCH(qsizetype, filler);
        QFETCH(int, authorities);
        QFile ca(dataFile("test-ca.pem"));
        QFile other(dataFile("other-ca.pem"));
        QVERIFY(ca.open(QIODevice::ReadOnly) && other.open(QIODevice::ReadOnly));
        QTemporaryDir folder;
        QFile bundle(folder.filePath(u"bundle.pem"_s));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
        // Text between the certificates, as bundles carry it, is no certificate.
        const QByteArray line = "# issued for the agency's test servers\n";
        // The line is 39 bytes and the division rounds down: 307200 / 39 gives 7876 lines, 307164
        // bytes. For 4 MiB the filler ends 10 bytes short, and the certificates around it carry
        // the file over. The CA that signed the server comes last, so verifying needs the far end
        // of the bundle.
        bundle.write(other.readAll() + line.repeated(filler / line.size()) + ca.readAll());
        // Closing flushes what QFile still buffers; the verifier opens the file by name and would
        // otherwise read a shortened bundle.
        bundle.close();
        const ExtraCaVerifier verifier(bundle.fileName());
        QCOMPARE(verifier.authorityCount(), authorities);
        QCOMPARE(verifier.verifies(derChain("test-server.pem"), u"127.0.0.1"_s), authorities > 0);
    }

    void anEmptyOrBrokenChainIsNeverTrusted()
    {
        const ExtraCaVerifier verifier(dataFile("test-ca.pem"));
        // Shows that the authority was loaded, so the refusals below come from their inputs and
        // not from a verifier with nothing to trust.
        QCOMPARE(verifier.authorityCount(), 1);
        QVERIFY(!verifier.verifies({}, u"127.0.0.1"_s));
        QVERIFY(!verifier.verifies({QByteArrayLiteral("not DER")}, u"127.0.0.1"_s));
        // An empty host must refuse a chain that is otherwise good, not switch the host check off.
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
        // For a custom scheme the scheme alone decides; host and path of the redirect address are
        // not compared.
        QTest::newRow("custom scheme, any path") << "halvane" << custom << "halvane://other/place" << true;
        QTest::newRow("custom scheme, other case") << "halvane" << custom << "HALVANE://oauth/callback" << true;
        QTest::newRow("custom scheme, the provider's page") << "halvane" << custom << "https://idp.example/cb" << false;
        const QString web = u"https://app.example:8443/native/callback"_s;
        QTest::newRow("https, same address")
            << "https" << web << "https://app.example:8443/native/callback?code=1" << true;
        QTest::newRow("https, host in capitals")
            << "https" << web << "https://APP.example:8443/native/callback" << true;
        // No port in an https URL means 443, which is not the 8443 of the redirect address.
        QTest::newRow("https, other port") << "https" << web << "https://app.example/native/callback" << false;
        QTest::newRow("https, other host") << "https" << web << "https://evil.example:8443/native/callback" << false;
        // The path is compared whole: "/native/callback2" begins with the expected path and still
        // must not match.
        QTest::newRow("https, other path") << "https" << web << "https://app.example:8443/native/callback2" << false;
        QTest::newRow("https, cleartext") << "https" << web << "http://app.example:8443/native/callback" << false;
        // An explicit 443 equals a port left out, so ports are compared after the scheme's default
        // is filled in.
        QTest::newRow("https, default port")
            << "https" << u"https://app.example/cb"_s << "https://app.example:443/cb" << true;
        QTest::newRow("http loopback") << "http" << u"http://127.0.0.1:7000/cb"_s << "http://127.0.0.1:7000/cb?x"
                                       << true;
        // A redirect of just "https:" has no host to compare. It must match nothing, or every
        // https page would count as the callback.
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

// Runs under a QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(SheetPolicyTest)
#include "SheetPolicyTest.moc"
