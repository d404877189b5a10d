// The real application against the project's own identity provider, web app
// bridge and backend API (devstack/), with the real keyring on the private
// bus and the real sign-in helper (its test build, which a test can drive
// as the sheet's user). The one stand-in is the user's default
// browser for the bridge sign-in: a headless script that follows the web
// app's pages and, at the end, runs `halvane-desktop <url>` as xdg-open would.
#include "DevStack.h"

#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "app/UrlDelivery.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/TokenEndpointClient.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/HelperSignInSheet.h"
#include "platform/Log.h"
#include "session/SessionStore.h"

#include "support/SheetControl.h"
#include "support/ShownText.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrlQuery>

using namespace halvane;
using namespace halvane::test;

namespace {

constexpr int signInTimeoutMs = 60000;

// The default browser, played by devstack/tools/browser-standin.mjs. The URL
// travels on stdin: it carries the PKCE challenge and the state.
class StandInBrowser final : public BrowserLauncher {
public:
    explicit StandInBrowser(QString caFile)
        : m_caFile(std::move(caFile))
    {
    }

    bool openUrl(const QUrl& url) override
    {
        m_opened.append(url);
        if (!url.path().endsWith(u"/auth/native-login"))
            return true; // the logout page: nothing to play
        auto* process = new QProcess(qApp);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process, &QProcess::finished, process, [this, process] {
            m_output += process->readAll();
            process->deleteLater();
        });
        process->start(QStringLiteral("node"),
                       {DevStack::sourceDir() + QStringLiteral("/devstack/tools/browser-standin.mjs"),
                        QStringLiteral("--ca"), m_caFile, QStringLiteral("--handler"),
                        qEnvironmentVariable("HALVANE_DESKTOP_BINARY")});
        process->write(url.toEncoded() + '\n');
        process->closeWriteChannel();
        return true;
    }

    QList<QUrl> opened() const { return m_opened; }
    QByteArray output() const { return m_output; }

private:
    QString m_caFile;
    QList<QUrl> m_opened;
    QByteArray m_output;
};

QPushButton* buttonNamed(QWidget* root, const QString& accessibleName)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->accessibleName() == accessibleName && button->isVisible())
            return button;
    return nullptr;
}

// The helper's sessions, with every callback URL they hand back noted: the
// last test looks for its code everywhere.
class RecordingSheetFactory final : public SignInSheetFactory {
public:
    explicit RecordingSheetFactory(QString helper)
        : m_inner(std::move(helper))
    {
    }

    std::unique_ptr<SignInSheet> create(const QUrl& url, const QString& callbackScheme,
                                        SignInSheetCompletion completion) override
    {
        return m_inner.create(
            url, callbackScheme,
            [this, completion = std::move(completion)](std::optional<QUrl> callback, std::exception_ptr error) {
                if (callback)
                    m_callbacks.append(*callback);
                completion(std::move(callback), error);
            });
    }
    void endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme) override
    {
        m_inner.endRememberedSignIn(logoutURL, callbackScheme);
    }

    QList<QUrl> callbacks() const { return m_callbacks; }

private:
    HelperSignInSheetFactory m_inner;
    QList<QUrl> m_callbacks;
};

