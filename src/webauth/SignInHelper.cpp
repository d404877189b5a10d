#include "webauth/SignInHelper.h"

#include "webauth/HelperPipe.h"
#include "webauth/SheetAuthorities.h"
#include "webauth/SignInBrowserProfile.h"
#include "webauth/SignInCallbackSchemeHandler.h"
#include "webauth/SignInSheetWindow.h"
#include "webauth/SignInWebPage.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <unistd.h>

namespace halvane {

namespace {

namespace P = SignInHelperProtocol;

QString extraCaFileOf(const P::Request& request)
{
    if (const auto* signIn = std::get_if<P::SignInRequest>(&request))
        return signIn->extraCaFile;
    if (const auto* endSession = std::get_if<P::EndSessionRequest>(&request))
        return endSession->extraCaFile;
    return {};
}

// A load the page gave up on. Navigations the sheet itself refused or cut
// short (the callback, a blocked address) and the server's own error pages
// are not failures of the sign-in page.
bool isLoadFailure(const QWebEngineLoadingInfo& info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return false;
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
    case QWebEngineLoadingInfo::FtpErrorDomain:
        break;
    default:
        return false; // certificates are judged on their own; internal ones are ours
    }
    constexpr int aborted = -3;            // net::ERR_ABORTED
    constexpr int blockedByClient = -20;   // net::ERR_BLOCKED_BY_CLIENT
    constexpr int blockedByResponse = -27; // net::ERR_BLOCKED_BY_RESPONSE
    return info.errorCode() != aborted && info.errorCode() != blockedByClient && info.errorCode() != blockedByResponse;
}

} // namespace

SignInHelper::SignInHelper(const SignInHelperProtocol::Request& request, const QString& systemCaDirectory,
                           QObject* parent)
    : SignInHelper(request, std::make_unique<ExtraCaVerifier>(authoritySources(request, systemCaDirectory)), parent)
{
}

