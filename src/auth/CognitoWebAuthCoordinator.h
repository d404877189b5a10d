#pragma once

#include "auth/CognitoAuthError.h"
#include "auth/CognitoTokenResponse.h"
#include "auth/TokenEndpointClient.h"
#include "config/DesktopConfiguration.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/BrowserLauncher.h"
#include "platform/Clock.h"
#include "platform/SignInSheet.h"

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace halvane {

class SignInContinuation; // one-shot resumption handle of a suspended sign-in

// Signs the user in with the authorization-code grant and PKCE (S256), in the
// embedded sheet or through the default browser and the web app's bridge,
// and signs out; the token endpoints are TokenEndpointClient's. One per run; main thread
// only. It publishes no state: screens call it and never observe it.
class CognitoWebAuthCoordinator : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<BrowserLauncher> browser;   // default: the desktop's browser
        std::shared_ptr<SignInSheetFactory> sheets; // default: none, and no sheet opens (the app passes the helper's)
        WallClock clock = Clock::system();          // the system's unless a test fixes it
        TokenEndpointClient tokenEndpoints{};       // default: over an HTTP client of its own
        // Default: the desktop's Secret Service (the app passes its session store's).
        std::optional<KeychainTokenStore> keychain{};
    };

    struct BridgePending {
        QString verifier;
        QString state;
        QString redirectUri;
    };

    // Where a sign-in's tokens go once the code is exchanged: the keyring
    // (TokenEndpointClient::storeTokens, into the coordinator's keychain on its clock) unless the caller passes a
    // writer of its own, as the session store does to order the write against a sign-out or a newer sign-in. Throwing
    // ends the sign-in with that error.
    using TokenWriter = std::function<QCoro::Task<>(CognitoTokenResponse)>;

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
    // The user's cancel of the sheet becomes userCancelled; anything else is unchanged.
    static std::exception_ptr mapSessionError(std::exception_ptr error);
    // Key window, else the main window, else the first window of the app.
    QWindow* anchorWindow() const;

    // --- state, read by tests and by nothing else ----------------------------
    bool hasEmbeddedSession() const { return m_session != nullptr; }
    bool hasBridgeContinuation() const { return m_bridgeContinuation != nullptr; }
    const std::optional<BridgePending>& bridgePending() const { return m_bridgePending; }
    const std::optional<DesktopConfiguration>& bridgeConfig() const { return m_bridgeConfig; }

private:
    Dependencies m_dependencies;
    std::unique_ptr<SignInSheet> m_session;
    std::shared_ptr<SignInContinuation> m_bridgeContinuation;
    std::optional<BridgePending> m_bridgePending;
    std::optional<DesktopConfiguration> m_bridgeConfig;
    TokenWriter m_bridgeWriter;

    // The writer a sign-in uses when its caller passes none: the keyring.
    TokenWriter orKeyringWriter(TokenWriter writer) const;
};

} // namespace halvane
