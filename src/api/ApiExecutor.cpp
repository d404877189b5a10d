#include "api/ApiExecutor.h"

#include "common/AppIdentity.h"
#include "common/Utf8Validator.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThread>

#include <QCoroTask>

#include <memory>

namespace halvane {

namespace {

// Checks the body as strict UTF-8 while it arrives, one slice at a time on
// the executor's thread, so nothing is left to check, and nothing to decode,
// when the last byte is in.
class Utf8Watch : public BodyObserver {
public:
    void restart() override { m_validator = Utf8Validator(); }
    void append(QByteArrayView slice) override { m_validator.append(slice); }
    const Utf8Validator& validator() const { return m_validator; }

private:
    Utf8Validator m_validator;
};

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
        const auto watch = std::make_shared<Utf8Watch>();
        request.bodyObserver = watch;
        HttpResponse response = co_await Executor::shared().client().send(std::move(request));
        // The body's own bytes become the text: no copy, no second form. Bytes
        // that are not valid UTF-8 go here, not wherever the result ends up.
        Utf8Text body;
        if (watch->validator().isComplete())
            body = Utf8Text::fromValidated(std::move(response.body), watch->validator().utf16Length());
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
