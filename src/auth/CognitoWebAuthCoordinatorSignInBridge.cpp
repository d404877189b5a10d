#include "auth/CognitoWebAuthCoordinator.h"

#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "auth/Pkce.h"
#include "auth/SignInContinuation.h"
#include "auth/TokenEndpointClient.h"
#include "platform/Log.h"

#include <QPointer>

namespace halvane {

namespace {

using Case = CognitoAuthError::Case;

// The completion of a bridge sign-in, started by handleCallbackURL. It owns
// the handle it took and resumes it exactly once; nobody awaits this task,
// so nothing may escape it.
QCoro::Task<void> runBridgeCompletion(QPointer<CognitoWebAuthCoordinator> coordinator, QUrl callbackURL,
                                      std::shared_ptr<SignInContinuation> continuation)
{
    std::exception_ptr failure;
    try {
        if (!coordinator)
            throw CognitoAuthError(Case::sessionDeallocated);
        co_await coordinator->completeBridgeSignIn(std::move(callbackURL));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        continuation->resume(failure);
    else
        continuation->resume();
}

} // namespace

QCoro::Task<void> CognitoWebAuthCoordinator::signInViaSystemBrowserBridge(DesktopConfiguration config, QUrl webAppBase,
                                                                          TokenWriter writer)
{
    const QString verifier = Pkce::makeRandomURLSafeString();
    const QString challenge = Pkce::codeChallengeS256(verifier);
    const QString state = Pkce::makeRandomURLSafeString();
    const QString redirectUri = returnAddress(webAppBase);

    m_bridgePending = BridgePending{verifier, state, redirectUri};
    m_bridgeConfig = config;
    m_bridgeWriter = orKeyringWriter(std::move(writer));

    const std::optional<QUrl> url = nativeLoginURL(webAppBase, challenge, state, redirectUri);
    if (!url) {
        m_bridgePending.reset();
        m_bridgeConfig.reset();
        throw CognitoAuthError(Case::badAuthorizeURL);
    }
    authLog().info(QStringLiteral("Opening system browser for native-login bridge (PKCE)"));

    auto continuation = SignInContinuation::create();
    // Set before the browser is asked, so a callback that arrives at once is
    // not lost.
    m_bridgeContinuation = continuation;
    // The answer may come later (the opener runs as a child process). When a
    // URL or a cancel already took the handle by then, that owns the ending;
    // resuming here as well would wake the sign-in twice.
    QPointer<CognitoWebAuthCoordinator> self(this);
    const auto refused = [self, continuation](bool opened) {
        if (opened || !self || self->m_bridgeContinuation != continuation)
            return;
        self->m_bridgeContinuation.reset();
        self->m_bridgePending.reset();
        self->m_bridgeConfig.reset();
        continuation->resume(std::make_exception_ptr(CognitoAuthError(Case::sessionFailedToStart)));
    };
    if (m_dependencies.browser)
        m_dependencies.browser->open(*url, refused);
    else
        refused(false);
    co_await continuation->wait();
}

void CognitoWebAuthCoordinator::cancelBridgeSignIn()
{
    if (!m_bridgeContinuation)
        return;
    std::shared_ptr<SignInContinuation> continuation = std::exchange(m_bridgeContinuation, nullptr);
    m_bridgePending.reset();
    m_bridgeConfig.reset();
    continuation->resume(std::make_exception_ptr(CognitoAuthError(Case::userCancelled)));
}

void CognitoWebAuthCoordinator::cancelSignIn()
{
    cancelBridgeSignIn();
    if (m_session)
        m_session->cancel();
}

bool CognitoWebAuthCoordinator::handleCallbackURL(const QUrl& url)
{
    if (!m_bridgeContinuation)
        return false;
    // Any process on the session bus, a link in a page or an old browser tab
    // can hand us a return URL. Only the one that carries this sign-in's
    // state may end it, with a code or with an error; the others are not
    // its answer and leave it waiting for the genuine one.
    const std::optional<QString> state = callbackState(url);
    if (m_bridgePending && state != m_bridgePending->state) {
        authLog().info(state ? QStringLiteral("Ignored a return URL whose state is not the pending sign-in's")
                             : QStringLiteral("Ignored a return URL without a state"));
        return false;
    }
    std::shared_ptr<SignInContinuation> continuation = std::exchange(m_bridgeContinuation, nullptr);
    runBridgeCompletion(QPointer<CognitoWebAuthCoordinator>(this), url, std::move(continuation));
    return true;
}

QCoro::Task<void> CognitoWebAuthCoordinator::completeBridgeSignIn(QUrl callbackURL)
{
    if (!m_bridgeConfig) {
        m_bridgePending.reset();
        throw CognitoAuthError(Case::missingConfiguration);
    }
    if (!m_bridgePending) {
        m_bridgeConfig.reset();
        throw CognitoAuthError(Case::noCallback);
    }
    const auto clear = [this]() {
        m_bridgePending.reset();
        m_bridgeConfig.reset();
    };
    if (const auto oauthError = callbackError(callbackURL)) {
        authLog().error(QStringLiteral("OAuth callback error: %{public}s"),
                        {LogArgument::publicText(oauthError->error)});
        clear();
        throw CognitoAuthError::oauthAuthorizationFailed(oauthError->error, oauthError->description);
    }
    const std::optional<QString> state = callbackState(callbackURL);
    if (!state || *state != m_bridgePending->state) {
        clear();
        throw CognitoAuthError(Case::stateMismatch);
    }
    const std::optional<QString> code = callbackCode(callbackURL);
    if (!code) {
        clear();
        throw CognitoAuthError(Case::missingAuthorizationCode);
    }
    if (!m_bridgeConfig->webAppBaseURL) {
        clear();
        throw CognitoAuthError(Case::missingConfiguration);
    }
    authLog().info(QStringLiteral("Exchanging authorization code via web BFF"));

    const BridgePending pending = *m_bridgePending;
    const QUrl webAppBaseURL = *m_bridgeConfig->webAppBaseURL;
    const TokenWriter writer = m_bridgeWriter;
    const TokenEndpointClient tokenEndpoints = m_dependencies.tokenEndpoints;
    // The coordinator may be gone when the exchange returns; the clearing
    // afterwards must not touch a destroyed object.
    QPointer<CognitoWebAuthCoordinator> self(this);
    std::exception_ptr failure;
    try {
        const CognitoTokenResponse response = co_await tokenEndpoints.exchangeCodeViaWebBackend(
            *code, pending.verifier, pending.redirectUri, webAppBaseURL);
        QCoro::Task<> writing = writer(response);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_bridgePending.reset();
        self->m_bridgeConfig.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace halvane