SignInHelper::SignInHelper(SignInHelperProtocol::Request request, std::unique_ptr<ExtraCaVerifier> extraAuthorities,
                           QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_pipe(new HelperPipe(this))
    , m_extraAuthorities(std::move(extraAuthorities))
{
    connect(m_pipe, &HelperPipe::closed, this, &SignInHelper::quitSoon);
    connect(m_pipe, &HelperPipe::messageReceived, this, [this](const SignInHelperProtocol::Request& received) {
        if (std::holds_alternative<P::CancelRequest>(received))
            quitSoon();
    });
}

AuthoritySources SignInHelper::authoritySources(const SignInHelperProtocol::Request& request,
                                                const QString& systemCaDirectory)
{
    return SheetAuthorities::forRequest(extraCaFileOf(request), systemCaDirectory);
}

SignInHelper::~SignInHelper()
{
    // The pages go before their profile, as the engine asks.
    delete m_sheet.data();
    delete m_hiddenPage.data();
}

void SignInHelper::start()
{
    if (const auto* signIn = std::get_if<P::SignInRequest>(&m_request))
        startSignIn(*signIn);
    else if (const auto* endSession = std::get_if<P::EndSessionRequest>(&m_request))
        startEndSession(*endSession);
    else
        answer(P::EngineFailedAnswer{
            QCoreApplication::translate("SignInHelper", "The sign-in helper was asked for something it does not do.")});
}

void SignInHelper::startSignIn(const SignInHelperProtocol::SignInRequest& request)
{
    const QUrl url(request.authorizeURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https") {
        answer(P::LoadFailedAnswer{
            QCoreApplication::translate("SignInHelper", "The sign-in address is not a secure (https) address.")});
        return;
    }
    const RedirectMatcher matcher(request.callbackScheme, request.redirectURI);
    m_profile = request.ephemeral ? SignInBrowserProfile::createEphemeral(this) : SignInBrowserProfile::create(this);
    SignInCallbackSchemeHandler::install(m_profile, matcher.scheme());

    auto* page = new SignInWebPage(m_profile, matcher, m_extraAuthorities.get());
    connect(page, &SignInWebPage::callbackReached, this,
            [this](const QUrl& callback) { answer(P::CallbackAnswer{QString::fromLatin1(callback.toEncoded())}); });
    connect(page, &SignInWebPage::certificateRefused, this, [this](const QString& reason, const QString& host) {
        answer(P::CertificateRefusedAnswer{reason, host});
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (!isLoadFailure(info))
            return;
        answer(P::LoadFailedAnswer{info.errorString().isEmpty() ? QStringLiteral("Error %1.").arg(info.errorCode())
                                                                : info.errorString()});
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                answer(
                    P::EngineFailedAnswer{QCoreApplication::translate("SignInHelper", "The page's process stopped.")});
            });
    // Loading before the sheet takes the page: its header shows the page's
    // host from the first frame, never a "Connecting…" that the next frame
    // replaces.
    page->load(url);

    m_sheet = new SignInSheetWindow;
    m_sheet->setPage(page);
    // Escape, the close button and Cancel.
    connect(m_sheet, &QDialog::rejected, this, [this] { answer(P::CancelledAnswer{}); });

    m_sheet->placeOver(quintptr(request.parentWindow.value_or(0)), request.parentGeometry.value_or(QRect()));
    m_sheet->show();
    m_sheet->raise();
    m_sheet->activateWindow();
    // The engine that runs, for the application's diagnostics.
    HelperPipe::send(
        P::ReadyAnswer{QStringLiteral("Qt WebEngine %1, Chromium %2 (security patches %3)")
                           .arg(QLatin1String(qWebEngineVersion()), QLatin1String(qWebEngineChromiumVersion()),
                                QLatin1String(qWebEngineChromiumSecurityPatchVersion()))});
    // Its own timer on this thread: an engine or a process that hangs stops
    // the beat, and the application ends the sign-in.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(P::heartbeatInterval);
    connect(m_heartbeat, &QTimer::timeout, this, [] { HelperPipe::send(P::AliveAnswer{}); });
    m_heartbeat->start();
}

void SignInHelper::startEndSession(const SignInHelperProtocol::EndSessionRequest& request)
{
    m_profile = SignInBrowserProfile::create(this);
    const QUrl logout(request.logoutURL.value_or(QString()), QUrl::StrictMode);
    if (!logout.isValid() || logout.scheme() != u"https") {
        forgetAndEnd();
        return;
    }
    // A page nobody sees visits the logout address with the profile's
    // cookies; the provider ends its session and sends the page on to the
    // logout return address, which the page refuses to load. The cookies go
    // then, whatever the provider answered, or when the deadline passes.
    const RedirectMatcher matcher(request.callbackScheme, request.redirectURI);
    SignInCallbackSchemeHandler::install(m_profile, matcher.scheme());
    m_hiddenPage = new SignInWebPage(m_profile, matcher, m_extraAuthorities.get(), this);
    connect(m_hiddenPage, &SignInWebPage::callbackReached, this, &SignInHelper::forgetAndEnd);
    connect(m_hiddenPage, &SignInWebPage::certificateRefused, this, &SignInHelper::forgetAndEnd);
    connect(m_hiddenPage, &QWebEnginePage::loadFinished, this, &SignInHelper::forgetAndEnd);
    QTimer::singleShot(logoutDeadline, this, &SignInHelper::forgetAndEnd);
    m_hiddenPage->load(logout);
}

void SignInHelper::forgetAndEnd()
{
    if (m_answered)
        return;
    m_answered = true;
    if (m_profile)
        m_profile->cookieStore()->deleteAllCookies();
    // The deletion runs in the engine's network process; give it a moment
    // to reach the cookie database before the engine goes down.
    QTimer::singleShot(std::chrono::milliseconds(500), this, [this] {
        HelperPipe::send(P::EndedAnswer{});
        quitSoon();
    });
}

void SignInHelper::answer(const SignInHelperProtocol::Answer& reply)
{
    if (m_answered)
        return;
    m_answered = true;
    closeSheet();
    HelperPipe::send(reply);
    quitSoon();
}

void SignInHelper::closeSheet()
{
    if (m_heartbeat)
        m_heartbeat->stop();
    if (m_sheet) {
        m_sheet->disconnect(this);
        m_sheet->hide();
    }
}

void SignInHelper::quitSoon()
{
    if (m_quitting)
        return;
    m_quitting = true;
    closeSheet();
    // An engine that does not shut down in time is not waited for.
    ::alarm(5);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace halvane
