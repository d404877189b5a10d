#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace halvane {

// Whether a server's chain is vouched for by the extra certificate
// authorities alone (the PEM bundle the application was given, never the
// system's store), for server authentication and for the host or IP address
// it was presented for. The browser engine knows only the system's store, so
// this is the one judge of its authority errors. The store is built once.
class ExtraCaVerifier {
public:
    // An empty path, or a file without a certificate, trusts nothing.
    explicit ExtraCaVerifier(const QString& pemBundlePath);
    ~ExtraCaVerifier();
    ExtraCaVerifier(const ExtraCaVerifier&) = delete;
    ExtraCaVerifier& operator=(const ExtraCaVerifier&) = delete;

    int authorityCount() const { return m_count; }
    // The chain in DER, leaf first.
    bool verifies(const QList<QByteArray>& derChain, const QString& host) const;

private:
    struct Store;
    std::unique_ptr<Store> m_store;
    int m_count = 0;
};

} // namespace halvane
