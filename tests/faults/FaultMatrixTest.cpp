// The fault matrix: the real application against servers, keyrings, hand-overs
// and configuration files that misbehave. Each row names one fault and the
// text it must end in, on screen (by widget object name) or in the log, with
// nothing lost from the keyring and every wait bounded. Launch-time rows run
// the real executable; rows that click through the window run the whole
// application in this process with the real sign-in sheet.
//
// CTest runs every row as a test of its own (tests/faults/CMakeLists.txt),
// each on its own private bus and keyring, side by side.
#include "app/HalvaneDesktopApp.h"
#include "app/RootView.h"
#include "keyring/KeychainTokenStore.h"
#include "net/AnswerLimits.h"
#include "net/HttpClient.h"
#include "platform/HelperSignInSheet.h"
#include "platform/Log.h"
#include "session/SessionStore.h"
#include "ui/VerbatimText.h"

#include "keyring/KeyringWording.h"

#include "support/DesktopProcess.h"
#include "support/KeyringStates.h"
#include "support/LoopbackHttpServer.h"
#include "support/ShownText.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

using namespace halvane;
using namespace halvane::test;
using namespace std::chrono_literals;

namespace {

// Every wait of a row ends within this; a row that needs longer hangs.
constexpr int rowBoundMs = 30000;

// The application as its own main() makes it: its sheets are the sign-in
// helper's (the one under test), one factory for every window of the run.
HalvaneDesktopApp::Options withTheHelpersSheet(const KeychainTokenStore& keychain, HttpClient::Options http = {})
{
    static const auto sheets =
        std::make_shared<HelperSignInSheetFactory>(qEnvironmentVariable("HALVANE_SIGN_IN_HELPER"));
    HalvaneDesktopApp::Options options;
    options.cognitoDependencies = CognitoWebAuthCoordinator::Dependencies{nullptr, sheets};
    options.keychain = keychain;
    options.http = http;
    return options;
}

const QString expiredIdToken = makeJwt(R"({"exp":1})");
const QString validIdToken = makeJwt(R"({"exp":4102444800})");
const QByteArray faultCode = "fault-matrix-code";

// What the identity provider does to the request under test.
enum class Fault {
    refuseConnections,
    neverAnswer,
    resetMidBody,
    html500,
    invalidJson,
    untrustedCertificate,
    expiredCertificate,
    wrongHostCertificate,
    trickle,
    endless,
};

// Where in a sign-in the fault strikes: the provider's page in the sheet, or
// the app's exchange of the code that page sent back.
enum class Stage { sheet, exchange };

// Which certificate file of make-fault-certs.sh a fault serves, if any.
QString certificateName(Fault fault)
{
    switch (fault) {
    case Fault::untrustedCertificate:
        return QStringLiteral("untrusted");
    case Fault::expiredCertificate:
        return QStringLiteral("expired");
    case Fault::wrongHostCertificate:
        return QStringLiteral("wrong-host");
    default:
        return {};
    }
}

// Over 500 characters, so the cut of the error text shows.
QByteArray htmlErrorPage()
{
    QByteArray page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head><body><h1>Oops</h1>";
    for (int i = 0; i < 40; ++i)
        page += "<p>upstream failure " + QByteArray::number(i) + "</p>";
    return page + "</body></html>";
}

// The answer of the token endpoint under the fault; faults of the connection
// itself are set up on the server instead.
ScriptedResponse tokenAnswer(Fault fault)
{
    switch (fault) {
    case Fault::neverAnswer:
        return ScriptedResponse::stalled();
    case Fault::resetMidBody:
        return ScriptedResponse::resettingMidBody(200, R"({"id_token":")" + validIdToken.toUtf8()
                                                           + R"(","access_token":"a","refresh_token":"r"})");
    case Fault::html500:
        return ScriptedResponse::text(500, htmlErrorPage(), "text/html");
    case Fault::invalidJson:
        return ScriptedResponse::json(200, R"({"id_token": "abc", "access_token": )");
    case Fault::trickle:
        // A whole answer, at a pace that would take half a minute.
        return ScriptedResponse::trickling(200, R"({"id_token":")" + validIdToken.toUtf8() + R"("})", 250);
    case Fault::endless:
        return ScriptedResponse::endlessBody(200);
    default:
        return ScriptedResponse::text(500, "the fault should have come first");
    }
}

