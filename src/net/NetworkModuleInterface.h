#pragma once

#include "net/HttpClient.h"
#include "platform/ExtraCaBundle.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace halvane {

class LogSink;

// What the network module (halvane-network.so) gives the program. Only this
// module links Qt's network stack and what it pulls in (Kerberos, libproxy,
// the TLS back-end); a window that never sends a request never loads it.
// The module and the program are built from one tree and installed together:
// a module of another version is refused rather than called.

// Sends an HttpClient's requests; made and used on that client's thread.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// The extra certificate authorities as the module's trust store found them.
struct ExtraTrustSummary {
    ExtraCaBundle::Location location;
    qsizetype certificateCount = 0;
    QString problem; // why a bundle that was named or found gave nothing
};

// The proxy the system's settings choose for a URL, as diagnostics show it.
struct ProxySummary {
    enum class Kind { direct, socks5, http };
    Kind kind = Kind::direct;
    QString host; // only the host: a proxy's address may carry a password
};

struct NetworkModuleInterface {
    const char* version; // HALVANE_VERSION of the module's build
    // Lines the module logs go to the program's log through this sink.
    void (*attachLog)(std::shared_ptr<LogSink> sink);
    // Starts loading the TLS library and the extra authorities off the
    // calling thread; idempotent.
    void (*prepareTrust)();
    std::unique_ptr<HttpTransport> (*createTransport)(const HttpClientOptions& options);
    // Both may read files and ask the system: never on the GUI thread.
    ExtraTrustSummary (*extraTrust)();
    ProxySummary (*proxyFor)(const QUrl& url);
};

// QNetworkReply::NetworkError codes the program uses without linking Qt's
// network module; the module checks that they still match.
namespace TransportErrorCode {
inline constexpr int timeout = 4;           // QNetworkReply::TimeoutError
inline constexpr int operationCanceled = 5; // QNetworkReply::OperationCanceledError
inline constexpr int unknownNetwork = 99;   // QNetworkReply::UnknownNetworkError
} // namespace TransportErrorCode

} // namespace halvane

// The module's one exported symbol.
using HalvaneNetworkModuleEntry = const halvane::NetworkModuleInterface* (*)();
inline constexpr char halvaneNetworkModuleEntryName[] = "halvane_network_module";
inline constexpr char halvaneNetworkModuleFileName[] = "halvane-network.so";
