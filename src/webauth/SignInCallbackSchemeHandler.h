#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace halvane {

// Catches a callback URL that reaches the engine without passing the page's
// navigation check (a script or link navigation to a custom scheme is one).
// Without a handler the engine would treat the scheme as external and might
// hand the URL, code and state included, to the desktop. The request is
// reported and failed, never served.
class SignInCallbackSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // The handler of the scheme on the profile, installed on first use.
    static SignInCallbackSchemeHandler* forProfile(QWebEngineProfile* profile, const QString& scheme);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

Q_SIGNALS:
    void callbackRequested(const QUrl& url);
};

} // namespace halvane
