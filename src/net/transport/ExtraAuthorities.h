#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace halvane {

// Certificate authorities trusted besides the system's, read from PEM files,
// and the check of a server's chain against them together with the system's
// store. The system's authorities are looked up by subject in its hashed
// directory as a chain needs them, never read whole: the same look-up the TLS
// library does for a handshake on its default configuration.
class ExtraAuthorities {
public:
    // Files that cannot be read or hold no certificate contribute nothing.
    explicit ExtraAuthorities(const QStringList& pemFiles);
    // Certificates already read, as the trust store has them.
    explicit ExtraAuthorities(QList<QSslCertificate> certificates);
    ~ExtraAuthorities();
    ExtraAuthorities(const ExtraAuthorities&) = delete;
    ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

    // Reads one bundle; an empty list when it cannot be read or holds no
    // certificate.
    static QList<QSslCertificate> readBundle(const QString& path, QString* failure = nullptr);

    const QList<QSslCertificate>& certificates() const { return m_certificates; }
    bool isEmpty() const { return m_certificates.isEmpty(); }

    // Whether `chain` (the server's, leaf first) leads to one of these
    // authorities or a system one, with every certificate in its validity
    // period, signatures and CA constraints intact, the leaf good for a TLS
    // server and naming `host` (an address against its IP entries, a name
    // against its DNS entries, no partial wildcards).
    bool verifies(const QList<QSslCertificate>& chain, const QString& host) const;

    // Whether one of these authorities is, or names itself as the issuer
    // of, `certificate` (names and key identifiers; no signature is checked).
    bool knowsIssuerOf(const QSslCertificate& certificate) const;

private:
    struct Store;
    QList<QSslCertificate> m_certificates;
    std::vector<QByteArray> m_der;
    std::unique_ptr<Store> m_store;
};

} // namespace halvane
