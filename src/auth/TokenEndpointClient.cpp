/*
 * Talks to the token endpoints, either Cognito's own or those of the web app's backend: it trades
 * a code for tokens, refreshes them and revokes the refresh token. Cognito requests are form
 * bodies and backend requests are JSON, and a configured web app base URL selects the backend for
 * refresh and revocation. Answers are decoded into one response type, which is then turned into a
 * list of keyring writes and saved entry by entry. Exchange and refresh report failures by
 * throwing, whereas a failed revocation request is only logged. The requests hold their own share
 * of the HTTP client while they wait.
 */
#include "auth/TokenEndpointClient.h"

#include "auth/AuthorizeUrl.h"
#include "auth/CognitoAuthError.h"
#include "auth/Pkce.h"
#include "common/TextCut.h"
#include "keyring/KeychainTokenStore.h"
#include "net/HttpClient.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <QCoroSignal>

#include <algorithm>

namespace halvane {

namespace {

// Upper bound on how much of a failed answer's body is carried inside an error.
constexpr qsizetype errorBodyCharacters = 500;

// Shared by two calls that differ in method: POST exchanges a code, PATCH refreshes.
const QString webBackendTokenPath = QStringLiteral("api/auth/native/token");

bool isSuccess(int status)
{
    // Anything outside 200 to 299 is a failure, so a 304 or a redirect status that reaches this
    // point is never decoded as tokens.
    return status >= 200 && status <= 299;
}

// The body as UTF-8 text, or the empty text when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray& bytes)
{
    // Stateless makes an incomplete sequence at the end an error instead of holding it for a next
    // call. A body cut after the first byte of "é" (C3 A9) therefore gives the empty text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

QString firstCharactersOfBody(const QByteArray& body)
{
    // Cut after decoding, so the limit counts characters and cannot split a UTF-8 sequence. A body
    // that is not UTF-8 adds no text to the error.
    return firstCharacters(utf8OrEmpty(body), errorBodyCharacters);
}

HttpRequest formRequest(const HttpClient& http, const QUrl& url, QByteArray body)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
    };
    request.body = std::move(body);
    // The client's options have the last word on the token endpoint's limits, here and in
    // jsonRequest, so both kinds of request are bounded alike.
    request.limits = http.options().limitsFor(AnswerLimits::tokenEndpoint());
    return request;
}

// The method is a parameter because the backend tells exchange and refresh apart by it on the same
// path.
HttpRequest jsonRequest(const HttpClient& http, QByteArray method, const QUrl& url, const QJsonObject& body)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.limits = http.options().limitsFor(AnswerLimits::tokenEndpoint());
    return request;
}

// URL and body of a Cognito token request; the failures come before anything
// is sent.
HttpRequest cognitoRequest(const HttpClient& http, const DesktopConfiguration& config, const QueryItems& pairs)
{
    // The address is checked before the body, so a configuration that yields no token URL is
    // reported as an invalid endpoint whatever the pairs hold.
    const std::optional<QUrl> url = cognitoTokenURL(config);
    if (!url)
        throw CognitoAuthError(CognitoAuthError::Case::tokenEndpointInvalid);
    std::optional<QByteArray> body = formURLEncodedBody(pairs);
    if (!body)
        throw CognitoAuthError(CognitoAuthError::Case::tokenRequestBuildFailed);
    return formRequest(http, *url, std::move(*body));
}

