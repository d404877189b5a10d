#pragma once

#include "platform/ExtraCaBundle.h"

#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace halvane {

// The extra authorities as the trust store found them.
struct ExtraTrust {
    ExtraCaBundle::Location location;
    QList<QSslCertificate> certificates;
    QString problem; // why a bundle that was named or found gave nothing
};

// The certificate authorities the application trusts: the system's store
// plus the PEM bundle ExtraCaBundle names (HALVANE_EXTRA_CA_CERTS, or the
// site's ca-certificates.pem: a corporate CA, or the local development
// provider). Verification is never switched off.
//
// Without a bundle nothing is loaded and TLS runs on Qt's defaults, which
// look system authorities up as a handshake needs them. With one, the TLS
// configuration of system + extra authorities is built once, on a pool
// thread: reading the whole system store takes longer than a frame. The
// look-up itself runs there too, once per process.
namespace TrustStore {
// Starts the one-time work off the calling thread: the TLS library, and with
// the variable set the bundle and the configuration. Idempotent and cheap;
// the first request starts it too, so calling it early only moves the work
// ahead of the first request.
void prepare();
// The TLS configuration requests use; nothing means Qt's defaults. Finished
// once the one-time work is done.
QFuture<std::optional<QSslConfiguration>> configuration();
// Certificates of the extra bundle; a named file that is missing or holds no
// certificate is logged once and contributes nothing. Waits for the one-time
// work: never on the GUI thread.
QList<QSslCertificate> extraCertificates();
// The same, with where the bundle was looked for and found.
ExtraTrust extraTrust();
} // namespace TrustStore

} // namespace halvane
