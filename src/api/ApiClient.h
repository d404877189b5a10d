#pragma once

#include "common/Utf8Text.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace halvane {

class ApiExecutor;

// One GET against the backend API, with or without the id token as bearer
// credential. Hands back the status and the body text and interprets nothing.
// Lives for one request. The request, the body's arrival and its check as
// UTF-8 run on the API's own thread (ApiExecutor), never on the caller's; the
// caller resumes on its own thread with the result, whose bytes are freed on
// a pool thread.
class ApiClient {
public:
    // Called at most once per request, possibly off the main thread: it must
    // only return a value captured beforehand.
    using TokenProvider = std::function<std::optional<QString>()>;

    struct Result {
        Result(int status = 0, Utf8Text text = {})
            : statusCode(status)
            , body(std::move(text))
        {
        }
        Result(const Result&) = default;
        Result(Result&&) noexcept = default;
        Result& operator=(const Result& other);
        Result& operator=(Result&& other) noexcept;
        // A large body's last copy is freed on a pool thread: the screens
        // drop their result on the main thread once they have cut the start.
        ~Result();

        int statusCode = 0; // 0 when the answer is not an HTTP answer
        // The whole body, checked as strict UTF-8 while it arrived and kept
        // in that form; empty when the bytes are not valid UTF-8. A screen
        // decodes only the start it shows.
        Utf8Text body;
    };

    // The request runs on the executor, which must be there when getRaw()
    // is called; the client holds nothing of it afterwards.
    ApiClient(ApiExecutor& executor, QUrl baseURL, TokenProvider tokenProvider);

    // Throws the transport error (TransportError) unchanged, including an
    // answer past AnswerLimits::api() (as the executor's options bound it);
    // every HTTP status is a result.
    QCoro::Task<Result> getRaw(QString path, bool authorized);

    // base + path with one leading "/" of the path dropped and a "/" added to
    // a base without one; a join that does not parse is the base itself.
    static QUrl joinedURL(const QUrl& baseURL, const QString& path);

    const QUrl& baseURL() const { return m_baseURL; }

private:
    ApiExecutor& m_executor;
    QUrl m_baseURL;
    TokenProvider m_tokenProvider;
};

} // namespace halvane
