#pragma once

#include "keyring/InMemoryCredentialBackend.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/Log.h"

#include <QProcess>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace halvane::test {

// Captures every log line for the life of the object.
class ScopedMemoryLog {
public:
    ScopedMemoryLog()
        : m_sink(std::make_shared<MemoryLogSink>())
    {
        setLogSink(m_sink);
    }
    ~ScopedMemoryLog() { setLogSink(nullptr); }

    QList<LogEntry> entries() const { return m_sink->entries(); }
    QStringList messages() const
    {
        QStringList out;
        for (const LogEntry& e : m_sink->entries())
            out.append(e.message);
        return out;
    }
    // True when any rendered line contains the text.
    bool contains(const QString& text) const
    {
        for (const LogEntry& e : m_sink->entries())
            if (e.message.contains(text))
                return true;
        return false;
    }
    void clear() { m_sink->clear(); }

private:
    std::shared_ptr<MemoryLogSink> m_sink;
};

// A token store of a test's own, with its operations waited for: the test's
// set-up and checks run in sequence (the event loop turns meanwhile). A save
// rethrows its KeychainError. The code under test is given store(), so that
// it and the test see one keyring state and one set of events.
class TestKeychain {
public:
    explicit TestKeychain(std::shared_ptr<CredentialBackend> backend)
        : m_store(std::move(backend))
    {
    }

    const KeychainTokenStore& store() const { return m_store; }
    KeyringState keyringState() const { return m_store.keyringState(); }

    std::optional<QString> read(const QString& account) const;
    KeychainTokenStore::TokenRead readWithState(const QString& account) const;
    void save(const QString& value, const QString& account) const;
    void deleteItem(const QString& account) const;
    void saveAccessTokenExpiry(double secondsSinceEpoch) const;
    void clearAll() const;

private:
    KeychainTokenStore m_store;
};

// The test session's Secret Service (gnome-keyring on the private bus). A
// test of a keyring that does not answer gives it a short deadline to wait
// out.
class SecretServiceKeychain : public TestKeychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds callDeadline = CredentialBackend::defaultCallDeadline)
        : TestKeychain(makeSecretServiceBackend(callDeadline))
    {
    }
};

// The in-memory credential back-end, seen by nothing but the code given
// store().
class MemoryKeychain : public TestKeychain {
public:
    explicit MemoryKeychain(std::chrono::milliseconds callDeadline = CredentialBackend::defaultCallDeadline)
        : TestKeychain(std::make_shared<InMemoryCredentialBackend>(callDeadline))
    {
    }
    InMemoryCredentialBackend& backend() const { return static_cast<InMemoryCredentialBackend&>(*store().backend()); }
};

// Points HALVANE_EXTRA_CA_CERTS at the test CA. The trust store reads it once
// per process, so set it before the first request (in initTestCase).
void trustTestCertificateAuthority();

// An unsigned JWT whose payload is the given JSON text.
QString makeJwt(const QByteArray& payloadJson);

// The accounts of our service in the Secret Service as a standard tool
// (secret-tool) lists them, sorted.
QStringList keyringAccountsListedBySecretTool();

// Waits for a started process to end with this process's event loop
// running, since it may be waiting for an answer from here (a bus call to
// the running instance). Killed at the deadline; false then.
bool waitForExitServingEvents(QProcess& process, int timeoutMs);

// QCoro 0.8's waitFor never returns when the task throws (its inner
// coroutine skips the loop's quit), so the exception is caught inside a
// coroutine of our own and handed out as a value:
//   auto [value, error] = QCoro::waitFor(settle(task));
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> settle(QCoro::Task<T> task)
{
    try {
        co_return std::pair{std::optional<T>(co_await task), std::exception_ptr()};
    } catch (...) {
        co_return std::pair{std::optional<T>(), std::current_exception()};
    }
}

// Runs a task that returns nothing to its end, rethrowing what it threw.
void waitForTask(QCoro::Task<> task);

} // namespace halvane::test
