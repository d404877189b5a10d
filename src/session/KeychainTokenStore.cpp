/*
 * Stores the sign-in's tokens and their expiry as separate UTF-8 text items in a credential
 * backend, under one service name derived from the application's identifier. Reads, writes and
 * deletes go through backend(), which hands out the shared instance and creates the Secret Service
 * one when none is set. A refused write surfaces as a KeychainError whose text explains the cause.
 */
#include "session/KeychainTokenStore.h"

#include "common/AppIdentity.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <mutex>

namespace halvane {

namespace {
std::mutex backendMutex;
std::shared_ptr<CredentialBackend>& backendSlot()
{
    static std::shared_ptr<CredentialBackend> backend;
    return backend;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the conversion to QString does the work, so hasError() means something
    // only after this line. Stateless makes a sequence cut off at the end an error instead of
    // keeping it for a next call.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
} // namespace

QString KeychainTokenStore::keychainService()
{
    return appIdentifier() + QStringLiteral(".auth");
}

// The lock covers the lookup, not the use. The returned share keeps a backend alive for its caller
// even if setBackend() swaps it out.
std::shared_ptr<CredentialBackend> KeychainTokenStore::backend()
{
    std::lock_guard lock(backendMutex);
    if (!backendSlot())
        backendSlot() = makeSecretServiceBackend();
    return backendSlot();
}

void KeychainTokenStore::setBackend(std::shared_ptr<CredentialBackend> backend)
{
    std::lock_guard lock(backendMutex);
    backendSlot() = std::move(backend);
}

std::optional<QString> KeychainTokenStore::read(const QString& account)
{
    const auto bytes = backend()->read(keychainService(), account);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not valid UTF-8 read as no value, the same as a missing item.
    return decodeUtf8(*bytes);
}

void KeychainTokenStore::save(const QString& value, const QString& account)
{
    const QByteArray bytes = value.toUtf8();
    // The old item goes first, so once it is removed a failed add() leaves the account empty
    // rather than holding a stale token.
    deleteItem(account);
    const auto result =
        backend()->add(keychainService(), account, QStringLiteral("Halvane ") + account, bytes);
    if (!result.ok)
        throw KeychainError(result.status, result.failure, result.detail);
}

void KeychainTokenStore::deleteItem(const QString& account)
{
    backend()->remove(keychainService(), account);
}

// Fractions are cut toward zero: 1700000000.9 gives "1700000000" and -1.5 gives "-1". NaN gives
// "0". The range is checked before the cast because converting a double that does not fit qint64
// is undefined behaviour.
QString KeychainTokenStore::expiryText(double secondsSinceEpoch)
{
    // A lifetime from the server can push the instant past what 64 bits hold;
    // such an expiry is pinned to the end of the range instead of wrapping.
    constexpr double maxSeconds = 9223372036854775807.0; // rounds to 2^63
    qint64 whole;
    if (std::isnan(secondsSinceEpoch))
        whole = 0;
    else if (secondsSinceEpoch >= maxSeconds)
        whole = std::numeric_limits<qint64>::max();
    else if (secondsSinceEpoch <= -maxSeconds)
        whole = std::numeric_limits<qint64>::min();
    else
        whole = qint64(std::trunc(secondsSinceEpoch));
    return QString::number(whole);
}

void KeychainTokenStore::saveAccessTokenExpiry(double secondsSinceEpoch)
{
    save(expiryText(secondsSinceEpoch), accessTokenExpiresAt);
}

void KeychainTokenStore::clearAll()
{
    for (const QString& account : {idToken, accessToken, refreshToken, accessTokenExpiresAt})
        deleteItem(account);
}

QString KeychainTokenStore::KeychainError::localizedDescription() const
{
    QString reason;
    switch (m_failure) {
    case CredentialFailure::serviceUnavailable:
        reason = QCoreApplication::translate(
            "KeychainError", "no keyring service is running. Start GNOME Keyring or KWallet (a Secret "
                             "Service provider) and sign in again.");
        break;
    case CredentialFailure::locked:
        reason = QCoreApplication::translate(
            "KeychainError", "the keyring is locked. Unlock it (for example in Passwords and Keys) and "
                             "sign in again.");
        break;
    case CredentialFailure::denied:
        reason = QCoreApplication::translate("KeychainError", "the keyring refused access.");
        break;
    case CredentialFailure::other:
        reason = QCoreApplication::translate("KeychainError", "the keyring reported an error");
        if (!m_detail.isEmpty())
            reason += QStringLiteral(": ") + m_detail;
        reason += u'.';
        break;
    }
    // The status fills %1 before the reason is inserted, so a "%1" inside the keyring's own
    // message stays as it is.
    return QCoreApplication::translate("KeychainError",
                                       "Could not save the sign-in to the keyring (status %1): %2")
        .arg(m_status)
        .arg(reason);
}

} // namespace halvane
