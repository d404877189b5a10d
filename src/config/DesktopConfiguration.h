#pragma once

#include "config/AppEnvironment.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace halvane {

// An https URL on a reserved name that never resolves; it stands in for a
// missing API base URL, and isValid rejects it.
QUrl placeholderBaseURL();

// Where the backend, the hosted sign-in and the web app are, and which client
// signs in. A value: copied wherever it goes, never changed after load().
struct DesktopConfiguration {
    QUrl apiBaseURL;
    QString cognitoRegion;
    QString cognitoDomain;
    QString cognitoClientId;
    QString cognitoRedirectURI;
    QString cognitoLogoutURI;
    std::optional<QUrl> webAppBaseURL;
    AppEnvironment environment = AppEnvironment::production;
    // What made loadReportingSources() leave out a Secrets.plist or
    // Info.plist it found, one line each as the login screen shows them.
    // Not a setting: two configurations that say the same are equal whatever
    // went wrong on the way.
    QStringList sourceProblems;

    // Secrets.plist overridden by the process environment; never fails.
    static DesktopConfiguration load();
    // load(), after logging the folders searched for Secrets.plist and the
    // file used, with sourceProblems filled in: the session store's loads at
    // start and on reload.
    static DesktopConfiguration loadReportingSources();
    static DesktopConfiguration fallback();

    // False also when cleartextRefusal() has a reason.
    bool isValid() const;
    // Why this configuration would send a secret over cleartext, for the
    // login screen's error line: outside development, an http: API base or
    // web app base is refused unless its host is a loopback address (RFC
    // 8252's loopback rule). Nothing when every base may carry secrets.
    std::optional<QString> cleartextRefusal() const;
    // The bases that are http: to a host other than a loopback address, by
    // their key, whatever the environment.
    QStringList cleartextBases() const;

    bool operator==(const DesktopConfiguration& other) const;
};

// The pieces of load(), exposed for tests.
namespace ConfigurationSources {
using TextMap = QHash<QString, QString>;
// Text values of Secrets.plist, or nothing when it is missing or unusable.
TextMap readSecrets();
// The environment's value if not blank after trimming, else the file's, else nothing.
std::optional<QString> configValue(const QString& key, const TextMap& environment, const TextMap& secrets);
DesktopConfiguration build(const TextMap& environment, const TextMap& secrets);
} // namespace ConfigurationSources

QString normalizeCognitoDomain(const QString& value);
QUrl normalizeWebAppBaseURL(const QUrl& url);

// URL parsing as the configuration understands it: a text parses when Qt's
// strict parser accepts it and it is not empty.
std::optional<QUrl> parseURL(const QString& text);

} // namespace halvane
