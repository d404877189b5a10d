#pragma once

#include "common/UserFacingError.h"

#include <QNetworkReply>
#include <QString>

namespace halvane {

// A request that got no HTTP answer at all: no route, no name, refused,
// TLS failure, or no progress for the whole timeout. Screens tell it apart
// from every other error and show its code and description.
class TransportError : public UserFacingError {
public:
    TransportError(int code, QString description)
        : m_code(code)
        , m_description(std::move(description))
    {
    }

    // Built from a finished reply that has no HTTP status.
    static TransportError fromReply(const QNetworkReply& reply, bool timedOut);

    int code() const { return m_code; }
    QString localizedDescription() const override { return m_description; }

private:
    int m_code;
    QString m_description;
};

} // namespace halvane
