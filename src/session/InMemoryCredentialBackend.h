/*
 * Keeps credentials in a hash keyed by service and account for as long as the object lives, and
 * refuses writes on request. The failure switches are looked at in add() alone, so reads and
 * removals go on working while writes fail.
 */
#pragma once

#include "session/CredentialBackend.h"

#include <QHash>
#include <QPair>

namespace halvane {

// For unit tests of the layers above the store. A write can be made to fail
// to exercise the error paths.
class InMemoryCredentialBackend : public CredentialBackend {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override
    {
        const auto it = m_items.constFind({service, account});
        if (it == m_items.constEnd())
            return std::nullopt;
        return *it;
    }

    CredentialWriteResult add(const QString& service, const QString& account, const QString&,
                              const QByteArray& value) override
    {
        // A refused write returns before the insert, so a value already stored under the key
        // stays. The match is on the account alone, whatever the service.
        if (m_failWritesTo.contains(account) || m_failAllWrites)
            return {false, 2, CredentialFailure::locked, QStringLiteral("test failure")};
        m_items.insert({service, account}, value);
        return {};
    }

    void remove(const QString& service, const QString& account) override { m_items.remove({service, account}); }

    // Stays in force for the object's lifetime; failAllWrites(false) does not lift it.
    void failWritesTo(const QString& account) { m_failWritesTo.insert(account, true); }
    void failAllWrites(bool fail) { m_failAllWrites = fail; }
    int itemCount() const { return int(m_items.size()); }

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
    QHash<QString, bool> m_failWritesTo;
    bool m_failAllWrites = false;
};

} // namespace halvane
