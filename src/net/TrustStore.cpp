#include "net/TrustStore.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QFile>
#include <QSslConfiguration>

#include <mutex>

namespace halvane {

namespace {

const Logger& networkLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("network"));
    return logger;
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

} // namespace

QList<QSslCertificate> TrustStore::extraCertificates()
{
    static std::once_flag once;
    static QList<QSslCertificate> certificates;
    std::call_once(once, [] { certificates = loadExtraCertificates(); });
    return certificates;
}

void TrustStore::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
        authorities += extraCertificates();
        configuration.setCaCertificates(authorities);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QSslConfiguration::setDefaultConfiguration(configuration);
    });
}

} // namespace halvane
