#pragma once

#include "common/RedactableText.h"
#include "config/DesktopConfiguration.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

namespace halvane {

class CognitoWebAuthCoordinator;

// Observable session state of the application: the configuration in force,
// whether someone is signed in, and the last message about the session.
// Main thread only. Every assignment is announced, also of an equal value.
class SessionStore : public QObject {
    Q_OBJECT

public:
    explicit SessionStore(QObject* parent = nullptr);

    const DesktopConfiguration& configuration() const { return m_configuration; }
    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<QString>& lastError() const { return m_lastError; }

    void setConfiguration(const DesktopConfiguration& configuration);
    void setIsSignedIn(bool signedIn);
    // Logs "Session error: %{public}s" for a non-empty message.
    void setLastError(const std::optional<QString>& message);
    // The same for a message with parts from another party's answer: the
    // screen gets the whole text, the log line "<private>" in their place.
    void setLastError(const RedactableText& message);

    void reloadConfiguration();

    // At start-up: keep, refresh once, or clear the stored session. Never throws.
    QCoro::Task<void> restoreSession();
    // Revokes the refresh token (for at most a few seconds), then deletes the
    // tokens, opens the logout page and signs out. Never throws.
    QCoro::Task<void> signOut(CognitoWebAuthCoordinator& coordinator);

    // The "exp" claim of a JSON Web Token, read without verifying it, against
    // the clock; anything unreadable counts as expired.
    static bool isJWTExpired(const QString& token);

    static QString sessionExpiredMessage() { return tr("Session expired. Please sign in again."); }

Q_SIGNALS:
    void configurationChanged();
    void isSignedInChanged(bool signedIn);
    void lastErrorChanged();

private:
    void logLastError();

    DesktopConfiguration m_configuration;
    bool m_isSignedIn = false;
    std::optional<QString> m_lastError;
    RedactableText m_lastErrorForLog;
};

} // namespace halvane
