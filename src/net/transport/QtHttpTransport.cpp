#include "net/transport/QtHttpTransport.h"

#include "net/transport/ReplyError.h"
#include "net/transport/TrustStore.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace halvane {

namespace {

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

// A request body that goes out once. Given a QByteArray, Qt's HTTP layer
// sends a request again on a new connection when the old one closed before
// any answer; for a code exchange, a refresh or a revocation that first send
// may well have been processed, and the second then fails as invalid_grant
// (or spends a code twice). A sequential device that cannot be rewound,
// streamed unbuffered with its length announced, leaves Qt no copy to send
// again: such a reply ends with ContentReSendError and no status instead.
// (Qt also tries to rewind the body when a 307 or 308 arrives, in case it
// were to follow it; that answer keeps its status and is an answer.)
class SendOnceBody final : public QIODevice {
public:
    SendOnceBody(QByteArray bytes, QObject* parent)
        : QIODevice(parent)
        , m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool atEnd() const override { return m_sent >= m_bytes.size(); }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_sent + QIODevice::bytesAvailable(); }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (atEnd())
            return -1;
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_sent);
        std::memcpy(data, m_bytes.constData() + m_sent, size_t(n));
        m_sent += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_sent = 0;
};

// Copying and page-faulting 4 MB takes a millisecond or two, so one slice per
// turn of the event loop keeps even a 50 MB body from holding its thread for
// a frame. The same figure caps what Qt buffers for us: its HTTP thread
// pauses the socket instead of queueing the whole body up for one huge read.
// A smaller one makes the two threads take turns far more often: with 1 MB
// slices a 50 MB answer took some 40% longer to arrive.
constexpr qint64 readSlice = qint64(4) << 20;

enum class Abandoned { no, tooLarge, tooSlow };

// The body of one hop, filled slice by slice by the reply's readyRead and by
// turns of the event loop posted while a backlog remains. It never holds more
// than the request's limit: a reply that would pass it is aborted.
struct BodyDrain {
    BodyDrain(qint64 limit, std::shared_ptr<BodyObserver> watcher)
        : maxBytes(limit)
        , observer(std::move(watcher))
    {
        if (observer)
            observer->restart();
    }

    const qint64 maxBytes;
    const std::shared_ptr<BodyObserver> observer;
    QByteArray bytes;
    bool reserved = false;
    bool pumpPosted = false;
    bool handedOver = false;
    Abandoned abandoned = Abandoned::no;

    void abandon(QNetworkReply& reply, Abandoned why)
    {
        if (abandoned != Abandoned::no || handedOver)
            return;
        abandoned = why;
        bytes = QByteArray();
        reply.abort();
    }

    // A Content-Length past the limit ends the transfer before the body.
    void checkAnnouncedLength(QNetworkReply& reply)
    {
        bool ok = false;
        const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > maxBytes)
            abandon(reply, Abandoned::tooLarge);
    }

    void reserveFrom(QNetworkReply& reply)
    {
        if (reserved)
            return;
        reserved = true;
        // Content-Length is the peer's word and at most the limit here; a
        // wrong claim only grows the buffer as the bytes actually arrive.
        bool ok = false;
        const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > 0)
            bytes.reserve(qsizetype(std::min(announced, maxBytes)));
    }

    // Straight into the body's own storage, never through a temporary array.
    void readSliceFrom(QNetworkReply& reply)
    {
        if (handedOver || abandoned != Abandoned::no || !reply.isOpen())
            return;
        const qint64 available = reply.bytesAvailable();
        if (available <= 0)
            return;
        if (bytes.size() + available > maxBytes) {
            abandon(reply, Abandoned::tooLarge);
            return;
        }
        const qint64 wanted = std::min(available, readSlice);
        reserveFrom(reply);
        const qsizetype before = bytes.size();
        bytes.resize(before + qsizetype(wanted));
        const qint64 got = reply.read(bytes.data() + before, wanted);
        bytes.resize(before + qsizetype(std::max<qint64>(got, 0)));
        if (observer && got > 0)
            observer->append(QByteArrayView(bytes.constData() + before, qsizetype(got)));
    }
};

// One slice now; a backlog waits for the next turn of the event loop so
// input and painting get their share in between.
void pump(QNetworkReply* reply, const std::shared_ptr<BodyDrain>& drain)
{
    if (drain->pumpPosted)
        return;
    drain->readSliceFrom(*reply);
    if (drain->handedOver || drain->abandoned != Abandoned::no || !reply->isOpen() || reply->bytesAvailable() <= 0)
        return;
    drain->pumpPosted = true;
    QTimer::singleShot(0, reply, [reply, drain] {
        drain->pumpPosted = false;
        pump(reply, drain);
    });
}

