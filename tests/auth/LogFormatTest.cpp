/*
 * Follows a log message from format string to stored entry and checks that private values are gone
 * by then. Formats are rendered on their own first, then through the loggers into a memory sink,
 * with Qt's logging rules deciding which levels pass. Qt's own messages take the same path once
 * the handler is installed, and since they have no annotated arguments they depend on free-text
 * redaction. Sink, rules and message handler are process-wide, so each test that sets them puts
 * them back before it compares.
 */
#include "platform/Log.h"

#include <QLoggingCategory>
#include <QTest>

namespace {
// Named like one of Qt's own categories, so the test can send messages as the toolkit would. Qt
// leaves debug output off by default for names that begin with "qt".
Q_LOGGING_CATEGORY(toolkitCategory, "qt.network.ssl")
}

using namespace halvane;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(QList<LogArgument>)

class LogFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rendering_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<LogArgument>>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("public text and number")
            << "Tokens stored in keyring (id_token length: %{public}ld) %{public}s"
            << QList{LogArgument::publicNumber(812), LogArgument::publicText(QStringLiteral("ok"))}
            << "Tokens stored in keyring (id_token length: 812) ok";
        // The bare %ld prints its number, and the empty last argument leaves the line ending in a
        // space.
        QTest::newRow("plain number is public")
            << "Token endpoint HTTP %ld: %{public}s %{public}s"
            << QList{LogArgument::publicNumber(400), LogArgument::publicText(QStringLiteral("invalid_grant")),
                     LogArgument::publicText(QString())}
            << "Token endpoint HTTP 400: invalid_grant ";
        QTest::newRow("private body never shows")
            << "Token JSON decode failed: %{private}s" << QList{LogArgument::privateText(QStringLiteral("secret"))}
            << "Token JSON decode failed: <private>";
        // Text shows only when both sides agree: this argument is public but the bare %s is not,
        // and in the next row it is the other way round.
        QTest::newRow("unannotated text is private")
            << "x %s" << QList{LogArgument::publicText(QStringLiteral("v"))} << "x <private>";
        QTest::newRow("a private value in a public slot stays private")
            << "x %{public}s" << QList{LogArgument::privateText(QStringLiteral("v"))} << "x <private>";
        // A doubled percent sign gives one and uses up no argument; a placeholder with no argument
        // left renders as nothing.
        QTest::newRow("percent sign and missing argument") << "100%% %{public}s" << QList<LogArgument>{} << "100% ";
    }

    void rendering()
    {
        QFETCH(QString, format);
        QFETCH(QList<LogArgument>, arguments);
        QFETCH(QString, line);
        QCOMPARE(renderLogFormat(format, arguments), line);
    }

    void loggerWritesSubsystemCategoryAndLevel()
    {
        auto sink = std::make_shared<MemoryLogSink>();
        setLogSink(sink);
        authLog().error(QStringLiteral("signIn failed: %{public}s"), {LogArgument::publicText(QStringLiteral("x"))});
        sessionLog().info(QStringLiteral("hello"));
        // Detached before the checks because a failing QCOMPARE returns at once and would leave
        // the sink installed for later tests. The local shared pointer keeps the entries readable.
        setLogSink(nullptr);
        const auto entries = sink->entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].subsystem, QStringLiteral("org.halvane.Desktop"));
        QCOMPARE(entries[0].category, QStringLiteral("auth"));
        QCOMPARE(entries[0].level, LogLevel::error);
        QCOMPARE(entries[0].message, QStringLiteral("signIn failed: x"));
        QCOMPARE(entries[1].category, QStringLiteral("session"));
        QCOMPARE(entries[1].level, LogLevel::info);
    }

    // Each category is a QLoggingCategory, so the rules a support desk
    // gives (QT_LOGGING_RULES, here the same rules set in the process)
    // switch its debug lines on and its other levels off.
    void loggingRulesChooseTheLevels()
    {
        QCOMPARE(QByteArray(authLog().loggingCategory().categoryName()), QByteArray("halvane.auth"));
        // Compares addresses: a second logger with the same names gets the very same category
        // object, so a rule set once governs both.
        QCOMPARE(&Logger(QStringLiteral("org.halvane.Desktop"), QStringLiteral("auth")).loggingCategory(),
                 &authLog().loggingCategory());
        auto sink = std::make_shared<MemoryLogSink>();
        setLogSink(sink);
        // Empties the sink as it reads, so each call returns only the lines logged since the
        // previous one.
        auto messages = [&] {
            QStringList lines;
            for (const LogEntry& entry : sink->entries())
                lines.append(entry.category + u' ' + entry.message);
            sink->clear();
            return lines;
        };
        // With no rules set, debug is dropped and info passes, so only the session line arrives.
        authLog().debug(QStringLiteral("by default"));
        sessionLog().info(QStringLiteral("info by default"));
        QCOMPARE(messages(), QStringList{QStringLiteral("session info by default")});

        // One rule per line, each for a single category and level. Auth's debug goes on and
        // session's info goes off; session's debug and error keep their defaults.
        QLoggingCategory::setFilterRules(QStringLiteral("halvane.auth.debug=true\nhalvane.session.info=false"));
        // Lines let through by a rule are redacted like any other: the second argument is public,
        // but its bare %s still hides it.
        authLog().debug(QStringLiteral("switched on %{public}s %s"),
                        {LogArgument::publicText(QStringLiteral("x")), LogArgument::publicText(QStringLiteral("y"))});
        sessionLog().debug(QStringLiteral("still off"));
        sessionLog().info(QStringLiteral("switched off"));
        sessionLog().error(QStringLiteral("errors stay"));
        // Clears the rules before the comparison, so a failure here cannot change which levels
        // later tests see.
        QLoggingCategory::setFilterRules(QString());
        setLogSink(nullptr);
        QCOMPARE(messages(),
                 (QStringList{QStringLiteral("auth switched on x <private>"), QStringLiteral("session errors stay")}));
    }

    // Qt's own warnings reach the same sink as lines of their category,
    // with whatever could be a secret taken out.
    void qtMessagesGoThroughTheLog()
    {
        auto sink = std::make_shared<MemoryLogSink>();
        setLogSink(sink);
        installQtMessageHandler();
        // Sent without a category of its own, so the entry is filed under "qt". The query holds
        // the code and state and is replaced as a whole.
        qWarning("QNetworkReply: halvane://oauth/callback?code=abc123&state=s1 was dropped");
        // QDebug puts the space between the two pieces and writes them without quotes. This URL
        // has no query, so it comes through unchanged.
        qCWarning(toolkitCategory) << "handshake failed for"
                                   << "https://idp.example/oauth2/token";
        qCDebug(toolkitCategory) << "off unless the rules say so";
        // The handler goes before the sink, so no Qt message is routed to a sink already taken
        // away.
        qInstallMessageHandler(nullptr);
        setLogSink(nullptr);
        const QList<LogEntry> entries = sink->entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].subsystem, QStringLiteral("org.halvane.Desktop"));
        QCOMPARE(entries[0].category, QStringLiteral("qt"));
        QCOMPARE(entries[0].level, LogLevel::warning);
        QCOMPARE(entries[0].message, QStringLiteral("QNetworkReply: halvane://oauth/callback?<private> was dropped"));
        QCOMPARE(entries[1].category, QStringLiteral("qt.network.ssl"));
        QCOMPARE(entries[1].message, QStringLiteral("handshake failed for https://idp.example/oauth2/token"));
    }

    void freeTextRedaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("plain words stay")
            << u"Could not connect to display :0"_s << u"Could not connect to display :0"_s;
        // User name and password vanish without a marker, host, port and path stay, and everything
        // after the question mark, fragment included, becomes one marker.
        QTest::newRow("a URL keeps where it went")
            << u"Loading https://user:pw@auth.example.gov:8443/oauth2/authorize?client_id=c&code_challenge=x#f now"_s
            << u"Loading https://auth.example.gov:8443/oauth2/authorize?<private> now"_s;
        QTest::newRow("a custom scheme too") << u"redirect to halvane://oauth/callback?code=1 refused"_s
                                             << u"redirect to halvane://oauth/callback?<private> refused"_s;
        // Masking goes by parameter name: grant_type keeps its value while refresh_token,
        // client_id and code lose theirs. A value ends at "&" or a space, so the text around it
        // survives.
        QTest::newRow("secret parameters outside a URL")
            << u"body: grant_type=refresh_token&refresh_token=abc.def&client_id=client-1 code=xyz"_s
            << u"body: grant_type=refresh_token&refresh_token=<private>&client_id=<private> code=<private>"_s;
        QTest::newRow("a JWT") << u"bearer eyJhbGciOi.eyJzdWIiOiIx.c2ln"_s << u"bearer <private>"_s;
        // 32 characters of letters and digits with no separator, which no parameter name announces
        // as a secret.
        QTest::newRow("a long token-like run")
            << u"session 3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c ended"_s << u"session <private> ended"_s;
        // Both the path and the host name are longer than the 32 characters masked above, so
        // length alone must not decide; their slashes and dots break them into short pieces.
        QTest::newRow("paths and host names stay")
            << u"/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms: cognito-idp.us-east-1.amazonaws.com"_s
            << u"/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms: cognito-idp.us-east-1.amazonaws.com"_s;
    }

    void freeTextRedaction()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(redactFreeText(text), redacted);
    }
};

QTEST_GUILESS_MAIN(LogFormatTest)
#include "LogFormatTest.moc"
