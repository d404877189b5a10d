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
//
// The application makes one for the run and hands it to whatever needs the
// keyring. A copy is the same store (its back-end, its last state and its
// events are shared); each operation holds one while it waits, so it may
// outlive the object it was started on. Main thread only.
class KeychainTokenStore {
public:
    explicit KeychainTokenStore(std::shared_ptr<CredentialBackend> backend);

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
    QCoro::Task<TokenRead> readWithState(QString account) const;
    // Nothing when the item is missing, the store is locked, unreachable or
    // not answering, or the value is not valid UTF-8.
    QCoro::Task<std::optional<QString>> read(QString account) const;
    // Delete, then add; a failed add leaves no item of that account. Throws
    // KeychainError.
    QCoro::Task<> save(QString value, QString account) const;
    // Never fails; deleting a missing item is silent.
    QCoro::Task<> deleteItem(QString account) const;
    // Whole seconds since 1970 (truncated toward zero, clamped to 64 bits).
    QCoro::Task<> saveAccessTokenExpiry(double secondsSinceEpoch) const;
    // The four accounts, in order, under one deadline. Never fails.
    QCoro::Task<> clearAll() const;
    // Asks the Secret Service to unlock the default collection (the desktop
    // shows its prompt); the keyring's state afterwards.
    QCoro::Task<KeyringState> unlock() const;

    // Has the keyring's thread get ready for the first call (at launch, while
    // the application starts) and returns at once; needs no application
    // object. The next call cancels what is left of it instead of waiting.
    // With `firstRead`, that read is sent now as well: when the store's first
    // call is readWithState() of the same account, it takes this answer
    // instead of asking again. Any other first call drops it.
    void prepare(const std::optional<QString>& firstRead = std::nullopt) const;
    // As of the last call that ended; `available` before the first.
    KeyringState keyringState() const;
    // Lives as long as the last copy of the store.
    KeyringEvents& events() const;
    // Where the calls go; its call deadline bounds every call but an unlock.
    const std::shared_ptr<CredentialBackend>& backend() const;

    static QString expiryText(double secondsSinceEpoch);

private:
    struct Shared; // what every copy shares
    std::shared_ptr<Shared> m_shared;
};

using KeychainError = KeychainTokenStore::KeychainError;

} // namespace halvane
