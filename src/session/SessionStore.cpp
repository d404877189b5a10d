#include "session/SessionStore.h"

#include "platform/Log.h"
#include "session/KeychainTokenStore.h"

namespace halvane {

SessionStore::SessionStore(QObject* parent)
    : QObject(parent)
{
    m_lastError = std::nullopt;
    m_configuration = DesktopConfiguration::loadReportingSources();
    m_isSignedIn = KeychainTokenStore::read(KeychainTokenStore::idToken).has_value();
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

void SessionStore::reloadConfiguration()
{
    setConfiguration(DesktopConfiguration::loadReportingSources());
    setIsSignedIn(KeychainTokenStore::read(KeychainTokenStore::idToken).has_value());
}

} // namespace halvane
