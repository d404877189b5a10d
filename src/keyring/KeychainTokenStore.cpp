#include "keyring/KeychainTokenStore.h"

#include "common/AppIdentity.h"
#include "common/TokenCharacters.h"
#include "keyring/KeyringLog.h"
#include "keyring/KeyringWording.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

#include <QCoroSignal>
#include <QStringDecoder>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace halvane {

namespace {

// One thread for every keyring call, so they keep their order (a save is a
// delete and an add) and the GUI thread never waits on D-Bus. It is never
// joined: a call stuck in a hung daemon must not hold the process's exit.
class KeyringThread {
public:
    static KeyringThread& instance()
    {
        static KeyringThread* thread = new KeyringThread;
        return *thread;
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    KeyringThread()
    {
        std::thread worker([this] { run(); });
        pthread_setname_np(worker.native_handle(), "halvane-keyring");
        worker.detach();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

} // namespace

struct KeychainTokenStore::Shared {
    explicit Shared(std::shared_ptr<CredentialBackend> credentials)
        : backend(std::move(credentials))
    {
    }

    void noteState(KeyringState state)
    {
        if (state == lastState)
            return;
        const KeyringState before = lastState;
        lastState = state;
        if (state != KeyringState::available || before == KeyringState::notAnswering)
            sessionLog().info(QStringLiteral("Keyring state: %{public}s"),
                              {LogArgument::publicText(keyringStateName(state))});
        Q_EMIT events.stateChanged(state);
    }

    // A delete that went through says the service answers, not that the
    // collection is unlocked or present.
    void noteDeleteAnswer(const std::optional<CredentialResult>& result)
    {
        if (!result)
            noteState(KeyringState::notAnswering);
        else if (!result->ok)
            noteState(result->state);
        else if (lastState == KeyringState::notAnswering || lastState == KeyringState::serviceUnavailable)
            noteState(KeyringState::available);
    }

    const std::shared_ptr<CredentialBackend> backend;
    KeyringState lastState = KeyringState::available;
    KeyringEvents events;
};

namespace {

template <typename R>
using KeyringJob = std::function<R(CredentialBackend&, const CredentialCancellation&)>;

// A job's answer on its way from the keyring thread, kept for whoever waits
// for it: the wait may begin before the answer comes or after.
template <typename R>
struct PendingAnswer {
    const std::shared_ptr<CredentialCancellation> cancel = std::make_shared<CredentialCancellation>();
    std::mutex mutex;
    bool done = false;
    std::optional<R> result;
    QPointer<KeyringCall> waiting;
};

// Queues the job on the keyring thread and returns at once; needs no
// application object.
template <typename R>
std::shared_ptr<PendingAnswer<R>> postToKeyringThread(std::shared_ptr<CredentialBackend> backend, KeyringJob<R> job)
{
    auto pending = std::make_shared<PendingAnswer<R>>();
    KeyringThread::instance().post([backend, pending, job = std::move(job)] {
        R result = job(*backend, *pending->cancel);
        std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->done = true;
        QCoreApplication* app = QCoreApplication::instance();
        if (pending->waiting && app)
            QMetaObject::invokeMethod(
                app,
                [waiting = pending->waiting] {
                    if (waiting)
                        Q_EMIT waiting->answered();
                },
                Qt::QueuedConnection);
    });
    return pending;
}

// Resumes here, always from the event loop and never inside the caller's
// own call, with the job's result, or with nothing once `deadline` has
// passed since the wait began (the job is then cancelled).
template <typename R>
QCoro::Task<std::optional<R>> answerOf(std::shared_ptr<PendingAnswer<R>> pending, std::chrono::milliseconds deadline)
{
    const auto call = std::make_unique<KeyringCall>();
    {
        std::lock_guard lock(pending->mutex);
        if (pending->done)
            QMetaObject::invokeMethod(
                call.get(), [waiting = call.get()] { Q_EMIT waiting->answered(); }, Qt::QueuedConnection);
        else
            pending->waiting = call.get();
    }
    co_await qCoro(call.get(), &KeyringCall::answered, deadline);
    std::lock_guard lock(pending->mutex);
    if (!pending->result)
        pending->cancel->cancel();
    co_return std::move(pending->result);
}

// What prepare() left running, cancelled by the first call that follows.
std::mutex preparingMutex;
std::shared_ptr<CredentialCancellation> preparing;

void cancelPreparing()
{
    std::lock_guard lock(preparingMutex);
    if (preparing)
        std::exchange(preparing, nullptr)->cancel();
}

// The read prepare() sent ahead, for the store's first call if that call is
// the same read; main thread only.
struct EarlyRead {
    std::shared_ptr<CredentialBackend> backend;
    QString account;
    std::shared_ptr<PendingAnswer<CredentialRead>> answer;
};
std::shared_ptr<EarlyRead> earlyRead;

// Any other call first, and the early answer may no longer be what the
// keyring holds: it goes to nobody, and what is left of it is cancelled.
void dropEarlyRead()
{
    if (const std::shared_ptr<EarlyRead> dropped = std::exchange(earlyRead, nullptr))
        dropped->answer->cancel->cancel();
}

enum class KeyringWait { call, unlock };

// Runs the job on the keyring thread and resumes here with its result, or
// with nothing once the deadline has passed (the job is then cancelled).
template <typename R>
QCoro::Task<std::optional<R>> onKeyringThread(std::shared_ptr<CredentialBackend> backend, KeyringJob<R> job,
                                              KeyringWait wait)
{
    const std::chrono::milliseconds deadline =
        wait == KeyringWait::unlock ? KeychainTokenStore::unlockDeadline : backend->callDeadline();
    cancelPreparing();
    dropEarlyRead();
    // Named: GCC 12 destroys temporaries inside a co_await twice.
    QCoro::Task<std::optional<R>> answer = answerOf(postToKeyringThread<R>(backend, std::move(job)), deadline);
    co_return co_await std::move(answer);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void logFailedWrite(const QString& account, const CredentialResult& result)
{
    KeyringLog::errorOnce(QStringLiteral("Keyring write of %{public}s failed (status %{public}ld): %{public}s"),
                          {LogArgument::publicText(account), LogArgument::publicNumber(result.status),
                           LogArgument::publicText(result.detail)});
}

} // namespace

QString KeychainTokenStore::keychainService()
{
    return appIdentifier() + QStringLiteral(".auth");
}

KeychainTokenStore::KeychainTokenStore(std::shared_ptr<CredentialBackend> backend)
    : m_shared(std::make_shared<Shared>(std::move(backend)))
{
    Q_ASSERT(m_shared->backend);
}

const std::shared_ptr<CredentialBackend>& KeychainTokenStore::backend() const
{
    return m_shared->backend;
}

void KeychainTokenStore::prepare(const std::optional<QString>& firstRead) const
{
    const std::shared_ptr<CredentialBackend> backend = m_shared->backend;
    const auto cancel = std::make_shared<CredentialCancellation>();
    {
        std::lock_guard lock(preparingMutex);
        preparing = cancel;
    }
    KeyringThread::instance().post([backend, cancel] {
        if (!cancel->isCancelled())
            backend->prepare(*cancel);
    });
    if (!firstRead)
        return;
    KeyringJob<CredentialRead> read = [service = keychainService(), account = *firstRead](
                                          CredentialBackend& credentials, const CredentialCancellation& cancelled) {
        return credentials.read(service, account, cancelled);
    };
    earlyRead = std::make_shared<EarlyRead>(
        EarlyRead{backend, *firstRead, postToKeyringThread<CredentialRead>(backend, std::move(read))});
}

KeyringState KeychainTokenStore::keyringState() const
{
    return m_shared->lastState;
}

KeyringEvents& KeychainTokenStore::events() const
{
    return m_shared->events;
}

QCoro::Task<KeychainTokenStore::TokenRead> KeychainTokenStore::readWithState(QString account) const
{
    const std::shared_ptr<Shared> shared = m_shared; // the awaits below may outlive this copy
    const QString service = keychainService();
    // Named: GCC 12 destroys a lambda temporary inside a co_await twice.
    KeyringJob<CredentialRead> job = [service, account](CredentialBackend& backend,
                                                        const CredentialCancellation& cancel) {
        return backend.read(service, account, cancel);
    };
    std::optional<CredentialRead> answer;
    if (earlyRead && earlyRead->backend == shared->backend && earlyRead->account == account) {
        // The first call: what is left of the preparation goes, as for any.
        cancelPreparing();
        answer = co_await answerOf(std::exchange(earlyRead, nullptr)->answer, shared->backend->callDeadline());
    } else
        answer = co_await onKeyringThread<CredentialRead>(shared->backend, std::move(job), KeyringWait::call);
    if (!answer) {
        shared->noteState(KeyringState::notAnswering);
        co_return TokenRead{std::nullopt, KeyringState::notAnswering};
    }
    // A value that came back means the keyring answered, whatever it said
    // about the rest.
    shared->noteState(answer->value ? KeyringState::available : answer->state);
    if (!answer->value)
        co_return TokenRead{std::nullopt, answer->state};
    // A value no token could be (a line break, a space) is as unreadable as
    // one that is not UTF-8: it never reaches a request header.
    std::optional<QString> value = decodeUtf8(*answer->value);
    if (value && !holdsOnlyTokenCharacters(*value))
        value.reset();
    co_return TokenRead{std::move(value), KeyringState::available};
}

QCoro::Task<std::optional<QString>> KeychainTokenStore::read(QString account) const
{
    const TokenRead result = co_await readWithState(std::move(account));
    co_return result.value;
}

QCoro::Task<> KeychainTokenStore::save(QString value, QString account) const
{
    const std::shared_ptr<Shared> shared = m_shared; // the awaits below may outlive this copy
    const QString service = keychainService();
    const QByteArray bytes = value.toUtf8();
    const QString label = QStringLiteral("Halvane ") + account;
    struct Outcome {
        CredentialResult removed;
        CredentialResult added;
    };
    // Named: GCC 12 destroys a lambda temporary inside a co_await twice.
    KeyringJob<Outcome> job = [service, account, label, bytes](CredentialBackend& backend,
                                                               const CredentialCancellation& cancel) {
        Outcome o;
        o.removed = backend.remove(service, account, cancel);
        o.added = backend.add(service, account, label, bytes, cancel);
        return o;
    };
    const std::optional<Outcome> outcome =
        co_await onKeyringThread<Outcome>(shared->backend, std::move(job), KeyringWait::call);
    if (!outcome) {
        shared->noteState(KeyringState::notAnswering);
        const CredentialResult timedOut{false, 0, KeyringState::notAnswering,
                                        QStringLiteral("No answer within the deadline.")};
        logFailedWrite(account, timedOut);
        throw KeychainError(timedOut.status, timedOut.state, timedOut.detail);
    }
    shared->noteState(outcome->added.state);
    if (account == idToken)
        Q_EMIT shared->events.idTokenStored(outcome->added.ok);
    if (!outcome->added.ok) {
        logFailedWrite(account, outcome->added);
        throw KeychainError(outcome->added.status, outcome->added.state, outcome->added.detail);
    }
}

QCoro::Task<> KeychainTokenStore::deleteItem(QString account) const
{
    const std::shared_ptr<Shared> shared = m_shared; // the awaits below may outlive this copy
    const QString service = keychainService();
    // Named: GCC 12 destroys a lambda temporary inside a co_await twice.
    KeyringJob<CredentialResult> job = [service, account](CredentialBackend& backend,
                                                          const CredentialCancellation& cancel) {
        return backend.remove(service, account, cancel);
    };
    const std::optional<CredentialResult> result =
        co_await onKeyringThread<CredentialResult>(shared->backend, std::move(job), KeyringWait::call);
    shared->noteDeleteAnswer(result);
    if (result && result->ok && account == idToken)
        Q_EMIT shared->events.idTokenStored(false);
}

QString KeychainTokenStore::expiryText(double secondsSinceEpoch)
{
    // A lifetime from the server can push the instant past what 64 bits hold;
    // such an expiry is pinned to the end of the range instead of wrapping.
    constexpr double maxSeconds = 9223372036854775807.0; // rounds to 2^63
    qint64 whole;
    if (std::isnan(secondsSinceEpoch))
        whole = 0;
    else if (secondsSinceEpoch >= maxSeconds)
        whole = std::numeric_limits<qint64>::max();
    else if (secondsSinceEpoch <= -maxSeconds)
        whole = std::numeric_limits<qint64>::min();
    else
        whole = qint64(std::trunc(secondsSinceEpoch));
    return QString::number(whole);
}

QCoro::Task<> KeychainTokenStore::saveAccessTokenExpiry(double secondsSinceEpoch) const
{
    co_await save(expiryText(secondsSinceEpoch), accessTokenExpiresAt);
}

QCoro::Task<> KeychainTokenStore::clearAll() const
{
    const std::shared_ptr<Shared> shared = m_shared; // the awaits below may outlive this copy
    const QString service = keychainService();
    // Every deletion is tried, whatever the one before it answered.
    // Named: GCC 12 destroys a lambda temporary inside a co_await twice.
    KeyringJob<CredentialResult> job = [service](CredentialBackend& backend, const CredentialCancellation& cancel) {
        CredentialResult first;
        for (const QString& account : {idToken, accessToken, refreshToken, accessTokenExpiresAt}) {
            const CredentialResult r = backend.remove(service, account, cancel);
            if (account == idToken)
                first = r;
        }
        return first;
    };
    const std::optional<CredentialResult> result =
        co_await onKeyringThread<CredentialResult>(shared->backend, std::move(job), KeyringWait::call);
    shared->noteDeleteAnswer(result);
    if (result && result->ok)
        Q_EMIT shared->events.idTokenStored(false);
}

QCoro::Task<KeyringState> KeychainTokenStore::unlock() const
{
    const std::shared_ptr<Shared> shared = m_shared; // the awaits below may outlive this copy
    // Named: GCC 12 destroys a lambda temporary inside a co_await twice.
    KeyringJob<CredentialResult> job = [](CredentialBackend& backend, const CredentialCancellation& cancel) {
        return backend.unlockDefault(cancel);
    };
    const std::optional<CredentialResult> result =
        co_await onKeyringThread<CredentialResult>(shared->backend, std::move(job), KeyringWait::unlock);
    const KeyringState state = result ? result->state : KeyringState::notAnswering;
    if (result && !result->ok && result->state != KeyringState::locked)
        logFailedWrite(QStringLiteral("(unlock)"), *result);
    shared->noteState(state);
    co_return state;
}

QString KeychainTokenStore::KeychainError::localizedDescription() const
{
    return KeyringWording::saveFailure(m_state);
}

} // namespace halvane
