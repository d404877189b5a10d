#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace halvane {

// Why a credential-store write failed, in words a user can act on.
enum class CredentialFailure {
    serviceUnavailable, // no Secret Service answers on the session bus
    locked,             // the keyring exists but is locked
    denied,             // the service refused or the user dismissed a prompt
    other,
};

struct CredentialWriteResult {
    bool ok = true;
    qint32 status = 0;    // the platform's code (GError code), 0 on success
    CredentialFailure failure = CredentialFailure::other;
    QString detail;       // the platform's own message, for the log and the error text
};

// One opaque value per (service, account). Reads and deletes never fail
// towards the caller; only writes report what went wrong.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    virtual CredentialWriteResult add(const QString& service, const QString& account, const QString& label,
                                      const QByteArray& value) = 0;
    virtual void remove(const QString& service, const QString& account) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
std::shared_ptr<CredentialBackend> makeSecretServiceBackend();

} // namespace halvane
