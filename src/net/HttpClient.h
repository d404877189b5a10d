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

namespace halvane {

class HttpTransport;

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
    std::chrono::milliseconds timeout{0}; // 0: the client's HttpClientOptions::requestTimeout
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

// How a client's requests are bounded unless they say otherwise; the
// application's clients take the same, tests shorter ones.
struct HttpClientOptions {
    static constexpr std::chrono::milliseconds defaultRequestTimeout{60000};

    // For a request that names no timeout of its own; tests shorten it so a
    // stalled server fails fast.
    std::chrono::milliseconds requestTimeout = defaultRequestTimeout;
    // When set, in place of the documented deadlines of AnswerLimits'
    // presets, so a trickling server fails in seconds (the test build of the
    // program); 0: the documented ones.
    std::chrono::milliseconds answerDeadline{0};

    // A preset of AnswerLimits as these options bound it.
    AnswerLimits limitsFor(AnswerLimits preset) const;
};

// An HTTPS client over one QNetworkAccessManager on the thread that made it
// (in the network module, NetworkModule, opened on the first request):
// system proxy settings, system + extra CAs (TrustStore), no cache of its
// own. Redirects are followed only within the request's origin: a request
// carrying a code, a verifier, a refresh token or a bearer token is never sent
// on to another scheme, host or port; such a redirect is returned as the
// answer. Every request is bounded by its AnswerLimits.
//
// The application makes one for the main thread (the token endpoints) and
// one on the backend API's own thread (ApiExecutor), both with the same
// options.
class HttpClient {
public:
    using Options = HttpClientOptions;

    // Used only on the thread that constructs it, and destroyed there. The
    // network module and the TLS library are got ready on the first request
    // (or prepare()), not here: a client nobody uses costs nothing, and a
    // program whose clients send nothing never loads Qt's network stack.
    explicit HttpClient(Options options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Starts loading the network module, the TLS library and the extra
    // authorities without waiting for them, for requests about to be sent.
    // Idempotent.
    void prepare();

    const Options& options() const { return m_options; }

    static constexpr int maxRedirects = 10;

private:
    const Options m_options;
    std::unique_ptr<HttpTransport> m_transport;
};

bool sameOrigin(const QUrl& a, const QUrl& b);

} // namespace halvane
