#include "api/ApiExecutor.h"

#include "common/AppIdentity.h"

#include <QCoreApplication>
#include <QPromise>
#include <QStringDecoder>
#include <QThread>

#include <QCoroTask>

#include <memory>

#include <sys/mman.h>

namespace halvane {

namespace {

// Below this a text is freed in well under a millisecond anyway.
constexpr qsizetype hugePageWorthwhile = qsizetype(4) << 20;

// Decoding into huge pages touches a fiftieth as many pages, and freeing
// them later is quicker too. Only a hint: without transparent huge pages the
// text simply stays in small ones.
void preferHugePages(QString& text)
{
    constexpr quintptr hugePage = quintptr(2) << 20;
    const auto begin = reinterpret_cast<quintptr>(text.data());
    const quintptr end = begin + quintptr(text.size()) * sizeof(QChar);
    const quintptr first = (begin + hugePage - 1) & ~(hugePage - 1);
    const quintptr last = end & ~(hugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The whole body or nothing: a stateless decoder flags a sequence cut off at
// the end as well as any malformed, overlong or surrogate sequence.
QString decodeStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The text's storage is taken untouched, so the hint applies before the
    // first page is written.
    QString text(decoder.requiredSpace(bytes.size()), Qt::Uninitialized);
    if (text.size() >= hugePageWorthwhile)
        preferHugePages(text);
    const QChar* end = decoder.appendToBuffer(text.data(), bytes);
    if (decoder.hasError())
        return {};
    text.truncate(end - text.constData());
    return text;
}

} // namespace

namespace {

class Executor {
public:
    Executor()
    {
        m_thread.setObjectName(appIdentifier() + QStringLiteral(".api"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    static Executor& shared()
    {
        // Lives until the process ends, like the main thread's client; the
        // thread is stopped when the application object goes.
        static Executor* executor = [] {
            auto* made = new Executor();
            qAddPostRoutine([] { Executor::shared().stop(); });
            return made;
        }();
        return *executor;
    }

    QObject* context() { return &m_context; }

    // Made on first use, on the executor's thread, which it then belongs to.
    HttpClient& client()
    {
        if (!m_client)
            m_client = std::make_unique<HttpClient>();
        return *m_client;
    }

private:
    // Requests still waiting never resume: their replies and the client stay
    // as they are until the process ends.
    void stop()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<HttpClient> m_client;
};

QCoro::Task<> runOnExecutor(HttpRequest request, std::shared_ptr<QPromise<ApiClient::Result>> promise)
{
    try {
        HttpResponse response = co_await Executor::shared().client().send(std::move(request));
        QString body = decodeStrictUtf8(response.body);
        // The bytes go here, not wherever the result ends up.
        response.body = QByteArray();
        promise->addResult(ApiClient::Result(response.statusCode, std::move(body)));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

void ApiExecutor::prepare()
{
    QMetaObject::invokeMethod(Executor::shared().context(), [] { Executor::shared().client(); });
}

QFuture<ApiClient::Result> ApiExecutor::run(HttpRequest request)
{
    auto promise = std::make_shared<QPromise<ApiClient::Result>>();
    QFuture<ApiClient::Result> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(Executor::shared().context(), [request = std::move(request), promise]() mutable {
        // Runs to its end by itself; the promise carries the outcome back.
        runOnExecutor(std::move(request), std::move(promise));
    });
    return future;
}

} // namespace halvane