// The provider's sign-in page, for a user already known: straight back to
// the app with a code. Nothing when the request is not for that page.
std::optional<ScriptedResponse> signInPageAnswer(const RecordedRequest& request)
{
    if (request.method != "GET" || !request.target.startsWith("/oauth2/authorize"))
        return std::nullopt;
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)).query());
    return ScriptedResponse::redirect(302, query.queryItemValue(QStringLiteral("redirect_uri")).toUtf8()
                                               + "?code=" + faultCode
                                               + "&state=" + query.queryItemValue(QStringLiteral("state")).toUtf8());
}

// The four items of a signed-in user whose id token has expired.
void storeExpiredSession(const TestKeychain& keychain)
{
    keychain.save(expiredIdToken, KeychainTokenStore::idToken);
    keychain.save(QStringLiteral("old-access"), KeychainTokenStore::accessToken);
    keychain.save(QStringLiteral("old-refresh"), KeychainTokenStore::refreshToken);
    keychain.saveAccessTokenExpiry(1000);
}

const QStringList allAccounts{QStringLiteral("access_token"), QStringLiteral("access_token_expires_at"),
                              QStringLiteral("id_token"), QStringLiteral("refresh_token")};

} // namespace

class FaultMatrixTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { m_keychain.clearAll(); }
    void cleanup();

    // The code exchange of a sign-in in the window, identity provider misbehaving.
    void signInFaults_data();
    void signInFaults();
    // The dashboard's checks against a backend API that misbehaves.
    void apiFaults_data();
    void apiFaults();
    // The launch's refresh of an expired session, in the real executable.
    void restoreFaults_data();
    void restoreFaults();
    // The desktop keyring locked, stopped, or not there at all.
    void keyringFaults_data();
    void keyringFaults();
    // The keyring daemon killed under a signed-in window and replaced by a
    // new one that nobody has unlocked.
    void keyringReplacedWhileSignedIn();
    // A Secrets.plist the configuration reader must survive.
    void configurationFaults_data();
    void configurationFaults();
    // Callback URLs handed to the app the way xdg-open does.
    void handOverWithoutRunningInstance();
    void handOverBurst();

private:
    QString certificatePath(Fault fault, const char* suffix) const;
    // A TLS provider whose connections meet the fault from the first one:
    // refused, or a certificate the app must not accept. Otherwise healthy.
    std::unique_ptr<LoopbackHttpServer> providerWithConnectionFault(Fault fault) const;
    QList<QPair<QString, QString>> configuration(const LoopbackHttpServer& identityProvider) const;

    QTemporaryDir m_scratch;
    QString m_resources;
    LoopbackHttpServer m_api;
    const SecretServiceKeychain m_keychain;
};

void FaultMatrixTest::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    trustTestCertificateAuthority();
    m_resources = m_scratch.filePath(QStringLiteral("resources"));
    QVERIFY(QDir().mkpath(m_resources));
    qputenv("HALVANE_RESOURCES_DIR", m_resources.toUtf8());
    m_api.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"status":"ok"})"); });

    QProcess certificates;
    certificates.start(QStringLiteral("bash"), {qEnvironmentVariable("HALVANE_FAULT_CERTS_SCRIPT"),
                                                m_scratch.filePath(QStringLiteral("certs"))});
    QVERIFY(certificates.waitForFinished(60000));
    QVERIFY2(certificates.exitCode() == 0, certificates.readAllStandardError().constData());
}

void FaultMatrixTest::cleanup()
{
    QFile::remove(m_resources + QStringLiteral("/Secrets.plist"));
    for (const char* name : {"API_BASE_URL", "COGNITO_DOMAIN", "COGNITO_CLIENT_ID", "WEB_APP_BASE_URL"})
        qunsetenv(name);
}

QString FaultMatrixTest::certificatePath(Fault fault, const char* suffix) const
{
    return m_scratch.filePath(QStringLiteral("certs/") + certificateName(fault) + QString::fromLatin1(suffix));
}

std::unique_ptr<LoopbackHttpServer> FaultMatrixTest::providerWithConnectionFault(Fault fault) const
{
    auto provider =
        certificateName(fault).isEmpty()
            ? std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::on)
            : std::make_unique<LoopbackHttpServer>(certificatePath(fault, ".pem"), certificatePath(fault, ".key"));
    if (fault == Fault::refuseConnections)
        provider->stopListening();
    return provider;
}

QList<QPair<QString, QString>> FaultMatrixTest::configuration(const LoopbackHttpServer& identityProvider) const
{
    return {{QStringLiteral("API_BASE_URL"), m_api.origin()},
            {QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(identityProvider.port())},
            {QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("fault-matrix-client")},
            {QStringLiteral("WEB_APP_BASE_URL"), QString()}};
}

