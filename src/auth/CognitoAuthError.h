#pragma once

#include "common/UserFacingError.h"

#include <QString>

#include <optional>

namespace halvane {

// Every failure the sign-in coordinator detects itself, with its fixed
// user-facing text. Errors of the keyring, the network and JSON decoding pass
// through the coordinator as they are and are not wrapped here.
class CognitoAuthError : public UserFacingError {
public:
    enum class Case {
        oauthAuthorizationFailed,
        tokenEndpointRejected,
        tokenEndpointHttpError,
        missingConfiguration,
        badAuthorizeURL,
        noCallback,
        sessionFailedToStart,
        sessionDeallocated,
        userCancelled,
        missingAuthorizationCode,
        stateMismatch,
        missingRefreshToken,
        tokenEndpointInvalid,
        tokenRequestBuildFailed,
        tokenResponseInvalid,
    };

    explicit CognitoAuthError(Case errorCase)
        : m_case(errorCase)
    {
    }

    static CognitoAuthError oauthAuthorizationFailed(QString error, std::optional<QString> description);
    static CognitoAuthError tokenEndpointRejected(qint64 status, QString error, std::optional<QString> description);
    static CognitoAuthError tokenEndpointHttpError(qint64 status, QString text);

    Case errorCase() const { return m_case; }
    qint64 status() const { return m_status; }
    const QString& errorCode() const { return m_text; } // OAuth error code, or the HTTP error's text
    const std::optional<QString>& errorDetail() const { return m_description; }

    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }
    // What came from a token endpoint's body is private: the HTTP error's
    // text, and the OAuth error with its description.
    RedactableText loggableDescription() const override;
    // Not answered for any case.
    std::optional<QString> failureReason() const { return std::nullopt; }
    std::optional<QString> recoverySuggestion() const { return std::nullopt; }
    std::optional<QString> helpAnchor() const { return std::nullopt; }

    bool operator==(const CognitoAuthError& other) const
    {
        return m_case == other.m_case && m_status == other.m_status && m_text == other.m_text
               && m_description == other.m_description;
    }

private:
    Case m_case;
    qint64 m_status = 0;
    QString m_text;
    std::optional<QString> m_description;
};

} // namespace halvane
