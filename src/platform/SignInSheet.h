#pragma once

#include "common/UserFacingError.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace halvane {

// Errors a sign-in sheet reports itself. Code 1 is the user
// closing or cancelling the sheet, the one the sign-in recognises. The detail
// of pageLoadFailed is the cause; that of certificateRefused the reason, with
// the host it was presented for.
class SignInSheetError : public UserFacingError {
public:
    enum Code {
        canceledLogin = 1,
        presentationContextInvalid = 2,
        engineFailed = 3,
        pageLoadFailed = 4,
        certificateRefused = 5,
    };

    static QString domain() { return QStringLiteral("org.halvane.Desktop.WebAuthenticationSession"); }

    explicit SignInSheetError(Code code, QString detail = {}, QString host = {})
        : m_code(code)
        , m_detail(std::move(detail))
        , m_host(std::move(host))
    {
    }
    Code code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const QString& host() const { return m_host; }
    QString localizedDescription() const override;

private:
    Code m_code;
    QString m_detail;
    QString m_host;
};

// Called exactly once, on the main thread, with the callback URL or an error.
using SignInSheetCompletion = std::function<void(std::optional<QUrl> callbackURL, std::exception_ptr error)>;

// A sign-in page shown over the application's window that completes when a
// top-level navigation reaches the redirect address.
class SignInSheet {
public:
    virtual ~SignInSheet() = default;
    // The window the sheet sits over; may be null when the app has none.
    virtual void setPresentationAnchor(QWindow* anchor) = 0;
    // Shared (not ephemeral) browser state, so a hosted login is remembered.
    virtual void setPrefersEphemeralWebBrowserSession(bool ephemeral) = 0;
    // False when the session cannot be shown; the completion then never runs.
    virtual bool start() = 0;
    // Ends a started session as the user's cancel would (canceledLogin);
    // nothing once it has completed.
    virtual void cancel() {}
};

class SignInSheetFactory {
public:
    virtual ~SignInSheetFactory() = default;
    virtual std::unique_ptr<SignInSheet> create(const QUrl& url, const QString& callbackScheme,
                                                SignInSheetCompletion completion) = 0;

    // Sign-out: forget the hosted sign-in this browser remembers, so the next
    // sign-in asks for the password again. A browser of its own (unlike the
    // system's) keeps that sign-in where the default browser's logout page
    // cannot reach it. With a logout URL, the page is visited in this browser
    // first so the provider ends the session too. Never fails.
    virtual void endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme)
    {
        Q_UNUSED(logoutURL)
        Q_UNUSED(callbackScheme)
    }
};

} // namespace halvane
