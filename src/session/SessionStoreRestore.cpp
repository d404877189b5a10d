#include "auth/CognitoAuthError.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "auth/TokenEndpointClient.h"
#include "common/NextEmission.h"
#include "keyring/KeychainTokenStore.h"
#include "keyring/KeyringLog.h"
#include "keyring/KeyringWording.h"
#include "net/TransportError.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "session/SessionStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

namespace halvane {

namespace {

// Standard base64 with its padding only at the end, at most two "=", and a
// length that is a multiple of 4. Qt's decoder alone is more forgiving than
// that about where "=" may stand.
bool isStrictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'=') {
            ++padding;
            continue;
        }
        if (padding > 0)
            return false; // data after padding
        const bool inAlphabet =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet)
            return false;
    }
    return padding <= 2;
}

struct RestoreFailure {
    QString text;     // for the log: a code, a status, never a body or token
    bool keepSession; // nothing from the server says the session is over
    bool unreachable; // no answer from the sign-in service at all
};

RestoreFailure describeRestoreFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& e) {
        return {QStringLiteral("no answer from the sign-in service (transport error %1: %2)")
                    .arg(e.code())
                    .arg(e.localizedDescription()),
                true, true};
    } catch (const KeychainError& e) {
        return {QStringLiteral("the keyring could not be used (%1, status %2)")
                    .arg(keyringStateName(e.state()))
                    .arg(e.status()),
                true, false};
    } catch (const CognitoAuthError& e) {
        using Case = CognitoAuthError::Case;
        if (e.errorCase() == Case::tokenEndpointRejected)
            return {QStringLiteral("HTTP %1, OAuth error %2").arg(e.status()).arg(e.errorCode()), false, false};
        if (e.errorCase() == Case::tokenEndpointHttpError)
            return {QStringLiteral("HTTP %1").arg(e.status()), false, false};
        if (e.errorCase() == Case::missingRefreshToken)
            return {QStringLiteral("no refresh token is stored"), false, false};
        return {QStringLiteral("the refresh failed (case %1)").arg(int(e.errorCase())), false, false};
    } catch (...) {
        return {QStringLiteral("the refresh answer could not be read"), false, false};
    }
}

std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    if (!isStrictBase64(text))
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return result.decoded;
}

} // namespace

bool SessionStore::isJWTExpired(const QString& token, double now)
{
    const QStringList pieces = token.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return true;

    QString payload = pieces.at(1);
    payload.replace(u'-', u'+');
    payload.replace(u'_', u'/');
    while (payload.size() % 4 != 0)
        payload.append(u'=');

    const std::optional<QByteArray> bytes = decodeStrictBase64(payload);
    if (!bytes)
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return true;
    const QJsonValue exp = document.object().value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return true;
    // No margin: the second of "exp" itself is already past.
    return now >= exp.toDouble();
}

QCoro::Task<void> SessionStore::restoreSession()
{
    co_await restore();
}

QCoro::Task<SessionStore::RestoreOutcome> SessionStore::restore()
{
    QPointer<SessionStore> self(this);
    if (m_isRestoring) {
        // A restore already under way settles the session for this caller too.
        co_await nextEmission(this, &SessionStore::restoringChanged);
        if (!self)
            co_return RestoreOutcome{nullptr, true};
        co_return RestoreOutcome{m_lastRestoreFailure, false};
    }
    setRestoring(true);
    const RestoreOutcome outcome = co_await runRestore(m_generation);
    // A superseded restore was ended by what superseded it; a newer one may
    // be running by now.
    if (self && !outcome.superseded) {
        m_lastRestoreFailure = outcome.failure;
        setRestoring(false);
    }
    co_return outcome;
}

