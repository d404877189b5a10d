/*
 * Turns a failed sign-in into text, once for the user and once for the log. The factories fill in
 * the status, text and description that some cases carry; the other cases need nothing but their
 * enumerator. The two description methods call each other: the token endpoint's two failures are
 * worded in the loggable one and the rest in the user-facing one. A case must be worded in one of
 * them, or the calls would never end.
 */
#include "auth/CognitoAuthError.h"

#include <QCoreApplication>

namespace halvane {

// There is no HTTP status in this case, so it stays 0, which also counts in operator==.
CognitoAuthError CognitoAuthError::oauthAuthorizationFailed(QString error, std::optional<QString> description)
{
    CognitoAuthError e(Case::oauthAuthorizationFailed);
    e.m_text = std::move(error);
    e.m_description = std::move(description);
    return e;
}

// The text holds the OAuth error code here, whereas the HTTP error keeps its free text in the same
// field.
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

namespace {

const QString separator = QStringLiteral(" \u2014 ");

// A translated text whose %1 is ours and whose %2 is another party's.
RedactableText withPrivateSecond(const QString& pattern, const QString& first, const QString& second)
{
    // Only %1 is filled through arg(); the foreign text is spliced in by position, so a percent
    // sign inside it is never read as a marker. For "Token exchange failed (%1): %2" and 400, the
    // public part is "Token exchange failed (400): " and the second text follows as private. The
    // first text must not contain "%2" itself; both callers pass a number.
    const QString filled = pattern.arg(first);
    const qsizetype at = filled.indexOf(QStringLiteral("%2"));
    RedactableText text;
    // A translation may have lost its %2. The foreign text is then appended at the end and the
    // whole line becomes private, so nothing of it is logged openly.
    if (at < 0)
        return text.appendPrivate(filled + second);
    return text.appendPublic(filled.left(at)).appendPrivate(second).appendPublic(filled.mid(at + 2));
}

} // namespace

RedactableText CognitoAuthError::loggableDescription() const
{
    switch (m_case) {
    case Case::tokenEndpointRejected: {
        // The OAuth error and its description are the token endpoint's body.
        RedactableText text =
            withPrivateSecond(QCoreApplication::translate("CognitoAuthError", "Token exchange failed (%1): %2"),
                              QString::number(m_status), m_text);
        // The separator is public, so a log shows that a description was present without showing
        // its words.
        if (m_description)
            text.appendPublic(separator).appendPrivate(*m_description);
        return text;
    }
    case Case::tokenEndpointHttpError:
        // The start of the answer's body, or a reason of ours that is logged
        // as private all the same.
        return withPrivateSecond(QCoreApplication::translate("CognitoAuthError", "Token exchange failed (HTTP %1): %2"),
                                 QString::number(m_status), m_text);
    default:
        // Cases worded in errorDescription(). The two handled above must not reach this line,
        // since errorDescription() calls back here for them.
        return RedactableText(errorDescription());
    }
}

QString CognitoAuthError::errorDescription() const
{
    switch (m_case) {
    case Case::oauthAuthorizationFailed: {
        QString text = QCoreApplication::translate("CognitoAuthError", "Cognito: %1").arg(m_text);
        if (m_description)
            text += separator + *m_description;
        return text;
    }
    case Case::tokenEndpointRejected:
    case Case::tokenEndpointHttpError:
        // Takes the same wording as the log with its private parts included, so each sentence
        // exists once for translators.
        return loggableDescription().text();
    case Case::missingConfiguration:
        return QCoreApplication::translate(
            "CognitoAuthError",
            "Missing API or Cognito settings. Add Secrets.plist to /etc/halvane-desktop and reload.");
    case Case::badAuthorizeURL:
        return QCoreApplication::translate(
            "CognitoAuthError", "Could not build Cognito authorize URL. Check COGNITO_DOMAIN and COGNITO_CLIENT_ID.");
    case Case::noCallback:
        return QCoreApplication::translate(
            "CognitoAuthError",
            "Sign-in did not return to the app. Check COGNITO_REDIRECT_URI matches the Cognito app client.");
    case Case::sessionFailedToStart:
        return QCoreApplication::translate("CognitoAuthError", "Could not start the system browser for sign-in.");
    case Case::sessionDeallocated:
        return QCoreApplication::translate("CognitoAuthError", "Sign-in session ended unexpectedly. Try again.");
    case Case::userCancelled:
        return QCoreApplication::translate("CognitoAuthError", "Sign-in was cancelled.");
    case Case::missingAuthorizationCode:
        return QCoreApplication::translate("CognitoAuthError", "No authorization code in callback URL.");
    case Case::stateMismatch:
        return QCoreApplication::translate("CognitoAuthError",
                                           "Sign-in callback did not match the expected state value.");
    case Case::missingRefreshToken:
        return QCoreApplication::translate("CognitoAuthError", "No refresh token available for session restore.");
    case Case::tokenEndpointInvalid:
        return QCoreApplication::translate("CognitoAuthError", "Invalid Cognito token URL.");
    case Case::tokenRequestBuildFailed:
        return QCoreApplication::translate("CognitoAuthError", "Could not build token request.");
    case Case::tokenResponseInvalid:
        return QCoreApplication::translate("CognitoAuthError", "Unexpected token response from Cognito.");
    }
    // The switch names every enumerator and has no default, which lets the compiler warn about a
    // new case without a text; this is the fallback for such a case.
    return QCoreApplication::translate("CognitoAuthError", "Sign-in failed.");
}

} // namespace halvane
