/*
 * Keeps overlapping sign-ins, sign-outs and restores of one session from overwriting each other,
 * and hands out the id token for API requests. A sign-in takes a new generation number as its
 * ticket; work that holds a ticket compares it with the current generation after waiting and gives
 * up when it is stale. New tokens reach the keychain through writeInOrder(), which sign-in and
 * restore share. A request for the id token waits for a running restore, and starts one itself
 * when the stored token has expired.
 */
#include "auth/CognitoAuthError.h"
#include "auth/TokenEndpointClient.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/Log.h"
#include "session/SessionErrors.h"
#include "session/SessionStore.h"

namespace halvane {

quint64 SessionStore::supersede()
{
    // Makes the tickets handed out earlier stale: after a step from 4 to 5, work holding 4 fails
    // its next isCurrent() check.
    ++m_generation;
    // A restore in flight ends here for everyone waiting on it; its answer,
    // when it comes, is dropped.
    if (m_isRestoring)
        m_lastRestoreFailure = std::make_exception_ptr(SessionEndedError());
    // Must follow the failure set above: callers waiting in restore() wake on restoringChanged and
    // then read m_lastRestoreFailure.
    setRestoring(false);
    return m_generation;
}

// The ticket is checked between saves, not during one. If supersede() comes while the first item
// is being saved, that save is not called back, the second item is skipped and the result is
// false. An empty list only reports whether the ticket is still current.
QCoro::Task<bool> SessionStore::writeInOrder(QPointer<SessionStore> self, quint64 ticket,
                                             QList<TokenEndpointClient::TokenWrite> items)
{
    for (const TokenEndpointClient::TokenWrite& item : items) {
        if (!self || !self->isCurrent(ticket))
            co_return false;
        co_await self->m_keychain.save(item.value, item.account);
    }
    co_return self && self->isCurrent(ticket);
}

// The revocation is started but not awaited, so callers go on without its result.
void SessionStore::discardAnswer(const TokenEndpointClient& tokenEndpoints, const CognitoTokenResponse& response,
                                 const DesktopConfiguration& config)
{
    sessionLog().info(QStringLiteral("Token answer discarded: a sign-out or a newer sign-in came first"));
    // Nobody will ever use it; the provider should not keep it alive either.
    if (response.refreshToken && !response.refreshToken->isEmpty())
        tokenEndpoints.revokeRefreshToken(*response.refreshToken, config);
}

QCoro::Task<> SessionStore::storeSignIn(QPointer<SessionStore> self, quint64 ticket, TokenEndpointClient tokenEndpoints,
                                        DesktopConfiguration config, CognitoTokenResponse response, double now)
{
    // Named: GCC 12 destroys temporaries inside a co_await twice.
    QCoro::Task<bool> writing = writeInOrder(self, ticket, TokenEndpointClient::signInWrites(response, now));
    const bool written = co_await writing;
    if (!written) {
        discardAnswer(tokenEndpoints, response, config);
        throw CognitoAuthError(CognitoAuthError::Case::userCancelled);
    }
}

QCoro::Task<bool> SessionStore::signIn(CognitoWebAuthCoordinator& coordinator)
{
    const quint64 ticket = supersede();
    const DesktopConfiguration config = m_configuration;
    const QPointer<SessionStore> self(this);
    // The writer may run after the store is gone, so it carries its own clock, endpoints and
    // configuration, and only a QPointer to the store.
    CognitoWebAuthCoordinator::TokenWriter writer = [self, ticket, config, clock = m_clock,
                                                     endpoints = m_tokenEndpoints](CognitoTokenResponse response) {
        return storeSignIn(self, ticket, endpoints, config, std::move(response), clock());
    };
    co_await coordinator.signIn(config, std::move(writer));
    if (!self || !isCurrent(ticket))
        throw CognitoAuthError(CognitoAuthError::Case::userCancelled);
    const std::optional<QString> idToken = co_await m_keychain.read(KeychainTokenStore::idToken);
    if (!self || !isCurrent(ticket))
        throw CognitoAuthError(CognitoAuthError::Case::userCancelled);
    setHasIdToken(idToken.has_value());
    // Without an id token the signed-in flag stays as it was and the caller gets false.
    if (idToken) {
        m_restorePending = false;
        setIsSignedIn(true);
    }
    co_return idToken.has_value();
}

QCoro::Task<std::optional<QString>> SessionStore::idTokenForRequest()
{
    const QPointer<SessionStore> self(this);
    // A refresh under way may be replacing the token right now.
    if (m_isRestoring)
        co_await restore();
    if (!self)
        throw SessionEndedError();
    // Taken after the wait above, so a sign-in or sign-out during that wait does not fail this
    // call; one that comes later can.
    const quint64 ticket = m_generation;
    const KeychainTokenStore::TokenRead read = co_await m_keychain.readWithState(KeychainTokenStore::idToken);
    if (!self)
        throw SessionEndedError();
    // A missing value means "no token stored" only when the keyring could be read.
    if (!read.value) {
        if (read.keyring != KeyringState::available)
            throw KeyringReadError(read.keyring);
        co_return std::nullopt;
    }
    if (!isJWTExpired(*read.value, m_clock()))
        co_return read.value;
    if (!isCurrent(ticket))
        throw SessionEndedError();

    // Known to have expired: one refresh, by the restore's own rules.
    const RestoreOutcome outcome = co_await restore();
    // A caller that joined a running restore gets superseded as false even when that restore was
    // cut short, so the ticket is compared too.
    if (!self || outcome.superseded || !isCurrent(ticket))
        throw SessionEndedError();
    if (outcome.failure) {
        if (!m_restorePending)
            throw SessionEndedError(); // answered with a refusal: the session is cleared
        // The session was kept: a KeychainError becomes a KeyringReadError with the same state,
        // and others, such as a TransportError, pass through unchanged.
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const KeychainError& e) {
            throw KeyringReadError(e.state());
        }
    }
    // The outcome carries no token, so it is read back. A restore that could not read the keyring
    // reports no failure either; the state from this read tells that case from a missing token.
    const KeychainTokenStore::TokenRead renewed = co_await m_keychain.readWithState(KeychainTokenStore::idToken);
    if (!self || !isCurrent(ticket))
        throw SessionEndedError();
    if (!renewed.value) {
        if (renewed.keyring != KeyringState::available)
            throw KeyringReadError(renewed.keyring);
        throw SessionEndedError();
    }
    co_return renewed.value;
}

} // namespace halvane
