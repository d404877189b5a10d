#include "api/ApiClient.h"

#include "net/HttpClient.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sys/mman.h>

namespace halvane {

namespace {

// Below this a text is freed in well under a millisecond anyway.
constexpr qsizetype hugePageWorthwhile = qsizetype(4) << 20;

// Whoever drops the last copy of a large text frees it, and that is usually
// the main thread: 100 MB in 4 KB pages takes 15-20 ms to hand back to the
// kernel, more than a frame, while in 2 MB pages it takes about one. Decoding
// into huge pages is faster too. Only a hint: without transparent huge pages
// the text simply stays in small ones.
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
QString strictUtf8(const QByteArray& bytes)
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

QFuture<QString> decodeOffThread(QByteArray bytes)
{
    return QtConcurrent::run([bytes = std::move(bytes)] { return strictUtf8(bytes); });
}

} // namespace

ApiClient::ApiClient(QUrl baseURL, TokenProvider tokenProvider)
    : m_baseURL(std::move(baseURL))
    , m_tokenProvider(std::move(tokenProvider))
{
}

QUrl ApiClient::joinedURL(const QUrl& baseURL, const QString& path)
{
    const QStringView relative = path.startsWith(u'/') ? QStringView(path).mid(1) : QStringView(path);
    QString text = QString::fromUtf8(baseURL.toEncoded());
    if (!text.endsWith(u'/'))
        text.append(u'/');
    text.append(relative);
    // Strict parsing, so a path with a space or a broken percent escape is
    // not silently re-encoded into some other address.
    const QUrl joined(text, QUrl::StrictMode);
    if (!joined.isValid())
        return baseURL;
    return joined;
}

QCoro::Task<ApiClient::Result> ApiClient::getRaw(QString path, bool authorized)
{
    // Everything taken from the client is read before the first suspension,
    // so the request does not depend on the client outliving the await.
    HttpRequest request;
    request.method = QByteArrayLiteral("GET");
    request.url = joinedURL(m_baseURL, path);
    request.timeout = HttpClient::requestTimeout();
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    if (authorized && m_tokenProvider) {
        if (const std::optional<QString> token = m_tokenProvider())
            request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }

    // A TransportError from here reaches the caller unchanged.
    HttpResponse response = co_await HttpClient::shared().send(std::move(request));

    // Decoding tens of megabytes takes longer than a frame; the pool thread
    // does it, and the watcher behind the await resumes us on this thread.
    // The future is a named local: g++ 12 destroys some temporaries of a
    // co_await expression twice.
    QFuture<QString> decoding = decodeOffThread(std::move(response.body));
    QString body = co_await decoding;
    co_return Result{response.statusCode, std::move(body)};
}

} // namespace halvane
