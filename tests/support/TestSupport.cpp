/*
 * Lets tests run asynchronous keyring work and outside processes as plain calls in sequence.
 * TestKeychain's reads hand their task straight to QCoro::waitFor, while its operations without a
 * result go through waitForTask, which carries an exception out of the coroutine as a value and
 * throws it again for the caller.
 */
#include "support/TestSupport.h"

#include "support/LoopbackHttpServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

namespace halvane::test {

void trustTestCertificateAuthority()
{
    qputenv("HALVANE_EXTRA_CA_CERTS", LoopbackHttpServer::testCaPath().toUtf8());
}

// The payload is encoded as given, without a check that it is JSON. The third part is just the
// encoded word "signature", "c2lnbmF0dXJl".
QString makeJwt(const QByteArray& payloadJson)
{
    auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return encode(R"({"alg":"none","typ":"JWT"})") + u'.' + encode(payloadJson) + u'.' + encode("signature");
}

bool waitForExitServingEvents(QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Asks the state again, since the process may have ended just as the deadline passed. After
    // kill() the wait collects the process, so the caller's QProcess is not destroyed while
    // running.
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    process.waitForFinished();
    return false;
}

// Empty when the tool cannot be started, just as when it finds nothing.
QStringList keyringAccountsListedBySecretTool()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("service"), KeychainTokenStore::keychainService()});
    tool.waitForFinished(15000);
    QStringList accounts;
    // Attribute lines are looked for in both output streams.
    const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    // The prefix is 20 characters long, which is where mid(20) starts.
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(u"attribute.account = "))
            accounts.append(line.mid(20).trimmed());
    accounts.sort();
    return accounts;
}

namespace {
// A null failure means that the task ended normally.
struct Settled {
    std::exception_ptr failure;
};

// Takes the task by value, so the coroutine owns it for as long as it is suspended.
QCoro::Task<Settled> settleVoid(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return Settled{std::current_exception()};
    }
    // The check takes the promise's exception_ptr member for an exception
    // object that was meant to be thrown.
    co_return Settled{}; // NOLINT(bugprone-throw-keyword-missing)
}
} // namespace

// The rethrow happens after waitFor has returned, outside any coroutine, so the event loop it ran
// has already ended.
void waitForTask(QCoro::Task<> task)
{
    if (const Settled settled = QCoro::waitFor(settleVoid(std::move(task))); settled.failure)
        std::rethrow_exception(settled.failure);
}

std::optional<QString> TestKeychain::read(const QString& account) const
{
    return QCoro::waitFor(m_store.read(account));
}

KeychainTokenStore::TokenRead TestKeychain::readWithState(const QString& account) const
{
    return QCoro::waitFor(m_store.readWithState(account));
}

// A failed save throws from here, through waitForTask.
void TestKeychain::save(const QString& value, const QString& account) const
{
    waitForTask(m_store.save(value, account));
}

void TestKeychain::deleteItem(const QString& account) const
{
    waitForTask(m_store.deleteItem(account));
}

void TestKeychain::saveAccessTokenExpiry(double secondsSinceEpoch) const
{
    waitForTask(m_store.saveAccessTokenExpiry(secondsSinceEpoch));
}

void TestKeychain::clearAll() const
{
    waitForTask(m_store.clearAll());
}

} // namespace halvane::test
