#pragma once

#include "platform/ExtraCaBundle.h"

#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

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
// Requests run on Qt's default TLS configuration, which looks system
// authorities up in the system's hashed directory as a handshake needs them.
// A chain that fails there only because its issuer is unknown is checked
// again against the extra authorities together with the system's store
// (signatures, validity, CA constraints, server purpose, host): the same
// verdict as one store holding both, without reading the whole system store,
// which takes longer than the rest of a launch.
namespace TrustStore {
// Starts the one-time work off the calling thread: the TLS library and the
// extra bundles. Idempotent and cheap; the first request starts it too, so
// calling it early only moves the work ahead of the first request.
void prepare();
// Finished once that work is done.
QFuture<void> ready();
// Certificates of the extra bundles; a named file that is missing or holds
// no certificate is logged once and contributes nothing. Waits for the
// one-time work.
QList<QSslCertificate> extraCertificates();
// The same, with where the bundle was looked for and found.
ExtraTrust extraTrust();
// Whether a handshake that ended with `errors` is trusted after all: every
// error says only that the chain's issuer is unknown to the system's store,
// and the chain verifies against the extra authorities and the system's
// store for `host`. Waits for the one-time work.
bool trustsDespite(const QList<QSslError>& errors, const QList<QSslCertificate>& chain, const QString& host);
// What a handshake refused for `errors` is refused for, as one store of
// the system's and the extra authorities would say it: where the extra
// authorities know the chain's issuer, its being unknown to the system's
// store is no reason, and the first other error is. Nothing when the first
// error already is the reason.
std::optional<QSslError> refusalReason(const QList<QSslError>& errors, const QList<QSslCertificate>& chain);
// Where QtHttpTransport keeps that reason on a refused reply, for its error text.
inline constexpr char refusalProperty[] = "halvane.tlsRefusal";
} // namespace TrustStore

} // namespace halvane
