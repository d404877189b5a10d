#include "api/ApiClient.h"

#include "api/ApiExecutor.h"
#include "common/OffThreadRelease.h"
#include "net/HttpClient.h"

#include <QCoroFuture>

namespace halvane {

ApiClient::ApiClient(ApiExecutor& executor, QUrl baseURL, TokenProvider tokenProvider)
    : m_executor(executor)
    , m_baseURL(std::move(baseURL))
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
    request.limits = m_executor.options().limitsFor(AnswerLimits::api());
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    if (authorized && m_tokenProvider) {
        if (const std::optional<QString> token = m_tokenProvider())
            request.headers.append(
                {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }

    // A TransportError from there reaches the caller unchanged. The future
    // is a named local: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    QFuture<Result> running = m_executor.run(std::move(request));
    co_return co_await running;
}

ApiClient::Result& ApiClient::Result::operator=(const Result& other)
{
    if (this != &other) {
        statusCode = other.statusCode;
        Utf8Text previous = std::exchange(body, other.body);
        releaseOffThread(previous.takeUtf8());
    }
    return *this;
}

ApiClient::Result& ApiClient::Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        statusCode = other.statusCode;
        Utf8Text previous = std::exchange(body, std::move(other.body));
        releaseOffThread(previous.takeUtf8());
    }
    return *this;
}

ApiClient::Result::~Result()
{
    releaseOffThread(body.takeUtf8());
}

} // namespace halvane
