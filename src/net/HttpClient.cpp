#include "net/HttpClient.h"

#include "net/TrustStore.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QPointer>

#include <atomic>
#include <memory>

namespace halvane {

namespace {

std::atomic<qint64> timeoutOverrideMs{0};

constexpr std::chrono::milliseconds defaultTimeout{60000};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Qt files 4xx and 5xx answers under errors of their own (200 and up); only
// the network layer (1-99) and the proxy (101-199) mean there was no answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code > 0 && code < 200;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

HttpClient::HttpClient()
    : m_manager(new QNetworkAccessManager())
{
    TrustStore::install();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // No QNetworkDiskCache is attached: nothing of the app's own is cached.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setAutoDeleteReplies(false);
}

HttpClient& HttpClient::shared()
{
    // Lives until the process ends, like the platform's shared session.
    static HttpClient* client = new HttpClient();
    return *client;
}

std::chrono::milliseconds HttpClient::requestTimeout()
{
    const qint64 ms = timeoutOverrideMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : defaultTimeout;
}

void HttpClient::setRequestTimeoutForTesting(std::chrono::milliseconds timeout)
{
    timeoutOverrideMs.store(timeout.count());
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    const auto timeout = request.timeout.count() > 0 ? request.timeout : requestTimeout();
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    auto headers = request.headers;

    for (int hop = 0;; ++hop) {
        QNetworkRequest networkRequest(url);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        networkRequest.setTransferTimeout(int(timeout.count()));
        // Nothing cached of the app's own, and no cookie rides along: a
        // request carries exactly the headers its caller set (the token
        // requests must carry nothing a server did not ask for).
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : headers)
            networkRequest.setRawHeader(name, value);

        QNetworkReply* raw = nullptr;
        if (method == "GET" && body.isEmpty())
            raw = m_manager->get(networkRequest);
        else if (method == "POST")
            raw = m_manager->post(networkRequest, body);
        else
            raw = m_manager->sendCustomRequest(networkRequest, method, body);
        std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

        // Drain as data arrives so a large body never piles up in one copy at
        // the end.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, received] { received->append(raw->readAll()); });
        co_await qCoro(raw).waitForFinished();
        if (raw->isOpen()) // an aborted reply (the timeout) is closed
            received->append(raw->readAll());

        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A failure below HTTP after the status line (the peer closed, the
        // transfer stalled) leaves a cut-off body: that is no answer either.
        // Nothing here aborts a reply, so a cancelled one is one that the
        // transfer timeout ended.
        if (!status.isValid() || isTransportFailure(raw->error()))
            throw TransportError::fromReply(*raw, raw->error() == QNetworkReply::OperationCanceledError);

        HttpResponse response;
        response.statusCode = status.toInt();
        response.body = std::move(*received);
        response.headers = raw->rawHeaderPairs();

        if (!isRedirect(response.statusCode) || hop >= maxRedirects)
            co_return response;
        const QByteArray location = raw->rawHeader("Location");
        if (location.isEmpty())
            co_return response;
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        // Another origin never receives what this request carries.
        if (!next.isValid() || !sameOrigin(url, next))
            co_return response;
        const bool becomesGet = response.statusCode == 303
                             || ((response.statusCode == 301 || response.statusCode == 302) && method == "POST");
        if (becomesGet) {
            method = QByteArrayLiteral("GET");
            body.clear();
            headers.removeIf([](const auto& header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        }
        url = next;
    }
}

} // namespace halvane
