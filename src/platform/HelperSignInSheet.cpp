#include "platform/HelperSignInSheet.h"

#include "common/AppIdentity.h"
#include "platform/ExtraCaBundle.h"
#include "platform/HelperDiagnostics.h"
#include "platform/Log.h"
#include "platform/SchedulerSlice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrlQuery>
#include <QWindow>

namespace halvane {

namespace {

const QString helperName = QStringLiteral("halvane-sign-in");

QString answerNotUnderstood()
{
    return QCoreApplication::translate("HelperSignInSheet",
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

// Every helper this process started and has not seen end, so that quitting
// can end them all.
std::vector<QPointer<QProcess>>& helperProcesses()
{
    static std::vector<QPointer<QProcess>> processes;
    return processes;
}

QProcess* newHelperProcess(const QString& program, QObject* parent)
{
    auto* process = new QProcess(parent);
    std::erase_if(helperProcesses(),
                  [](const QPointer<QProcess>& known) { return !known || known->state() == QProcess::NotRunning; });
    helperProcesses().emplace_back(process);
    static const bool endsAtQuit = QCoreApplication::instance()
                                   && QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                                       QCoreApplication::instance(), &HelperSignInSheet::endAllHelpers);
    Q_UNUSED(endsAtQuit)
    process->setProgram(program);
    process->setArguments({}); // the request goes over the pipe, never here
    SchedulerSlice::startWithDefaultSlice(*process);
    // The tokens that came with the application's own start were spent on
    // its window; handed on, they would raise the sheet for the wrong launch.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    process->setProcessEnvironment(environment);
    // stdout is the answer; the engine's own diagnostics go to our log.
    forwardHelperDiagnostics(process);
    return process;
}

// A helper that is no longer wanted: told so, which lets its engine close its
// profile as it should; then sent SIGTERM, then SIGKILL, should it linger (a
// hung engine, a stopped process).
void retire(QProcess* process)
{
    if (!process)
        return;
    process->disconnect();
    // Read until it has gone: a full stderr pipe would stall it.
    forwardHelperDiagnostics(process);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    process->write(SignInHelperProtocol::encode(SignInHelperProtocol::CancelRequest{}));
    process->closeWriteChannel();
    process->setParent(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QTimer::singleShot(HelperSignInSheet::retireGrace, process, [process] { process->terminate(); });
    QTimer::singleShot(HelperSignInSheet::retireGrace + HelperSignInSheet::killGrace, process,
                       [process] { process->kill(); });
}

} // namespace

HelperSignInSheet::HelperSignInSheet(QString helperPath, QUrl url, QString callbackScheme,
                                     SignInSheetCompletion completion)
    : HelperSignInSheet(std::move(helperPath), std::move(url), std::move(callbackScheme), std::move(completion),
                        Deadlines{})
{
}

HelperSignInSheet::HelperSignInSheet(QString helperPath, QUrl url, QString callbackScheme,
                                     SignInSheetCompletion completion, Deadlines deadlines)
    : m_helperPath(std::move(helperPath))
    , m_url(std::move(url))
    , m_callbackScheme(std::move(callbackScheme))
    , m_completion(std::move(completion))
{
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(deadlines.start);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        fail(QCoreApplication::translate("HelperSignInSheet", "The sign-in window did not open in time."));
    });
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(deadlines.silence);
    connect(&m_silenceTimer, &QTimer::timeout, this, &HelperSignInSheet::silenceReached);
}

HelperSignInSheet::~HelperSignInSheet()
{
    // A session dropped before it finished still answers once, so the
    // sign-in waiting on it never hangs.
    if (m_started && !m_finished)
        finish(std::nullopt, std::make_exception_ptr(SignInSheetError(
                                 SignInSheetError::engineFailed,
                                 QCoreApplication::translate("HelperSignInSheet",
                                                             "The sign-in window was closed by the application."))));
    releaseProcess();
}

void HelperSignInSheet::setPresentationAnchor(QWindow* anchor)
{
    m_anchor = anchor;
}

void HelperSignInSheet::setPrefersEphemeralWebBrowserSession(bool ephemeral)
{
    m_ephemeral = ephemeral;
}

QString HelperSignInSheet::reportedEngine()
{
    return reportedEngineSlot();
}

QString HelperSignInSheet::locateHelper()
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

bool HelperSignInSheet::start()
{
    if (m_started || m_helperPath.isEmpty() || !QFileInfo(m_helperPath).isExecutable() || !m_url.isValid())
        return false;
    m_started = true;
    m_startTimer.start();
    whenProfileFree(this, [this] { launch(); });
    return true;
}

SignInHelperProtocol::SignInRequest HelperSignInSheet::request() const
{
    SignInHelperProtocol::SignInRequest message{
        .authorizeURL = QString::fromLatin1(m_url.toEncoded()),
        .callbackScheme = m_callbackScheme,
        .redirectURI = redirectAddress(m_url, QStringLiteral("redirect_uri"), m_callbackScheme),
        .extraCaFile = extraCaFile(),
        .ephemeral = m_ephemeral,
    };
    // Only X11 lets a window of another process name ours as its parent.
    if (m_anchor && QGuiApplication::platformName() == u"xcb") {
        message.parentWindow = quint64(m_anchor->winId());
        message.parentGeometry = m_anchor->frameGeometry();
    }
    return message;
}

void HelperSignInSheet::launch()
{
    if (m_finished)
        return;
    m_process = newHelperProcess(m_helperPath, this);
    profileHolder() = m_process;
    connect(m_process, &QProcess::readyReadStandardOutput, this, &HelperSignInSheet::readAnswers);
    connect(m_process, &QProcess::finished, this, &HelperSignInSheet::helperEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QCoreApplication::translate("HelperSignInSheet", "The sign-in helper could not be started: %1")
                     .arg(m_process->errorString()));
    });
    m_process->start(QIODevice::ReadWrite);
    m_process->write(SignInHelperProtocol::encode(request()));
}

