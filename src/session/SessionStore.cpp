#include "session/SessionStore.h"

#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringWording.h"
#include "platform/Log.h"

#include <QPointer>

namespace halvane {

SessionStore::SessionStore(KeychainTokenStore keychain, QObject* parent)
    : SessionStore(std::move(keychain), Clock::system(), parent)
{
}

SessionStore::SessionStore(KeychainTokenStore keychain, WallClock clock, QObject* parent)
    : SessionStore(std::move(keychain), std::move(clock), TokenEndpointClient(), parent)
{
}

SessionStore::SessionStore(KeychainTokenStore keychain, WallClock clock, TokenEndpointClient tokenEndpoints,
                           QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_tokenEndpoints(std::move(tokenEndpoints))
    , m_keychain(std::move(keychain))
{
    m_lastError = std::nullopt;
    m_configuration = DesktopConfiguration::loadReportingSources();
    // Whether a session is stored is learnt from the keyring without waiting
    // for it (restoreSession() asks first); until then, nobody is signed in.
    m_keyringState = m_keychain.keyringState();
    KeyringEvents& events = m_keychain.events();
    connect(&events, &KeyringEvents::stateChanged, this, &SessionStore::setKeyringState);
    connect(&events, &KeyringEvents::idTokenStored, this, &SessionStore::setHasIdToken);
}

void SessionStore::setConfiguration(const DesktopConfiguration& configuration)
{
    m_configuration = configuration;
    Q_EMIT configurationChanged();
}

void SessionStore::setIsSignedIn(bool signedIn)
{
    m_isSignedIn = signedIn;
    Q_EMIT isSignedInChanged(signedIn);
}

void SessionStore::setLastError(const std::optional<QString>& message)
{
    m_lastError = message;
    m_lastErrorForLog = RedactableText(message.value_or(QString()));
    logLastError();
    Q_EMIT lastErrorChanged();
}

void SessionStore::setLastError(const RedactableText& message)
{
    m_lastError = message.text();
    m_lastErrorForLog = message;
    logLastError();
    Q_EMIT lastErrorChanged();
}

void SessionStore::logLastError()
{
    if (m_lastError && !m_lastError->isEmpty())
        sessionLog().error(QStringLiteral("Session error: %{public}s"),
                           {LogArgument::publicText(m_lastErrorForLog.redacted())});
}

void SessionStore::setHasIdToken(bool present)
{
    if (m_hasIdToken == present)
        return;
    m_hasIdToken = present;
    Q_EMIT hasIdTokenChanged(present);
}

void SessionStore::setKeyringState(KeyringState state)
{
    if (m_keyringState == state)
        return;
    m_keyringState = state;
    clearKeyringLineOnRecovery(state);
    Q_EMIT keyringStateChanged(state);
}

void SessionStore::clearKeyringLineOnRecovery(KeyringState state)
{
    // A line about a keyring that did not answer (or was locked) would
    // otherwise stay up after the keyring came back, until the next sign-in.
    if (state == KeyringState::available && m_lastError && KeyringWording::isStateText(*m_lastError))
        setLastError(std::nullopt);
}

void SessionStore::setRestoring(bool restoring)
{
    if (m_isRestoring == restoring)
        return;
    m_isRestoring = restoring;
    Q_EMIT restoringChanged(restoring);
}

void SessionStore::finishStarting()
{
    m_isStarting = false;
}

QCoro::Task<> SessionStore::reloadConfiguration()
{
    setConfiguration(DesktopConfiguration::loadReportingSources());
    if (m_isRestoring)
        co_return; // the restore under way settles the session
    if (m_restorePending) {
        // A kept session is tried again, perhaps now with the right address:
        // its expired token is renewed or cleared, never signed in on.
        co_await restoreSession();
        co_return;
    }
    QPointer<SessionStore> self(this);
    const quint64 ticket = m_generation;
    const KeychainTokenStore::TokenRead read = co_await m_keychain.readWithState(KeychainTokenStore::idToken);
    if (!self || !isCurrent(ticket) || m_isRestoring)
        co_return;
    setHasIdToken(read.value.has_value());
    setIsSignedIn(read.value.has_value());
}

QCoro::Task<> SessionStore::recheck(bool signInWhenStored)
{
    QPointer<SessionStore> self(this);
    if (m_restorePending && !m_isRestoring) {
        co_await restoreSession();
        co_return;
    }
    const quint64 ticket = m_generation;
    const KeychainTokenStore::TokenRead read = co_await m_keychain.readWithState(KeychainTokenStore::idToken);
    if (!self || !isCurrent(ticket))
        co_return; // a sign-out or a sign-in came meanwhile: what was read is stale
    if (read.value) {
        setHasIdToken(true);
        if (signInWhenStored && !m_isRestoring)
            setIsSignedIn(true);
        co_return;
    }
    if (read.keyring != KeyringState::available)
        co_return; // nothing known: the keyring's line says why
    setHasIdToken(false);
    if (m_isSignedIn && !m_isRestoring)
        setIsSignedIn(false);
}

} // namespace halvane