// False when the form does not come, or the sheet goes away first (a sign-in
// the browser still remembered completes without asking).
bool waitForLoginForm(SheetControl& sheet)
{
    for (int i = 0; i < 300; ++i) {
        if (sheet.runScript(QStringLiteral("!!document.querySelector('input[name=login]')")).toBool())
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool engineMappedInThisProcess()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("WebEngine");
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_stack = std::make_unique<DevStack>();
        QVERIFY2(m_stack->startError().isEmpty(), qPrintable(m_stack->startError()));
        qputenv("HALVANE_EXTRA_CA_CERTS", m_stack->caFile().toUtf8());
        writeResources();
        setLogSink(m_log);
        SheetControl::useFreshSocketName();
        m_sheets = std::make_shared<RecordingSheetFactory>(qEnvironmentVariable("HALVANE_SIGN_IN_HELPER_TEST"));
        m_keychain.clearAll();
    }

    void init() { m_timer.start(); }
    void cleanup() { qInfo("%s: %lld ms", QTest::currentTestFunction(), m_timer.elapsed()); }

    void cleanupTestCase()
    {
        setLogSink(nullptr);
        m_keychain.clearAll();
    }

    void embeddedSignInChecksAndIncidents();
    void restoreRefreshesAnExpiredSession();
    void signOutEndsTheHostedSession();
    void browserBridgeSignIn();
    void restoreClearsWhenTheRefreshFails();
    void noSecretInLogsOrFiles();

private:
    void writeResources();
    std::unique_ptr<HalvaneDesktopApp> launch();
    void signInInSheet(HalvaneDesktopApp& app, const char* screenshotPrefix);
    void rememberSecrets();
    void screenshot(QWidget* widget, const QString& name);
    void screenshot(SheetControl& sheet, const QString& name);

    std::unique_ptr<DevStack> m_stack;
    QTemporaryDir m_resources;
    std::shared_ptr<MemoryLogSink> m_log = std::make_shared<MemoryLogSink>();
    std::shared_ptr<StandInBrowser> m_browser;
    std::shared_ptr<RecordingSheetFactory> m_sheets;
    QSet<QString> m_secrets;
    QByteArray m_handlerOutput;
    QElapsedTimer m_timer;
    const SecretServiceKeychain m_keychain;
};

void EndToEndTest::writeResources()
{
    auto entry = [](const char* key, const QString& value) {
        return "<key>" + QByteArray(key) + "</key><string>" + value.toHtmlEscaped().toUtf8() + "</string>";
    };
    QFile secrets(m_resources.filePath(QStringLiteral("Secrets.plist")));
    QVERIFY(secrets.open(QIODevice::WriteOnly));
    secrets.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  + entry("API_BASE_URL", m_stack->apiBaseURL()) + entry("COGNITO_DOMAIN", m_stack->cognitoDomain())
                  + entry("COGNITO_CLIENT_ID", m_stack->clientId())
                  + entry("COGNITO_REDIRECT_URI", QStringLiteral("halvane://oauth/callback"))
                  + entry("COGNITO_LOGOUT_URI", QStringLiteral("halvane://logout/callback")) + "</dict></plist>");
    QFile info(m_resources.filePath(QStringLiteral("Info.plist")));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               + entry("HV_ENVIRONMENT", QStringLiteral("development")) + "</dict></plist>");
    qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
}

std::unique_ptr<HalvaneDesktopApp> EndToEndTest::launch()
{
    m_browser = std::make_shared<StandInBrowser>(m_stack->caFile());
    HalvaneDesktopApp::Options options;
    options.cognitoDependencies = CognitoWebAuthCoordinator::Dependencies{m_browser, m_sheets};
    options.keychain = m_keychain.store();
    auto app = std::make_unique<HalvaneDesktopApp>(std::move(options));
    app->window()->resize(960, 680);
    app->window()->show();
    if (!QTest::qWaitForWindowExposed(app->window()))
        qWarning("the window was not exposed");
    return app;
}