// The refresh answers share one rule: the body is read only on success, and
// only as far as it yields a usable id token.
CognitoTokenResponse refreshAnswer(const HttpResponse& response)
{
    if (!isSuccess(response.statusCode)) {
        // The OAuth error code says why the session ended; the rest of the
        // body is not for the log.
        QString oauthError;
        // An error body need not be OAuth JSON, for instance when a proxy answered. The decoding
        // failure is swallowed, the code stays empty and the log shows "(none)", while the HTTP
        // status still reaches the caller.
        try {
            oauthError = CognitoOAuthErrorBody::decode(response.body).error;
        } catch (const JsonDecodingError&) {
        }
        authLog().error(QStringLiteral("Token refresh failed: HTTP %{public}ld, OAuth error %{public}s"),
                        {LogArgument::publicNumber(response.statusCode),
                         LogArgument::publicText(oauthError.isEmpty() ? QStringLiteral("(none)") : oauthError)});
        // The error carries a fixed text in place of the body, unlike the code exchange, which
        // keeps the start of an undecodable one.
        throw CognitoAuthError::tokenEndpointHttpError(response.statusCode, QStringLiteral("refresh failed"));
    }
    std::optional<CognitoTokenResponse> decoded;
    try {
        decoded = CognitoTokenResponse::decode(response.body);
    } catch (const JsonDecodingError&) {
        throw CognitoAuthError(CognitoAuthError::Case::tokenResponseInvalid);
    }
    // A 200 without a usable id token is still a failed refresh. If it passed, refreshWrites would
    // replace the stored id token with an empty one.
    if (decoded->idToken.isEmpty())
        throw CognitoAuthError(CognitoAuthError::Case::tokenResponseInvalid);
    return *decoded;
}

// Both values must be in the same unit: now 1000 and expiresIn 3600 give the text for the instant
// 4600.
QString expiryOf(qint64 expiresIn, double now)
{
    // Summed in floating point; the store pins an instant past 64 bits to the
    // end of the range rather than letting it wrap into the past.
    return KeychainTokenStore::expiryText(now + double(expiresIn));
}

} // namespace

TokenEndpointClient::TokenEndpointClient()
    : TokenEndpointClient(nullptr)
{
}

// A null client is replaced by a new one, so m_http is never null and the methods use it
// unchecked. Copies of this object share the client.
TokenEndpointClient::TokenEndpointClient(std::shared_ptr<HttpClient> http, std::chrono::milliseconds revokeDeadline)
    : m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_revokeDeadline(revokeDeadline)
{
}

