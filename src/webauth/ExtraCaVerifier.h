#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace halvane {

// Certificate authorities beyond the browser engine's own: PEM bundles, and
// directories of certificates named by their subject hash (as
// update-ca-certificates keeps /etc/ssl/certs, the store the application's
// HTTPS client trusts).
struct AuthoritySources {
    QStringList bundles;
    QStringList directories;
};

// Whether a server's chain is vouched for by the authorities the application
// trusts and the engine does not know (the engine reads its own NSS store,
// not the system's), for server authentication and for the host or IP
// address it was presented for, given in ASCII. This is the one judge of the
// engine's authority errors. The store is built once; a directory is looked
// into for the issuers a chain names only.
class ExtraCaVerifier {
public:
    // No source, or only sources without a certificate, trusts nothing.
    explicit ExtraCaVerifier(const AuthoritySources& sources);
    // One bundle, the extra authorities alone.
    explicit ExtraCaVerifier(const QString& pemBundlePath);
    ~ExtraCaVerifier();
    ExtraCaVerifier(const ExtraCaVerifier&) = delete;
    ExtraCaVerifier& operator=(const ExtraCaVerifier&) = delete;

    // Certificates read from the bundles (a directory's are not counted).
    int authorityCount() const { return m_count; }
    // The chain in DER, leaf first.
    bool verifies(const QList<QByteArray>& derChain, const QString& host) const;

private:
    struct Store;
    std::unique_ptr<Store> m_store;
    int m_count = 0;
};

} // namespace halvane
