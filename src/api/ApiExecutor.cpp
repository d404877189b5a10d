#include "api/ApiExecutor.h"

#include "common/AppIdentity.h"
#include "common/Utf8Validator.h"
#include "platform/SchedulerSlice.h"

#include <QPromise>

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

QCoro::Task<> runOnExecutor(std::shared_ptr<HttpClient> client, HttpRequest request,
                            std::shared_ptr<QPromise<ApiClient::Result>> promise)
{
    try {
        const auto watch = std::make_shared<Utf8Watch>();
        request.bodyObserver = watch;
        HttpResponse response = co_await client->send(std::move(request));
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

ApiExecutor::ApiExecutor(HttpClient::Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
    m_thread.setObjectName(appIdentifier() + QStringLiteral(".api"));
    // The thread, and Qt's HTTP thread it starts, move the answers' bytes:
    // they keep the default slice, so the GUI thread's short one lets it in
    // ahead of them.
    connect(
        &m_thread, &QThread::started, &m_thread, [] { SchedulerSlice::askDefaultSlice(); }, Qt::DirectConnection);
    m_context.moveToThread(&m_thread);
}

ApiExecutor::~ApiExecutor()
{
    if (!m_thread.isRunning())
        return;
    // The client is let go on its own thread, where a request still under
    // way holds it on; the thread ends after that.
    QMetaObject::invokeMethod(&m_context, [this] {
        m_client.reset();
        m_thread.quit();
    });
    m_thread.wait();
}

QObject* ApiExecutor::context()
{
    if (!m_thread.isRunning())
        m_thread.start();
    return &m_context;
}

const std::shared_ptr<HttpClient>& ApiExecutor::client()
{
    if (!m_client)
        m_client = std::make_shared<HttpClient>(m_options);
    return m_client;
}

void ApiExecutor::prepare()
{
    QMetaObject::invokeMethod(context(), [this] { client()->prepare(); });
}

QFuture<ApiClient::Result> ApiExecutor::run(HttpRequest request)
{
    auto promise = std::make_shared<QPromise<ApiClient::Result>>();
    QFuture<ApiClient::Result> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(context(), [this, request = std::move(request), promise]() mutable {
        // Runs to its end by itself; the promise carries the outcome back.
        runOnExecutor(client(), std::move(request), std::move(promise));
    });
    return future;
}

} // namespace halvane