void EndToEndTest::signInInSheet(HalvaneDesktopApp& app, const char* screenshotPrefix)
{
    // The screen appears once the keyring has answered.
    QPushButton* signIn = nullptr;
    QTRY_VERIFY((signIn = buttonNamed(app.window(), QStringLiteral("Sign in with Cognito (Hosted UI)"))) != nullptr);
    QTRY_VERIFY(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);

    SheetControl sheet;
    QVERIFY2(sheet.waitForSheet(), "the sign-in sheet did not open");
    QVERIFY2(waitForLoginForm(sheet), "the provider's login form did not appear in the sheet");
    // The sheet says where the form comes from, and that it is secure.
    const QJsonObject shown = sheet.state();
    QCOMPARE(shown.value(QStringLiteral("host")).toString(), m_stack->cognitoDomain());
    QCOMPARE(shown.value(QStringLiteral("connection")).toString(), QStringLiteral("Secure connection"));
    screenshot(sheet, QString::fromLatin1(screenshotPrefix) + QStringLiteral("-sheet-login-form"));
    // The application's window stays live while the sheet is open.
    QVERIFY(app.window()->isEnabled());
    sheet.runScript(QStringLiteral("document.querySelector('input[name=login]').value = 'duty.officer';"
                                   "document.querySelector('input[name=password]').value = 'demo-password';"
                                   "document.querySelector('#submit').click(); true"));
    QTRY_VERIFY_WITH_TIMEOUT(app.session().isSignedIn(), signInTimeoutMs);
    QVERIFY(sheet.waitForNoSheet());
    for (const QUrl& callback : m_sheets->callbacks())
        m_secrets.insert(QUrlQuery(callback).queryItemValue(QStringLiteral("code")));
    // The engine ran in the helper, never here.
    QVERIFY(!engineMappedInThisProcess());
}

void EndToEndTest::rememberSecrets()
{
    for (const QString& account :
         {KeychainTokenStore::idToken, KeychainTokenStore::accessToken, KeychainTokenStore::refreshToken})
        if (const auto value = m_keychain.read(account); value && value->size() > 8)
            m_secrets.insert(*value);
}

void EndToEndTest::screenshot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("HALVANE_E2E_SCREENSHOTS");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    if (widget->grab().save(path))
        std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

void EndToEndTest::screenshot(SheetControl& sheet, const QString& name)
{
    const QString dir = qEnvironmentVariable("HALVANE_E2E_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    if (sheet.grab(path))
        std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

void EndToEndTest::embeddedSignInChecksAndIncidents()
{
    auto app = launch();
    QTRY_VERIFY(buttonNamed(app->window(), QStringLiteral("Sign in with Cognito (Hosted UI)")) != nullptr);
    QVERIFY(!app->session().isSignedIn());
    screenshot(app->window(), QStringLiteral("1-login"));
    signInInSheet(*app, "2");

    QCOMPARE(keyringAccountsListedBySecretTool(),
             (QStringList{QStringLiteral("access_token"), QStringLiteral("access_token_expires_at"),
                          QStringLiteral("id_token"), QStringLiteral("refresh_token")}));
    rememberSecrets();

    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "healthStatus").startsWith(u"HTTP 200\n"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "meStatus").startsWith(u"HTTP 200\n"), 30000);
    QVERIFY(shownText(app->window(), "meStatus").contains(u"duty.officer@example.test"));
    screenshot(app->window(), QStringLiteral("3-dashboard"));

    auto* sidebar = app->window()->findChild<QListWidget*>(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    sidebar->setCurrentRow(1);
    QPushButton* fetch = nullptr;
    QTRY_VERIFY((fetch = buttonNamed(app->window(), QStringLiteral("Fetch preview (authorized)"))) != nullptr);
    QTRY_VERIFY(fetch->isEnabled());
    QTest::mouseClick(fetch, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "incidentsPreview").startsWith(u"HTTP 200\n"), 30000);
    QVERIFY(shownText(app->window(), "incidentsPreview").contains(u"INC-"));
    screenshot(app->window(), QStringLiteral("4-incidents"));
}

