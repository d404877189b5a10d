#include "platform/SignInHelperSession.h"

#include "common/AppIdentity.h"
#include "platform/ExtraCaBundle.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QUrlQuery>
#include <QWindow>

namespace halvane {

namespace {

const QString helperName = QStringLiteral("halvane-sign-in");

QString answerNotUnderstood()
{
    return QCoreApplication::translate("SignInHelperSession",
                                       "The sign-in window answered something the application does not understand.");
}

const Logger& helperLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("auth"));
    return logger;
}

// The helper that has the sheet's browser profile open. A second engine on
// the same profile would fight over its cookie database, so a helper waits
// for the one before it, which never lives long past its answer.
QPointer<QProcess>& profileHolder()
{
    static QPointer<QProcess> holder;
    return holder;
}

void whenProfileFree(QObject* context, std::function<void()> run)
{
    QProcess* holder = profileHolder();
    if (!holder || holder->state() == QProcess::NotRunning) {
        run();
        return;
    }
    QObject::connect(holder, &QProcess::finished, context, std::move(run), Qt::SingleShotConnection);
}

// The redirect address the authorize or logout URL names, when its scheme is
// the callback scheme; the helper then matches the whole address.
QString redirectAddress(const QUrl& url, const QString& queryItem, const QString& callbackScheme)
{
    const QString value = QUrlQuery(url).queryItemValue(queryItem, QUrl::FullyDecoded);
    const QUrl parsed(value, QUrl::StrictMode);
    if (parsed.isValid() && parsed.scheme().compare(callbackScheme, Qt::CaseInsensitive) == 0)
        return value;
    return callbackScheme + QStringLiteral(":");
}

// What the last helper of this run said about its engine; main thread.
QString& reportedEngineSlot()
{
    static QString engine;
    return engine;
}

// The same bundle the application's HTTPS client trusts.
QString extraCaFile()
{
    return ExtraCaBundle::locate().path;
}

QProcess* newHelperProcess(const QString& program, QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setProgram(program);
    process->setArguments({}); // the request goes over the pipe, never here
    // The tokens that came with the application's own start were spent on
    // its window; handed on, they would raise the sheet for the wrong launch.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    process->setProcessEnvironment(environment);
    // The engine's own diagnostics go where ours go; stdout is the answer.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return process;
}

// A helper that is no longer wanted: told so, then killed if it lingers.
void retire(QProcess* process)
{
    if (!process)
        return;
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->write(SignInHelperProtocol::encode({{QStringLiteral("type"), QStringLiteral("cancel")}}));
    process->closeWriteChannel();
    process->setParent(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(3), process, [process] { process->kill(); });
}

} // namespace

SignInHelperSession::SignInHelperSession(QString helperPath, QUrl url, QString callbackScheme,
                                         WebAuthCompletion completion)
    : m_helperPath(std::move(helperPath))
    , m_url(std::move(url))
    , m_callbackScheme(std::move(callbackScheme))
    , m_completion(std::move(completion))
{
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(startDeadline);
    connect(&m_startTimer, &QTimer::timeout, this,
            [this] { fail(QCoreApplication::translate("SignInHelperSession", "The sign-in window did not open in time.")); });
}

SignInHelperSession::~SignInHelperSession()
{
    // A session dropped before it finished still answers once, so the
    // sign-in waiting on it never hangs.
    if (m_started && !m_finished)
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(
                                 WebAuthSessionError::engineFailed,
                                 QCoreApplication::translate("SignInHelperSession", "The sign-in window was closed by the application."))));
    releaseProcess();
}

void SignInHelperSession::setPresentationAnchor(QWindow* anchor)
{
    m_anchor = anchor;
}

void SignInHelperSession::setPrefersEphemeralWebBrowserSession(bool ephemeral)
{
    m_ephemeral = ephemeral;
}

QString SignInHelperSession::reportedEngine()
{
    return reportedEngineSlot();
}

