/*
 * Runs a sign-in inside a sheet owned by the coordinator and trades the returned code for tokens
 * at Cognito. The sign-in coroutine builds the authorize URL, installs and starts the sheet, then
 * suspends on a shared continuation. The sheet's completion releases that sheet and starts a
 * detached task, which checks the callback, exchanges the code, runs the token writer and resumes
 * the continuation last. Each ending, good or bad, therefore reaches the caller through the
 * continuation once the sheet has been requested; only failures before that are thrown directly.
 */
#include "auth/CognitoWebAuthCoordinator.h"

#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "auth/Pkce.h"
#include "auth/SignInContinuation.h"
#include "auth/TokenEndpointClient.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace halvane {

namespace {

using Case = CognitoAuthError::Case;

// The callback processing of the embedded path. It gets everything it needs
// by value and never touches the coordinator, so it can finish even when the
// coordinator is gone. It must not throw: nobody awaits it.
QCoro::Task<void> processEmbeddedCallback(std::optional<QUrl> callbackURL, std::exception_ptr sessionError,
                                          QString expectedState, QString verifier, DesktopConfiguration config,
                                          TokenEndpointClient tokenEndpoints,
                                          CognitoWebAuthCoordinator::TokenWriter writer,
                                          std::shared_ptr<SignInContinuation> continuation)
{
    std::exception_ptr failure;
    try {
        // A session error wins over any URL that came with it, and is translated before it is
        // thrown so the waiting sign-in sees the mapped form.
        if (sessionError)
            std::rethrow_exception(CognitoWebAuthCoordinator::mapSessionError(sessionError));
        if (!callbackURL)
            throw CognitoAuthError(Case::noCallback);
        if (const auto oauthError = callbackError(*callbackURL)) {
            authLog().error(QStringLiteral("OAuth callback error: %{public}s %{public}s"),
                            {LogArgument::publicText(oauthError->error),
                             LogArgument::publicText(oauthError->description.value_or(QString()))});
            throw CognitoAuthError::oauthAuthorizationFailed(oauthError->error, oauthError->description);
        }
        const std::optional<QString> state = callbackState(*callbackURL);
        // Checked before the code is read: a callback with a missing or different state never gets
        // as far as the exchange.
        if (!state || *state != expectedState)
            throw CognitoAuthError(Case::stateMismatch);
        const std::optional<QString> code = callbackCode(*callbackURL);
        if (!code)
            throw CognitoAuthError(Case::missingAuthorizationCode);

        authLog().info(QStringLiteral("Authorization code received; exchanging at /oauth2/token"));
        const CognitoTokenResponse response = co_await tokenEndpoints.exchangeCodeAtCognito(*code, verifier, config);
        QCoro::Task<> writing = writer(response);
        co_await writing;
        authLog().info(QStringLiteral("Tokens stored in keyring (id_token length: %{public}ld)"),
                       {LogArgument::publicNumber(response.idToken.size())});
    } catch (...) {
        // Held until after the handler, so success and failure both end at the single resume
        // below.
        failure = std::current_exception();
    }

    if (failure) {
        authLog().error(QStringLiteral("signIn failed: %{public}s"),
                        {LogArgument::publicText(describeErrorForLog(failure).redacted())});
        continuation->resume(failure);
    } else {
        // Reached only after the writer has finished, so a sign-in that returns normally has its
        // tokens written.
        continuation->resume();
    }
}

// A session must not be destroyed from inside its own completion call, so a
// finished one is released from the event loop.
void releaseLater(std::unique_ptr<SignInSheet> session)
{
    // The first sign-in has no earlier sheet to replace, so null is an ordinary input here.
    if (!session)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // no loop to defer to: let it go with the caller's frame
    // The queued functor shares ownership. The local share ends with this call, and the sheet is
    // destroyed when the event loop discards the functor.
    std::shared_ptr<SignInSheet> held(std::move(session));
    QMetaObject::invokeMethod(
        app, [held]() {}, Qt::QueuedConnection);
}

} // namespace

QCoro::Task<void> CognitoWebAuthCoordinator::signInViaEmbeddedSession(DesktopConfiguration config, TokenWriter writer)
{
    writer = orKeyringWriter(std::move(writer));
    // The verifier stays in this process until the code exchange; the authorize URL gets only its
    // hash, the challenge.
    const QString verifier = Pkce::makeRandomURLSafeString();
    const QString challenge = Pkce::codeChallengeS256(verifier);
    const QString state = Pkce::makeRandomURLSafeString();

    const std::optional<QUrl> url = authorizeURL(config, challenge, state);
    // Thrown before a continuation or sheet exists, so there is nothing to resume or release.
    if (!url) {
        authLog().error(QStringLiteral("signIn aborted: bad authorize URL"));
        throw CognitoAuthError(Case::badAuthorizeURL);
    }
    authLog().info(QStringLiteral("Opening Cognito Hosted UI (embedded sign-in window + PKCE)"));

    auto continuation = SignInContinuation::create();
    {
        const QString callbackScheme = callbackURLScheme(config.cognitoRedirectURI);
        // Which session this completion belongs to, so a late completion of an
        // older session never releases a newer one.
        auto ownSession = std::make_shared<SignInSheet*>(nullptr);
        QPointer<CognitoWebAuthCoordinator> weakSelf(this);
        SignInSheetCompletion completion = [weakSelf, continuation, state, verifier, config, writer, ownSession,
                                            tokenEndpoints = m_dependencies.tokenEndpoints](
                                               std::optional<QUrl> callbackURL, std::exception_ptr error) {
            // With the coordinator gone the callback is dropped and no exchange starts, but the
            // waiting coroutine must still be woken or it would stay suspended for good.
            if (!weakSelf) {
                continuation->resume(std::make_exception_ptr(CognitoAuthError(Case::sessionDeallocated)));
                return;
            }
            // If sheet A completes after sheet B took its place, m_session holds B while
            // ownSession still points at A, so B stays open.
            if (weakSelf->m_session && weakSelf->m_session.get() == *ownSession)
                releaseLater(std::move(weakSelf->m_session));
            // Nobody awaits this task. It holds copies of its inputs and reports its result
            // through the continuation alone.
            processEmbeddedCallback(std::move(callbackURL), std::move(error), state, verifier, config, tokenEndpoints,
                                    writer, continuation);
        };

        const std::shared_ptr<SignInSheetFactory>& factory = m_dependencies.sheets;
        std::unique_ptr<SignInSheet> session =
            factory ? factory->create(*url, callbackScheme, std::move(completion)) : nullptr;
        bool started = false;
        if (session) {
            *ownSession = session.get();
            session->setPresentationAnchor(anchorWindow());
            session->setPrefersEphemeralWebBrowserSession(false);
            // The new sheet is installed before start(), so a completion that fires during the
            // start already finds it in m_session. The sheet it replaces goes through the event
            // loop, as it may be the caller further up the stack.
            releaseLater(std::exchange(m_session, std::move(session)));
            started = m_session->start();
        }
        // Covers a missing factory, a factory that returned null and a refused start. In the first
        // two ownSession is still null, so an older sheet in m_session is left alone.
        if (!started) {
            authLog().error(QStringLiteral("Sign-in window failed to start"));
            if (m_session && m_session.get() == *ownSession)
                releaseLater(std::move(m_session));
            continuation->resume(std::make_exception_ptr(CognitoAuthError(Case::sessionFailedToStart)));
        }
    }
    // If the continuation was already resumed above, this does not suspend and rethrows at once.
    // No member is used afterwards, so the coordinator may be destroyed during the wait.
    co_await continuation->wait();
}

} // namespace halvane