void FaultMatrixTest::signInFaults_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("expected"); // the login screen's error line; %1 is the provider's host and port

    const QString tls = QStringLiteral("A secure connection to the server could not be made: SSL handshake failed: ");
    QTest::newRow("refused") << Stage::exchange << Fault::refuseConnections
                             << QStringLiteral("Could not connect to the server (connection refused).");
    QTest::newRow("never-answers") << Stage::exchange << Fault::neverAnswer << QStringLiteral("The request timed out.");
    QTest::newRow("reset-mid-body") << Stage::exchange << Fault::resetMidBody
                                    << QStringLiteral("The server closed the connection before answering.");
    QTest::newRow("html-500") << Stage::exchange << Fault::html500
                              << QStringLiteral("Token exchange failed (HTTP 500): ")
                                     + QString::fromUtf8(htmlErrorPage().left(500));
    QTest::newRow("invalid-json") << Stage::exchange << Fault::invalidJson
                                  << QStringLiteral("Unexpected token response from Cognito.");
    QTest::newRow("untrusted-certificate")
        << Stage::exchange << Fault::untrustedCertificate
        << tls + QStringLiteral("The issuer certificate of a locally looked up certificate could not be found");
    QTest::newRow("expired-certificate") << Stage::exchange << Fault::expiredCertificate
                                         << tls + QStringLiteral("The certificate has expired");
    QTest::newRow("wrong-host-certificate")
        << Stage::exchange << Fault::wrongHostCertificate
        << tls + QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    QTest::newRow("trickle") << Stage::exchange << Fault::trickle
                             << QStringLiteral("The server did not finish its answer within 3 s.");
    QTest::newRow("endless") << Stage::exchange << Fault::endless << QStringLiteral("The server sent more than 1 MB.");

    // The engine judges first; its verdict for a chain outside the system
    // store is the authority, and the extra CAs do not vouch for these.
    const QString refused = QStringLiteral("The certificate of %1 was refused. Server's certificate is not trusted.");
    QTest::newRow("sheet-refused") << Stage::sheet << Fault::refuseConnections
                                   << QStringLiteral(
                                          "The sign-in page could not be loaded. net::ERR_CONNECTION_REFUSED");
    QTest::newRow("sheet-untrusted-certificate") << Stage::sheet << Fault::untrustedCertificate << refused;
    QTest::newRow("sheet-expired-certificate") << Stage::sheet << Fault::expiredCertificate << refused;
    QTest::newRow("sheet-wrong-host-certificate") << Stage::sheet << Fault::wrongHostCertificate << refused;
}

void FaultMatrixTest::signInFaults()
{
    QFETCH(Stage, stage);
    QFETCH(Fault, fault);
    QFETCH(QString, expected);

    // The provider's page sends the sheet straight back with a code; a fault
    // of the exchange strikes the request that follows.
    const bool certificateFault = !certificateName(fault).isEmpty();
    const QString badCertificate = certificatePath(fault, ".pem");
    const QString badKey = certificatePath(fault, ".key");
    const auto provider = stage == Stage::sheet ? providerWithConnectionFault(fault)
                                                : std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::on);
    LoopbackHttpServer* server = provider.get();
    provider->setHandler([server, fault, certificateFault, badCertificate, badKey](const RecordedRequest& request) {
        if (std::optional<ScriptedResponse> page = signInPageAnswer(request)) {
            // The sheet keeps its connection; the app's exchange opens a new one.
            if (fault == Fault::refuseConnections)
                server->stopListening();
            if (certificateFault)
                server->useCertificate(badCertificate, badKey);
            return *page;
        }
        return tokenAnswer(fault);
    });
    if (expected.contains(u"%1"))
        expected = expected.arg(QStringLiteral("127.0.0.1:%1").arg(provider->port()));
    for (const auto& [name, value] : configuration(*provider))
        qputenv(name.toUtf8().constData(), value.toUtf8());
    ScopedMemoryLog log;

    HalvaneDesktopApp app(withTheHelpersSheet(m_keychain.store(), {.requestTimeout = 2s, .answerDeadline = 3s}));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // The login screen comes once the keyring has answered.
    QPushButton* signIn = nullptr;
    QTRY_VERIFY((signIn = app.window()->findChild<QPushButton*>(QStringLiteral("signInButton"))) != nullptr);
    QTRY_VERIFY(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!shownText(app.window(), "errorLabel").isEmpty(), rowBoundMs);
    const QString shown = shownText(app.window(), "errorLabel");
    QCOMPARE(shown, expected);
    // Over: the busy row went away and a new attempt can start.
    QTRY_VERIFY(signIn->isEnabled());
    QVERIFY(!app.window()->findChild<QWidget*>(QStringLiteral("busyRow"))->isVisible());
    QVERIFY(!app.session().isSignedIn());
    // Nothing half-stored; the failure and its text are in the log, the code is not.
    QCOMPARE(keyringAccountsListedBySecretTool(), QStringList());
    // What the server wrote is shown whole but logged as private.
    const qsizetype serverText = shown.startsWith(u"Token exchange failed (") ? shown.indexOf(u"): ") + 3 : -1;
    const QString logged = serverText < 3 ? shown : shown.left(serverText) + QStringLiteral("<private>");
    QVERIFY2(log.contains(QStringLiteral("signIn failed: ") + logged), qPrintable(log.messages().join(u'\n')));
    QVERIFY(log.contains(QStringLiteral("Session error: ") + logged));
    for (const QString& line : log.messages())
        QVERIFY2(!line.contains(QString::fromUtf8(faultCode)), qPrintable(line));
    if (fault == Fault::invalidJson)
        QVERIFY(log.contains(QStringLiteral("Token JSON decode failed: <private>")));
    const bool exchangeArrived = stage == Stage::exchange && !certificateFault && fault != Fault::refuseConnections;
    const QList<RecordedRequest> requests = provider->requests();
    QCOMPARE(!requests.isEmpty() && requests.last().target == "/oauth2/token", exchangeArrived);
}

