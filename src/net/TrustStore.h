#pragma once

#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace halvane {

// The certificate authorities the application trusts: the system's store
// plus the PEM bundle named by HALVANE_EXTRA_CA_CERTS (a corporate CA, or the
// local development provider). Verification is never switched off.
//
// Without the variable nothing is loaded and TLS runs on Qt's defaults, which
// look system authorities up as a handshake needs them. With it, the TLS
// configuration of system + extra authorities is built once, on a pool
// thread: reading the whole system store takes longer than a frame.
namespace TrustStore {
// Starts the one-time work off the calling thread: the TLS library, and with
// the variable set the bundle and the configuration. Idempotent and cheap;
// the first request starts it too, so calling it early only moves the work
// ahead of the first request.
void prepare();
// The TLS configuration requests use; nothing means Qt's defaults. Finished
// at once when the variable is unset or the work is done.
QFuture<std::optional<QSslConfiguration>> configuration();
// Certificates of HALVANE_EXTRA_CA_CERTS; a named file that is missing or
// holds no certificate is logged once and contributes nothing. Waits for the
// one-time work.
QList<QSslCertificate> extraCertificates();
} // namespace TrustStore

} // namespace halvane
