#pragma once

#include <QString>
#include <QStringList>

namespace halvane {

// Which PEM bundle of extra certificate authorities the application and its
// sign-in window trust besides the system's: the file HALVANE_EXTRA_CA_CERTS
// names when it is set (also when that file is unusable: the environment
// wins), else "ca-certificates.pem" in the folders Secrets.plist is looked up
// in, so an agency deploys its CA beside its configuration. Looked up on each
// call; reading the file is the caller's business.
namespace ExtraCaBundle {

enum class Source { none, environment, resourceFolder };

struct Location {
    QString path; // absolute; empty when no bundle is named or found
    Source source = Source::none;
    QStringList searched; // the folders looked in, when the environment named none
};

QString fileName();
Location locate();
// "HALVANE_EXTRA_CA_CERTS", "the site configuration" or "a resource folder",
// for the log and the diagnostics.
QString describeSource(const Location& location);

} // namespace ExtraCaBundle

} // namespace halvane
