// The sheet benchmark's yardstick: the least a Qt WebEngine program does to
// show the provider's sign-in page. One window with a web view, the size of
// the sheet, on the engine's default (off-the-record) profile, that takes
// the focus a desktop gives a new window; the engine's own authorities plus
// the PEM file HALVANE_EXTRA_CA_CERTS names, which the engine does not know
// and so reports as an authority error to be judged here; the address to
// load read from the first line of stdin (an authorize address carries a
// state, which stays out of the process's arguments).
//   minimal_web_window [--persistent-profile <folder>]
// With --persistent-profile, the second yardstick: the same window on a
// profile of its own kept in <folder> (cookies and HTTP cache on disk), the
// kind of profile that remembers a hosted sign-in.
#include <QApplication>
#include <QFile>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

QUrl addressFromStdin()
{
    char line[8192] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return {};
    return QUrl(QString::fromUtf8(line).trimmed(), QUrl::StrictMode);
}

// The file's authorities, read once at start, as the sign-in helper reads
// its own. Not QSslCertificate::verify: that reads the system's whole store
// on its first use, hundreds of milliseconds inside the page's load.
class ExtraAuthorities {
public:
    explicit ExtraAuthorities(const QString& path)
        : m_store(X509_STORE_new())
    {
        if (!path.isEmpty())
            X509_STORE_load_file(m_store, QFile::encodeName(path).constData());
    }
    ~ExtraAuthorities() { X509_STORE_free(m_store); }
    ExtraAuthorities(const ExtraAuthorities&) = delete;
    ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

    // The chain as the engine gives it, leaf first, for server
    // authentication at the host or IP address.
    bool vouchFor(const QList<QSslCertificate>& chain, const QString& host) const
    {
        STACK_OF(X509)* parsed = sk_X509_new_null();
        for (const QSslCertificate& certificate : chain) {
            const QByteArray der = certificate.toDer();
            const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
            if (X509* x509 = d2i_X509(nullptr, &bytes, der.size()))
                sk_X509_push(parsed, x509);
        }
        bool vouched = false;
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        if (sk_X509_num(parsed) == chain.size() && !chain.isEmpty()
            && X509_STORE_CTX_init(context, m_store, sk_X509_value(parsed, 0), parsed)) {
            X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
            X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
            const QByteArray name = host.toLatin1();
            if (!X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()))
                X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size()));
            vouched = X509_verify_cert(context) == 1;
        }
        X509_STORE_CTX_free(context);
        sk_X509_pop_free(parsed, X509_free);
        return vouched;
    }

private:
    X509_STORE* m_store;
};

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
    // Only the program's name: Qt hands the engine every argument it is given.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const ExtraAuthorities extra(qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS"));

    // The profile outlives the page, as the engine asks.
    std::unique_ptr<QWebEngineProfile> persistent;
    std::unique_ptr<QWebEnginePage> persistentPage;
    QWebEngineView view;
    if (argc == 3 && std::strcmp(argv[1], "--persistent-profile") == 0) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        persistent = std::make_unique<QWebEngineProfile>(QStringLiteral("minimal"));
        persistent->setPersistentStoragePath(folder + QStringLiteral("/storage"));
        persistent->setCachePath(folder + QStringLiteral("/cache"));
        persistent->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        persistent->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        persistentPage = std::make_unique<QWebEnginePage>(persistent.get());
        view.setPage(persistentPage.get());
    }
    view.setWindowTitle(QStringLiteral("Minimal web window"));
    QObject::connect(view.page(), &QWebEnginePage::certificateError, [&extra](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError decision = error;
        if (decision.type() == QWebEngineCertificateError::CertificateAuthorityInvalid
            && extra.vouchFor(decision.certificateChain(), decision.url().host(QUrl::EncodeUnicode)))
            decision.acceptCertificate();
        else
            decision.rejectCertificate();
    });
    // The sheet's size over a 960 x 680 window.
    view.resize(520, 640);
    view.load(address);
    view.show();
    view.activateWindow();
    return application.exec();
}
