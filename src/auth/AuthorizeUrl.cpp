/*
 * Builds the URLs of a sign-in and sign-out from configuration values and per-attempt PKCE and
 * state strings. The Cognito URLs start from a bare domain that is checked before it becomes an
 * https origin, while the web app's pages extend a base URL and keep its path. The logout URL is
 * derived from the token URL, so both accept the same domains. Nothing is cached, and the builders
 * that return an optional give none instead of a partial URL.
 */
#include "auth/AuthorizeUrl.h"

#include "auth/Pkce.h"

#include <algorithm>

namespace halvane {

namespace {

// "host" or "host:port" as configured; nothing that would add a user, a path,
// a query or a fragment to the URL.
std::optional<QUrl> httpsURLForDomain(const QString& domain)
{
    if (domain.isEmpty())
        return std::nullopt;
    // Checked on the raw text, before QUrl splits it: a domain such as "host/path" is refused as a
    // whole instead of being cut down to its host.
    for (const QChar forbidden : {u'@', u'/', u'?', u'#', u'\\'}) {
        if (domain.contains(forbidden))
            return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(domain, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> authorizeURL(const DesktopConfiguration& config, const QString& challenge, const QString& state)
{
    std::optional<QUrl> base = httpsURLForDomain(config.cognitoDomain);
    if (!base)
        return std::nullopt;
    // The domain check admits no path or query, so this path is the whole one. Only the challenge
    // goes into the query; the verifier it was made from is not a parameter here.
    base->setPath(QStringLiteral("/oauth2/authorize"));
    QUrl url = withQuery(*base, {
                                    {QStringLiteral("response_type"), QStringLiteral("code")},
                                    {QStringLiteral("client_id"), config.cognitoClientId},
                                    {QStringLiteral("redirect_uri"), config.cognitoRedirectURI},
                                    {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                    {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                    {QStringLiteral("code_challenge"), challenge},
                                    {QStringLiteral("state"), state},
                                });
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Fully encoded, so the text can be handed on as a redirect URI without spaces or non-ASCII
// characters in it.
QString returnAddress(const QUrl& webAppBase)
{
    return appendingPathComponent(webAppBase, QStringLiteral("auth/return-to-app")).toString(QUrl::FullyEncoded);
}

std::optional<QUrl> nativeLoginURL(const QUrl& webAppBase, const QString& challenge, const QString& state,
                                   const QString& redirectUri)
{
    // A relative reference counts as valid in QUrl, so the scheme is tested separately.
    if (!webAppBase.isValid() || webAppBase.scheme().isEmpty())
        return std::nullopt;
    const QUrl page = appendingPathComponent(webAppBase, QStringLiteral("auth/native-login"));
    if (!page.isValid())
        return std::nullopt;
    QUrl url = withQuery(page, {
                                   {QStringLiteral("code_challenge"), challenge},
                                   {QStringLiteral("state"), state},
                                   {QStringLiteral("redirect_uri"), redirectUri},
                               });
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> cognitoTokenURL(const DesktopConfiguration& config)
{
    // The domain is a host with an optional port ("127.0.0.1:8443" for the
    // local provider): anything else, user info or a path included, is not a
    // token endpoint.
    const QString domain = config.cognitoDomain;
    if (domain.isEmpty() || domain.contains(u'@') || domain.contains(u'/') || domain.contains(u'?')
        || domain.contains(u'#'))
        return std::nullopt;

    QString host = domain;
    QString portText;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for only after the
    // "]". "[::1]:8443" has its bracket at index 4: the host is the 3 characters "::1", the rest
    // is ":8443" and the port text "8443". "[::1]" alone has no port, and "[::1]:" or "[::1]x" is
    // refused.
    if (domain.startsWith(u'[')) {
        const qsizetype close = domain.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = domain.mid(1, close - 1);
        const QString rest = domain.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
    } else if (const qsizetype colon = domain.lastIndexOf(u':'); colon >= 0) {
        if (domain.indexOf(u':') != colon)
            return std::nullopt; // an unbracketed IPv6 address cannot carry a port
        host = domain.left(colon);
        portText = domain.mid(colon + 1);
        if (portText.isEmpty())
            return std::nullopt;
    }

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        // The digit test is needed beside toInt, which also accepts a sign or surrounding spaces.
        // Port 0 is out of range as well, so 1 and 65535 are the limits.
        if (!ok || port < 1 || port > 65535
            || !std::all_of(portText.cbegin(), portText.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        url.setPort(port);
    }
    url.setPath(QStringLiteral("/oauth2/token"));
    // A host that strict parsing rejects shows up only here, as an invalid URL or an empty host.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> logoutURL(const DesktopConfiguration& config)
{
    // Same origin as the token endpoint: the domain's host, and its port when
    // it names one (the local identity provider runs on one).
    std::optional<QUrl> url = cognitoTokenURL(config);
    if (!url)
        return std::nullopt;
    // Replaces the token path and leaves scheme, host and port as they were checked.
    url->setPath(QStringLiteral("/logout"));
    QUrl result = withQuery(*url, {
                                      {QStringLiteral("client_id"), config.cognitoClientId},
                                      {QStringLiteral("logout_uri"), config.cognitoLogoutURI},
                                  });
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QUrl appendingPathComponent(const QUrl& base, const QString& component)
{
    // The path is read encoded and set back in TolerantMode so that existing escapes survive; the
    // default DecodedMode would turn "%20" into "%2520". A base path of "/app" or "/app/" gives
    // "/app/auth/native-login" for the component "auth/native-login", and an empty path gains its
    // leading slash. A query on the base stays, because the URL is copied whole.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path.append(u'/');
    path.append(component);
    QUrl url = base;
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

} // namespace halvane
