#include "webauth/SignInHelper.h"

#include "webauth/HelperPipe.h"
#include "webauth/SheetAuthorities.h"
#include "webauth/SignInBrowserProfile.h"
#include "webauth/SignInCallbackSchemeHandler.h"
#include "webauth/SignInSheetWindow.h"
#include "webauth/SignInWebPage.h"

#include <QApplication>
#include <QJsonArray>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <unistd.h>

namespace halvane {

namespace {

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QJsonObject message(const char* type)
{
    return {{QStringLiteral("type"), QLatin1String(type)}};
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
    return info.errorCode() != aborted && info.errorCode() != blockedByClient
        && info.errorCode() != blockedByResponse;
}

} // namespace

SignInHelper::SignInHelper(QJsonObject request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_pipe(new HelperPipe(this))
    , m_extraAuthorities(std::make_unique<ExtraCaVerifier>(SheetAuthorities::forRequest(m_request)))
{
    connect(m_pipe, &HelperPipe::closed, this, &SignInHelper::quitSoon);
    connect(m_pipe, &HelperPipe::messageReceived, this, [this](const QJsonObject& received) {
        if (text(received, "type") == u"cancel")
            quitSoon();
    });
}

SignInHelper::~SignInHelper()
{
    // The pages go before their profile, as the engine asks.
    delete m_sheet.data();
    delete m_hiddenPage.data();
}

void SignInHelper::start()
{
    const QString type = text(m_request, "type");
    if (type == u"signIn")
        startSignIn();
    else if (type == u"endSession")
        startEndSession();
    else
        answer({{QStringLiteral("type"), QStringLiteral("engineFailed")},
                {QStringLiteral("detail"), QCoreApplication::translate("SignInHelper", "The sign-in helper was asked for something it does not do.")}});
}

void SignInHelper::startSignIn()
{
    const QUrl url(text(m_request, "authorizeURL"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https") {
        answer({{QStringLiteral("type"), QStringLiteral("loadFailed")},
                {QStringLiteral("detail"), QCoreApplication::translate("SignInHelper", "The sign-in address is not a secure (https) address.")}});
        return;
    }
    const RedirectMatcher matcher(text(m_request, "callbackScheme"), text(m_request, "redirectURI"));
    m_profile = m_request.value(QStringLiteral("ephemeral")).toBool() ? SignInBrowserProfile::createEphemeral(this)
                                                                       : SignInBrowserProfile::create(this);
    SignInCallbackSchemeHandler::install(m_profile, matcher.scheme());

    m_sheet = new SignInSheetWindow;
    auto* page = new SignInWebPage(m_profile, matcher, m_extraAuthorities.get());
    m_sheet->setPage(page);

    connect(page, &SignInWebPage::callbackReached, this, [this](const QUrl& callback) {
        answer({{QStringLiteral("type"), QStringLiteral("callback")},
                {QStringLiteral("url"), QString::fromLatin1(callback.toEncoded())}});
    });
    connect(page, &SignInWebPage::certificateRefused, this, [this](const QString& reason, const QString& host) {
        answer({{QStringLiteral("type"), QStringLiteral("certificateRefused")},
                {QStringLiteral("reason"), reason},
                {QStringLiteral("host"), host}});
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (!isLoadFailure(info))
            return;
        answer({{QStringLiteral("type"), QStringLiteral("loadFailed")},
                {QStringLiteral("detail"), info.errorString().isEmpty()
                                               ? QStringLiteral("Error %1.").arg(info.errorCode())
                                               : info.errorString()}});
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                answer({{QStringLiteral("type"), QStringLiteral("engineFailed")},
                        {QStringLiteral("detail"), QCoreApplication::translate("SignInHelper", "The page's process stopped.")}});
            });
    // Escape, the close button and Cancel.
    connect(m_sheet, &QDialog::rejected, this, [this] { answer(message("cancelled")); });

    bool parentOk = false;
    const quintptr parentWindow = text(m_request, "parentWindow").toULongLong(&parentOk);
    const QJsonArray geometry = m_request.value(QStringLiteral("parentGeometry")).toArray();
    const QRect parentRect = geometry.size() == 4 ? QRect(geometry.at(0).toInt(), geometry.at(1).toInt(),
                                                          geometry.at(2).toInt(), geometry.at(3).toInt())
                                                  : QRect();
    m_sheet->placeOver(parentOk ? parentWindow : 0, parentRect);

    page->load(url);
    m_sheet->show();
    m_sheet->raise();
    m_sheet->activateWindow();
    HelperPipe::send(message("ready"));
}

void SignInHelper::startEndSession()
{
    m_profile = SignInBrowserProfile::create(this);
    const QUrl logout(text(m_request, "logoutURL"), QUrl::StrictMode);
    if (!logout.isValid() || logout.scheme() != u"https") {
        forgetAndEnd();
        return;
    }
    // A page nobody sees visits the logout address with the profile's
    // cookies; the provider ends its session and sends the page on to the
    // logout return address, which the page refuses to load. The cookies go
    // then, whatever the provider answered, or when the deadline passes.
    const RedirectMatcher matcher(text(m_request, "callbackScheme"), text(m_request, "redirectURI"));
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
        HelperPipe::send(message("ended"));
        quitSoon();
    });
}

void SignInHelper::answer(const QJsonObject& reply)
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
