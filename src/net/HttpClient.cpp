#include "net/HttpClient.h"

#include "net/NetworkModule.h"

#include <QCoroFuture>

namespace halvane {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

AnswerLimits HttpClientOptions::limitsFor(AnswerLimits preset) const
{
    if (answerDeadline.count() > 0)
        preset.deadline = answerDeadline;
    return preset;
}

HttpClient::HttpClient(Options options)
    : m_options(options)
{
}

HttpClient::~HttpClient() = default;

void HttpClient::prepare()
{
    NetworkModule::load(/*withTrust=*/true);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (!m_transport) {
        // Opened off this thread; ready at once after the first time. The
        // transport gets the trust store ready when it makes its manager.
        QFuture<NetworkModule::Loaded> loading = NetworkModule::load();
        const NetworkModule::Loaded loaded = co_await loading;
        if (!loaded.module)
            throw TransportError(TransportErrorCode::unknownNetwork, loaded.problem);
        // Another request may have made it while this one waited.
        if (!m_transport)
            m_transport = loaded.module->createTransport(m_options);
    }
    co_return co_await m_transport->send(std::move(request));
}

} // namespace halvane