void FaultMatrixTest::apiFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason"); // the transport error's description

    QTest::newRow("trickle") << Fault::trickle << QStringLiteral("The server did not finish its answer within 3 s.");
    QTest::newRow("endless") << Fault::endless << QStringLiteral("The server sent more than 64 MB.");
}

void FaultMatrixTest::apiFaults()
{
    QFETCH(Fault, fault);
    QFETCH(QString, reason);

    LoopbackHttpServer api;
    api.setHandler([fault](const RecordedRequest&) {
        return fault == Fault::trickle ? ScriptedResponse::trickling(200, QByteArray(4096, 'x'), 250)
                                       : ScriptedResponse::endlessBody(200);
    });
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    for (const auto& [name, value] : configuration(provider))
        qputenv(name.toUtf8().constData(), value.toUtf8());
    qputenv("API_BASE_URL", api.origin().toUtf8());
    m_keychain.save(validIdToken, KeychainTokenStore::idToken);

    HalvaneDesktopApp app(withTheHelpersSheet(m_keychain.store(), {.answerDeadline = 3s}));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    const int code = fault == Fault::trickle ? 4 : 5; // Qt's timeout and cancel codes
    QTRY_COMPARE_WITH_TIMEOUT(shownText(app.window(), "healthStatus"),
                              QStringLiteral("Network error: %1 (code %2). Check API base URL, VPN, and that the "
                                             "service is up.")
                                  .arg(reason)
                                  .arg(code),
                              rowBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownText(app.window(), "meStatus"), QStringLiteral("Network error: ") + reason,
                              rowBoundMs);
    auto* ping = app.window()->findChild<QPushButton*>(QStringLiteral("pingButton"));
    QVERIFY(ping);
    QTRY_VERIFY(ping->isEnabled());
    // Bounded in memory too: the endless body stopped at its limit.
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QByteArray peak;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            peak = line.simplified();
    QVERIFY2(peak.split(' ').value(1).toLongLong() < 1024 * 1024, peak.constData()); // kB
    QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(validIdToken));
}

