// The conversation with the sign-in helper as both programs speak it: every
// message survives its own encoding, nothing else decodes as a message, and
// the header's description lists exactly the keys the code sends.
#include "platform/SignInHelperProtocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace halvane;
using namespace halvane::SignInHelperProtocol;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(halvane::SignInHelperProtocol::Request)
Q_DECLARE_METATYPE(halvane::SignInHelperProtocol::Answer)

class SignInHelperProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each message with every member set, and again with the optional ones
    // absent and the rest empty: a member that travelled under the wrong key
    // or not at all would come back empty or absent.
    void requestsSurviveTheRoundTrip_data()
    {
        QTest::addColumn<Request>("request");
        QTest::newRow("signIn, all members") << Request(SignInRequest{
            .authorizeURL = u"https://id.example/oauth2/authorize?state=s%20t&code_challenge=c"_s,
            .callbackScheme = u"halvane"_s,
            .redirectURI = u"halvane://oauth/callback"_s,
            .extraCaFile = u"/home/u/ca \u00e9.pem"_s,
            .ephemeral = true,
            .parentWindow = 0xffff'ffff'ffff'fff1ULL, // past what a JSON number holds exactly
            .parentGeometry = QRect(-20, 30, 1280, 900),
        });
        QTest::newRow("signIn, bare") << Request(SignInRequest{});
        QTest::newRow("endSession, with logout page") << Request(EndSessionRequest{
            .logoutURL = u"https://id.example/logout?client_id=c&logout_uri=halvane%3A%2F%2Flogout"_s,
            .callbackScheme = u"halvane"_s,
            .redirectURI = u"halvane://logout/callback"_s,
            .extraCaFile = u"/ca.pem"_s,
        });
        QTest::newRow("endSession, no logout page") << Request(EndSessionRequest{.callbackScheme = u"halvane"_s});
        QTest::newRow("endSession, empty logout page") << Request(EndSessionRequest{.logoutURL = QString()});
        QTest::newRow("cancel") << Request(CancelRequest{});
    }
    void requestsSurviveTheRoundTrip()
    {
        QFETCH(Request, request);
        const QByteArray line = encode(request);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(decodeRequest(line.chopped(1)) == request);
        // A request is never mistaken for an answer.
        QVERIFY(!decodeAnswer(line.chopped(1)));
    }

    void answersSurviveTheRoundTrip_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("ready") << Answer(ReadyAnswer{});
        QTest::newRow("ready, engine") << Answer(ReadyAnswer{u"Qt WebEngine 6.4.2, Chromium 102.0.5005.177"_s});
        QTest::newRow("alive") << Answer(AliveAnswer{});
        QTest::newRow("callback") << Answer(CallbackAnswer{u"halvane://oauth/callback?code=a%2Bb&state=%22x%22"_s});
        QTest::newRow("cancelled") << Answer(CancelledAnswer{});
        QTest::newRow("loadFailed") << Answer(LoadFailedAnswer{u"net::ERR_NAME_NOT_RESOLVED\nsecond line"_s});
        QTest::newRow("certificateRefused")
            << Answer(CertificateRefusedAnswer{u"The certificate has expired."_s, u"xn--bcher-kva.example"_s});
        QTest::newRow("engineFailed") << Answer(EngineFailedAnswer{u"The page's process stopped."_s});
        QTest::newRow("ended") << Answer(EndedAnswer{});
    }
    void answersSurviveTheRoundTrip()
    {
        QFETCH(Answer, answer);
        const QByteArray line = encode(answer);
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(decodeAnswer(line.chopped(1)) == answer);
        QVERIFY(!decodeRequest(line.chopped(1)));
    }

    // The keys both sides agreed on before the structs existed: an older
    // helper beside a newer application still understands it.
    void wireFormatIsStable()
    {
        QCOMPARE(encode(Request(SignInRequest{.authorizeURL = u"https://a/"_s,
                                              .callbackScheme = u"h"_s,
                                              .redirectURI = u"h:"_s,
                                              .parentWindow = 42,
                                              .parentGeometry = QRect(1, 2, 3, 4)})),
                 QByteArrayLiteral("{\"authorizeURL\":\"https://a/\",\"callbackScheme\":\"h\",\"ephemeral\":false,"
                                   "\"extraCaFile\":\"\",\"parentGeometry\":[1,2,3,4],\"parentWindow\":\"42\","
                                   "\"redirectURI\":\"h:\",\"type\":\"signIn\"}"
                                   "\n"));
        QCOMPARE(encode(Answer(CertificateRefusedAnswer{u"r"_s, u"h"_s})),
                 QByteArrayLiteral("{\"host\":\"h\",\"reason\":\"r\",\"type\":\"certificateRefused\"}"
                                   "\n"));
        QCOMPARE(encode(Request(CancelRequest{})), QByteArrayLiteral("{\"type\":\"cancel\"}"
                                                                     "\n"));
    }

    void nonsenseIsNoMessage_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArrayLiteral("hello");
        QTest::newRow("array") << QByteArrayLiteral("[{\"type\":\"ready\"}]");
        QTest::newRow("no type") << QByteArrayLiteral("{\"url\":\"halvane://x\"}");
        QTest::newRow("type not text") << QByteArrayLiteral("{\"type\":1}");
        QTest::newRow("unknown type") << QByteArrayLiteral("{\"type\":\"done\"}");
        QTest::newRow("type in another case") << QByteArrayLiteral("{\"type\":\"Ready\"}");
        QTest::newRow("over the line limit")
            << QByteArray("{\"type\":\"loadFailed\",\"detail\":\"" + QByteArray(maxLineLength, 'x') + "\"}");
    }
    void nonsenseIsNoMessage()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!decodeAnswer(line));
        QVERIFY(!decodeRequest(line));
    }

    // Members of the wrong kind read as empty, as a missing one does, so a
    // confused peer is judged by what the message then means.
    void membersOfAnotherKindReadAsEmpty()
    {
        const std::optional<Request> request = decodeRequest("{\"type\":\"signIn\",\"authorizeURL\":7,\"ephemeral\":"
                                                             "\"yes\",\"parentWindow\":12,\"parentGeometry\":[1,2,3]}");
        QVERIFY(request);
        QVERIFY(*request == Request(SignInRequest{}));
        const std::optional<Request> endSession = decodeRequest("{\"type\":\"endSession\",\"logoutURL\":null}");
        QVERIFY(endSession && !std::get<EndSessionRequest>(*endSession).logoutURL);
    }

    void callbackSchemeIsKnownBeforeTheEngineStarts()
    {
        QCOMPARE(callbackSchemeOf(SignInRequest{.callbackScheme = u"halvane"_s}), u"halvane"_s);
        QCOMPARE(callbackSchemeOf(EndSessionRequest{.callbackScheme = u"org.example"_s}), u"org.example"_s);
        QCOMPARE(callbackSchemeOf(CancelRequest{}), QString());
    }

    // The header's description is the one a reader finds; it must say what
    // the structs send, key for key.
    void headerDescribesTheMessages()
    {
        QFile header(QStringLiteral(HALVANE_PROTOCOL_HEADER));
        QVERIFY2(header.open(QIODevice::ReadOnly), qPrintable(header.fileName()));
        const QString text = QString::fromUtf8(header.readAll());
        const qsizetype begin = text.indexOf(u"// <messages>"_s);
        const qsizetype end = text.indexOf(u"// </messages>"_s);
        QVERIFY(begin >= 0 && end > begin);
        QStringList described;
        static const QRegularExpression messageLine(u"^//\\s+(\\{.*\\})\\s*$"_s, QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : messageLine.globalMatch(text.mid(begin, end - begin)))
            described << match.captured(1);
        const QStringList generated = describeMessages();
        QVERIFY2(described == generated,
                 qPrintable(u"The header should list:\n//   "_s + generated.join(u"\n//   "_s)));
    }
};

QTEST_GUILESS_MAIN(SignInHelperProtocolTest)

#include "SignInHelperProtocolTest.moc"
