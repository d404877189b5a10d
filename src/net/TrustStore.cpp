#include "net/TrustStore.h"

#include "common/AppIdentity.h"
#include "net/ExtraAuthorities.h"
#include "platform/Log.h"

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

// Reported once per file, as the bundle is read.
void reportBundle(const QString& path)
{
    QString failure;
    const QList<QSslCertificate> certificates = ExtraAuthorities::readBundle(path, &failure);
    if (!failure.isEmpty()) {
        networkLog().error(QStringLiteral("HALVANE_EXTRA_CA_CERTS names %{public}s, which cannot be read: "
                                          "%{public}s. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(path), LogArgument::publicText(failure)});
    } else if (certificates.isEmpty()) {
        networkLog().error(QStringLiteral("HALVANE_EXTRA_CA_CERTS names %{public}s, which holds no PEM "
                                          "certificate. Only the system's certificate authorities are trusted."),
                           {LogArgument::publicText(path)});
    } else {
        networkLog().info(QStringLiteral("Trusting %{public}ld extra certificate(s) from %{public}s"),
                          {LogArgument::publicNumber(certificates.size()), LogArgument::publicText(path)});
    }
}

// Everything slow in one place: the TLS library and the files.
std::shared_ptr<const ExtraAuthorities> build()
{
    // Loads and initialises the TLS library, which a first HTTPS request
    // would otherwise do on its thread.
    QSslSocket::supportsSsl();
    const QStringList paths = TrustStore::extraBundlePaths();
    for (const QString& path : paths)
        reportBundle(path);
    return std::make_shared<const ExtraAuthorities>(paths);
}

QFuture<std::shared_ptr<const ExtraAuthorities>> authoritiesFuture()
{
    static std::once_flag once;
    static QFuture<std::shared_ptr<const ExtraAuthorities>> future;
    std::call_once(once, [] { future = QtConcurrent::run(&build); });
    return future;
}

std::shared_ptr<const ExtraAuthorities> authorities()
{
    return authoritiesFuture().result();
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

QStringList TrustStore::extraBundlePaths()
{
    QStringList paths;
    const QString named = qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS");
    if (!named.isEmpty())
        paths.append(named);
    return paths;
}

void TrustStore::prepare()
{
    authoritiesFuture();
}

QFuture<void> TrustStore::ready()
{
    // A future takes one continuation only: a second then() would replace
    // the first, whose waiter would never wake. Every caller shares one.
    static std::once_flag once;
    static QFuture<void> done;
    std::call_once(once, [] {
        done = authoritiesFuture().then(QtFuture::Launch::Sync, [](const std::shared_ptr<const ExtraAuthorities>&) {});
    });
    return done;
}

QList<QSslCertificate> TrustStore::extraCertificates()
{
    return authorities()->certificates();
}

bool TrustStore::trustsDespite(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                               const QString& host)
{
    if (errors.isEmpty() || !std::all_of(errors.begin(), errors.end(), &onlyIssuerUnknown))
        return false;
    const std::shared_ptr<const ExtraAuthorities> extra = authorities();
    return !extra->isEmpty() && extra->verifies(chain, host);
}

std::optional<QSslError> TrustStore::refusalReason(const QList<QSslError>& errors,
                                                   const QList<QSslCertificate>& chain)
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
