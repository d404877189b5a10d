#pragma once

#include "auth/CognitoAuthError.h"
#include "auth/CognitoTokenResponse.h"
#include "config/DesktopConfiguration.h"
#include "platform/BrowserLauncher.h"
#include "platform/WebAuthSession.h"

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <chrono>
#include <functional>
#include <optional>

class QWindow;

namespace halvane {

class SignInContinuation; // one-shot resumption handle of a suspended sign-in

// Signs the user in with the authorization-code grant and PKCE (S256), in the
// embedded sheet or through the default browser and the web app's bridge,
// exchanges and refreshes tokens, and signs out. One per run; main thread
// only. It publishes no state: screens call it and never observe it.
class CognitoWebAuthCoordinator : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<BrowserLauncher> browser;          // default: the desktop's browser
        std::shared_ptr<WebAuthSessionFactory> webAuth;    // default: the installed sheet factory
    };

    struct BridgePending {
        QString verifier;
        QString state;
        QString redirectUri;
    };

    struct CallbackError {
        QString error;
        std::optional<QString> description;
    };

    // Where a sign-in's tokens go once the code is exchanged: the keyring
    // (storeTokens) unless the caller passes a writer of its own, as the
    // session store does to order the write against a sign-out or a newer
    // sign-in. Throwing ends the sign-in with that error.
    using TokenWriter = std::function<QCoro::Task<>(CognitoTokenResponse)>;

    // One keyring item of a token answer: account and value.
    struct TokenWrite {
        QString account;
        QString value;
    };

    CognitoWebAuthCoordinator();
    explicit CognitoWebAuthCoordinator(Dependencies dependencies, QObject* parent = nullptr);
    ~CognitoWebAuthCoordinator() override;

    // --- sign-in -------------------------------------------------------
    // Refuses an incomplete configuration, then takes the bridge when a web
    // app base URL is configured and the embedded sheet otherwise.
    QCoro::Task<void> signIn(DesktopConfiguration config, TokenWriter writer = {});
    QCoro::Task<void> signInViaEmbeddedSession(DesktopConfiguration config, TokenWriter writer = {});
    QCoro::Task<void> signInViaSystemBrowserBridge(DesktopConfiguration config, QUrl webAppBase,
                                                   TokenWriter writer = {});
    // Every URL handed to the application arrives here, unfiltered. Only one
    // with the waiting bridge sign-in's state completes it; any other is
    // logged (without its values) and changes nothing. Whether a waiting
    // sign-in took it.
    bool handleCallbackURL(const QUrl& url);
    QCoro::Task<void> completeBridgeSignIn(QUrl callbackURL);
    // The user gave up waiting for the browser: a bridge sign-in still
    // waiting for its callback ends with userCancelled. Nothing happens once
    // a callback is being completed, or when none waits.
    void cancelBridgeSignIn();
    // The user gave up waiting, on either path: a bridge sign-in as above,
    // or the open sheet, which ends (its helper too) as the user's own
    // cancel would. The sign-in then throws userCancelled.
    void cancelSignIn();

    // --- sign-out --------------------------------------------------------
    // Deletes the tokens, then opens the logout page. Never throws.
    QCoro::Task<> signOut(DesktopConfiguration config);
    // Sign-out's revocation (RFC 7009), in two steps so that the tokens can
    // leave the keyring between them: the stored refresh token is read
    // first (nothing when none is stored or the keyring does not answer,
    // which is logged), then revoked, best effort, at the Cognito domain's
    // "/oauth2/revoke", or through the web app's backend when one is
    // configured. Neither throws; the request ends within revokeDeadline();
    // the outcome is logged, never the token.
    static QCoro::Task<std::optional<QString>> refreshTokenToRevoke();
    static QCoro::Task<void> revokeRefreshToken(std::optional<QString> refreshToken, DesktopConfiguration config);
    static std::chrono::milliseconds revokeDeadline(); // 3 s
    static void setRevokeDeadlineForTesting(std::chrono::milliseconds deadline); // 0 restores the default
    static std::optional<QUrl> logoutURL(const DesktopConfiguration& config);

    // --- URLs and callback reading ----------------------------------------
    static std::optional<QUrl> authorizeURL(const DesktopConfiguration& config, const QString& challenge,
                                            const QString& state);
    static QString returnAddress(const QUrl& webAppBase);
    static std::optional<QUrl> nativeLoginURL(const QUrl& webAppBase, const QString& challenge,
                                              const QString& state, const QString& redirectUri);
    static std::optional<CallbackError> callbackError(const QUrl& url);
    static std::optional<QString> callbackState(const QUrl& url);
    static std::optional<QString> callbackCode(const QUrl& url);
    static QString callbackURLScheme(const QString& redirectURI);
    // The user's cancel of the sheet becomes userCancelled; anything else is unchanged.
    static std::exception_ptr mapSessionError(std::exception_ptr error);
    // Key window, else the main window, else the first window of the app.
    QWindow* anchorWindow() const;

    // --- token endpoints (no instance state) -------------------------------
    static QCoro::Task<CognitoTokenResponse> exchangeCodeAtCognito(QString code, QString codeVerifier,
                                                                   DesktopConfiguration config);
    static QCoro::Task<CognitoTokenResponse> exchangeCodeViaWebBackend(QString code, QString codeVerifier,
                                                                       QString redirectUri, QUrl webAppBaseURL);
    // requestRefresh(), then the refresh's writes, stopping at the first that fails.
    static QCoro::Task<void> refreshSession(DesktopConfiguration config);
    // The refresh without its writes: reads the stored refresh token (a
    // keyring that cannot be read throws KeychainError, none stored
    // missingRefreshToken) and asks the token endpoint for new tokens.
    static QCoro::Task<CognitoTokenResponse> requestRefresh(DesktopConfiguration config);
    static QCoro::Task<> storeTokens(CognitoTokenResponse response);
    // The items an answer writes, in order. After a sign-in the answer is the
    // whole truth (an empty refresh token is written as it came); after a
    // refresh a missing or empty refresh token leaves the stored one. An
    // expiry is the current instant plus "expires_in".
    static QList<TokenWrite> signInWrites(const CognitoTokenResponse& response);
    static QList<TokenWrite> refreshWrites(const CognitoTokenResponse& response);
    static QCoro::Task<CognitoTokenResponse> refreshAtCognito(QString refreshToken, DesktopConfiguration config);
    static QCoro::Task<CognitoTokenResponse> refreshViaWebBackend(QString refreshToken, QUrl webAppBaseURL);
    static std::optional<QUrl> cognitoTokenURL(const DesktopConfiguration& config);
    // base + "/" + component, keeping any path the base has; never a directory.
    static QUrl appendingPathComponent(const QUrl& base, const QString& component);

    // --- state, read by tests and by nothing else ----------------------------
    bool hasEmbeddedSession() const { return m_session != nullptr; }
    bool hasBridgeContinuation() const { return m_bridgeContinuation != nullptr; }
    const std::optional<BridgePending>& bridgePending() const { return m_bridgePending; }
    const std::optional<DesktopConfiguration>& bridgeConfig() const { return m_bridgeConfig; }

private:
    Dependencies m_dependencies;
    std::unique_ptr<WebAuthSession> m_session;
    std::shared_ptr<SignInContinuation> m_bridgeContinuation;
    std::optional<BridgePending> m_bridgePending;
    std::optional<DesktopConfiguration> m_bridgeConfig;
    TokenWriter m_bridgeWriter;
};

} // namespace halvane
