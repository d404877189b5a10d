#pragma once

#include "platform/WebAuthSession.h"

#include <QDialog>
#include <QObject>
#include <QWebEngineProfile>
#include <QPointer>
#include <QUrl>


namespace halvane {

class SignInWebPage;

// The embedded sign-in: a window-modal dialog over the application's window
// holding a WebEngine view of the hosted page. It completes once: with the
// first URL of the callback scheme the page navigates or is redirected to, or
// with WebAuthSessionError::canceledLogin when the user closes it (close
// button, Escape, Cancel). A page that fails to load stays on screen so the
// user can read it and cancel.
class SignInSheet final : public QObject, public WebAuthSession {
    Q_OBJECT

public:
    SignInSheet(QUrl url, QString callbackScheme, WebAuthCompletion completion);
    ~SignInSheet() override;

    void setPresentationAnchor(QWindow* anchor) override;
    void setPrefersEphemeralWebBrowserSession(bool ephemeral) override;
    bool start() override;

    // For tests: the dialog while it is shown.
    QDialog* dialog() const { return m_dialog; }

    // Whether the WebEngine helper process can be found and a widget
    // application runs; without both, no sheet can be shown.
    static bool engineAvailable();

private:
    void finish(std::optional<QUrl> callbackURL, std::exception_ptr error);

    QUrl m_url;
    QString m_callbackScheme;
    WebAuthCompletion m_completion;
    QPointer<QWindow> m_anchor;
    bool m_ephemeral = false;
    bool m_started = false;
    bool m_finished = false;
    QPointer<QDialog> m_dialog;
    QPointer<QWebEngineProfile> m_ephemeralProfile;
};

class SignInSheetFactory : public WebAuthSessionFactory {
public:
    std::unique_ptr<WebAuthSession> create(const QUrl& url, const QString& callbackScheme,
                                           WebAuthCompletion completion) override;
    void endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme) override;
};

} // namespace halvane
