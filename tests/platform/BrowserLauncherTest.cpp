// The desktop's browser launcher runs xdg-open as a child and answers with its
// exit status. A stand-in xdg-open on PATH plays each outcome and records
// what it was given and where its stderr went.
#include "platform/BrowserLauncher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

class BrowserLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_bin.path()));
    }
    void cleanupTestCase() { qputenv("PATH", m_path); }

    void answersWithTheExitStatus_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no xdg-open at all
        QTest::addColumn<bool>("expected");
        QTest::newRow("opened") << QByteArray("exit 0") << true;
        QTest::newRow("no browser (exit 3)")
            << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3") << false;
        QTest::newRow("killed") << QByteArray("kill -9 $$") << false;
        QTest::newRow("not installed") << QByteArray() << false;
    }
    void answersWithTheExitStatus()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, expected);
        const QString record = m_bin.filePath(u"record"_s);
        QFile::remove(record);
        QFile::remove(m_bin.filePath(u"xdg-open"_s));
        if (!script.isEmpty()) {
            // Plain /bin/sh builtins only: PATH holds nothing else.
            writeScript("#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + QFile::encodeName(record)
                        + "'\nprintf '%s\\n' \"$(/bin/readlink /proc/$$/fd/2)\" >> '" + QFile::encodeName(record)
                        + "'\n" + script + "\n");
        }

        const QUrl url(u"https://web.example/auth/native-login?code_challenge=c&state=s&redirect_uri=x%3A%2F%2Fy"_s);
        const auto launcher = makeDesktopBrowserLauncher();
        int answers = 0;
        bool handedOver = !expected;
        launcher->open(url, [&](bool answer) {
            ++answers;
            handedOver = answer;
        });
        QCOMPARE(answers, 0); // never before the opener has finished
        QTRY_COMPARE(answers, 1);
        QCOMPARE(handedOver, expected);
        QTest::qWait(50);
        QCOMPARE(answers, 1);

        if (!script.isEmpty()) {
            QFile file(record);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = file.readAll().split('\n');
            // The URL exactly as encoded, and a stderr that goes nowhere: its
            // failure line would repeat the URL to whoever reads ours.
            QCOMPARE(lines.value(0), url.toEncoded());
            QCOMPARE(lines.value(1), QByteArray("/dev/null"));
        }
    }

    void anEmptyAnswerIsAllowed()
    {
        writeScript("#!/bin/sh\nexit 0\n");
        makeDesktopBrowserLauncher()->open(QUrl(u"https://web.example/logout"_s), {});
        QTest::qWait(200); // nothing to answer; nothing crashes
    }

private:
    void writeScript(const QByteArray& text)
    {
        QFile file(m_bin.filePath(u"xdg-open"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_bin;
    QByteArray m_path;
};

QTEST_GUILESS_MAIN(BrowserLauncherTest)
#include "BrowserLauncherTest.moc"
