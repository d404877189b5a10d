#pragma once

#include "common/UserFacingError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvane {

// A JSON body that does not have the expected shape. Missing, null and
// wrong-typed members are told apart in the message.
class JsonDecodingError : public UserFacingError {
public:
    explicit JsonDecodingError(QString reason)
        : m_reason(std::move(reason))
    {
    }
    QString localizedDescription() const override
    {
        return QStringLiteral("The data couldn't be read because it isn't in the correct format (%1).").arg(m_reason);
    }
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The success answer of every token endpoint. Members not listed are ignored.
struct CognitoTokenResponse {
    QString idToken;     // required, text
    QString accessToken; // missing or null: empty text
    std::optional<QString> refreshToken;
    std::optional<QString> tokenType;
    std::optional<qint64> expiresIn; // seconds

    // Throws JsonDecodingError: not an object, "id_token" missing or null, or
    // any listed member present with another JSON type.
    static CognitoTokenResponse decode(const QByteArray& json);
};

// The OAuth error answer of the Cognito token endpoint.
struct CognitoOAuthErrorBody {
    QString error; // required, text
    std::optional<QString> errorDescription;

    static CognitoOAuthErrorBody decode(const QByteArray& json); // throws JsonDecodingError
};

} // namespace halvane
