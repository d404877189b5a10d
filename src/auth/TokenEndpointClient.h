#pragma once

#include "auth/CognitoTokenResponse.h"
#include "config/DesktopConfiguration.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace halvane {

class HttpClient;

// The token endpoints: the code exchange, the refresh and the revocation, at
// the Cognito domain or through the web app's token backend when one is
// configured, and the keyring writes of their answers. A value: the HTTP
// client it sends through, shared by its copies, and the revocation's
// deadline. Its coroutines copy what they need of it, the client included,
// before they first wait, so a request may outlive the object. Main thread
// only, like its client.
class TokenEndpointClient {
public:
    static constexpr std::chrono::milliseconds defaultRevokeDeadline{3000};

    // Over an HTTP client of its own, with the default options.
    TokenEndpointClient();
    // http: none gives it one of its own, as above.
    explicit TokenEndpointClient(std::shared_ptr<HttpClient> http,
                                 std::chrono::milliseconds revokeDeadline = defaultRevokeDeadline);

    // One keyring item of a token answer: account and value.
    struct TokenWrite {
        QString account;
        QString value;
    };

    // --- code exchange ---------------------------------------------------
    QCoro::Task<CognitoTokenResponse> exchangeCodeAtCognito(QString code, QString codeVerifier,
                                                            DesktopConfiguration config) const;
    QCoro::Task<CognitoTokenResponse> exchangeCodeViaWebBackend(QString code, QString codeVerifier, QString redirectUri,
                                                                QUrl webAppBaseURL) const;

    // --- refresh -----------------------------------------------------------
    // requestRefresh(), then the refresh's writes, stopping at the first that fails.
    QCoro::Task<void> refreshSession(KeychainTokenStore keychain, DesktopConfiguration config, WallClock clock) const;
    // The refresh without its writes: reads the stored refresh token (a
    // keyring that cannot be read throws KeychainError, none stored
    // missingRefreshToken) and asks the token endpoint for new tokens.
    QCoro::Task<CognitoTokenResponse> requestRefresh(KeychainTokenStore keychain, DesktopConfiguration config) const;
    QCoro::Task<CognitoTokenResponse> refreshAtCognito(QString refreshToken, DesktopConfiguration config) const;
    QCoro::Task<CognitoTokenResponse> refreshViaWebBackend(QString refreshToken, QUrl webAppBaseURL) const;

    // --- keyring writes of an answer -----------------------------------------
    // The tokens go to (and the refresh and the revocation read them from)
    // the store each call is given.
    static QCoro::Task<> storeTokens(KeychainTokenStore keychain, CognitoTokenResponse response, WallClock clock);
    // The items an answer writes, in order. After a sign-in the answer is the
    // whole truth (an empty refresh token is written as it came); after a
    // refresh a missing or empty refresh token leaves the stored one. An
    // expiry is the current instant (now) plus "expires_in".
    static QList<TokenWrite> signInWrites(const CognitoTokenResponse& response, double now);
    static QList<TokenWrite> refreshWrites(const CognitoTokenResponse& response, double now);

    // --- revocation ----------------------------------------------------------
    // Sign-out's revocation (RFC 7009), in two steps so that the tokens can
    // leave the keyring between them: the stored refresh token is read
    // first (nothing when none is stored or the keyring does not answer,
    // which is logged), then revoked, best effort, at the Cognito domain's
    // "/oauth2/revoke", or through the web app's backend when one is
    // configured. Neither throws; the request ends within revokeDeadline();
    // the outcome is logged, never the token.
    static QCoro::Task<std::optional<QString>> refreshTokenToRevoke(KeychainTokenStore keychain);
    QCoro::Task<void> revokeRefreshToken(std::optional<QString> refreshToken, DesktopConfiguration config) const;
    std::chrono::milliseconds revokeDeadline() const { return m_revokeDeadline; }

private:
    std::shared_ptr<HttpClient> m_http;
    std::chrono::milliseconds m_revokeDeadline = defaultRevokeDeadline;
};

} // namespace halvane
