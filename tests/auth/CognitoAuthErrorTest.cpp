/*
 * Checks the wording of each sign-in error twice over: the full text for the screen, and the
 * redacted text for a log line. A data table pairs an error with both, and one test function runs
 * every row through the error's own accessors and through the helpers that take an exception
 * pointer. Errors carrying token endpoint replies differ between the two forms; the others read
 * the same in both.
 */
#include "auth/CognitoAuthError.h"

#include <QTest>

using namespace halvane;
using Case = CognitoAuthError::Case;

// Lets QTest carry the error in a data column, which stores values as QVariant. The macro
// specialises a Qt template, so it stands outside any namespace and before the first use.
Q_DECLARE_METATYPE(CognitoAuthError)

class CognitoAuthErrorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<CognitoAuthError>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged"); // null: the same as the text
        const QString dash = QStringLiteral(" \u2014 ");
        // No description means no separator either: the text ends after the error code.
        QTest::newRow("oauth, no description")
            << CognitoAuthError::oauthAuthorizationFailed(QStringLiteral("access_denied"), std::nullopt)
            << "Cognito: access_denied" << QString();
        QTest::newRow("oauth with description")
            << CognitoAuthError::oauthAuthorizationFailed(QStringLiteral("invalid_request"),
                                                          QStringLiteral("bad scope"))
            << QStringLiteral("Cognito: invalid_request") + dash + QStringLiteral("bad scope") << QString();
        // An empty string is still a value in the optional, unlike std::nullopt above, so the dash
        // is written with nothing after it.
        QTest::newRow("oauth, empty description keeps the separator")
            << CognitoAuthError::oauthAuthorizationFailed(QStringLiteral("x"), QString())
            << QStringLiteral("Cognito: x") + dash << QString();
        // The status number stays readable in the log while the server's error code is masked.
        QTest::newRow("rejected") << CognitoAuthError::tokenEndpointRejected(400, QStringLiteral("invalid_grant"),
                                                                             std::nullopt)
                                  << "Token exchange failed (400): invalid_grant"
                                  << "Token exchange failed (400): <private>";
        // Code and description are masked one by one, so the log still shows that a description
        // was there. The negative status is printed with its sign.
        QTest::newRow("rejected with description, negative status")
            << CognitoAuthError::tokenEndpointRejected(-1, QStringLiteral("e"), QStringLiteral("d"))
            << QStringLiteral("Token exchange failed (-1): e") + dash + u'd'
            << QStringLiteral("Token exchange failed (-1): <private>") + dash + QStringLiteral("<private>");
        QTest::newRow("http error") << CognitoAuthError::tokenEndpointHttpError(502, QStringLiteral("Bad Gateway"))
                                    << "Token exchange failed (HTTP 502): Bad Gateway"
                                    << "Token exchange failed (HTTP 502): <private>";
        // An endpoint may repeat the request in its error body, here with the authorization code
        // and verifier, so the body is masked whole whatever it says.
        QTest::newRow("http error echoing the request")
            << CognitoAuthError::tokenEndpointHttpError(400, QStringLiteral("code=abc&code_verifier=xyz"))
            << "Token exchange failed (HTTP 400): code=abc&code_verifier=xyz"
            << "Token exchange failed (HTTP 400): <private>";
        // These cases are built from the enum value alone and carry no server text, which is why
        // their log line equals the screen text.
        const QList<QPair<Case, const char*>> fixed{
            {Case::missingConfiguration,
             "Missing API or Cognito settings. Add Secrets.plist to /etc/halvane-desktop and reload."},
            {Case::badAuthorizeURL,
             "Could not build Cognito authorize URL. Check COGNITO_DOMAIN and COGNITO_CLIENT_ID."},
            {Case::noCallback,
             "Sign-in did not return to the app. Check COGNITO_REDIRECT_URI matches the Cognito app client."},
            {Case::sessionFailedToStart, "Could not start the system browser for sign-in."},
            {Case::sessionDeallocated, "Sign-in session ended unexpectedly. Try again."},
            {Case::userCancelled, "Sign-in was cancelled."},
            {Case::missingAuthorizationCode, "No authorization code in callback URL."},
            {Case::stateMismatch, "Sign-in callback did not match the expected state value."},
            {Case::missingRefreshToken, "No refresh token available for session restore."},
            {Case::tokenEndpointInvalid, "Invalid Cognito token URL."},
            {Case::tokenRequestBuildFailed, "Could not build token request."},
            {Case::tokenResponseInvalid, "Unexpected token response from Cognito."},
        };
        // The message doubles as the row name, so a failing row names its own text.
        for (const auto& [errorCase, text] : fixed)
            QTest::newRow(text) << CognitoAuthError(errorCase) << QString::fromUtf8(text) << QString();
    }

    void texts()
    {
        QFETCH(CognitoAuthError, error);
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(error.errorDescription(), text);
        // The screen's text whole; in a log line, what the server wrote is private.
        QCOMPARE(error.loggableDescription().text(), text);
        // The error goes in as an exception pointer, the form a catch-all handler has. isNull()
        // rather than isEmpty() marks the default, so a row could still expect an empty log line.
        QCOMPARE(describeErrorForLog(std::make_exception_ptr(error)).redacted(), logged.isNull() ? text : logged);
        QCOMPARE(error.localizedDescription(), text);
        QCOMPARE(describeError(std::make_exception_ptr(error)), text);
        // The text above is all these errors offer; the optional extras stay unset for every row.
        QVERIFY(!error.failureReason() && !error.recoverySuggestion() && !error.helpAnchor());
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CognitoAuthErrorTest)
#include "CognitoAuthErrorTest.moc"
