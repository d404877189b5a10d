#include "session/SessionStore.h"

#include "auth/CognitoWebAuthCoordinator.h"
#include "platform/Clock.h"
#include "session/KeychainTokenStore.h"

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
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                             || c == u'+' || c == u'/';
        if (!inAlphabet)
            return false;
    }
    return padding <= 2;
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

bool SessionStore::isJWTExpired(const QString& token)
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
    return Clock::nowSeconds() >= exp.toDouble();
}

QCoro::Task<void> SessionStore::restoreSession()
{
    const std::optional<QString> idToken = KeychainTokenStore::read(KeychainTokenStore::idToken);
    if (!idToken) {
        setIsSignedIn(false);
        co_return;
    }
    if (!isJWTExpired(*idToken)) {
        setIsSignedIn(true);
        co_return;
    }

    const DesktopConfiguration config = m_configuration;
    QPointer<SessionStore> self(this);
    bool refreshed = false;
    try {
        co_await CognitoWebAuthCoordinator::refreshSession(config);
        refreshed = true;
    } catch (...) {
        // Whatever went wrong, the user signs in again; the cause is not
        // theirs to act on, and the refresh path has logged what it should.
    }
    if (!self)
        co_return;

    if (refreshed) {
        setIsSignedIn(KeychainTokenStore::read(KeychainTokenStore::idToken).has_value());
        co_return;
    }
    KeychainTokenStore::clearAll();
    setIsSignedIn(false);
    setLastError(sessionExpiredMessage());
}

QCoro::Task<void> SessionStore::signOut(CognitoWebAuthCoordinator& coordinator)
{
    // The configuration as it is when the command is chosen; the store and
    // the coordinator may go while the revocation waits.
    const DesktopConfiguration config = m_configuration;
    const QPointer<SessionStore> self(this);
    const QPointer<CognitoWebAuthCoordinator> cognito(&coordinator);
    co_await CognitoWebAuthCoordinator::revokeStoredRefreshToken(config);
    if (cognito)
        cognito->signOut(config);
    else
        KeychainTokenStore::clearAll();
    if (!self)
        co_return;
    setIsSignedIn(false);
    setLastError(std::nullopt);
}

} // namespace halvane
