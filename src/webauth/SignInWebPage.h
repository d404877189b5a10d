#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineCertificateError;

namespace halvane {

// The page of the sign-in sheet. It never loads the callback scheme: the
// first navigation or redirect that reaches it is reported and refused. TLS
// errors are refused unless the chain verifies against the extra CAs the
// application trusts.
class SignInWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    SignInWebPage(QWebEngineProfile* profile, QString callbackScheme, QObject* parent = nullptr);

Q_SIGNALS:
    void callbackReached(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void judgeCertificate(const QWebEngineCertificateError& error);

    QString m_callbackScheme;
    bool m_callbackSeen = false;
};

} // namespace halvane
