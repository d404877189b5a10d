#pragma once

#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace halvane {

// Serves nothing on the callback scheme. A top-level navigation to it is
// caught by the page's navigation check before it gets here; what arrives
// here is a subresource or a frame (an image, a fetch) and must complete
// nothing. Without a handler the engine would treat the scheme as external
// and might hand the URL, code and state included, to the desktop.
class SignInCallbackSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Installs the handler on the profile, once per scheme; only schemes
    // registered before start-up can have one.
    static void install(QWebEngineProfile* profile, const QString& scheme);

    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace halvane