void HelperSignInSheet::cancel()
{
    if (!m_started || m_finished)
        return;
    finish(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
}

void HelperSignInSheet::readAnswers()
{
    if (!m_process)
        return;
    m_lines.append(m_process->readAllStandardOutput());
    while (!m_finished) {
        const std::optional<QByteArray> line = m_lines.takeLine();
        if (!line)
            break;
        if (const std::optional<SignInHelperProtocol::Answer> message = SignInHelperProtocol::decodeAnswer(*line))
            handleMessage(*message);
        else
            fail(answerNotUnderstood());
    }
    if (m_lines.overflowed())
        fail(answerNotUnderstood());
}

void HelperSignInSheet::handleMessage(const SignInHelperProtocol::Answer& message)
{
    namespace P = SignInHelperProtocol;
    // Any line is a sign of life.
    if (m_shown || std::holds_alternative<P::ReadyAnswer>(message))
        m_silenceTimer.start();
    const auto fails = [](SignInSheetError::Code code, QString detail = {}, QString host = {}) {
        return std::make_exception_ptr(SignInSheetError(code, std::move(detail), std::move(host)));
    };
    if (const auto* ready = std::get_if<P::ReadyAnswer>(&message)) {
        m_startTimer.stop();
        reportedEngineSlot() = ready->engine.value_or(QString()).left(200);
        if (!m_shown) {
            m_shown = true;
            Q_EMIT shown();
        }
    } else if (std::holds_alternative<P::AliveAnswer>(message)) {
        // the beat restarted the silence timer above
    } else if (const auto* callback = std::get_if<P::CallbackAnswer>(&message)) {
        const QUrl url(callback->url, QUrl::StrictMode);
        // The helper was asked for this scheme only; anything else is not a callback.
        if (url.isValid() && url.scheme().compare(m_callbackScheme, Qt::CaseInsensitive) == 0)
            finish(url, nullptr);
        else
            fail(answerNotUnderstood());
    } else if (std::holds_alternative<P::CancelledAnswer>(message)) {
        finish(std::nullopt, fails(SignInSheetError::canceledLogin));
    } else if (const auto* loadFailed = std::get_if<P::LoadFailedAnswer>(&message)) {
        finish(std::nullopt, fails(SignInSheetError::pageLoadFailed, loadFailed->detail));
    } else if (const auto* refused = std::get_if<P::CertificateRefusedAnswer>(&message)) {
        finish(std::nullopt, fails(SignInSheetError::certificateRefused, refused->reason, refused->host));
    } else if (const auto* engineFailed = std::get_if<P::EngineFailedAnswer>(&message)) {
        finish(std::nullopt, fails(SignInSheetError::engineFailed, engineFailed->detail));
    } else {
        fail(answerNotUnderstood()); // "ended" belongs to an endSession run, never to a sheet
    }
}

void HelperSignInSheet::silenceReached()
{
    // A loop of ours that was busy may have left beats unread in the pipe.
    if (m_process) {
        m_process->waitForReadyRead(0);
        readAnswers();
    }
    if (m_finished || m_silenceTimer.isActive())
        return;
    fail(QCoreApplication::translate("HelperSignInSheet", "The sign-in window stopped answering."));
}

void HelperSignInSheet::helperEnded(int exitCode, QProcess::ExitStatus status)
{
    if (m_finished)
        return;
    // An answer may still sit in the pipe.
    readAnswers();
    if (m_finished)
        return;
    if (status == QProcess::CrashExit)
        fail(QCoreApplication::translate("HelperSignInSheet", "The sign-in window stopped unexpectedly."));
    else
        fail(QCoreApplication::translate("HelperSignInSheet",
                                         "The sign-in window closed without an answer (exit code %1).")
                 .arg(exitCode));
}

void HelperSignInSheet::fail(const QString& detail)
{
    if (m_finished)
        return;
    helperLog().error(QStringLiteral("Sign-in helper failed: %{public}s"), {LogArgument::publicText(detail)});
    finish(std::nullopt, std::make_exception_ptr(SignInSheetError(SignInSheetError::engineFailed, detail)));
}

void HelperSignInSheet::finish(std::optional<QUrl> callbackURL, std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_startTimer.stop();
    m_silenceTimer.stop();
    releaseProcess();
    // Delivered from the event loop: the completion may drop this session,
    // which must not happen inside one of its own process's signals.
    SignInSheetCompletion completion = std::move(m_completion);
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

void HelperSignInSheet::releaseProcess()
{
    retire(std::exchange(m_process, nullptr));
}

void HelperSignInSheet::endAllHelpers()
{
    std::vector<QProcess*> running;
    for (const QPointer<QProcess>& process : std::exchange(helperProcesses(), {})) {
        if (process && process->state() != QProcess::NotRunning)
            running.push_back(process);
    }
    for (QProcess* process : running) {
        process->disconnect();
        process->terminate();
    }
    const QDeadlineTimer grace(quitGrace);
    for (QProcess* process : running) {
        if (!process->waitForFinished(int(std::max<qint64>(grace.remainingTime(), 0)))) {
            process->kill();
            process->waitForFinished(int(quitGrace.count()));
        }
    }
}

HelperSignInSheetFactory::HelperSignInSheetFactory(QString helperPath)
    : m_helperPath(std::move(helperPath))
{
}

QString HelperSignInSheetFactory::helperPath() const
{
    return m_helperPath.isEmpty() ? HelperSignInSheet::locateHelper() : m_helperPath;
}

std::unique_ptr<SignInSheet> HelperSignInSheetFactory::create(const QUrl& url, const QString& callbackScheme,
                                                              SignInSheetCompletion completion)
{
    auto session = std::make_unique<HelperSignInSheet>(helperPath(), url, callbackScheme, std::move(completion));
    std::erase_if(m_sessions, [](const QPointer<HelperSignInSheet>& open) { return open.isNull(); });
    m_sessions.emplace_back(session.get());
    return session;
}

void HelperSignInSheetFactory::endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme)
{
    // Signing out leaves no sign-in window behind.
    for (const QPointer<HelperSignInSheet>& session : std::exchange(m_sessions, {})) {
        if (session)
            session->cancel();
    }
    // Nothing was ever signed in here: no helper, no engine.
    const QString program = helperPath();
    if (!QDir(SignInHelperProtocol::profileStoragePath()).exists() || program.isEmpty()
        || !QCoreApplication::instance())
        return;

    SignInHelperProtocol::EndSessionRequest request{.callbackScheme = callbackScheme, .extraCaFile = extraCaFile()};
    if (logoutURL) {
        request.logoutURL = QString::fromLatin1(logoutURL->toEncoded());
        request.redirectURI = redirectAddress(*logoutURL, QStringLiteral("logout_uri"), callbackScheme);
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
