/*
 * Checks the building blocks of an OAuth sign-in with PKCE: the random verifier, its S256
 * challenge, and the encoding of parameters into a form body or a URL query. Fixed vectors pin the
 * exact output where one is known; random strings are checked for length, alphabet and repetition.
 * The form body is also decoded again the way a server would, so an escaping mistake shows up as a
 * changed pair.
 */
#include "auth/Pkce.h"

#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace halvane;

class PkceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void challengeMatchesTheRfcExample()
    {
        // RFC 7636, appendix B.
        QCOMPARE(Pkce::codeChallengeS256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void base64url_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoded");
        // Three bytes fill four characters exactly, so there is no padding to remove.
        QTest::newRow("abc") << QByteArray("abc") << "YWJj";
        // The bits of FB FF split into 62, 63 and 60, which plain Base64 writes as "+/8="; the URL
        // alphabet gives "-_8" and the padding is dropped.
        QTest::newRow("plus and slash become dash and underscore, padding goes") << QByteArray("\xFB\xFF") << "-_8";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void base64url()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoded);
        QCOMPARE(Pkce::base64URLEncoded(bytes), encoded);
    }

    // 43 characters is the length of 32 bytes in unpadded Base64, and the shortest verifier PKCE
    // accepts.
    void randomStringsAreIndependentUrlSafeAnd43Long()
    {
        QSet<QString> seen;
        for (int i = 0; i < 64; ++i) {
            const QString value = Pkce::makeRandomURLSafeString();
            QCOMPARE(value.size(), 43);
            for (QChar c : value)
                QVERIFY2(c.isLetterOrNumber() || c == u'-' || c == u'_', qPrintable(value));
            seen.insert(value);
        }
        QCOMPARE(seen.size(), 64);
        // A SHA-256 digest is 32 bytes whatever the input, so the challenge is 43 characters as
        // well.
        QCOMPARE(Pkce::codeChallengeS256(Pkce::makeRandomURLSafeString()).size(), 43);
    }

    void formBodyRoundTripsThroughAStandardDecoder()
    {
        // Separators, plus, percent, spaces and non-ASCII text appear in values, and separators in
        // a name too, since both sides of a pair need escaping.
        const QueryItems pairs{
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("code"), QStringLiteral("a&b=c+d e")},
            {QStringLiteral("na=me&"), QStringLiteral("100% #sure")},
            {QStringLiteral("redirect_uri"), QStringLiteral("halvane://oauth/callback")},
            {QStringLiteral("name"), QStringLiteral("J\u00f6rg \U0001F600")},
        };
        const auto body = formURLEncodedBody(pairs);
        QVERIFY(body);
        // A raw "+" would reach the server as a space, so a real plus has to be sent as %2B.
        QVERIFY2(!body->contains('+') && !body->contains(' '), body->constData());
        QVERIFY(body->contains("redirect_uri=halvane://oauth/callback"));

        // application/x-www-form-urlencoded as servers read it: split on "&"
        // and "=", then "+" is a space and %XX a byte.
        QueryItems decoded;
        // Splitting on raw separators works only because those inside names and values were
        // escaped; "a&b=c+d e" would otherwise fall into two pairs.
        for (const QByteArray& pair : body->split('&')) {
            const qsizetype eq = pair.indexOf('=');
            // The plus signs are replaced before the percent decoding; the other way round, a plus
            // restored from %2B would turn into a space.
            auto decode = [](QByteArray part) {
                part.replace('+', ' ');
                return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
            };
            decoded.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
        }
        QCOMPARE(decoded, pairs);
    }

    void worksExampleAndKeepsOrder()
    {
        QCOMPARE(*formURLEncodedBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                      {QStringLiteral("client_id"), QStringLiteral("abc")}}),
                 QByteArray("grant_type=refresh_token&client_id=abc"));
        // With no pairs the result is an empty optional rather than an empty body, so a caller has
        // to test it before dereferencing.
        QVERIFY(!formURLEncodedBody({}));
    }

    void queryOnAUrlSurvivesQtsOwnNormalisation()
    {
        const QUrl url = withQuery(QUrl(QStringLiteral("https://auth.example.gov/oauth2/authorize")),
                                   {{QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                    {QStringLiteral("v"), QStringLiteral("a+b&c")},
                                    {QStringLiteral("redirect_uri"), QStringLiteral("halvane://oauth/callback")}});
        // Read back fully encoded, as it would be sent: "a+b&c" must still be a%2Bb%26c, or the
        // server would see a space and an extra parameter.
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://auth.example.gov/oauth2/authorize?scope=openid%20email%20profile"
                                "&v=a%2Bb%26c&redirect_uri=halvane://oauth/callback"));
    }
};

QTEST_GUILESS_MAIN(PkceTest)
#include "PkceTest.moc"