bool isHttpScheme(const QUrl& url)
{
    return url.scheme() == u"https" || url.scheme() == u"http";
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

QtHttpTransport::QtHttpTransport(const HttpClientOptions& options)
    : m_options(options)
{
}

QtHttpTransport::~QtHttpTransport() = default;

QNetworkAccessManager& QtHttpTransport::manager()
{
    if (m_manager)
        return *m_manager;
    m_manager = std::make_unique<QNetworkAccessManager>();
    TrustStore::prepare();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // No QNetworkDiskCache is attached: nothing of the app's own is cached.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setAutoDeleteReplies(false);
    // Every handshake of this manager. Qt's HTTP thread waits for this
    // answer before it goes on; nothing but a chain the extra authorities
    // vouch for is let through.
    QObject::connect(m_manager.get(), &QNetworkAccessManager::sslErrors, m_manager.get(),
                     [](QNetworkReply* reply, const QList<QSslError>& errors) {
                         const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
                         if (TrustStore::trustsDespite(errors, chain, reply->url().host()))
                             reply->ignoreSslErrors(errors);
                         else if (const std::optional<QSslError> reason = TrustStore::refusalReason(errors, chain))
                             reply->setProperty(TrustStore::refusalProperty,
                                                QStringList{errors.first().errorString(), reason->errorString()});
                     });
    return *m_manager;
}

QCoro::Task<HttpResponse> QtHttpTransport::send(HttpRequest request)
{
    const auto timeout = request.timeout.count() > 0 ? request.timeout : m_options.requestTimeout;
    QNetworkAccessManager& networkManager = manager();
    const AnswerLimits limits = request.limits;
    QUrl url = request.url;
    QByteArray method = request.method;
    QByteArray body = request.body;
    auto headers = request.headers;
    const std::shared_ptr<BodyObserver> observer = request.bodyObserver;

    // Ready at once unless the TLS library and the extra authorities are
    // still being loaded.
    QFuture<void> trustLoading = TrustStore::ready();
    co_await trustLoading;

    // One deadline for the whole request, across its redirects.
    const QDeadlineTimer deadline(limits.deadline);

    for (int hop = 0;; ++hop) {
        QNetworkRequest networkRequest(url);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
        if (method == "GET" && body.isEmpty()) {
            raw = networkManager.get(networkRequest);
        } else {
            // Anything but a plain GET may change something at the server:
            // sent once, never again by Qt (a redirect we follow is a new hop).
            networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, qint64(body.size()));
            networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            auto* device = new SendOnceBody(body, nullptr);
            raw = method == "POST" ? networkManager.post(networkRequest, device)
                                   : networkManager.sendCustomRequest(networkRequest, method, device);
            device->setParent(raw);
        }
        std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

        // Set before the request leaves the event loop for Qt's HTTP thread,
        // so the limit holds from the first byte.
        raw->setReadBufferSize(readSlice);

        // Drain as data arrives so a large body never piles up in one copy at
        // the end.
        auto drain = std::make_shared<BodyDrain>(limits.maxBodyBytes, observer);
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                         [raw, drain] { drain->checkAnnouncedLength(*raw); });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, drain] { pump(raw, drain); });
        QTimer deadlineTimer;
        deadlineTimer.setSingleShot(true);
        deadlineTimer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&deadlineTimer, &QTimer::timeout, raw,
                         [raw, drain] { drain->abandon(*raw, Abandoned::tooSlow); });
        deadlineTimer.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        if (!raw->isFinished())
            co_await qCoro(raw).waitForFinished();
        // What was still buffered when the reply finished, one slice per turn
        // as well. An aborted reply is closed and has nothing more to give.
        QTimer nextTurn;
        nextTurn.setSingleShot(true);
        nextTurn.setInterval(0);
        for (;;) {
            drain->readSliceFrom(*raw);
            if (drain->abandoned != Abandoned::no || !raw->isOpen() || raw->bytesAvailable() <= 0)
                break;
            nextTurn.start();
            co_await nextTurn;
            // The deadline holds for this last stretch too.
            if (deadline.hasExpired())
                drain->abandon(*raw, Abandoned::tooSlow);
        }
        deadlineTimer.stop();
        drain->handedOver = true;

        if (drain->abandoned == Abandoned::tooLarge)
            throw TransportError::answerTooLarge(limits.maxBodyBytes);
        if (drain->abandoned == Abandoned::tooSlow)
            throw TransportError::answerTooSlow(limits.deadline);

        // A file: URL, say. What it gives is the answer, with no status; a
        // failure to give anything is a transport failure.
        if (!isHttpScheme(url)) {
            if (raw->error() != QNetworkReply::NoError)
                throw transportErrorFromReply(*raw, false);
            HttpResponse response;
            response.body = std::move(drain->bytes);
            co_return response;
        }

        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A failure below HTTP after the status line (the peer closed, the
        // transfer stalled) leaves a cut-off body: that is no answer either.
        // A 407 that the server itself sent (a status line on a connection
        // that went to it, not through a proxy's tunnel) is an answer like
        // any other. Nothing else here aborts a reply, so a cancelled one is
        // one that the transfer timeout ended.
        const bool answered407 = raw->error() == QNetworkReply::ProxyAuthenticationRequiredError && status.isValid()
                                 && status.toInt() == 407;
        if (!status.isValid() || (isTransportFailure(raw->error()) && !answered407))
            throw transportErrorFromReply(*raw, raw->error() == QNetworkReply::OperationCanceledError);

        HttpResponse response;
        response.statusCode = status.toInt();
        response.body = std::move(drain->bytes);
        response.headers = raw->rawHeaderPairs();

        if (!isRedirect(response.statusCode) || hop >= HttpClient::maxRedirects)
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
            headers.removeIf(
                [](const auto& header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        }
        url = next;
    }
}

} // namespace halvane
