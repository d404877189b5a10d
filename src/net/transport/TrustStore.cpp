#include "net/transport/TrustStore.h"

#include "common/AppIdentity.h"
#include "common/BoundedRead.h"
#include "net/transport/ExtraAuthorities.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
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
        networkLog().error(
            QStringLiteral("%{public}s names %{public}s, which cannot be read: "
                           "%{public}s. Only the system's certificate authorities are trusted."),
            {LogArgument::publicText(source), LogArgument::publicText(path), LogArgument::publicText(result.problem)});
        return result;
    }
    // A bundle of every authority a system knows is a few hundred KB.
    constexpr qint64 maxBundleBytes = 16 * 1024 * 1024;
    const QByteArray bytes = readAtMost(file, maxBundleBytes);
    if (bytes.size() > maxBundleBytes) {
        result.problem = QStringLiteral("it is larger than %1 bytes").arg(maxBundleBytes);
        networkLog().error(
            QStringLiteral("%{public}s names %{public}s, which cannot be used: %{public}s. "
                           "Only the system's certificate authorities are trusted."),
            {LogArgument::publicText(source), LogArgument::publicText(path), LogArgument::publicText(result.problem)});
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
    std::shared_ptr<const ExtraAuthorities> authorities;
};

// Everything slow in one place: the TLS library, the lookup and the file.
std::shared_ptr<const Trust> build()
{
    // Loads and initialises the TLS library, which a first HTTPS request
    // would otherwise do on its thread.
    QSslSocket::supportsSsl();
    auto trust = std::make_shared<Trust>();
    trust->extra = loadExtraCertificates();
    // The certificates the loader read and reported: the file is read once.
    trust->authorities = std::make_shared<const ExtraAuthorities>(trust->extra.certificates);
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

std::shared_ptr<const ExtraAuthorities> authorities()
{
    return trust()->authorities;
}

// What the system's store says of a chain that ends at an authority it does
// not hold; any other error stands whatever the extra authorities say.
bool onlyIssuerUnknown(const QSslError& error)
{
    switch (error.error()) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return true;
    default:
        return false;
    }
}

} // namespace

void TrustStore::prepare()
{
    trustFuture();
}

QFuture<void> TrustStore::ready()
{
    // A future takes one continuation only: a second then() would replace
    // the first, whose waiter would never wake. Every caller shares one.
    static std::once_flag once;
    static QFuture<void> done;
    std::call_once(
        once, [] { done = trustFuture().then(QtFuture::Launch::Sync, [](const std::shared_ptr<const Trust>&) {}); });
    return done;
}

QList<QSslCertificate> TrustStore::extraCertificates()
{
    return trust()->extra.certificates;
}

ExtraTrust TrustStore::extraTrust()
{
    return trust()->extra;
}

bool TrustStore::trustsDespite(const QList<QSslError>& errors, const QList<QSslCertificate>& chain, const QString& host)
{
    if (errors.isEmpty() || !std::all_of(errors.begin(), errors.end(), &onlyIssuerUnknown))
        return false;
    const std::shared_ptr<const ExtraAuthorities> extra = authorities();
    return !extra->isEmpty() && extra->verifies(chain, host);
}

std::optional<QSslError> TrustStore::refusalReason(const QList<QSslError>& errors, const QList<QSslCertificate>& chain)
{
    if (errors.isEmpty() || !onlyIssuerUnknown(errors.first()) || chain.isEmpty()
        || !authorities()->knowsIssuerOf(chain.last()))
        return std::nullopt;
    const auto other = std::find_if_not(errors.begin(), errors.end(), &onlyIssuerUnknown);
    if (other == errors.end())
        return std::nullopt;
    return *other;
}

} // namespace halvane
