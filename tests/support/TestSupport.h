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

// The in-memory credential back-end for the life of the object. A test of a
// keyring that does not answer gives it a short deadline to wait out.
class ScopedMemoryKeychain {
public:
    explicit ScopedMemoryKeychain(std::chrono::milliseconds callDeadline = CredentialBackend::defaultCallDeadline)
        : m_backend(std::make_shared<InMemoryCredentialBackend>(callDeadline))
    {
        KeychainTokenStore::setBackend(m_backend);
    }
    ~ScopedMemoryKeychain() { KeychainTokenStore::setBackend(nullptr); }
    InMemoryCredentialBackend& backend() { return *m_backend; }

private:
    std::shared_ptr<InMemoryCredentialBackend> m_backend;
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

// The token store's operations, waited for: a test's own set-up and checks
// run in sequence (the event loop turns meanwhile). A save rethrows its
// KeychainError.
struct SyncKeychain {
    SyncKeychain() = delete;
    static std::optional<QString> read(const QString& account);
    static KeychainTokenStore::TokenRead readWithState(const QString& account);
    static void save(const QString& value, const QString& account);
    static void deleteItem(const QString& account);
    static void saveAccessTokenExpiry(double secondsSinceEpoch);
    static void clearAll();
};

// Runs a task that returns nothing to its end, rethrowing what it threw.
void waitForTask(QCoro::Task<> task);

} // namespace halvane::test
