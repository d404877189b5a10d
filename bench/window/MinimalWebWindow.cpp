// The sheet benchmark's yardstick: the least a Qt WebEngine program does to
// show the provider's sign-in page. One window with a web view, the size of
// the sheet, on the engine's default (off-the-record) profile; the engine's
// own authorities plus the PEM file HALVANE_EXTRA_CA_CERTS names, which the
// engine does not know and so reports as an authority error to be judged
// here; the address to load read from the first line of stdin (an authorize
// address carries a state, which stays out of the process's arguments).
#include <QApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QUrl addressFromStdin()
{
    char line[8192] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return {};
    return QUrl(QString::fromUtf8(line).trimmed(), QUrl::StrictMode);
}

} // namespace

int main(int argc, char** argv)
{
    const QUrl address = addressFromStdin();
    if (!address.isValid() || address.scheme() != u"https") {
        std::fprintf(stderr, "minimal_web_window: no https address on stdin\n");
        return 2;
    }
    // The engine's sandbox does not run as root; the sign-in helper turns it
    // off there too.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);

    // QSslCertificate::verify looks up the issuers among the default
    // configuration's authorities: the extra file's alone.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS"), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(trust);

    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("Minimal web window"));
    QObject::connect(view.page(), &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError decision = error;
        const bool vouched = decision.type() == QWebEngineCertificateError::CertificateAuthorityInvalid
                             && QSslCertificate::verify(decision.certificateChain(), decision.url().host()).isEmpty();
        if (vouched)
            decision.acceptCertificate();
        else
            decision.rejectCertificate();
    });
    // The sheet's size over a 960 x 680 window, and the focus a desktop
    // gives a new window: the form's first field shows its caret, as in the
    // sheet.
    view.resize(520, 640);
    view.load(address);
    view.show();
    view.activateWindow();
    return application.exec();
}
