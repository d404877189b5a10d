#pragma once

#include "common/UserFacingError.h"
#include "session/CredentialBackend.h"

#include <QString>

#include <memory>
#include <optional>

namespace halvane {

// The tokens of the signed-in user, one credential item per account, in the
// desktop keyring. The only code that touches the credential store.
class KeychainTokenStore {
public:
    KeychainTokenStore() = delete;

    static inline const QString idToken = QStringLiteral("id_token");
    static inline const QString accessToken = QStringLiteral("access_token");
    static inline const QString refreshToken = QStringLiteral("refresh_token");
    static inline const QString accessTokenExpiresAt = QStringLiteral("access_token_expires_at");

    // "org.halvane.Desktop.auth"
    static QString keychainService();

    class KeychainError : public UserFacingError {
    public:
        enum Case { osStatus };
        KeychainError(qint32 status, CredentialFailure failure, QString detail)
            : m_status(status)
            , m_failure(failure)
            , m_detail(std::move(detail))
        {
        }
        Case errorCase() const { return osStatus; }
        qint32 status() const { return m_status; }
        CredentialFailure failure() const { return m_failure; }
        QString localizedDescription() const override;

    private:
        qint32 m_status;
        CredentialFailure m_failure;
        QString m_detail;
    };

    // Nothing when the item is missing, the store is locked or unreachable, or
    // the value is not valid UTF-8.
    static std::optional<QString> read(const QString& account);
    // Delete, then add; a failed add leaves no item of that account.
    static void save(const QString& value, const QString& account);
    // Never fails; deleting a missing item is silent.
    static void deleteItem(const QString& account);
    // Whole seconds since 1970 (truncated toward zero, clamped to 64 bits).
    static void saveAccessTokenExpiry(double secondsSinceEpoch);
    static void clearAll();

    // The back-end in use: the Secret Service unless a test installed another.
    static std::shared_ptr<CredentialBackend> backend();
    static void setBackend(std::shared_ptr<CredentialBackend> backend);

    static QString expiryText(double secondsSinceEpoch);
};

using KeychainError = KeychainTokenStore::KeychainError;

} // namespace halvane