void EndToEndTest::signOutEndsTheHostedSession()
{
    // The session of the test before is still in the keyring.
    auto app = launch();
    QTRY_VERIFY(app->session().isSignedIn());
    // A copy of the refresh token, as a leaked backup of the keyring holds it.
    const std::optional<QString> copied = m_keychain.read(KeychainTokenStore::refreshToken);
    QVERIFY(copied);
    const DesktopConfiguration config = app->session().configuration();
    const qsizetype logBefore = m_log->entries().size();
    // The stack writes a line once it has answered a request.
    auto hostedSignOuts = [&] { return m_stack->log().count("GET /logout 302 "); };
    const qsizetype hostedSignOutsBefore = hostedSignOuts();
    app->signOutAction()->trigger();
    QTRY_VERIFY(!app->session().isSignedIn());
    // The id token went first, which ended the session; the rest follows.
    QTRY_VERIFY(keyringAccountsListedBySecretTool().isEmpty());
    // The revocation follows the screen's change, with the token read before.
    auto lines = [&] {
        QStringList messages;
        for (const LogEntry& entry : m_log->entries().mid(logBefore))
            messages.append(entry.message);
        return messages;
    };
    const QString revoked =
        QStringLiteral("Refresh token revoked at https://%1/oauth2/revoke (HTTP 200)").arg(m_stack->cognitoDomain());
    QTRY_VERIFY2(lines().contains(revoked), qPrintable(lines().join(u'\n')));
    // The provider refuses the copy from now on.
    auto refreshStatus = [](QString token, DesktopConfiguration at) -> QCoro::Task<qint64> {
        try {
            co_await TokenEndpointClient().refreshAtCognito(token, at);
            co_return 200;
        } catch (const CognitoAuthError& error) {
            co_return error.status();
        } catch (...) {
            co_return -1;
        }
    };
    QCOMPARE(QCoro::waitFor(refreshStatus(*copied, config)), qint64(400));
    QVERIFY(!m_browser->opened().isEmpty());
    const QUrl logout = m_browser->opened().last();
    QCOMPARE(logout.path(), QStringLiteral("/logout"));
    QCOMPARE(logout.authority(), m_stack->cognitoDomain());
    screenshot(app->window(), QStringLiteral("5-signed-out"));

    // The hosted session is over: the sheet asks for the password again.
    // The sheet's hidden visit to the logout page ends it in the background;
    // the provider has ended it once it has answered that visit.
    QTRY_VERIFY_WITH_TIMEOUT(hostedSignOuts() > hostedSignOutsBefore, 30000);
    QPushButton* signIn = nullptr;
    QTRY_VERIFY((signIn = buttonNamed(app->window(), QStringLiteral("Sign in with Cognito (Hosted UI)"))) != nullptr);
    QTest::mouseClick(signIn, Qt::LeftButton);
    SheetControl sheet;
    QVERIFY2(sheet.waitForSheet(), "the sign-in sheet did not open");
    QVERIFY2(waitForLoginForm(sheet), "after sign-out the sheet should show the login form again");
    QVERIFY(sheet.close()); // the user closes the sheet
    QTRY_COMPARE(shownText(app->window(), "bannerLabel"), QStringLiteral("Sign-in cancelled."));
    QVERIFY(!app->session().isSignedIn());
}

void EndToEndTest::browserBridgeSignIn()
{
    m_keychain.clearAll();
    qputenv("WEB_APP_BASE_URL", m_stack->webAppBaseURL().toUtf8());
    auto app = launch();
    qunsetenv("WEB_APP_BASE_URL");
    QVERIFY(app->session().configuration().webAppBaseURL);

    UrlDelivery delivery;
    QCOMPARE(delivery.claimOrForward({}), std::nullopt);
    QVERIFY2(delivery.isPrimary(), qPrintable(delivery.message()));
    QList<QUrl> delivered;
    connect(&delivery, &UrlDelivery::urlOpened, app.get(), [&](const QUrl& url) {
        delivered.append(url);
        app->openURL(url);
    });

    // The screen appears once the keyring has answered.
    QPushButton* signIn = nullptr;
    QTRY_VERIFY((signIn = buttonNamed(app->window(), QStringLiteral("Sign in with Cognito (Hosted UI)"))) != nullptr);
    QTest::mouseClick(signIn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(app->session().isSignedIn(), signInTimeoutMs);
    QCOMPARE(delivered.size(), 1);
    QCOMPARE(delivered.first().scheme(), QStringLiteral("halvane"));
    const QString code = QUrlQuery(delivered.first()).queryItemValue(QStringLiteral("code"));
    QVERIFY(!code.isEmpty());
    m_secrets.insert(code);
    QVERIFY(m_browser->opened().first().path().endsWith(u"/auth/native-login"));
    rememberSecrets();
    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "meStatus").startsWith(u"HTTP 200\n"), 30000);
    m_handlerOutput += m_browser->output();
}

