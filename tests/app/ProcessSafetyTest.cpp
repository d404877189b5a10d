#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "app/UrlDelivery.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/CoreDumps.h"
#include "session/SessionStore.h"
#include "ui/LoginView.h"

#include "support/HostilePlists.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace halvane;
using namespace halvane::test;

Q_DECLARE_METATYPE(QByteArray)

// The application against configuration files that used to kill it, and its
// guard against core dumps; the real executable where the start-up matters.
class ProcessSafetyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFile::exists(binary()));
        for (const char* key : {"API_BASE_URL", "WEB_APP_BASE_URL", "COGNITO_DOMAIN", "COGNITO_CLIENT_ID"})
            qunsetenv(key);
        qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
        // A limit of our own that the application must not inherit.
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max == RLIM_INFINITY ? RLIM_INFINITY : core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
    }
    void init() { m_keychain.clearAll(); }

    void hostileConfigurationAtLaunchAndOnForwarding_data() { hostileRows(); }
    void hostileConfigurationAtLaunchAndOnForwarding();
    void hostileConfigurationOnReload_data() { hostileRows(); }
    void hostileConfigurationOnReload();
    void noCoreDumps();

private:
    static QString binary() { return qEnvironmentVariable("HALVANE_DESKTOP_BINARY"); }

    void hostileRows()
    {
        QTest::addColumn<QByteArray>("bytes");
        for (const HostilePlist& hostile : hostilePlists())
            QTest::newRow(hostile.name) << hostile.bytes;
    }

    void writeSecrets(const QByteArray& bytes)
    {
        QFile file(m_resources.filePath(QStringLiteral("Secrets.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QString secretsPath() const { return m_resources.filePath(QStringLiteral("Secrets.plist")); }

    QTemporaryDir m_resources;
    const SecretServiceKeychain m_keychain;
};

void ProcessSafetyTest::hostileConfigurationAtLaunchAndOnForwarding()
{
    QFETCH(QByteArray, bytes);
    writeSecrets(bytes);
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QVERIFY(!bus->isServiceRegistered(UrlDelivery::busName()));

    QProcess first;
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(binary());
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(UrlDelivery::busName()) || first.state() != QProcess::Running,
                             30000);
    QCOMPARE(first.state(), QProcess::Running);

    // The browser hands a callback back through a second launch, which reads
    // the same file before it forwards.
    QProcess second;
    second.start(binary(), {QStringLiteral("halvane://oauth/callback?code=abc&state=xyz")});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());

    // Still alive after reading the file at launch and taking the URL in;
    // it has no handler for the terminate signal, so its end says nothing.
    QTest::qWait(300);
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(30000));
    const QString log = QString::fromUtf8(first.readAllStandardError());
    QVERIFY2(log.contains(secretsPath() + QStringLiteral(" counts as empty: ")), qPrintable(log));
    QTRY_VERIFY(!bus->isServiceRegistered(UrlDelivery::busName()));
}

void ProcessSafetyTest::hostileConfigurationOnReload()
{
    QFETCH(QByteArray, bytes);
    QFile::remove(secretsPath());
    HalvaneDesktopApp app;
    app.window()->show();
    // The login screen comes once the keyring has answered.
    LoginView* login = nullptr;
    QTRY_VERIFY((login = qobject_cast<LoginView*>(app.rootView()->currentScreen())) != nullptr);

    writeSecrets(bytes);
    const ScopedMemoryLog log;
    auto* reload = login->findChild<QPushButton*>(QStringLiteral("reloadButton"));
    QVERIFY(reload);
    QTest::mouseClick(reload, Qt::LeftButton);
    QCOMPARE(app.session().configuration(), DesktopConfiguration::fallback());
    QVERIFY(log.contains(secretsPath() + QStringLiteral(" counts as empty: ")));
    QVERIFY(qobject_cast<LoginView*>(app.rootView()->currentScreen()));
}

void ProcessSafetyTest::noCoreDumps()
{
    // The running executable: no core size, though it was started with one.
    QFile::remove(secretsPath());
    QProcess app;
    app.start(binary());
    QVERIFY(app.waitForStarted());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(UrlDelivery::busName()), 30000);
    QFile limits(QStringLiteral("/proc/%1/limits").arg(app.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    const QRegularExpression coreLine(QStringLiteral("^Max core file size\\s+0\\s+0\\s"),
                                      QRegularExpression::MultilineOption);
    QVERIFY2(coreLine.match(text).hasMatch(), qPrintable(text));
    app.terminate();
    QVERIFY(app.waitForFinished(30000));

    // What the same start-up step does to the process it runs in.
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    QVERIFY(disableCoreDumps());
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit core{};
    QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
    QCOMPARE(core.rlim_cur, rlim_t(0));
    QCOMPARE(core.rlim_max, rlim_t(0));
}

QTEST_MAIN(ProcessSafetyTest)
#include "ProcessSafetyTest.moc"