QCoro::Task<SessionStore::RestoreOutcome> SessionStore::runRestore(quint64 ticket)
{
    QPointer<SessionStore> self(this);
    const WallClock clock = m_clock; // a copy: the awaits below may outlive the store
    const TokenEndpointClient tokenEndpoints = m_tokenEndpoints;
    const KeychainTokenStore keychain = m_keychain;
    const RestoreOutcome superseded{nullptr, true};
    // Named, as clang-tidy takes an exception_ptr built inside a co_return
    // for an exception that was meant to be thrown.
    const RestoreOutcome completed{};
    const bool atLaunch = m_isStarting;
    const bool wasSignedIn = m_isSignedIn;
    const DesktopConfiguration config = m_configuration;
    const KeychainTokenStore::TokenRead read = co_await keychain.readWithState(KeychainTokenStore::idToken);
    if (!self)
        co_return superseded;
    finishStarting();
    if (!isCurrent(ticket))
        co_return superseded;
    if (!read.value) {
        setHasIdToken(false);
        // A keyring that cannot be read may well hold a session: keep it for
        // the next try, and let the keyring's line tell the user what to do.
        m_restorePending = read.keyring != KeyringState::available;
        if (m_restorePending)
            KeyringLog::errorOnce(QStringLiteral("Session restore could not read the keyring: %{public}s"),
                                  {LogArgument::publicText(keyringStateName(read.keyring))});
        setIsSignedIn(false);
        if (!m_restorePending)
            co_await settleLeftovers(ticket, config);
        if (!self || !isCurrent(ticket))
            co_return superseded;
        co_return completed;
    }
    setHasIdToken(true);
    m_restorePending = false;
    if (!isJWTExpired(*read.value, clock())) {
        setIsSignedIn(true);
        co_return completed;
    }

    // At launch the workspace shows while the refresh runs, as the stored
    // token says; the checks that need the id token wait for the end of the
    // restore. Later (a reload, a retry from the login screen) nobody is
    // signed in on the expired token, and the workspace stays as it is.
    if (atLaunch)
        setIsSignedIn(true);
    std::optional<CognitoTokenResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await tokenEndpoints.requestRefresh(keychain, config);
    } catch (...) {
        failure = std::current_exception();
    }
    if (answer) {
        try {
            // Named: GCC 12 destroys temporaries inside a co_await twice.
            QCoro::Task<bool> writing =
                writeInOrder(self, ticket, TokenEndpointClient::refreshWrites(*answer, clock()));
            const bool written = co_await writing;
            if (!written) {
                discardAnswer(tokenEndpoints, *answer, config);
                co_return superseded;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self || !isCurrent(ticket)) {
        if (answer)
            discardAnswer(tokenEndpoints, *answer, config);
        co_return superseded;
    }

    if (!failure) {
        const std::optional<QString> idToken = co_await keychain.read(KeychainTokenStore::idToken);
        if (!self || !isCurrent(ticket)) {
            discardAnswer(tokenEndpoints, *answer, config);
            co_return superseded;
        }
        setHasIdToken(idToken.has_value());
        setIsSignedIn(idToken.has_value());
        co_return completed;
    }

    const RestoreFailure cause = describeRestoreFailure(failure);
    sessionLog().error(QStringLiteral("Session restore failed: %{public}s"), {LogArgument::publicText(cause.text)});
    if (cause.keepSession) {
        // No answer from the sign-in service (or the keyring could not take
        // the new tokens): nothing says the session is over, so it is kept
        // and tried again later.
        m_restorePending = true;
        setIsSignedIn(!atLaunch && wasSignedIn);
        if (cause.unreachable)
            setLastError(signInKeptMessage());
        co_return RestoreOutcome{failure};
    }
    co_await keychain.clearAll();
    if (!self || !isCurrent(ticket))
        co_return superseded;
    setIsSignedIn(false);
    setLastError(sessionExpiredMessage());
    co_return RestoreOutcome{failure};
}

QCoro::Task<> SessionStore::settleLeftovers(quint64 ticket, DesktopConfiguration config)
{
    // A crash between the writes of a refresh, or in a sign-out, can leave a
    // refresh token behind the id token: nobody would ever use or revoke it.
    QPointer<SessionStore> self(this);
    const TokenEndpointClient tokenEndpoints = m_tokenEndpoints;
    const KeychainTokenStore keychain = m_keychain;
    const std::optional<QString> refreshToken = co_await keychain.read(KeychainTokenStore::refreshToken);
    if (!self || !isCurrent(ticket) || !refreshToken)
        co_return;
    sessionLog().info(QStringLiteral("Session restore found a refresh token without an id token: revoking it "
                                     "and deleting the leftovers"));
    co_await keychain.clearAll();
    // After the deletion, as in a sign-out, and without holding the restore.
    if (!refreshToken->isEmpty())
        tokenEndpoints.revokeRefreshToken(*refreshToken, config);
}

QCoro::Task<> SessionStore::signOut(CognitoWebAuthCoordinator& coordinator)
{
    // The configuration as it is when the command is chosen; the store and
    // the coordinator may go while the keyring or the revocation waits.
    const DesktopConfiguration config = m_configuration;
    const TokenEndpointClient tokenEndpoints = m_tokenEndpoints;
    const KeychainTokenStore keychain = m_keychain;
    const QPointer<SessionStore> self(this);
    const QPointer<CognitoWebAuthCoordinator> cognito(&coordinator);
    // A refresh or a sign-in still waiting for its answer drops it, unwritten.
    supersede();
    m_restorePending = false;
    // The id token first: without it there is no session, and a crash in
    // what follows leaves only what the next launch revokes and deletes.
    co_await keychain.deleteItem(KeychainTokenStore::idToken);
    if (self) {
        finishStarting();
        m_restorePending = false;
        setHasIdToken(false);
        setIsSignedIn(false);
        setLastError(std::nullopt);
    }
    // The refresh token is read before the rest is deleted and revoked
    // after: quitting the app while the revocation waits on the network
    // must not leave the session in the keyring.
    std::optional<QString> refreshToken = co_await TokenEndpointClient::refreshTokenToRevoke(keychain);
    if (cognito)
        co_await cognito->signOut(config);
    else
        co_await keychain.clearAll();
    co_await tokenEndpoints.revokeRefreshToken(std::move(refreshToken), config);
}

} // namespace halvane
