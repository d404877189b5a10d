#pragma once

#include "common/UserFacingError.h"

#include <QString>

#include <chrono>

namespace halvane {

// A request that got no HTTP answer at all: no route, no name, refused,
// TLS failure, no progress for the whole timeout, or an answer cut off at a
// limit of the app's own (AnswerLimits). Screens tell it apart from every
// other error and show its code and description.
// Its code is Qt's QNetworkReply::NetworkError value (TransportErrorCode
// names the ones the program itself gives).
class TransportError : public UserFacingError {
public:
    TransportError(int code, QString description)
        : m_code(code)
        , m_description(std::move(description))
    {
    }

    // The answer grew past the request's size limit and was abandoned.
    // Code: QNetworkReply::OperationCanceledError, as the transfer was aborted.
    static TransportError answerTooLarge(qint64 limitBytes);
    // The answer had not ended by the request's overall deadline. Code:
    // QNetworkReply::TimeoutError, as for a transfer without progress.
    static TransportError answerTooSlow(std::chrono::milliseconds deadline);

    // "The server sent more than 64 MB." (MB of 2^20 bytes)
    static QString tooLargeText(qint64 limitBytes);
    // "The server did not finish its answer within 120 s."
    static QString tooSlowText(std::chrono::milliseconds deadline);

    int code() const { return m_code; }
    QString localizedDescription() const override { return m_description; }

private:
    int m_code;
    QString m_description;
};

} // namespace halvane
