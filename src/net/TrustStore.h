#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace halvane {

// The certificate authorities the application trusts: the system's store
// plus the PEM bundle named by HALVANE_EXTRA_CA_CERTS (a corporate CA, or the
// local development provider). Verification is never switched off.
namespace TrustStore {
// Certificates of HALVANE_EXTRA_CA_CERTS; a named file that is missing or
// holds no certificate is logged once and contributes nothing.
QList<QSslCertificate> extraCertificates();
// Installs system + extra CAs as the default TLS configuration. Idempotent.
void install();
} // namespace TrustStore

} // namespace halvane
