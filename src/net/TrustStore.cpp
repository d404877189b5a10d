#include "net/TrustStore.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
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

// What the lookup found and what the file gave, logged once per process: the
// trust store is built once.
ExtraTrust loadExtraCertificates()
{
    ExtraTrust result;
    result.location = ExtraCaBundle::locate();
    const QString& path = result.location.path;
    const QString source = ExtraCaBundle::describeSource(result.location);
    if (path.isEmpty()) {
        networkLog().info(QStringLiteral("No %{public}s found; looked in: %{public}s. Only the system's "
                                         "certificate authorities are trusted."),
                          {LogArgument::publicText(ExtraCaBundle::fileName()),
                           LogArgument::publicText(result.location.searched.join(QStringLiteral(", ")))});
        return result;
    }
    QFile file(path);
    // Qt opens a folder and reads nothing from it.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        result.problem = QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString();
        networkLog().error(QStringLiteral("%{public}s names %{public}s, which cannot be read: "
                                          "%{public}s. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(source), LogArgument::publicText(path),
                            LogArgument::publicText(result.problem)});
        return result;
    }
    // A bundle of every authority a system knows is a few hundred KB.
    constexpr qint64 maxBundleBytes = 16 * 1024 * 1024;
    const QByteArray bytes = file.read(maxBundleBytes + 1);
    if (bytes.size() > maxBundleBytes) {
        result.problem = QStringLiteral("it is larger than %1 bytes").arg(maxBundleBytes);
        networkLog().error(QStringLiteral("%{public}s names %{public}s, which cannot be used: %{public}s. "
                                          "Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(source), LogArgument::publicText(path),
                            LogArgument::publicText(result.problem)});
        return result;
    }
    result.certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (result.certificates.isEmpty()) {
        result.problem = QStringLiteral("it holds no PEM certificate");
        networkLog().error(QStringLiteral("%{public}s names %{public}s, which holds no PEM "
                                          "certificate. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(source), LogArgument::publicText(path)});
        return result;
    }
    networkLog().info(QStringLiteral("Trusting %{public}ld extra certificate(s) from %{public}s (%{public}s)"),
                      {LogArgument::publicNumber(result.certificates.size()), LogArgument::publicText(path),
                       LogArgument::publicText(source)});
    return result;
}

struct Trust {
    ExtraTrust extra;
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
    if (trust->extra.certificates.isEmpty())
        return trust;
    // An explicit list of authorities replaces Qt's look-up of system ones
    // during the handshake, so the list holds the system's as well.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + trust->extra.certificates);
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
    // Whether a bundle is there is known only after the look-up, which
    // touches the disk and so runs with the rest of the one-time work. A
    // future takes one continuation only: a second then() would replace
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
    return trust()->extra.certificates;
}

ExtraTrust TrustStore::extraTrust()
{
    return trust()->extra;
}

} // namespace halvane
