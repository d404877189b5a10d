#include "ui/LoginViewModel.h"

#include "auth/CognitoAuthError.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "common/UserFacingError.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "session/SessionStore.h"

namespace halvane {

std::shared_ptr<LoginViewModel> LoginViewModel::create(SessionStore& session, CognitoWebAuthCoordinator& cognito)
{
    return std::shared_ptr<LoginViewModel>(new LoginViewModel(session, cognito));
}

LoginViewModel::LoginViewModel(SessionStore& session, CognitoWebAuthCoordinator& cognito)
    : m_session(&session)
    , m_cognito(&cognito)
{
}

bool LoginViewModel::isSignInEnabled() const
{
    if (!m_session || !m_session->configuration().isValid())
        return false;
    return !m_isBusy;
}

std::optional<QString> LoginViewModel::errorLine() const
{
    if (!m_session)
        return std::nullopt;
    if (m_session->lastError())
        return m_session->lastError();
    return m_session->configuration().cleartextRefusal();
}

QString LoginViewModel::signedInBanner()
{
    return tr("Signed in. Opening dashboard…");
}
QString LoginViewModel::cancelledBanner()
{
    return tr("Sign-in cancelled.");
}
QString LoginViewModel::reloadedBanner()
{
    return tr("Reloaded Secrets.plist and environment.");
}
QString LoginViewModel::noIdTokenError()
{
    return tr("Sign-in completed but no id_token in the keyring.");
}
QString LoginViewModel::waitingForBrowserText()
{
    return tr("Waiting for browser…");
}
QString LoginViewModel::waitingForKeyringText()
{
    return tr("Waiting for the keyring to be unlocked…");
}

QString LoginViewModel::busyText() const
{
    return m_waitsForKeyring ? waitingForKeyringText() : waitingForBrowserText();
}

QList<LoginViewModel::SummaryRow> LoginViewModel::summaryRows(const DesktopConfiguration& config)
{
    const QString dash = QStringLiteral("\u2014");
    return {
        {tr("Environment"), rawValue(config.environment)},
        {tr("API base"), config.apiBaseURL.toString(QUrl::FullyEncoded)},
        {tr("Web app base"),
         config.webAppBaseURL ? config.webAppBaseURL->toString(QUrl::FullyEncoded) : tr("— (embedded sign-in window)")},
        {tr("Cognito domain"), config.cognitoDomain.isEmpty() ? dash : config.cognitoDomain},
        {tr("Redirect URI"), config.cognitoRedirectURI},
        {tr("Configured"), config.isValid() ? tr("yes") : tr("no — add Secrets.plist to /etc/halvane-desktop")},
    };
}

QCoro::Task<> LoginViewModel::startSignIn()
{
    // The frame keeps this screen's state alive until the sequence ends.
    const std::shared_ptr<LoginViewModel> self = shared_from_this();
    const QPointer<SessionStore> session = m_session;
    const QPointer<CognitoWebAuthCoordinator> cognito = m_cognito;
    if (!session || !cognito)
        co_return;

    self->m_cancelRequested = false;
    self->setBusy(true);
    session->setLastError(std::nullopt);
    self->setBanner(QString());

    const bool proceed = co_await self->prepareKeyring();
    if (!proceed || !session || session->isSignedIn() || !cognito || self->m_cancelRequested) {
        if (self->m_cancelRequested && proceed && session && !session->isSignedIn())
            self->setBanner(cancelledBanner());
        self->setBusy(false);
        co_return;
    }

    // The session store writes the tokens and signs the user in, unless a
    // sign-out or a newer sign-in came first.
    std::exception_ptr failure;
    self->m_signInRunning = true;
    bool signedIn = false;
    try {
        signedIn = co_await session->signIn(*cognito);
    } catch (...) {
        failure = std::current_exception();
    }
    self->m_signInRunning = false;

    if (session) {
        if (!failure) {
            if (signedIn)
                self->setBanner(signedInBanner());
            else
                session->setLastError(noIdTokenError());
        } else {
            bool cancelled = false;
            try {
                std::rethrow_exception(failure);
            } catch (const CognitoAuthError& e) {
                cancelled = e.errorCase() == CognitoAuthError::Case::userCancelled;
            } catch (...) {
            }
            if (cancelled)
                self->setBanner(cancelledBanner());
            else
                session->setLastError(describeErrorForLog(failure));
        }
    }
    self->setBusy(false);
}

void LoginViewModel::cancelSignIn()
{
    if (!isCancelAvailable())
        return;
    if (!m_signInRunning)
        m_cancelRequested = true;
    else if (m_cognito)
        m_cognito->cancelSignIn();
}

QCoro::Task<bool> LoginViewModel::prepareKeyring()
{
    const std::shared_ptr<LoginViewModel> self = shared_from_this();
    const QPointer<SessionStore> session = m_session;
    // The keyring as last seen may be stale (the user fixed it meanwhile):
    // ask again before sending anyone to the browser. A kept session is
    // restored by the same call.
    if (session->keyringState() != KeyringState::available)
        co_await session->recheck();
    if (!session)
        co_return false;
    if (session->keyringState() == KeyringState::locked) {
        // The desktop's own prompt; the window stays live while it is up.
        self->setWaitsForKeyring(true);
        co_await session->keychain().unlock();
        self->setWaitsForKeyring(false);
        if (session && session->keyringState() == KeyringState::available && session->isRestorePending())
            co_await session->restoreSession();
        if (!session)
            co_return false;
    }
    if (session->keyringState() != KeyringState::available) {
        // No sign-in could be kept: say so now, not after the browser.
        session->setLastError(KeyringWording::stateLine(session->keyringState()).value_or(KeyringWording::other()));
        co_return false;
    }
    if (session->isRestorePending()) {
        // A session kept from an earlier try: renewing it beats a new sign-in.
        co_await session->restoreSession();
        if (!session || session->isSignedIn() || session->isRestorePending())
            co_return false; // renewed, or still no answer: the restore's line says so
        session->setLastError(std::nullopt);
    }
    co_return !session->isSignedIn();
}

void LoginViewModel::reload()
{
    // Reloading can sign the user in, and the root view then lets go of this
    // screen; stay alive until the banner is written.
    const std::shared_ptr<LoginViewModel> self = shared_from_this();
    if (m_session)
        m_session->reloadConfiguration();
    setBanner(reloadedBanner());
}

void LoginViewModel::setBusy(bool busy)
{
    m_isBusy = busy;
    Q_EMIT changed();
}

void LoginViewModel::setWaitsForKeyring(bool waits)
{
    m_waitsForKeyring = waits;
    Q_EMIT changed();
}

void LoginViewModel::setBanner(const QString& banner)
{
    m_banner = banner;
    Q_EMIT changed();
}

} // namespace halvane
