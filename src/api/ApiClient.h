#pragma once

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace halvane {

// One GET against the backend API, with or without the id token as bearer
// credential. Hands back the status and the body text and interprets nothing.
// Lives for one request; the request, the wait and the decoding of the body
// never hold the main thread, and the caller resumes on the main thread.
class ApiClient {
public:
    // Called at most once per request, possibly off the main thread: it must
    // only return a value captured beforehand.
    using TokenProvider = std::function<std::optional<QString>()>;

    struct Result {
        int statusCode = 0; // 0 when the answer is not an HTTP answer
        QString body;       // empty when the bytes are not valid UTF-8
    };

    ApiClient(QUrl baseURL, TokenProvider tokenProvider);

    // Throws the transport error (TransportError) unchanged; every HTTP
    // status is a result.
    QCoro::Task<Result> getRaw(QString path, bool authorized);

    // base + path with one leading "/" of the path dropped and a "/" added to
    // a base without one; a join that does not parse is the base itself.
    static QUrl joinedURL(const QUrl& baseURL, const QString& path);

    const QUrl& baseURL() const { return m_baseURL; }

private:
    QUrl m_baseURL;
    TokenProvider m_tokenProvider;
};

} // namespace halvane