// Exchanges the code directly with Cognito. The redirect URI and client id come from the same
// configuration as the authorize request, and the verifier proves that the code belongs to this
// sign-in. Arguments are taken by value because the coroutine outlives the caller's expressions
// while it waits.
QCoro::Task<CognitoTokenResponse> TokenEndpointClient::exchangeCodeAtCognito(QString code, QString codeVerifier,
                                                                             DesktopConfiguration config) const
{
    // This share keeps the client alive across the wait even if this object is destroyed, and no
    // member is read afterwards.
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpRequest request = cognitoRequest(*http, config,
                                               {
                                                   {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                   {QStringLiteral("client_id"), config.cognitoClientId},
                                                   {QStringLiteral("code"), code},
                                                   {QStringLiteral("redirect_uri"), config.cognitoRedirectURI},
                                                   {QStringLiteral("code_verifier"), codeVerifier},
                                               });
    const HttpResponse response = co_await http->send(request);

    if (isSuccess(response.statusCode)) {
        std::optional<CognitoTokenResponse> decoded;
        try {
            decoded = CognitoTokenResponse::decode(response.body);
        } catch (const JsonDecodingError&) {
            // The body of a successful answer may contain tokens even when it does not decode, so
            // it is logged as private.
            authLog().error(QStringLiteral("Token JSON decode failed: %{private}s"),
                            {LogArgument::privateText(utf8OrEmpty(response.body))});
            throw CognitoAuthError(CognitoAuthError::Case::tokenResponseInvalid);
        }
        // Decoding alone does not prove the answer usable: an id token that is present but empty
        // ends here with the same error as broken JSON.
        if (decoded->idToken.isEmpty())
            throw CognitoAuthError(CognitoAuthError::Case::tokenResponseInvalid);
        co_return *decoded;
    }

    std::optional<CognitoOAuthErrorBody> oauthError;
    // Two kinds of refusal leave here. A decodable OAuth error becomes tokenEndpointRejected with
    // its code and description; any other body becomes an HTTP error with the status and the first
    // 500 characters of text.
    try {
        oauthError = CognitoOAuthErrorBody::decode(response.body);
    } catch (const JsonDecodingError&) {
        throw CognitoAuthError::tokenEndpointHttpError(response.statusCode, firstCharactersOfBody(response.body));
    }
    authLog().error(QStringLiteral("Token endpoint HTTP %ld: %{public}s %{public}s"),
                    {LogArgument::publicNumber(response.statusCode), LogArgument::publicText(oauthError->error),
                     // Free text of the server's, which may echo the request: private.
                     oauthError->errorDescription && !oauthError->errorDescription->isEmpty()
                         ? LogArgument::privateText(*oauthError->errorDescription)
                         : LogArgument::publicText(QString())});
    throw CognitoAuthError::tokenEndpointRejected(response.statusCode, oauthError->error, oauthError->errorDescription);
}

QCoro::Task<CognitoTokenResponse> TokenEndpointClient::exchangeCodeViaWebBackend(QString code, QString codeVerifier,
                                                                                 QString redirectUri,
                                                                                 QUrl webAppBaseURL) const
{
    // No client id is sent: the body holds just the code, the verifier and the redirect URI that
    // was used in the browser.
    const QJsonObject body{
        {QStringLiteral("code"), code},
        {QStringLiteral("codeVerifier"), codeVerifier},
        {QStringLiteral("redirectUri"), redirectUri},
    };
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpResponse response = co_await http->send(jsonRequest(
        *http, QByteArrayLiteral("POST"), appendingPathComponent(webAppBaseURL, webBackendTokenPath), body));

    // The OAuth error form is not tried for the backend; status and leading text are passed on as
    // they are.
    if (!isSuccess(response.statusCode))
        throw CognitoAuthError::tokenEndpointHttpError(response.statusCode, firstCharactersOfBody(response.body));
    // The backend vouches for its own answer: an empty id token is returned as
    // it came, and a body that does not decode is its decoding error.
    co_return CognitoTokenResponse::decode(response.body);
}

QCoro::Task<CognitoTokenResponse> TokenEndpointClient::refreshAtCognito(QString refreshToken,
                                                                        DesktopConfiguration config) const
{
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpRequest request = cognitoRequest(*http, config,
                                               {
                                                   {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                   {QStringLiteral("client_id"), config.cognitoClientId},
                                                   {QStringLiteral("refresh_token"), refreshToken},
                                               });
    // Sent once, with no retry here. A transport error leaves through this await, and an answer of
    // any status goes to refreshAnswer, which decides.
    const HttpResponse response = co_await http->send(request);
    co_return refreshAnswer(response);
}

QCoro::Task<CognitoTokenResponse> TokenEndpointClient::refreshViaWebBackend(QString refreshToken,
                                                                            QUrl webAppBaseURL) const
{
    const QJsonObject body{{QStringLiteral("refreshToken"), refreshToken}};
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpResponse response = co_await http->send(jsonRequest(
        *http, QByteArrayLiteral("PATCH"), appendingPathComponent(webAppBaseURL, webBackendTokenPath), body));
    // The backend's answer is held to the same rule as Cognito's, so an empty id token is refused
    // here although exchangeCodeViaWebBackend lets it through.
    co_return refreshAnswer(response);
}

// Reads the stored refresh token, checks it and the configuration, then picks the endpoint.
// Nothing is written, so a failure at any step leaves the keyring as it was. The checks run in
// order: an unreadable keyring, then a missing token, then a cleartext address.
QCoro::Task<CognitoTokenResponse> TokenEndpointClient::requestRefresh(KeychainTokenStore keychain,
                                                                      DesktopConfiguration config) const
{
    const TokenEndpointClient self = *this; // the request goes out after the keyring's answer
    const KeychainTokenStore::TokenRead stored = co_await keychain.readWithState(KeychainTokenStore::refreshToken);
    // A keyring that cannot be read is not a missing token: the caller keeps
    // the session for a later try.
    if (!stored.value && stored.keyring != KeyringState::available)
        throw KeychainError(0, stored.keyring, QStringLiteral("The refresh token could not be read."));
    const std::optional<QString>& storedRefreshToken = stored.value;
    // Reached without a value only when the keyring did answer, so this really means that no token
    // is stored.
    if (!storedRefreshToken)
        throw CognitoAuthError(CognitoAuthError::Case::missingRefreshToken);
    // The refresh token never travels over cleartext (the login screen says why).
    if (config.cleartextRefusal())
        throw CognitoAuthError(CognitoAuthError::Case::missingConfiguration);

    // The same test chose the sign-in path, so the token goes back to the side that obtained it as
    // long as the configuration has not changed.
    if (config.webAppBaseURL)
        co_return co_await self.refreshViaWebBackend(*storedRefreshToken, *config.webAppBaseURL);
    co_return co_await self.refreshAtCognito(*storedRefreshToken, config);
}

QCoro::Task<void> TokenEndpointClient::refreshSession(KeychainTokenStore keychain, DesktopConfiguration config,
                                                      WallClock clock) const
{
    const CognitoTokenResponse response = co_await requestRefresh(keychain, std::move(config));
    // The clock is read after the answer has arrived, so the lifetime counts from then and not
    // from the start of the request.
    const QList<TokenWrite> writes = refreshWrites(response, clock());
    // The saves run one after another. If one throws, the later ones are skipped and the earlier
    // ones remain, so the entries are not replaced as a unit.
    for (const TokenWrite& write : writes)
        co_await keychain.save(write.value, write.account);
}

// Pure function of the response and the time: it decides what is stored and in which order, and
// touches no keyring. Id and access token are always in the list; the other two entries depend on
// the answer.
QList<TokenEndpointClient::TokenWrite> TokenEndpointClient::signInWrites(const CognitoTokenResponse& response,
                                                                         double now)
{
    QList<TokenWrite> writes{{KeychainTokenStore::idToken, response.idToken},
                             {KeychainTokenStore::accessToken, response.accessToken}};
    // Only presence counts here, so an empty refresh token is written too, whereas refreshWrites
    // skips it.
    if (response.refreshToken)
        writes.append({KeychainTokenStore::refreshToken, *response.refreshToken});
    // Without a lifetime in the answer no expiry is written, and whatever that entry held before
    // stays.
    if (response.expiresIn)
        writes.append({KeychainTokenStore::accessTokenExpiresAt, expiryOf(*response.expiresIn, now)});
    return writes;
}

// With an empty refresh token and a lifetime of 3600 the list has three entries: id token, access
// token and expiry.
QList<TokenEndpointClient::TokenWrite> TokenEndpointClient::refreshWrites(const CognitoTokenResponse& response,
                                                                          double now)
{
    QList<TokenWrite> writes{{KeychainTokenStore::idToken, response.idToken},
                             {KeychainTokenStore::accessToken, response.accessToken}};
    // A refresh answer may leave the refresh token out (Cognito does); an
    // empty one is no replacement either, so the stored one stays.
    if (response.refreshToken && !response.refreshToken->isEmpty())
        writes.append({KeychainTokenStore::refreshToken, *response.refreshToken});
    if (response.expiresIn)
        writes.append({KeychainTokenStore::accessTokenExpiresAt, expiryOf(*response.expiresIn, now)});
    return writes;
}

namespace {

const QString webBackendRevokePath = QStringLiteral("api/auth/native/revoke");

} // namespace

// Fetches the token on its own, ahead of the network call, and returns it by value, so revocation
// can still use it after the keyring entry is gone. Nothing means there is nothing to revoke,
// which revokeRefreshToken accepts as input.
QCoro::Task<std::optional<QString>> TokenEndpointClient::refreshTokenToRevoke(KeychainTokenStore keychain)
{
    // The keyring's own deadline bounds the read: a slow or hung keyring
    // holds neither the window nor the sign-out beyond it.
    const KeychainTokenStore::TokenRead read = co_await keychain.readWithState(KeychainTokenStore::refreshToken);
    if (read.keyring == KeyringState::notAnswering) {
        authLog().error(QStringLiteral("Token revocation skipped: the keyring did not answer"));
        co_return std::nullopt;
    }
    // An empty token counts as none, since there would be nothing for a server to revoke.
    if (!read.value || read.value->isEmpty()) {
        authLog().info(QStringLiteral("Token revocation skipped: no refresh token stored"));
        co_return std::nullopt;
    }
    co_return read.value;
}

// Best effort: skipped cases return early and a failed or refused request is logged, so a caller
// that awaits this can go on without handling a network error.
QCoro::Task<void> TokenEndpointClient::revokeRefreshToken(std::optional<QString> refreshToken,
                                                          DesktopConfiguration config) const
{
    if (!refreshToken)
        co_return;
    // Checked before any request is built, because both variants below carry the refresh token in
    // their body.
    if (config.cleartextRefusal()) {
        authLog().error(QStringLiteral("Token revocation skipped: the configured address is not https"));
        co_return;
    }
    const std::shared_ptr<HttpClient> http = m_http;
    // Started before the request is built, so the time spent on building counts against the same
    // limit.
    const QDeadlineTimer deadline(revokeDeadline());
    // The web app's backend holds the client the bridge's tokens belong to;
    // Cognito revokes a token only for the client it was issued to.
    HttpRequest request;
    if (config.webAppBaseURL) {
        request = jsonRequest(*http, QByteArrayLiteral("POST"),
                              appendingPathComponent(*config.webAppBaseURL, webBackendRevokePath),
                              {{QStringLiteral("refreshToken"), *refreshToken}});
    } else {
        std::optional<QUrl> url = cognitoTokenURL(config);
        const std::optional<QByteArray> body = formURLEncodedBody({
            {QStringLiteral("token"), *refreshToken},
            {QStringLiteral("client_id"), config.cognitoClientId},
        });
        if (!url || !body) {
            authLog().error(QStringLiteral("Token revocation skipped: no revocation URL for the configured domain"));
            co_return;
        }
        // Only the path is replaced, so the request goes to the same scheme and host as a token
        // request.
        url->setPath(QStringLiteral("/oauth2/revoke"));
        request = formRequest(*http, *url, *body);
    }
    // With a 3000 ms deadline and 5 ms already spent, 2995 ms remain. An expired deadline reads 0
    // and is raised to 1, so the request always carries a positive limit.
    const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
    request.timeout = remaining;
    request.limits.deadline = remaining;
    // Query and user info are dropped because this text is logged as public.
    const QString endpoint = request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    try {
        const HttpResponse response = co_await http->send(request);
        // The answer's body is not looked at: whatever it says, the tokens go.
        if (isSuccess(response.statusCode))
            authLog().info(QStringLiteral("Refresh token revoked at %{public}s (HTTP %ld)"),
                           {LogArgument::publicText(endpoint), LogArgument::publicNumber(response.statusCode)});
        else
            authLog().error(QStringLiteral("Token revocation at %{public}s refused: HTTP %ld"),
                            {LogArgument::publicText(endpoint), LogArgument::publicNumber(response.statusCode)});
    } catch (...) {
        // Caught here for good: connection errors and timeouts end in the log, with the
        // description redacted before it is marked public.
        authLog().error(QStringLiteral("Token revocation at %{public}s failed: %{public}s"),
                        {LogArgument::publicText(endpoint),
                         LogArgument::publicText(describeErrorForLog(std::current_exception()).redacted())});
    }
}

// The sign-in counterpart of refreshSession: the response is already at hand, so this only derives
// the writes and saves them.
QCoro::Task<> TokenEndpointClient::storeTokens(KeychainTokenStore keychain, CognitoTokenResponse response,
                                               WallClock clock)
{
    // One clock reading serves the whole list and is taken before the first save, so a slow
    // keyring does not push the expiry later.
    const QList<TokenWrite> writes = signInWrites(response, clock());
    // The list is a named local because the loop holds a reference into it across each suspension.
    for (const TokenWrite& write : writes)
        co_await keychain.save(write.value, write.account);
}

} // namespace halvane
