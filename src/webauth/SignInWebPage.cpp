#include "webauth/SignInWebPage.h"

#include "net/TrustStore.h"

#include <QWebEngineCertificateError>

namespace halvane {

SignInWebPage::SignInWebPage(QWebEngineProfile* profile, QString callbackScheme, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_callbackScheme(std::move(callbackScheme))
{
    connect(this, &QWebEnginePage::certificateError, this, &SignInWebPage::judgeCertificate);
}

bool SignInWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (url.scheme().compare(m_callbackScheme, Qt::CaseInsensitive) == 0) {
        // Frames and repeats are refused as well; only the first top-level
        // arrival counts as the callback.
        if (isMainFrame && !m_callbackSeen) {
            m_callbackSeen = true;
            Q_EMIT callbackReached(url);
        }
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void SignInWebPage::judgeCertificate(const QWebEngineCertificateError& error)
{
    QWebEngineCertificateError decision = error;
    if (decision.isOverridable()
        && TrustStore::chainVerifiesAgainstExtraCertificates(decision.certificateChain(), decision.url().host())) {
        decision.acceptCertificate();
    } else {
        decision.rejectCertificate();
    }
}

} // namespace halvane
