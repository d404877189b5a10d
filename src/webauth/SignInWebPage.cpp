#include "webauth/SignInWebPage.h"

#include "webauth/ExtraCaVerifier.h"

#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

namespace halvane {

QString certificateHost(const QUrl& url)
{
    return url.host(QUrl::EncodeUnicode);
}

QString displayedHost(const QUrl& url)
{
    // The ASCII form is the one a look-alike cannot imitate: a name spelled
    // with Cyrillic letters that look Latin reads "xn--…". The Unicode form
    // follows it, for names that are international on purpose.
    const QString ascii = url.host(QUrl::EncodeUnicode);
    const QString unicode = url.host(QUrl::FullyDecoded);
    QString host = ascii;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (url.port() != -1)
        host += u':' + QString::number(url.port());
    if (unicode != ascii && !unicode.isEmpty())
        host += QStringLiteral(" (") + unicode + u')';
    return host;
}

SignInWebPage::SignInWebPage(QWebEngineProfile* profile, RedirectMatcher matcher,
                             const ExtraCaVerifier* extraAuthorities, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_matcher(std::move(matcher))
    , m_extraAuthorities(extraAuthorities)
{
    QWebEngineSettings* s = settings();
    // Never hand an unknown scheme to the desktop from inside the sign-in.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);

    connect(this, &QWebEnginePage::certificateError, this, &SignInWebPage::judgeCertificate);
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool SignInWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    // The sheet's own first load is the authorize page, never the callback,
    // even where the redirect address shares its origin.
    const bool firstLoad = isMainFrame && std::exchange(m_firstNavigation, false);
    if (!firstLoad && m_matcher.matches(url)) {
        // Frames and repeats are refused as well; only the first top-level
        // arrival counts as the callback.
        if (isMainFrame && !m_callbackSeen) {
            m_callbackSeen = true;
            Q_EMIT callbackReached(url);
        }
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (isMainFrame) {
        if (scheme == u"https")
            return true;
        Q_EMIT navigationRefused(url);
        return false;
    }
    // Frames hold web content and nothing else.
    return scheme == u"https" || scheme == u"about" || scheme == u"data" || scheme == u"blob";
}

QWebEnginePage* SignInWebPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    return nullptr; // no popups or new windows: the sign-in happens in the sheet
}

void SignInWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                             int lineNumber, const QString& sourceID)
{
    // The page's console can hold what the user typed: it goes nowhere.
    Q_UNUSED(level)
    Q_UNUSED(message)
    Q_UNUSED(lineNumber)
    Q_UNUSED(sourceID)
}

void SignInWebPage::judgeCertificate(const QWebEngineCertificateError& error)
{
    QWebEngineCertificateError decision = error;
    if (decision.type() == QWebEngineCertificateError::CertificateAuthorityInvalid && decision.isOverridable()
        && m_extraAuthorities) {
        QList<QByteArray> chain;
        for (const QSslCertificate& certificate : decision.certificateChain())
            chain.append(certificate.toDer());
        if (m_extraAuthorities->verifies(chain, certificateHost(decision.url()))) {
            decision.acceptCertificate();
            return;
        }
    }
    decision.rejectCertificate();
    Q_EMIT certificateRefused(decision.description(), displayedHost(decision.url()));
}

} // namespace halvane