QString SignInHelperSession::locateHelper()
{
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    QStringList candidates;
    if (!appDir.isEmpty()) {
        candidates << appDir + u'/' + helperName
                   << QDir::cleanPath(appDir + QStringLiteral("/" HALVANE_HELPER_DIR_FROM_BINDIR "/")) + u'/'
                          + helperName;
    }
    candidates << QStringLiteral(HALVANE_HELPER_DIR "/") + helperName;
    for (const QString& candidate : std::as_const(candidates)) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

bool SignInHelperSession::start()
{
    if (m_started || m_helperPath.isEmpty() || !QFileInfo(m_helperPath).isExecutable() || !m_url.isValid())
        return false;
    m_started = true;
    m_startTimer.start();
    whenProfileFree(this, [this] { launch(); });
    return true;
}

QJsonObject SignInHelperSession::request() const
{
    QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("signIn")},
        {QStringLiteral("authorizeURL"), QString::fromLatin1(m_url.toEncoded())},
        {QStringLiteral("callbackScheme"), m_callbackScheme},
        {QStringLiteral("redirectURI"), redirectAddress(m_url, QStringLiteral("redirect_uri"), m_callbackScheme)},
        {QStringLiteral("extraCaFile"), extraCaFile()},
        {QStringLiteral("ephemeral"), m_ephemeral},
    };
    // Only X11 lets a window of another process name ours as its parent.
    if (m_anchor && QGuiApplication::platformName() == u"xcb") {
        message.insert(QStringLiteral("parentWindow"), QString::number(m_anchor->winId()));
        const QRect frame = m_anchor->frameGeometry();
        message.insert(QStringLiteral("parentGeometry"),
                       QJsonArray{frame.x(), frame.y(), frame.width(), frame.height()});
    }
    return message;
}

void SignInHelperSession::launch()
{
    if (m_finished)
        return;
    m_process = newHelperProcess(m_helperPath, this);
    profileHolder() = m_process;
    connect(m_process, &QProcess::readyReadStandardOutput, this, &SignInHelperSession::readAnswers);
    connect(m_process, &QProcess::finished, this, &SignInHelperSession::helperEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QCoreApplication::translate("SignInHelperSession", "The sign-in helper could not be started: %1").arg(m_process->errorString()));
    });
    m_process->start(QIODevice::ReadWrite);
    m_process->write(SignInHelperProtocol::encode(request()));
}

void SignInHelperSession::cancel()
{
    if (!m_started || m_finished)
        return;
    finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
}

void SignInHelperSession::readAnswers()
{
    if (!m_process)
        return;
    m_lines.append(m_process->readAllStandardOutput());
    while (!m_finished) {
        const std::optional<QByteArray> line = m_lines.takeLine();
        if (!line)
            break;
        if (const std::optional<QJsonObject> message = SignInHelperProtocol::decode(*line))
            handleMessage(*message);
        else
            fail(answerNotUnderstood());
    }
    if (m_lines.overflowed())
        fail(answerNotUnderstood());
}

void SignInHelperSession::handleMessage(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString detail = message.value(QStringLiteral("detail")).toString();
    if (type == u"ready") {
        m_startTimer.stop();
        reportedEngineSlot() = message.value(QStringLiteral("engine")).toString().left(200);
        if (!m_shown) {
            m_shown = true;
            Q_EMIT shown();
        }
    } else if (type == u"callback") {
        const QUrl url(message.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        // The helper was asked for this scheme only; anything else is not a callback.
        if (url.isValid() && url.scheme().compare(m_callbackScheme, Qt::CaseInsensitive) == 0)
            finish(url, nullptr);
        else
            fail(answerNotUnderstood());
    } else if (type == u"cancelled") {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
    } else if (type == u"loadFailed") {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::pageLoadFailed, detail)));
    } else if (type == u"certificateRefused") {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(
                                 WebAuthSessionError::certificateRefused, message.value(QStringLiteral("reason")).toString(),
                                 message.value(QStringLiteral("host")).toString())));
    } else if (type == u"engineFailed") {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::engineFailed, detail)));
    } else {
        fail(answerNotUnderstood());
    }
}

