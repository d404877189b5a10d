#include "auth/CognitoAuthError.h"

namespace halvane {

CognitoAuthError CognitoAuthError::oauthAuthorizationFailed(QString error, std::optional<QString> description)
{
    CognitoAuthError e(Case::oauthAuthorizationFailed);
    e.m_text = std::move(error);
    e.m_description = std::move(description);
    return e;
}

CognitoAuthError CognitoAuthError::tokenEndpointRejected(qint64 status, QString error,
                                                         std::optional<QString> description)
{
    CognitoAuthError e(Case::tokenEndpointRejected);
    e.m_status = status;
    e.m_text = std::move(error);
    e.m_description = std::move(description);
    return e;
}

CognitoAuthError CognitoAuthError::tokenEndpointHttpError(qint64 status, QString text)
{
    CognitoAuthError e(Case::tokenEndpointHttpError);
    e.m_status = status;
    e.m_text = std::move(text);
    return e;
}

QString CognitoAuthError::errorDescription() const
{
    const QString separator = QStringLiteral(" \u2014 ");
    switch (m_case) {
    case Case::oauthAuthorizationFailed: {
        QString text = QStringLiteral("Cognito: ") + m_text;
        if (m_description)
            text += separator + *m_description;
        return text;
    }
    case Case::tokenEndpointRejected: {
        QString text = QStringLiteral("Token exchange failed (") + QString::number(m_status) + QStringLiteral("): ")
                     + m_text;
        if (m_description)
            text += separator + *m_description;
        return text;
    }
    case Case::tokenEndpointHttpError:
        return QStringLiteral("Token exchange failed (HTTP ") + QString::number(m_status) + QStringLiteral("): ")
             + m_text;
    case Case::missingConfiguration:
        return QStringLiteral("Missing API or Cognito settings. Add Secrets.plist to the app target and reload.");
    case Case::badAuthorizeURL:
        return QStringLiteral("Could not build Cognito authorize URL. Check COGNITO_DOMAIN and COGNITO_CLIENT_ID.");
    case Case::noCallback:
        return QStringLiteral(
            "Sign-in did not return to the app. Check COGNITO_REDIRECT_URI matches the Cognito app client.");
    case Case::sessionFailedToStart:
        return QStringLiteral("Could not start the system browser for sign-in.");
    case Case::sessionDeallocated:
        return QStringLiteral("Sign-in session ended unexpectedly. Try again.");
    case Case::userCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Case::missingAuthorizationCode:
        return QStringLiteral("No authorization code in callback URL.");
    case Case::stateMismatch:
        return QStringLiteral("Sign-in callback did not match the expected state value.");
    case Case::missingRefreshToken:
        return QStringLiteral("No refresh token available for session restore.");
    case Case::tokenEndpointInvalid:
        return QStringLiteral("Invalid Cognito token URL.");
    case Case::tokenRequestBuildFailed:
        return QStringLiteral("Could not build token request.");
    case Case::tokenResponseInvalid:
        return QStringLiteral("Unexpected token response from Cognito.");
    }
    return QStringLiteral("Sign-in failed.");
}

} // namespace halvane