void FaultMatrixTest::restoreFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("expectedLog"); // lines the log holds, in this order
    QTest::addColumn<bool>("sessionKept");

    // No answer from the provider: the session is kept and tried again later.
    const QString kept = QStringLiteral(
        "Session error: The sign-in service could not be reached, so your session could not be renewed. Your "
        "sign-in is kept: Halvane tries again when the network is back, or when you press \u201cSign in with "
        "Cognito (Hosted UI)\u201d.");
    auto noAnswer = [&kept](int code, const QString& description) {
        return QStringList{
            QStringLiteral("Session restore failed: no answer from the sign-in service (transport error %1: %2)")
                .arg(code)
                .arg(description),
            kept};
    };
    const QString tls = QStringLiteral("A secure connection to the server could not be made: SSL handshake failed: ");
    QTest::newRow("refused") << Fault::refuseConnections
                             << noAnswer(1, QStringLiteral("Could not connect to the server (connection refused)."))
                             << true;
    QTest::newRow("never-answers") << Fault::neverAnswer
                                   << noAnswer(4, QStringLiteral("The server did not finish its answer within 3 s."))
                                   << true;
    QTest::newRow("reset-mid-body") << Fault::resetMidBody
                                    << noAnswer(2, QStringLiteral("The server closed the connection before answering."))
                                    << true;
    QTest::newRow("untrusted-certificate")
        << Fault::untrustedCertificate
        << noAnswer(
               6, tls + QStringLiteral("The issuer certificate of a locally looked up certificate could not be found"))
        << true;
    QTest::newRow("expired-certificate") << Fault::expiredCertificate
                                         << noAnswer(6, tls + QStringLiteral("The certificate has expired")) << true;
    QTest::newRow("wrong-host-certificate")
        << Fault::wrongHostCertificate
        << noAnswer(6, tls + QStringLiteral("The host name did not match any of the valid hosts for this certificate"))
        << true;
    QTest::newRow("trickle") << Fault::trickle
                             << noAnswer(4, QStringLiteral("The server did not finish its answer within 3 s.")) << true;
    QTest::newRow("endless") << Fault::endless << noAnswer(5, QStringLiteral("The server sent more than 1 MB."))
                             << true;

    // An answer from the provider ends the session, as before.
    const QString expired = QStringLiteral("Session error: Session expired. Please sign in again.");
    QTest::newRow("html-500") << Fault::html500
                              << QStringList{QStringLiteral("Session restore failed: HTTP 500"), expired} << false;
    QTest::newRow("invalid-json") << Fault::invalidJson
                                  << QStringList{QStringLiteral("Session restore failed: the refresh failed (case 14)"),
                                                 expired}
                                  << false;
}

void FaultMatrixTest::restoreFaults()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, expectedLog);
    QFETCH(bool, sessionKept);

    const auto provider = providerWithConnectionFault(fault);
    provider->setHandler([fault](const RecordedRequest&) { return tokenAnswer(fault); });
    storeExpiredSession(m_keychain);
    QCOMPARE(keyringAccountsListedBySecretTool(), allAccounts);

    auto environment = configuration(*provider);
    environment.append({QStringLiteral("HALVANE_TEST_ANSWER_DEADLINE_MS"), QStringLiteral("3000")});
    environment.append({QStringLiteral("HALVANE_DESKTOP_BINARY"), qEnvironmentVariable("HALVANE_DESKTOP_TEST_BINARY")});
    DesktopProcess app({}, DesktopProcess::environment(environment));
    QVERIFY2(app.waitForLog(expectedLog.last(), rowBoundMs), qPrintable(app.log()));
    qsizetype at = 0;
    for (const QString& line : std::as_const(expectedLog)) {
        at = app.log().indexOf(line, at);
        QVERIFY2(at >= 0,
                 qPrintable(line + QStringLiteral("\n--- not after the lines before it in ---\n") + app.log()));
    }
    QVERIFY2(DesktopProcess::instanceAnswersOnBus(rowBoundMs), qPrintable(app.log()));
    QCOMPARE(keyringAccountsListedBySecretTool(), sessionKept ? allAccounts : QStringList());
    if (sessionKept)
        QCOMPARE(m_keychain.read(KeychainTokenStore::refreshToken), std::optional(QStringLiteral("old-refresh")));
    // The refresh went out once, unless the connection never got that far.
    const bool connectionFault = fault == Fault::refuseConnections || !certificateName(fault).isEmpty();
    QCOMPARE(provider->requestCount(), connectionFault ? 0 : 1);
    if (!connectionFault) {
        QCOMPARE(provider->requests().first().target, QByteArray("/oauth2/token"));
        QVERIFY(provider->requests().first().body.contains("grant_type=refresh_token"));
    }
    QVERIFY(!app.log().contains(u"old-refresh"));
}

namespace {

// Items of our service the keyring holds, locked ones included: a locked
// collection still lists them, it only will not hand out their secrets.
int storedItemsOfOurService()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("service"), KeychainTokenStore::keychainService()}});
    search.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size()
               + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
}

// A daemon stopped by a row runs again when the row ends, however it ends.
struct ResumeKeyringAtEnd {
    bool active = false;
    ~ResumeKeyringAtEnd()
    {
        if (active)
            resumeKeyring();
    }
};

} // namespace

void FaultMatrixTest::keyringFaults_data()
{
    QTest::addColumn<KeyringCondition>("condition");
    QTest::addColumn<QString>("notice"); // the login screen's keyring line, and a sign-in's error line
    QTest::addColumn<QString>("logged"); // the state as the executable's log names it

    QTest::newRow("locked") << KeyringCondition::locked << KeyringWording::locked() << QStringLiteral("locked");
    QTest::newRow("stopped") << KeyringCondition::stopped << KeyringWording::notAnswering()
                             << QStringLiteral("not answering");
    QTest::newRow("no-service") << KeyringCondition::noService << KeyringWording::serviceUnavailable()
                                << QStringLiteral("no service");
}

