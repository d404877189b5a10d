#pragma once

#include "common/RedactableText.h"
#include "config/DesktopConfiguration.h"
#include "session/CredentialBackend.h"

#include <QCoroTask>
#include <QObject>
#include <optional>

namespace halvane {

class CognitoWebAuthCoordinator;

// Observable session state of the application: the configuration in force,
// whether someone is signed in, and the last message about the session.
// Main thread only. Every assignment is announced, also of an equal value.
//
// The screens never ask the keyring themselves: whether an id token is
// stored and what the keyring is like are cached here, and refreshed when
// the store writes or deletes, and by recheck() (on show, on the window's
// activation, when a URL arrives).
class SessionStore : public QObject {
    Q_OBJECT

public:
    explicit SessionStore(QObject* parent = nullptr);

    const DesktopConfiguration& configuration() const { return m_configuration; }
    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<QString>& lastError() const { return m_lastError; }

    // True until the launch's first keyring answer (or its deadline): until
    // then neither screen is the right one to show.
    bool isStarting() const { return m_isStarting; }
    // Whether "id_token" is stored, as last seen.
    bool hasIdToken() const { return m_hasIdToken; }
    // The keyring as last seen.
    KeyringState keyringState() const { return m_keyringState; }
    // A restore is running; checks that send the id token wait for its end.
    bool isRestoring() const { return m_isRestoring; }
    // The last restore could not settle the session (the keyring could not
    // be read, or the sign-in service gave no answer): the tokens are kept
    // and recheck() runs the restore again.
    bool isRestorePending() const { return m_restorePending; }

    void setConfiguration(const DesktopConfiguration& configuration);
    void setIsSignedIn(bool signedIn);
    // Logs "Session error: %{public}s" for a non-empty message.
    void setLastError(const std::optional<QString>& message);
    // The same for a message with parts from another party's answer: the
    // screen gets the whole text, the log line "<private>" in their place.
    void setLastError(const RedactableText& message);

    // Loads the configuration at once; isSignedIn follows when the keyring
    // has answered.
    QCoro::Task<> reloadConfiguration();

    // At start-up: keep, refresh once, or clear the stored session. Never throws.
    QCoro::Task<void> restoreSession();
    // Reads "id_token" again, or runs the restore again when one is pending.
    // A definite "absent" signs out; a keyring that cannot answer changes
    // only the keyring state; a stored token signs in only when asked to (a
    // URL arrived, as after a sign-in in the browser). Never throws.
    QCoro::Task<> recheck(bool signInWhenStored = false);
    // Revokes the refresh token (for at most a few seconds), then deletes the
    // tokens, opens the logout page and signs out. Never throws.
    QCoro::Task<> signOut(CognitoWebAuthCoordinator& coordinator);

    // The "exp" claim of a JSON Web Token, read without verifying it, against
    // the clock; anything unreadable counts as expired.
    static bool isJWTExpired(const QString& token);

    static QString sessionExpiredMessage() { return tr("Session expired. Please sign in again."); }
    static QString signInKeptMessage()
    {
        return tr("The sign-in service could not be reached, so your session could not be renewed. Your sign-in "
                  "is kept: Halvane tries again when the network is back, or when you press \u201cSign in with "
                  "Cognito (Hosted UI)\u201d.");
    }

Q_SIGNALS:
    void configurationChanged();
    void isSignedInChanged(bool signedIn);
    void lastErrorChanged();
    void hasIdTokenChanged(bool present);
    void keyringStateChanged(KeyringState state);
    void restoringChanged(bool restoring);

private:
    void logLastError();
    void setHasIdToken(bool present);
    void setKeyringState(KeyringState state);
    void setRestoring(bool restoring);
    void finishStarting();
    QCoro::Task<> runRestore();

    DesktopConfiguration m_configuration;
    bool m_isSignedIn = false;
    std::optional<QString> m_lastError;
    RedactableText m_lastErrorForLog;
    bool m_isStarting = true;
    bool m_hasIdToken = false;
    KeyringState m_keyringState = KeyringState::available;
    bool m_isRestoring = false;
    bool m_restorePending = false;
};

} // namespace halvane