void SignInHelperSession::helperEnded(int exitCode, QProcess::ExitStatus status)
{
    if (m_finished)
        return;
    // An answer may still sit in the pipe.
    readAnswers();
    if (m_finished)
        return;
    if (status == QProcess::CrashExit)
        fail(QCoreApplication::translate("SignInHelperSession", "The sign-in window stopped unexpectedly."));
    else
        fail(QCoreApplication::translate("SignInHelperSession", "The sign-in window closed without an answer (exit code %1).").arg(exitCode));
}

void SignInHelperSession::fail(const QString& detail)
{
    if (m_finished)
        return;
    helperLog().error(QStringLiteral("Sign-in helper failed: %{public}s"), {LogArgument::publicText(detail)});
    finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::engineFailed, detail)));
}

void SignInHelperSession::finish(std::optional<QUrl> callbackURL, std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_startTimer.stop();
    releaseProcess();
    // Delivered from the event loop: the completion may drop this session,
    // which must not happen inside one of its own process's signals.
    WebAuthCompletion completion = std::move(m_completion);
    m_completion = nullptr;
    if (!completion || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), callbackURL = std::move(callbackURL), error]() {
            completion(callbackURL, error);
        },
        Qt::QueuedConnection);
}

void SignInHelperSession::releaseProcess()
{
    retire(std::exchange(m_process, nullptr));
}

SignInHelperSessionFactory::SignInHelperSessionFactory(QString helperPath)
    : m_helperPath(std::move(helperPath))
{
}

QString SignInHelperSessionFactory::helperPath() const
{
    return m_helperPath.isEmpty() ? SignInHelperSession::locateHelper() : m_helperPath;
}

std::unique_ptr<WebAuthSession> SignInHelperSessionFactory::create(const QUrl& url, const QString& callbackScheme,
                                                                   WebAuthCompletion completion)
{
    auto session = std::make_unique<SignInHelperSession>(helperPath(), url, callbackScheme, std::move(completion));
    std::erase_if(m_sessions, [](const QPointer<SignInHelperSession>& open) { return open.isNull(); });
    m_sessions.emplace_back(session.get());
    return session;
}

void SignInHelperSessionFactory::endRememberedSignIn(const std::optional<QUrl>& logoutURL,
                                                     const QString& callbackScheme)
{
    // Signing out leaves no sign-in window behind.
    for (const QPointer<SignInHelperSession>& session : std::exchange(m_sessions, {})) {
        if (session)
            session->cancel();
    }
    // Nothing was ever signed in here: no helper, no engine.
    const QString program = helperPath();
    if (!QDir(SignInHelperProtocol::profileStoragePath()).exists() || program.isEmpty() || !QCoreApplication::instance())
        return;

    QJsonObject request{
        {QStringLiteral("type"), QStringLiteral("endSession")},
        {QStringLiteral("callbackScheme"), callbackScheme},
        {QStringLiteral("extraCaFile"), extraCaFile()},
    };
    if (logoutURL) {
        request.insert(QStringLiteral("logoutURL"), QString::fromLatin1(logoutURL->toEncoded()));
        request.insert(QStringLiteral("redirectURI"),
                       redirectAddress(*logoutURL, QStringLiteral("logout_uri"), callbackScheme));
    }
    // Fire and forget: the sign-out has already happened. The helper keeps a
    // shorter deadline of its own; this one only stops a helper that hangs.
    auto* context = new QObject(QCoreApplication::instance());
    whenProfileFree(context, [context, program, request] {
        QProcess* process = newHelperProcess(program, QCoreApplication::instance());
        profileHolder() = process;
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
        QTimer::singleShot(endSessionDeadline, process, [process] { process->kill(); });
        process->start(QIODevice::ReadWrite);
        process->write(SignInHelperProtocol::encode(request));
        context->deleteLater();
    });
}

} // namespace halvane
