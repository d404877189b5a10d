#pragma once

#include "net/NetworkModuleInterface.h"

#include <memory>

class QNetworkAccessManager;

namespace halvane {

// An HttpClient's requests over one QNetworkAccessManager on the thread that
// made it: system proxy settings, system + extra CAs (TrustStore), no cache
// of its own, redirects followed only within the request's origin, every
// request bounded by its AnswerLimits (see HttpClient).
class QtHttpTransport final : public HttpTransport {
public:
    explicit QtHttpTransport(const HttpClientOptions& options);
    ~QtHttpTransport() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    QNetworkAccessManager& manager();

    const HttpClientOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace halvane
