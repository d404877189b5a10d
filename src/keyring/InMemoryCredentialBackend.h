/*
 * Keeps credentials in a hash and answers as a keyring in whatever state a test sets. The four
 * overridden calls first count themselves and, while hanging is on, wait for their cancellation;
 * only then do they take the mutex and act on the state and the items. Setters and counters share
 * that mutex, apart from the atomic hanging flag, so a test can use them from its own thread while
 * the keyring thread is inside a call.
 */
#pragma once

#include "keyring/CredentialBackend.h"

#include <QHash>
#include <QPair>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace halvane {

// For unit tests of the layers above the store. A write can be made to fail,
// and every call can be made to hang until it is cancelled, to exercise the
// error paths and the deadline.
class InMemoryCredentialBackend : public CredentialBackend {
public:
    using CredentialBackend::CredentialBackend;

    CredentialRead read(const QString& service, const QString& account, const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        // Waits before taking the mutex; a hanging call that held it would block setState() and
        // itemCount() too.
        if (hangUntilCancelled(cancel))
            return {std::nullopt, KeyringState::notAnswering};
        std::lock_guard lock(m_mutex);
        if (m_state != KeyringState::available)
            return {std::nullopt, m_state};
        const auto it = m_items.constFind({service, account});
        // A missing item is no failure: no value, with the state left at available.
        if (it == m_items.constEnd())
            return {};
        return {*it, KeyringState::available};
    }

    CredentialResult add(const QString& service, const QString& account, const QString&, const QByteArray& value,
                         const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        if (hangUntilCancelled(cancel))
            return {false, 0, KeyringState::notAnswering, {}};
        std::lock_guard lock(m_mutex);
        if (m_state != KeyringState::available)
            return {false, 1, m_state, QStringLiteral("test state")};
        // Reports locked without changing m_state, so reads and removes go on working. A save,
        // which removes and then adds, thus loses the old value here.
        if (m_failWritesTo.contains(account) || m_failAllWrites)
            return {false, 2, KeyringState::locked, QStringLiteral("test failure")};
        m_items.insert({service, account}, value);
        return {};
    }

    CredentialResult remove(const QString& service, const QString& account,
                            const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        if (hangUntilCancelled(cancel))
            return {false, 0, KeyringState::notAnswering, {}};
        std::lock_guard lock(m_mutex);
        if (m_state != KeyringState::available)
            return {false, 1, m_state, {}};
        // Removing an absent item succeeds as well.
        m_items.remove({service, account});
        return {};
    }

    CredentialResult unlockDefault(const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        if (hangUntilCancelled(cancel))
            return {false, 0, KeyringState::notAnswering, {}};
        std::lock_guard lock(m_mutex);
        // Counted after the wait, so an unlock cancelled while hanging does not show up.
        ++m_unlockRequests;
        // Only a locked keyring can be opened: after setState(denied, true) the call still returns
        // not ok with denied.
        if (m_state == KeyringState::locked && m_unlockSucceeds)
            m_state = KeyringState::available;
        return {m_state == KeyringState::available, 0, m_state, {}};
    }

    void failWritesTo(const QString& account)
    {
        std::lock_guard lock(m_mutex);
        m_failWritesTo.insert(account, true);
    }
    void failAllWrites(bool fail)
    {
        std::lock_guard lock(m_mutex);
        m_failAllWrites = fail;
    }
    // Every call answers as a keyring in this state would (items kept).
    void setState(KeyringState state, bool unlockSucceeds = false)
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_unlockSucceeds = unlockSucceeds;
    }
    // Every call waits until its caller's deadline cancels it.
    void setHanging(bool hanging) { m_hanging = hanging; }
    int unlockRequests() const
    {
        std::lock_guard lock(m_mutex);
        return m_unlockRequests;
    }
    int itemCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_items.size());
    }

private:
    // The flag is read once, so setHanging(false) does not release a call already waiting; only
    // its cancellation does.
    bool hangUntilCancelled(const CredentialCancellation& cancel) const
    {
        if (!m_hanging)
            return false;
        while (!cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    // Used as a set: only the keys count.
    QHash<QString, bool> m_failWritesTo;
    bool m_failAllWrites = false;
    KeyringState m_state = KeyringState::available;
    bool m_unlockSucceeds = false;
    int m_unlockRequests = 0;
    std::atomic<bool> m_hanging = false;
};

} // namespace halvane
