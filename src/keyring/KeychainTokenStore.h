#pragma once

#include "common/UserFacingError.h"
#include "keyring/CredentialBackend.h"
#include "keyring/KeyringEvents.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace halvane {

// The tokens of the signed-in user, one credential item per account, in the
// desktop keyring. The only code that touches the credential store.
//
// Every operation runs on the keyring thread and resumes its caller on the
// main thread; none waits longer than its deadline (the back-end's call
// deadline, or unlockDeadline for an unlock). A call that runs out of
// time ends as if the keyring had failed ("not answering"), and the store
// keeps that state until a later call is answered.
class KeychainTokenStore {
public:
    KeychainTokenStore() = delete;

    static inline const QString idToken = QStringLiteral("id_token");
    static inline const QString accessToken = QStringLiteral("access_token");
    static inline const QString refreshToken = QStringLiteral("refresh_token");
    static inline const QString accessTokenExpiresAt = QStringLiteral("access_token_expires_at");

    // Unlocking waits for the user to answer the desktop's own prompt.
    static constexpr std::chrono::milliseconds unlockDeadline{120000};

    // "org.halvane.Desktop.auth"
    static QString keychainService();

    class KeychainError : public UserFacingError {
    public:
        enum Case { osStatus };
        KeychainError(qint32 status, KeyringState state, QString detail)
            : m_status(status)
            , m_state(state)
            , m_detail(std::move(detail))
        {
        }
        Case errorCase() const { return osStatus; }
        qint32 status() const { return m_status; }
        KeyringState state() const { return m_state; }
        // The platform's own words, for the log.
        const QString& detail() const { return m_detail; }
        QString localizedDescription() const override;

    private:
        qint32 m_status;
        KeyringState m_state;
        QString m_detail;
    };

    struct TokenRead {
        std::optional<QString> value;
        // Why there is no value: `available` when the item is simply absent
        // (or not valid UTF-8).
        KeyringState keyring = KeyringState::available;
    };

    // The value and, without one, the reason.
    static QCoro::Task<TokenRead> readWithState(QString account);
    // Nothing when the item is missing, the store is locked, unreachable or
    // not answering, or the value is not valid UTF-8.
    static QCoro::Task<std::optional<QString>> read(QString account);
    // Delete, then add; a failed add leaves no item of that account. Throws
    // KeychainError.
    static QCoro::Task<> save(QString value, QString account);
    // Never fails; deleting a missing item is silent.
    static QCoro::Task<> deleteItem(QString account);
    // Whole seconds since 1970 (truncated toward zero, clamped to 64 bits).
    static QCoro::Task<> saveAccessTokenExpiry(double secondsSinceEpoch);
    // The four accounts, in order, under one deadline. Never fails.
    static QCoro::Task<> clearAll();
    // Asks the Secret Service to unlock the default collection (the desktop
    // shows its prompt); the keyring's state afterwards.
    static QCoro::Task<KeyringState> unlock();

    // Has the keyring's thread get ready for the first call (at launch, while
    // the application starts) and returns at once; needs no application
    // object. The next call cancels what is left of it instead of waiting.
    static void prepare();
    // As of the last call that ended; `available` before the first.
    static KeyringState keyringState();
    // Lives as long as the application object; main thread.
    static KeyringEvents& events();

    // The back-end in use: the Secret Service unless a test installed another.
    static std::shared_ptr<CredentialBackend> backend();
    static void setBackend(std::shared_ptr<CredentialBackend> backend);

    static QString expiryText(double secondsSinceEpoch);
};

using KeychainError = KeychainTokenStore::KeychainError;

} // namespace halvane
