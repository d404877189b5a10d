#include "platform/Log.h"

#include <QTest>

using namespace halvane;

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
        QTest::newRow("plain number is public") << "Token endpoint HTTP %ld: %{public}s %{public}s"
                                                << QList{LogArgument::publicNumber(400),
                                                         LogArgument::publicText(QStringLiteral("invalid_grant")),
                                                         LogArgument::publicText(QString())}
                                                << "Token endpoint HTTP 400: invalid_grant ";
        QTest::newRow("private body never shows")
            << "Token JSON decode failed: %{private}s" << QList{LogArgument::privateText(QStringLiteral("secret"))}
            << "Token JSON decode failed: <private>";
        QTest::newRow("unannotated text is private") << "x %s" << QList{LogArgument::publicText(QStringLiteral("v"))}
                                                     << "x <private>";
        QTest::newRow("a private value in a public slot stays private")
            << "x %{public}s" << QList{LogArgument::privateText(QStringLiteral("v"))} << "x <private>";
        QTest::newRow("percent sign and missing argument") << "100%% %{public}s" << QList<LogArgument>{}
                                                           << "100% ";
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
};

QTEST_GUILESS_MAIN(LogFormatTest)
#include "LogFormatTest.moc"