void FaultMatrixTest::keyringFaults()
{
    QFETCH(KeyringCondition, condition);
    QFETCH(QString, notice);
    QFETCH(QString, logged);

    // A bus without a Secret Service needs a run of its own.
    if (condition == KeyringCondition::noService && !qEnvironmentVariableIsSet("HALVANE_FAULT_MATRIX_INNER")) {
        QProcessEnvironment inner;
        inner.insert(QStringLiteral("HALVANE_FAULT_MATRIX_INNER"), QStringLiteral("1"));
        QCOMPARE(runInOwnTestSession({QStringLiteral("keyringFaults:no-service")}, condition, inner), 0);
        return;
    }
    ResumeKeyringAtEnd resume;
    if (condition != KeyringCondition::noService) {
        // A signed-in user, before the keyring went bad.
        storeExpiredSession(m_keychain);
        m_keychain.save(validIdToken, KeychainTokenStore::idToken);
        QVERIFY(putKeyringInto(condition));
        resume.active = condition == KeyringCondition::stopped;
    }

    // A provider that would sign the user in, were there a place for the tokens.
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    provider.setHandler([](const RecordedRequest& request) {
        if (std::optional<ScriptedResponse> page = signInPageAnswer(request))
            return *page;
        return ScriptedResponse::json(200, R"({"id_token":")" + validIdToken.toUtf8()
                                               + R"(","access_token":"new-access","refresh_token":"new-refresh"})");
    });
    // The executable comes up over it, says what it found, and does not hang.
    {
        DesktopProcess process({}, DesktopProcess::environment(configuration(provider)));
        QVERIFY2(process.waitForLog(QStringLiteral("Keyring state: ") + logged, rowBoundMs), qPrintable(process.log()));
        QVERIFY2(DesktopProcess::instanceAnswersOnBus(rowBoundMs), qPrintable(process.log()));
    }

    for (const auto& [name, value] : configuration(provider))
        qputenv(name.toUtf8().constData(), value.toUtf8());
    // The executable waited out the real deadline; the window's many calls
    // to a stopped daemon wait out a short one.
    const SecretServiceKeychain shortDeadline(std::chrono::milliseconds(1000));
    const TestKeychain& windowKeychain = condition == KeyringCondition::stopped ? shortDeadline : m_keychain;
    HalvaneDesktopApp app(withTheHelpersSheet(windowKeychain.store()));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_COMPARE_WITH_TIMEOUT(shownText(app.window(), "keyringNotice"), notice, rowBoundMs);
    QVERIFY(!notice.contains(u"/org/freedesktop") && !notice.contains(u"(status"));
    QVERIFY(!app.session().isSignedIn());
    // The window stays live meanwhile.
    QTest::mouseClick(app.window()->findChild<QPushButton*>(QStringLiteral("reloadButton")), Qt::LeftButton);
    QTRY_COMPARE(shownText(app.window(), "bannerLabel"), QStringLiteral("Reloaded Secrets.plist and environment."));

    auto* signIn = app.window()->findChild<QPushButton*>(QStringLiteral("signInButton"));
    QTRY_VERIFY(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);
    // The sign-in says why before any sheet opens: no code the app cannot keep.
    QTRY_VERIFY_WITH_TIMEOUT(!shownText(app.window(), "errorLabel").isEmpty(), rowBoundMs);
    QCOMPARE(shownText(app.window(), "errorLabel"), notice);
    QTRY_VERIFY(signIn->isEnabled());
    QVERIFY(!app.session().isSignedIn());
    QCOMPARE(provider.requestCount(), 0);

    // Nothing lost: the session stored before is still there.
    switch (condition) {
    case KeyringCondition::locked:
        QCOMPARE(storedItemsOfOurService(), 4);
        break;
    case KeyringCondition::stopped: {
        // Many calls ran out of time meanwhile; once the daemon answers
        // again, coming back to the window finds the real state, and no
        // line about a keyring that does not answer stays up.
        for (int i = 0; i < 3; ++i)
            QCoro::waitFor(app.session().recheck());
        QVERIFY(resumeKeyring());
        resume.active = false;
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        app.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        QTRY_COMPARE_WITH_TIMEOUT(app.session().keyringState(), KeyringState::available, rowBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.session().isSignedIn(), rowBoundMs); // the stored session, restored
        QCOMPARE(app.session().lastError(), std::nullopt);
        QCOMPARE(keyringAccountsListedBySecretTool(), allAccounts);
        break;
    }
    default:
        break;
    }
}

