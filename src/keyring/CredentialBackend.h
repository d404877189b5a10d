#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

using GCancellable = struct _GCancellable;

namespace halvane {

// What the desktop keyring is like, as far as the last answer (or the lack of
// one) tells. Everything but `available` means no token can be read or kept.
enum class KeyringState {
    available,           // it answered; an item is there or it is not
    serviceUnavailable,  // no Secret Service answers on the session bus
    locked,              // the collection exists but is locked
    noDefaultCollection, // the service has no default collection to store into
    notAnswering,        // a call ran out of its deadline
    denied,              // the service refused access
    noEncryption,        // the service cannot encrypt a secret on its way (KWallet without QCA's plugins)
    other,
};

// Handed to every back-end call. Cancelled from the caller's thread when its
// deadline passes; a back-end waiting on D-Bus gives up at once.
class CredentialCancellation {
public:
    CredentialCancellation();
    ~CredentialCancellation();
    CredentialCancellation(const CredentialCancellation&) = delete;
    CredentialCancellation& operator=(const CredentialCancellation&) = delete;

    void cancel(); // thread-safe
    bool isCancelled() const;
    GCancellable* gCancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
};

struct CredentialResult {
    bool ok = true;
    qint32 status = 0; // the platform's code (GError code), 0 on success
    KeyringState state = KeyringState::available;
    QString detail; // the platform's own message, for the log only
};

struct CredentialRead {
    std::optional<QByteArray> value;
    KeyringState state = KeyringState::available; // of the keyring, when no value came back
};

// One opaque value per (service, account). Called on the keyring thread, one
// call at a time; each call may block until it is answered or cancelled.
class CredentialBackend {
public:
    // A healthy Secret Service answers in a few milliseconds and starts on
    // first use in well under a second; a hung one never does (D-Bus itself
    // waits 25 s).
    static constexpr std::chrono::milliseconds defaultCallDeadline{3000};

    explicit CredentialBackend(std::chrono::milliseconds callDeadline = defaultCallDeadline)
        : m_callDeadline(callDeadline)
    {
    }
    virtual ~CredentialBackend() = default;
    CredentialBackend(const CredentialBackend&) = delete;
    CredentialBackend& operator=(const CredentialBackend&) = delete;

    // How long the store waits for any call but an unlock before it cancels it.
    std::chrono::milliseconds callDeadline() const { return m_callDeadline; }

    virtual CredentialRead read(const QString& service, const QString& account,
                                const CredentialCancellation& cancel) = 0;
    virtual CredentialResult add(const QString& service, const QString& account, const QString& label,
                                 const QByteArray& value, const CredentialCancellation& cancel) = 0;
    virtual CredentialResult remove(const QString& service, const QString& account,
                                    const CredentialCancellation& cancel) = 0;
    // Asks the service to unlock the default collection; the desktop shows
    // its own prompt and the call returns when the user has answered it.
    virtual CredentialResult unlockDefault(const CredentialCancellation& cancel) = 0;
    // Gets ready for the first call without reading or changing anything (a
    // connection to the service, say); nothing by default.
    virtual void prepare(const CredentialCancellation& /*cancel*/) {}

private:
    const std::chrono::milliseconds m_callDeadline;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
std::shared_ptr<CredentialBackend>
makeSecretServiceBackend(std::chrono::milliseconds callDeadline = CredentialBackend::defaultCallDeadline);

// Every back-end call counts itself here, and separately when it runs on the
// application's GUI thread, which it never should.
void noteCredentialCall();
struct CredentialCallCounts {
    quint64 total = 0;
    quint64 onGuiThread = 0;
};
CredentialCallCounts credentialCallCounts();

} // namespace halvane