namespace {
const QString expiredIdToken = QStringLiteral("eyJhbGciOiJub25lIn0.eyJleHAiOjF9.c2ln"); // {"exp":1}
}

void EndToEndTest::restoreRefreshesAnExpiredSession()
{
    // The sign-in of the test before, with its id token expired: one refresh
    // at the provider's token endpoint brings the session back.
    QVERIFY(m_keychain.read(KeychainTokenStore::refreshToken));
    m_keychain.save(expiredIdToken, KeychainTokenStore::idToken);
    auto app = launch();
    QTRY_VERIFY(app->session().isSignedIn()); // the stored token shows the workspace during the refresh
    QTRY_VERIFY_WITH_TIMEOUT(m_keychain.read(KeychainTokenStore::idToken) != std::optional(expiredIdToken), 30000);
    QVERIFY(app->session().isSignedIn());
    QVERIFY(!app->session().lastError());
    // The dashboard's first check waited for the refresh: it sent the new
    // token, and so does a check now.
    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "meStatus").startsWith(u"HTTP 200\n"), 30000);
    // The screen appears once the keyring has answered.
    QPushButton* validate = nullptr;
    QTRY_VERIFY((validate = buttonNamed(app->window(), QStringLiteral("Validate GET /api/me"))) != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(validate->isEnabled(), 30000);
    QTest::mouseClick(validate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shownText(app->window(), "meStatus").startsWith(u"HTTP 200\n"), 30000);
    rememberSecrets();
}

void EndToEndTest::restoreClearsWhenTheRefreshFails()
{
    // The bridge's session, expired, with its refresh token revoked at the
    // provider: the web app's backend refuses the refresh.
    QVERIFY(m_keychain.read(KeychainTokenStore::refreshToken));
    QVERIFY(m_stack->revokeRefreshTokens());
    m_keychain.save(expiredIdToken, KeychainTokenStore::idToken);
    qputenv("WEB_APP_BASE_URL", m_stack->webAppBaseURL().toUtf8());
    auto app = launch();
    qunsetenv("WEB_APP_BASE_URL");
    QTRY_COMPARE_WITH_TIMEOUT(app->session().lastError(),
                              std::optional(QStringLiteral("Session expired. Please sign in again.")), 30000);
    QVERIFY(!app->session().isSignedIn());
    QTRY_COMPARE(shownText(app->window(), "errorLabel"), QStringLiteral("Session expired. Please sign in again."));
    QVERIFY(keyringAccountsListedBySecretTool().isEmpty());
    screenshot(app->window(), QStringLiteral("6-session-expired"));
}

void EndToEndTest::noSecretInLogsOrFiles()
{
    m_secrets.remove(QString());
    qInfo("looking for %lld secrets", qsizetype(m_secrets.size()));
    QVERIFY(m_secrets.size() >= 5); // tokens of several sign-ins and refreshes, and their codes
    QStringList lines;
    for (const LogEntry& entry : m_log->entries())
        lines.append(entry.message);
    const QByteArray logs = lines.join(u'\n').toUtf8() + m_handlerOutput + m_stack->log();
    QVERIFY(lines.contains(QStringLiteral("Authorization code received; exchanging at /oauth2/token")));

    QStringList files;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    QVERIFY(!files.isEmpty());
    for (const QString& secret : std::as_const(m_secrets)) {
        QVERIFY2(!logs.contains(secret.toUtf8()), "a token or code reached a log line");
        for (const QString& path : std::as_const(files)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
                continue;
            QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(QStringLiteral("a secret in ") + path));
        }
    }
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EndToEndTest.moc"
