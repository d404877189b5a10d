// The site configuration as an administrator deploys it: the sample that
// ships with the package, loaded by the application, and files that are
// there but cannot be used, named on the login screen with the reason. The
// files are real and so are their failures: a folder in the file's place, a
// file its reader may not open (with the test's root powers over file
// permissions dropped while the application reads it), a file that is not a
// property list.
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "session/SessionStore.h"
#include "ui/LoginView.h"
#include "ui/VerbatimText.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in its effective set, a
// root thread is refused a file its mode refuses, like any user. Capabilities
// belong to the thread: the application reads its configuration on this one.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        if (geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_active = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_active)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return geteuid() != 0 || m_active; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

LoginView* loginScreen(HalvaneDesktopApp& app)
{
    LoginView* login = nullptr;
    // The login screen comes once the keyring has answered.
    if (!QTest::qWaitFor([&] { return (login = qobject_cast<LoginView*>(app.rootView()->currentScreen())); }, 10000))
        return nullptr;
    return login;
}

QStringList summaryValues(LoginView* login)
{
    QStringList values;
    for (const VerbatimText* value : login->findChildren<VerbatimText*>(u"summaryValue"_s))
        values.append(value->text());
    return values;
}

} // namespace

class SiteConfigurationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* key : {"API_BASE_URL", "WEB_APP_BASE_URL", "COGNITO_DOMAIN", "COGNITO_CLIENT_ID",
                                "COGNITO_REGION", "COGNITO_REDIRECT_URI", "COGNITO_LOGOUT_URI", "HV_ENVIRONMENT"})
            qunsetenv(key);
        qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
    }
    void init()
    {
        m_keychain.clearAll();
        QDir(secretsPath()).removeRecursively();
        QFile::remove(secretsPath());
    }

    void theShippedSampleIsAWholeConfiguration();
    void anUnusableFileIsNamedOnTheLoginScreen_data();
    void anUnusableFileIsNamedOnTheLoginScreen();

private:
    QString secretsPath() const { return m_resources.filePath(u"Secrets.plist"_s); }

    QTemporaryDir m_resources;
    const SecretServiceKeychain m_keychain;
};

void SiteConfigurationTest::theShippedSampleIsAWholeConfiguration()
{
    QVERIFY(QFile::copy(QStringLiteral(HALVANE_SAMPLE_SECRETS), secretsPath()));
    const ScopedMemoryLog log;
    HalvaneDesktopApp app;
    app.window()->show();
    LoginView* login = loginScreen(app);
    QVERIFY(login);
    QVERIFY(log.contains(u"Loading "_s + secretsPath()));
    const DesktopConfiguration& c = app.session().configuration();
    QVERIFY(c.isValid());
    QVERIFY(c.sourceProblems.isEmpty());
    QCOMPARE(c.apiBaseURL, QUrl(u"https://api.agency.example/"_s));
    QCOMPARE(c.cognitoDomain, u"auth.agency.example"_s);
    QCOMPARE(c.cognitoRegion, u"us-east-1"_s);
    QCOMPARE(c.cognitoRedirectURI, u"halvane://oauth/callback"_s);
    QCOMPARE(c.cognitoLogoutURI, u"halvane://logout/callback"_s);
    // Commented out in the sample: the app's own sign-in window is the default.
    QVERIFY(!c.webAppBaseURL);
    const QStringList values = summaryValues(login);
    QCOMPARE(values.value(1), u"https://api.agency.example/"_s);
    QCOMPARE(values.value(3), u"auth.agency.example"_s);
    QVERIFY(login->findChild<QPushButton*>(u"signInButton"_s)->isEnabled());
    QVERIFY(login->findChild<QLabel*>(u"configurationProblemLabel"_s)->isHidden());
    // Nothing of it is a value the log may repeat.
    QVERIFY(!log.contains(u"replace-with-the-app-client-id"_s));
}

void SiteConfigurationTest::anUnusableFileIsNamedOnTheLoginScreen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line"); // %1: the file's path
    QTest::newRow("a folder in the file's place") << u"folder"_s << u"%1 cannot be read (Is a directory)."_s;
    QTest::newRow("a file its reader may not open") << u"unreadable"_s << u"%1 cannot be read (Permission denied)."_s;
    QTest::newRow("not a property list") << u"garbage"_s << u"%1 is not used: it does not parse as a property list."_s;
}

void SiteConfigurationTest::anUnusableFileIsNamedOnTheLoginScreen()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    QFile sample(QStringLiteral(HALVANE_SAMPLE_SECRETS));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray whole = sample.readAll();
    if (kind == u"folder") {
        QVERIFY(QDir().mkpath(secretsPath()));
    } else {
        QFile file(secretsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind == u"garbage" ? QByteArrayLiteral("API_BASE_URL=https://api.agency.example/\n") : whole);
        file.close();
        if (kind == u"unreadable")
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
    }

    const ScopedMemoryLog log;
    std::unique_ptr<HalvaneDesktopApp> app;
    {
        const WithoutPermissionOverride asAnyUser;
        QVERIFY(asAnyUser.ok());
        app = std::make_unique<HalvaneDesktopApp>();
    }
    app->window()->show();
    LoginView* login = loginScreen(*app);
    QVERIFY(login);
    auto* problem = login->findChild<QLabel*>(u"configurationProblemLabel"_s);
    QCOMPARE(problem->text(), line.arg(secretsPath()));
    QVERIFY(problem->isVisible());
    QVERIFY(!app->session().configuration().isValid());
    QVERIFY(!login->findChild<QPushButton*>(u"signInButton"_s)->isEnabled());
    // The log says it too, in its own words.
    QVERIFY(log.contains(secretsPath() + u" counts as empty: "_s));

    // Put right, and read again: the line goes.
    QDir(secretsPath()).removeRecursively();
    QFile::remove(secretsPath());
    QFile fixed(secretsPath());
    QVERIFY(fixed.open(QIODevice::WriteOnly));
    fixed.write(whole);
    fixed.close();
    QTest::mouseClick(login->findChild<QPushButton*>(u"reloadButton"_s), Qt::LeftButton);
    QTRY_VERIFY(app->session().configuration().isValid());
    if (auto* still = qobject_cast<LoginView*>(app->rootView()->currentScreen()))
        QVERIFY(still->findChild<QLabel*>(u"configurationProblemLabel"_s)->isHidden());
}

QTEST_MAIN(SiteConfigurationTest)
#include "SiteConfigurationTest.moc"
