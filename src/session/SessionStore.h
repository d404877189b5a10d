#pragma once

#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/TokenEndpointClient.h"
#include "common/RedactableText.h"
#include "config/DesktopConfiguration.h"
#include "keyring/CredentialBackend.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <exception>
#include <optional>

namespace halvane {

// Observable session state of the application: the configuration in force,
// whether someone is signed in, and the last message about the session.
// Main thread only. Every assignment is announced, also of an equal value.
//
// The screens never ask the keyring themselves: whether an id token is
// stored and what the keyring is like are cached here, and refreshed when
// the store writes or deletes, and by recheck() (on show, on the window's
// activation, when a URL arrives).
//
// It is also the one owner of the stored session's lifecycle: a sign-in's
// store, the restore and its refresh (at launch, on reload, before an
// authorized request), the recheck and the sign-out all go through it, in
// an order. A sign-out or a newer sign-in supersedes whatever is in flight:
// each operation holds the ticket it started with and, after every wait,
// goes on only while that ticket is still the current one. An answer that
// arrives for a superseded operation is dropped unwritten, and a refresh
// token it brought is revoked.
class SessionStore : public QObject {
    Q_OBJECT

public:
    // The stored session is the keychain's; the coordinator a sign-in or a
    // sign-out goes through must use the same one.
    explicit SessionStore(KeychainTokenStore keychain, QObject* parent = nullptr); // on the system's clock
    SessionStore(KeychainTokenStore keychain, WallClock clock, QObject* parent = nullptr);
    // The token endpoints the refresh and the revocations go through.
    SessionStore(KeychainTokenStore keychain, WallClock clock, TokenEndpointClient tokenEndpoints,
                 QObject* parent = nullptr);

    const DesktopConfiguration& configuration() const { return m_configuration; }
    // Where the session's tokens are kept; the screens unlock it through here.
    const KeychainTokenStore& keychain() const { return m_keychain; }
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

    // Loads the configuration at once. A running restore then decides alone,
    // and a kept session is restored again (with the new configuration), so
    // its expired token is never signed in on; otherwise isSignedIn follows
    // when the keyring has answered. Never throws.
    QCoro::Task<> reloadConfiguration();

    // Keep, refresh once, or clear the stored session. A refresh without an
    // answer leaves the screen where it was (at launch: the login screen).
    // A refresh token without an id token (a crash mid-write) is revoked and
    // the leftovers deleted. Never throws.
    QCoro::Task<void> restoreSession();
    // A sign-in through the coordinator whose tokens this store writes.
    // Supersedes what is in flight; superseded itself before its tokens are
    // written, it ends with userCancelled and writes nothing. Whether an id
    // token is stored (and the user signed in) at its end; otherwise throws
    // what the sign-in threw.
    QCoro::Task<bool> signIn(CognitoWebAuthCoordinator& coordinator);
    // The id token an authorized request sends, after a running restore has
    // ended. One that has expired is first refreshed by the restore's rules:
    // renewed, the new one; refused, the session is cleared and this throws
    // SessionEndedError; no answer, the session is kept and this throws the
    // transport error. A keyring that cannot be read throws KeyringReadError;
    // nothing stored gives nothing (the request goes without the header).
    QCoro::Task<std::optional<QString>> idTokenForRequest();
    // Reads "id_token" again, or runs the restore again when one is pending.
    // A definite "absent" signs out; a keyring that cannot answer changes
    // only the keyring state; a stored token signs in only when asked to (a
    // URL arrived, as after a sign-in in the browser). Never throws.
    QCoro::Task<> recheck(bool signInWhenStored = false);
    // Supersedes what is in flight, deletes the id token (the session ends
    // there), signs out, deletes the other tokens, opens the logout page and
    // revokes the refresh token it found (for at most a few seconds). Never
    // throws.
    QCoro::Task<> signOut(CognitoWebAuthCoordinator& coordinator);

    // The "exp" claim of a JSON Web Token, read without verifying it, against
    // the instant now; anything unreadable counts as expired.
    static bool isJWTExpired(const QString& token, double now);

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
    struct RestoreOutcome {
        std::exception_ptr failure; // of the refresh; nothing when none ran or it renewed the session
        bool superseded = false;
    };
    // Starts a new order: whatever holds an older ticket stops at its next step.
    quint64 supersede();
    bool isCurrent(quint64 ticket) const { return ticket == m_generation; }
    // One restore at a time; a caller that comes while one runs gets its outcome.
    QCoro::Task<RestoreOutcome> restore();
    QCoro::Task<RestoreOutcome> runRestore(quint64 ticket);
    // A refresh token stored without an id token: revoked and deleted.
    QCoro::Task<> settleLeftovers(quint64 ticket, DesktopConfiguration config);
    // Saves the items in order while the ticket holds; false once it does not.
    static QCoro::Task<bool> writeInOrder(QPointer<SessionStore> self, quint64 ticket,
                                          QList<TokenEndpointClient::TokenWrite> items);
    static QCoro::Task<> storeSignIn(QPointer<SessionStore> self, quint64 ticket, TokenEndpointClient tokenEndpoints,
                                     DesktopConfiguration config, CognitoTokenResponse response, double now);
    // A superseded answer: nothing of it is kept, its refresh token revoked.
    static void discardAnswer(const TokenEndpointClient& tokenEndpoints, const CognitoTokenResponse& response,
                              const DesktopConfiguration& config);
    void clearKeyringLineOnRecovery(KeyringState state);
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
    quint64 m_generation = 0;
    std::exception_ptr m_lastRestoreFailure;
    WallClock m_clock;
    TokenEndpointClient m_tokenEndpoints;
    KeychainTokenStore m_keychain;
};

} // namespace halvane
