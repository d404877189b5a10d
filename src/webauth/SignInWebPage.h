#pragma once

#include "webauth/RedirectMatcher.h"

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineCertificateError;

namespace halvane {

class ExtraCaVerifier;

// The page of the sign-in sheet, and of the hidden visit to the logout page.
// Top-level navigations go to https: addresses only, or to the redirect
// address, which is never loaded: the first top-level navigation or redirect
// that reaches it (never the sheet's own first load) is reported as the
// callback. Frames never complete anything. Popups, permission requests,
// protocol handlers, file system access and full screen are refused at
// once; the console is not logged. A certificate the engine refuses stands,
// except an authority error for a chain the application's authorities (the
// system store and the extra ones) vouch for;
// every refused certificate is reported.
class SignInWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    SignInWebPage(QWebEngineProfile* profile, RedirectMatcher matcher, const ExtraCaVerifier* extraAuthorities,
                  QObject* parent = nullptr);

    // The connection of the page on show: https, with a certificate the
    // engine or the extra authorities vouched for.
    static bool isSecure(const QUrl& url) { return url.scheme() == u"https"; }

Q_SIGNALS:
    void callbackReached(const QUrl& url);
    void certificateRefused(const QString& reason, const QString& host);
    void navigationRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    void judgeCertificate(const QWebEngineCertificateError& error);

    RedirectMatcher m_matcher;
    const ExtraCaVerifier* m_extraAuthorities;
    bool m_firstNavigation = true;
    bool m_callbackSeen = false;
};

// "host" or "host:port", as the user should read it: the host in ASCII, its
// punycode form for an international name, followed by the Unicode form in
// brackets when the two differ.
QString displayedHost(const QUrl& url);
// The host a certificate must name: ASCII, as certificates name hosts.
QString certificateHost(const QUrl& url);

} // namespace halvane
