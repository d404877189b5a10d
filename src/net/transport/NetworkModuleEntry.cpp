// The network module's entry: the one symbol halvane-network.so exports.
#include "net/NetworkModuleInterface.h"
#include "net/transport/QtHttpTransport.h"
#include "net/transport/TrustStore.h"
#include "platform/Log.h"

#include <QNetworkProxyFactory>

namespace halvane {

namespace {

ExtraTrustSummary extraTrust()
{
    // Waits for the trust store's background load, starting it if nothing has yet, so a first call
    // can block its thread while the file is read.
    const ExtraTrust trust = TrustStore::extraTrust();
    return {trust.location, trust.certificates.size(), trust.problem};
}

ProxySummary proxyFor(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The proxies come in order of preference and only the first is reported; an empty list counts
    // as a direct connection.
    const QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::DefaultProxy:
        return {ProxySummary::Kind::direct, QString()};
    case QNetworkProxy::Socks5Proxy:
        return {ProxySummary::Kind::socks5, proxy.hostName()};
    // Whatever is neither direct nor SOCKS5, caching proxies included, is reported as http.
    default:
        return {ProxySummary::Kind::http, proxy.hostName()};
    }
}

// The initialisers are positional, so their order must follow the members of
// NetworkModuleInterface.
const NetworkModuleInterface module{
    HALVANE_VERSION,
    [](std::shared_ptr<LogSink> sink) { setLogSink(std::move(sink)); },
    [] { TrustStore::prepare(); },
    [](const HttpClientOptions& options) -> std::unique_ptr<HttpTransport> {
        return std::make_unique<QtHttpTransport>(options);
    },
    extraTrust,
    proxyFor,
};

} // namespace

} // namespace halvane

// C linkage keeps the exported name unmangled for a look-up by string. The result points to a
// static object that the caller must not free.
extern "C" __attribute__((visibility("default"))) const halvane::NetworkModuleInterface* halvane_network_module()
{
    return &halvane::module;
}