void FaultMatrixTest::keyringReplacedWhileSignedIn()
{
    m_keychain.save(validIdToken, KeychainTokenStore::idToken);
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    for (const auto& [name, value] : configuration(provider))
        qputenv(name.toUtf8().constData(), value.toUtf8());
    ScopedMemoryLog log;
    HalvaneDesktopApp app(withTheHelpersSheet(m_keychain.store()));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_COMPARE_WITH_TIMEOUT(shownText(app.window(), "meStatus"), QStringLiteral("HTTP 200\n{\"status\":\"ok\"}"),
                              rowBoundMs);

    // The daemon dies; the next one on the bus comes up with its login
    // keyring locked, as after a crash of the desktop's own.
    const qint64 first = keyringDaemonPid();
    QVERIFY(first > 0);
    QVERIFY(::kill(pid_t(first), SIGKILL) == 0);
    QProcess replacement;
    replacement.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--start"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    QVERIFY(replacement.waitForStarted());
    const auto stopReplacement = qScopeGuard([&replacement] {
        replacement.terminate();
        if (!replacement.waitForFinished(5000))
            replacement.kill();
        replacement.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(keyringDaemonPid() > 0 && keyringDaemonPid() != first, rowBoundMs);

    const qsizetype before = m_api.requests().size();
    auto* validate = app.window()->findChild<QPushButton*>(QStringLiteral("validateButton"));
    QVERIFY(validate);
    QTRY_VERIFY(validate->isEnabled());
    QTest::mouseClick(validate, Qt::LeftButton);
    // The check names the keyring's state; no request went out without the token.
    QTRY_COMPARE_WITH_TIMEOUT(shownText(app.window(), "meStatus"), QStringLiteral("Error: ") + KeyringWording::locked(),
                              rowBoundMs);
    for (qsizetype i = before; i < m_api.requests().size(); ++i)
        QVERIFY(m_api.requests().at(i).target != "/api/me");
    QVERIFY(log.contains(QStringLiteral("Keyring state: locked")));
}

namespace {

QByteArray nestedArrays(int depth)
{
    return R"(<?xml version="1.0"?><plist version="1.0">)" + QByteArray("<array>").repeated(depth)
           + QByteArray("</array>").repeated(depth) + "</plist>";
}

} // namespace

void FaultMatrixTest::configurationFaults_data()
{
    QTest::addColumn<QByteArray>("secrets");
    QTest::addColumn<QString>("reason"); // why the log says the file counts as empty

    QTest::newRow("malformed") << QByteArray(R"(<?xml version="1.0"?><plist version="1.0"><dict>)"
                                             R"(<key>API_BASE_URL</key><string>https://127.0.0.1:9/</string>)"
                                             R"(<key>COGNITO_DOMAIN</key><string>127.0.0.1:9)")
                               << QStringLiteral("it does not parse as a property list");
    // The file that once stopped the app at its first read of a text.
    QTest::newRow("nul-in-text") << QByteArray("<plist><dict><key>COGNITO_CLIENT_ID</key><string>a\0b</string>"
                                               "</dict></plist>",
                                               62)
                                 << QStringLiteral("it holds a NUL byte");
    QTest::newRow("deeply-nested") << nestedArrays(4000)
                                   << QStringLiteral("it nests arrays and dictionaries more than 32 deep");
    // Deep enough to overflow the stack of a recursive reader, and refused
    // for its size before any parsing.
    QTest::newRow("deeply-nested-large") << nestedArrays(170000) << QStringLiteral("it is larger than 65536 bytes");
}

void FaultMatrixTest::configurationFaults()
{
    QFETCH(QByteArray, secrets);
    QFETCH(QString, reason);
    const QString path = m_resources + QStringLiteral("/Secrets.plist");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(secrets);
    file.close();

    // The executable starts over the file, says why it ignores it, and
    // reaches its event loop.
    DesktopProcess process({}, DesktopProcess::environment({}));
    const QString line = path + QStringLiteral(" counts as empty: ") + reason;
    QVERIFY2(process.waitForLog(line, rowBoundMs), qPrintable(process.log()));
    QVERIFY2(DesktopProcess::instanceAnswersOnBus(rowBoundMs), qPrintable(process.log()));
    QVERIFY(process.isRunning());

    // The file counts as empty: the window says the app is not configured,
    // and "Reload configuration" reads it again without harm.
    HalvaneDesktopApp app(withTheHelpersSheet(m_keychain.store()));
    app.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_VERIFY(app.window()->findChild<QPushButton*>(QStringLiteral("signInButton")) != nullptr);
    auto summary = [&app] {
        QStringList values;
        for (VerbatimText* value : app.window()->findChildren<VerbatimText*>(QStringLiteral("summaryValue")))
            values.append(value->text());
        return values;
    };
    const QString notConfigured = QStringLiteral("no — add Secrets.plist to /etc/halvane-desktop");
    QVERIFY2(summary().contains(notConfigured), qPrintable(summary().join(u'|')));
    auto* signIn = app.window()->findChild<QPushButton*>(QStringLiteral("signInButton"));
    QVERIFY(!signIn->isEnabled());
    QTest::mouseClick(app.window()->findChild<QPushButton*>(QStringLiteral("reloadButton")), Qt::LeftButton);
    QTRY_COMPARE(shownText(app.window(), "bannerLabel"), QStringLiteral("Reloaded Secrets.plist and environment."));
    QVERIFY(summary().contains(notConfigured));
}

void FaultMatrixTest::handOverWithoutRunningInstance()
{
    // xdg-open runs us with the callback while no instance runs: this
    // process becomes the instance, the URL finds no sign-in waiting and is
    // dropped, the stored session stays.
    m_keychain.save(validIdToken, KeychainTokenStore::idToken);
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    const QString url =
        QStringLiteral("halvane://oauth/callback?code=%1&state=nobody-waits").arg(QString::fromUtf8(faultCode));
    DesktopProcess first({url}, DesktopProcess::environment(configuration(provider)));
    QVERIFY2(DesktopProcess::instanceAnswersOnBus(rowBoundMs), qPrintable(first.log()));

    // A later launch finds it and hands over.
    DesktopProcess second({}, DesktopProcess::environment(configuration(provider)));
    QCOMPARE(second.waitForExit(rowBoundMs), std::optional(0));
    QCOMPARE(second.log(), QString());
    QVERIFY(first.isRunning());
    QVERIFY(!first.log().contains(QString::fromUtf8(faultCode)));
    QCOMPARE(provider.requestCount(), 0);
    QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(validIdToken));
}

void FaultMatrixTest::handOverBurst()
{
    // A thousand callbacks at once on the bus, as a thousand xdg-open runs
    // send them, and a few real launches among them.
    m_keychain.save(validIdToken, KeychainTokenStore::idToken);
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::on);
    DesktopProcess instance({}, DesktopProcess::environment(configuration(provider)));
    QVERIFY2(DesktopProcess::instanceAnswersOnBus(rowBoundMs), qPrintable(instance.log()));

    QList<QDBusPendingCall> calls;
    for (int i = 0; i < 1000; ++i) {
        QDBusMessage open = QDBusMessage::createMethodCall(
            QStringLiteral("org.halvane.Desktop"), QStringLiteral("/org/halvane/Desktop"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        open << QStringList{QStringLiteral("halvane://oauth/callback?code=burst-%1&state=s").arg(i)} << QVariantMap();
        open.setAutoStartService(false);
        calls.append(QDBusConnection::sessionBus().asyncCall(open, rowBoundMs));
    }
    std::vector<std::unique_ptr<DesktopProcess>> launches;
    launches.reserve(8);
    for (int i = 0; i < 8; ++i)
        launches.push_back(std::make_unique<DesktopProcess>(
            QStringList{QStringLiteral("halvane://oauth/callback?code=launch-%1&state=s").arg(i)},
            DesktopProcess::environment(configuration(provider))));

    QDeadlineTimer deadline(rowBoundMs);
    auto finished = [&] {
        return std::all_of(calls.cbegin(), calls.cend(), [](const QDBusPendingCall& c) { return c.isFinished(); });
    };
    while (!finished() && !deadline.hasExpired())
        QTest::qWait(50);
    QVERIFY(finished());
    int failed = 0;
    for (const QDBusPendingCall& call : std::as_const(calls))
        failed += call.isError() ? 1 : 0;
    QCOMPARE(failed, 0);
    for (auto& launch : launches) {
        QCOMPARE(launch->waitForExit(int(qMax<qint64>(deadline.remainingTime(), 1000))), std::optional(0));
        QCOMPARE(launch->log(), QString());
    }
    // Still the one instance, still answering, the session untouched.
    QVERIFY(DesktopProcess::instanceAnswersOnBus(rowBoundMs));
    QVERIFY(instance.isRunning());
    QVERIFY(!instance.log().contains(u"burst-"));
    QCOMPARE(m_keychain.read(KeychainTokenStore::idToken), std::optional(validIdToken));
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    FaultMatrixTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FaultMatrixTest.moc"
