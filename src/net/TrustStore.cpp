#include "net/TrustStore.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QFile>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>

namespace halvane {

namespace {

const Logger& networkLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("network"));
    return logger;
}

bool extraBundleNamed()
{
    return !qEnvironmentVariableIsEmpty("HALVANE_EXTRA_CA_CERTS");
}

QList<QSslCertificate> loadExtraCertificates()
{
    const QString path = qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        networkLog().error(QStringLiteral("HALVANE_EXTRA_CA_CERTS names %{public}s, which cannot be read: "
                                          "%{public}s. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(path), LogArgument::publicText(file.errorString())});
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        networkLog().error(QStringLiteral("HALVANE_EXTRA_CA_CERTS names %{public}s, which holds no PEM "
                                          "certificate. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(path)});
        return {};
    }
    networkLog().info(QStringLiteral("Trusting %{public}ld extra certificate(s) from %{public}s"),
                      {LogArgument::publicNumber(certificates.size()), LogArgument::publicText(path)});
    return certificates;
}

struct Trust {
    QList<QSslCertificate> extra;
    std::optional<QSslConfiguration> configuration;
};

// Everything slow in one place: file, parsing, the system store.
std::shared_ptr<const Trust> build()
{
    auto trust = std::make_shared<Trust>();
    // Loads and initialises the TLS library, which a first HTTPS request
    // would otherwise do on its thread.
    QSslSocket::supportsSsl();
    trust->extra = loadExtraCertificates();
    if (trust->extra.isEmpty())
        return trust;
    // An explicit list of authorities replaces Qt's look-up of system ones
    // during the handshake, so the list holds the system's as well.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + trust->extra);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    trust->configuration = configuration;
    return trust;
}

QFuture<std::shared_ptr<const Trust>> trustFuture()
{
    static std::once_flag once;
    static QFuture<std::shared_ptr<const Trust>> future;
    std::call_once(once, [] { future = QtConcurrent::run(&build); });
    return future;
}

std::shared_ptr<const Trust> trust()
{
    return trustFuture().result();
}

} // namespace

void TrustStore::prepare()
{
    trustFuture();
}

QFuture<std::optional<QSslConfiguration>> TrustStore::configuration()
{
    if (!extraBundleNamed()) {
        prepare();
        return QtFuture::makeReadyFuture(std::optional<QSslConfiguration>());
    }
    // A future takes one continuation only: a second then() would replace
    // the first, whose waiter would never wake. Every caller shares one.
    static std::once_flag once;
    static QFuture<std::optional<QSslConfiguration>> configured;
    std::call_once(once, [] {
        configured = trustFuture().then(QtFuture::Launch::Sync,
                                        [](const std::shared_ptr<const Trust>& t) { return t->configuration; });
    });
    return configured;
}

QList<QSslCertificate> TrustStore::extraCertificates()
{
    return trust()->extra;
}

} // namespace halvane
