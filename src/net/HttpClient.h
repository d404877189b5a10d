#pragma once

#include "net/AnswerLimits.h"
#include "net/TransportError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace halvane {

// Shown a body as it arrives, slice by slice and in order, so a caller can
// look at a large one while the rest is still on its way. A redirect that is
// followed starts over with the next answer's body.
class BodyObserver {
public:
    virtual ~BodyObserver() = default;
    virtual void restart() = 0;
    virtual void append(QByteArrayView slice) = 0;
};

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers; // sent in this order, nothing else of ours
    QByteArray body;
    // A transfer that makes no progress for this long fails.
    std::chrono::milliseconds timeout{0}; // 0: HttpClient::requestTimeout()
    // The whole request's deadline and the largest body kept.
    AnswerLimits limits = AnswerLimits::tokenEndpoint();
    // Used on the client's thread only; none: nobody watches.
    std::shared_ptr<BodyObserver> bodyObserver;
};

// Every HTTP answer, whatever its status; only a failure without an answer
// is a TransportError.
struct HttpResponse {
    int statusCode = 0; // 0 when the answer is not HTTP (a file: URL, say)
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// An HTTPS client over one QNetworkAccessManager on the thread that made it:
// system proxy settings, system + extra CAs (TrustStore), no cache of its
// own. Redirects are followed only within the request's origin: a request
// carrying a code, a verifier, a refresh token or a bearer token is never sent
// on to another scheme, host or port; such a redirect is returned as the
// answer. Every request is bounded by its AnswerLimits.
class HttpClient {
public:
    // The main thread's client (token endpoints); the backend API has one on
    // a thread of its own.
    static HttpClient& shared();

    // Used only on the thread that constructs it, and destroyed there.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);

    // 60 seconds; tests shorten it so a stalled server fails fast.
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout); // 0 restores the default

    static constexpr int maxRedirects = 10;

private:
    QNetworkAccessManager* m_manager;
};

bool sameOrigin(const QUrl& a, const QUrl& b);

} // namespace halvane
