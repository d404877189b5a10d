/*
 * Builds the configuration from two text maps, the process environment and the wanted keys of
 * Secrets.plist, and judges whether the result can be used to sign in. Loading passes both maps to
 * build(), which looks up each key in turn and gives the fallback when there is no usable API base
 * URL. Loading itself refuses nothing: an incomplete or cleartext configuration is still returned,
 * and isValid turns it down afterwards. The reporting load wraps the plain one with log lines and
 * a collector for plist problems.
 */
#include "config/DesktopConfiguration.h"

#include "common/AppIdentity.h"
#include "config/PlistReader.h"
#include "platform/Log.h"
#include "platform/ResourceLocator.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <atomic>
#include <tuple>

namespace halvane {

QUrl placeholderBaseURL()
{
    return QUrl(QStringLiteral("https://api.invalid/"), QUrl::StrictMode);
}

std::optional<QUrl> parseURL(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // A scheme is not demanded here: "api.example.com" parses as a relative URL. As an API base it
    // is turned down later, when isValid finds its scheme empty.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

namespace {

// Shared by build() and fallback(), so a missing key and a missing API base give the same
// defaults.
const QString defaultRegion = QStringLiteral("us-east-1");
const QString defaultRedirectURI = QStringLiteral("halvane://oauth/callback");
const QString defaultLogoutURI = QStringLiteral("halvane://logout/callback");

ConfigurationSources::TextMap processEnvironment()
{
    ConfigurationSources::TextMap map;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        map.insert(key, env.value(key));
    return map;
}

bool startsWithIgnoringCase(const QString& text, QLatin1StringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// The keys of "Secrets.plist"; nothing else in the file is read.
const QStringList& secretKeys()
{
    static const QStringList keys{
        QStringLiteral("API_BASE_URL"),       QStringLiteral("WEB_APP_BASE_URL"),
        QStringLiteral("COGNITO_REGION"),     QStringLiteral("COGNITO_DOMAIN"),
        QStringLiteral("COGNITO_CLIENT_ID"),  QStringLiteral("COGNITO_REDIRECT_URI"),
        QStringLiteral("COGNITO_LOGOUT_URI"),
    };
    return keys;
}

} // namespace

ConfigurationSources::TextMap ConfigurationSources::readSecrets()
{
    TextMap secrets;
    const QString path = ResourceLocator::find(QStringLiteral("Secrets.plist"));
    if (path.isEmpty())
        return secrets;
    const PlistDictionary dictionary = readPlistDictionaryFile(path, secretKeys());
    // A value of another kind is dropped, so its key counts as absent and build() uses its
    // default.
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        if (it->isText)
            secrets.insert(it.key(), it->text);
    return secrets;
}

std::optional<QString> ConfigurationSources::configValue(const QString& key, const TextMap& environment,
                                                         const TextMap& secrets)
{
    // A blank variable does not hide the file's value: with the variable set to spaces and
    // "eu-west-1" in the file, the result is "eu-west-1".
    if (const auto it = environment.constFind(key); it != environment.constEnd()) {
        const QString trimmed = it->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (const auto it = secrets.constFind(key); it != secrets.constEnd()) {
        const QString trimmed = it->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

DesktopConfiguration ConfigurationSources::build(const TextMap& environment, const TextMap& secrets)
{
    auto value = [&](const char* key) { return configValue(QString::fromLatin1(key), environment, secrets); };

    const auto apiText = value("API_BASE_URL");
    const auto apiURL = apiText ? parseURL(*apiText) : std::nullopt;
    // Without an API base that parses, the other keys are not even looked up; the fallback leaves
    // domain and client id empty.
    if (!apiURL)
        return DesktopConfiguration::fallback();

    DesktopConfiguration config;
    config.apiBaseURL = *apiURL;
    // A web base that is missing or does not parse leaves the field unset and does not spoil the
    // rest.
    if (const auto webText = value("WEB_APP_BASE_URL")) {
        if (const auto webURL = parseURL(*webText))
            config.webAppBaseURL = normalizeWebAppBaseURL(*webURL);
    }
    config.cognitoRegion = value("COGNITO_REGION").value_or(defaultRegion);
    // Domain and client id have no default. They stay empty when absent, which isValid refuses,
    // whereas the region and the two callback URIs can always be filled in.
    config.cognitoDomain = normalizeCognitoDomain(value("COGNITO_DOMAIN").value_or(QString()));
    config.cognitoClientId = value("COGNITO_CLIENT_ID").value_or(QString());
    config.cognitoRedirectURI = value("COGNITO_REDIRECT_URI").value_or(defaultRedirectURI);
    config.cognitoLogoutURI = value("COGNITO_LOGOUT_URI").value_or(defaultLogoutURI);
    // Read from the process and Info.plist directly, so the maps passed to build() have no
    // influence on this field.
    config.environment = AppEnvironments::current();
    return config;
}

DesktopConfiguration DesktopConfiguration::load()
{
    return ConfigurationSources::build(processEnvironment(), ConfigurationSources::readSecrets());
}

DesktopConfiguration DesktopConfiguration::loadReportingSources()
{
    // Support's first question: which file, and where else it could be.
    // Paths only; the file's values never reach the log.
    const ResourceLocator::Lookup lookup = ResourceLocator::lookup(QStringLiteral("Secrets.plist"));
    const Logger log(appIdentifier(), QStringLiteral("config"));
    const QString searched = lookup.searched.join(QStringLiteral(", "));
    if (lookup.found.isEmpty())
        log.info(QStringLiteral("No Secrets.plist found; looked in: %{public}s"), {LogArgument::publicText(searched)});
    else
        log.info(QStringLiteral("Loading %{public}s; looked in: %{public}s"),
                 {LogArgument::publicText(lookup.found), LogArgument::publicText(searched)});
    // Must exist before load() runs, because its constructor registers it as this thread's
    // collector. It also catches trouble with Info.plist when the environment lookup reads that
    // file.
    const PlistProblemCollector problems;
    DesktopConfiguration configuration = load();
    configuration.sourceProblems = problems.problems();
    // Development may use a cleartext stack on another machine; said once a run.
    static std::atomic_bool cleartextNoted{false};
    const QStringList cleartext = configuration.cleartextBases();
    // The exchange stands last so that the flag is spent only when there is something to say. It
    // also lets just one of several threads log the line.
    if (configuration.environment == AppEnvironment::development && !cleartext.isEmpty()
        && !cleartextNoted.exchange(true))
        log.info(QStringLiteral("Development: %{public}s over http: allowed; tokens travel unencrypted"),
                 {LogArgument::publicText(cleartext.join(QStringLiteral(", ")))});
    return configuration;
}

DesktopConfiguration DesktopConfiguration::fallback()
{
    DesktopConfiguration config;
    config.apiBaseURL = placeholderBaseURL();
    config.cognitoRegion = defaultRegion;
    config.cognitoRedirectURI = defaultRedirectURI;
    config.cognitoLogoutURI = defaultLogoutURI;
    config.environment = AppEnvironments::current();
    return config;
}

bool DesktopConfiguration::operator==(const DesktopConfiguration& other) const
{
    // A new setting must be added to this tie, or configurations that differ only in it compare as
    // equal.
    auto settings = [](const DesktopConfiguration& c) {
        return std::tie(c.apiBaseURL, c.cognitoRegion, c.cognitoDomain, c.cognitoClientId, c.cognitoRedirectURI,
                        c.cognitoLogoutURI, c.webAppBaseURL, c.environment);
    };
    return settings(*this) == settings(other);
}

namespace {

// A secret may go to an https: base, or to an http: one on this computer
// reached by its loopback address (never a name, which a resolver could
// send elsewhere).
// QUrl has already normalised an address host ("127.1" is "127.0.0.1",
// "[0:0::1]" is "::1").
bool isLoopbackAddress(const QString& host)
{
    if (host == u"::1")
        return true;
    // A name that merely begins like an address fails here or in the loop: "127.example.com" has
    // three parts, and "127.a.b.c" has parts that are not numbers.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        // toInt accepts a leading sign, so "+1" would pass as 1 without the explicit test.
        if (!ok || value < 0 || value > 255 || part.isEmpty() || part.front() == u'+' || part.front() == u'-')
            return false;
    }
    return parts.front() == u"127";
}

bool mayCarrySecrets(const QUrl& base)
{
    return base.scheme() != u"http" || isLoopbackAddress(base.host());
}

} // namespace

QStringList DesktopConfiguration::cleartextBases() const
{
    QStringList keys;
    if (!mayCarrySecrets(apiBaseURL))
        keys.append(QStringLiteral("API_BASE_URL"));
    if (webAppBaseURL && !mayCarrySecrets(*webAppBaseURL))
        keys.append(QStringLiteral("WEB_APP_BASE_URL"));
    return keys;
}

std::optional<QString> DesktopConfiguration::cleartextRefusal() const
{
    if (environment == AppEnvironment::development)
        return std::nullopt;
    const QStringList keys = cleartextBases();
    if (keys.isEmpty())
        return std::nullopt;
    return QCoreApplication::translate("DesktopConfiguration",
                                       "%1 is an http: address, which would send your sign-in unencrypted. Outside "
                                       "development only https: addresses are used, or http: to this computer "
                                       "(127.0.0.1 or ::1).")
        .arg(keys.join(QStringLiteral(" / ")));
}

bool DesktopConfiguration::isValid() const
{
    if (cleartextRefusal())
        return false;
    if (cognitoDomain.isEmpty() || cognitoClientId.isEmpty())
        return false;
    const QString host = apiBaseURL.host();
    // The placeholder is an https URL and would pass the scheme test below, so it has to be
    // recognised by its host.
    if (!host.isEmpty() && host == placeholderBaseURL().host())
        return false;
    const QString scheme = apiBaseURL.scheme();
    return scheme == u"https" || scheme == u"http";
}

QString normalizeCognitoDomain(const QString& value)
{
    QString text = value.trimmed();
    if (startsWithIgnoringCase(text, QLatin1StringView("https://")))
        text.remove(0, 8);
    if (startsWithIgnoringCase(text, QLatin1StringView("http://")))
        text.remove(0, 7);
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
        text.truncate(slash);
    // Needed when a query follows the host with no slash between, as in "auth.example.com?x=1".
    if (const qsizetype question = text.indexOf(u'?'); question >= 0)
        text.truncate(question);
    return text;
}

QUrl normalizeWebAppBaseURL(const QUrl& url)
{
    // The encoded form survives the strict parse below: a "%20" stays as it is, where a decoded
    // space would be refused.
    QString text = url.toString(QUrl::FullyEncoded).trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    // Cutting can leave nothing that parses: a lone "/" shortens to an empty text. The URL is then
    // returned unchanged.
    if (const auto shortened = parseURL(text))
        return *shortened;
    return url;
}

} // namespace halvane
