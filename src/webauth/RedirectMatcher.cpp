/*
 * Settles at construction which of two tests applies: scheme alone for a custom callback, or
 * address parts for an http(s) one. A built-in scheme such as file passes neither, so it matches
 * nothing.
 */
#include "webauth/RedirectMatcher.h"

#include "webauth/EngineEnvironment.h"

namespace halvane {

namespace {

bool isWebScheme(const QString& scheme)
{
    return scheme == u"https" || scheme == u"http";
}

} // namespace

RedirectMatcher::RedirectMatcher(const QString& callbackScheme, const QString& redirectURI)
    : m_scheme(callbackScheme.toLower())
{
    const QUrl redirect(redirectURI, QUrl::StrictMode);
    // If this fails for an http(s) scheme, m_redirect stays empty and matches() refuses every URL.
    if (isWebScheme(m_scheme) && redirect.isValid() && redirect.scheme().toLower() == m_scheme
        && !redirect.host().isEmpty())
        m_redirect = redirect;
}

bool RedirectMatcher::isCallbackScheme(const QString& scheme) const
{
    return !isWebScheme(m_scheme) && !EngineEnvironment::isBuiltInWebScheme(m_scheme)
           && scheme.compare(m_scheme, Qt::CaseInsensitive) == 0;
}

bool RedirectMatcher::matches(const QUrl& url) const
{
    if (m_scheme.isEmpty() || !url.isValid())
        return false;
    if (isCallbackScheme(url.scheme()))
        return true;
    if (m_redirect.isEmpty())
        return false;
    // Fills in a missing port on both sides: under https, no port and :443 compare equal. Query
    // and fragment are not compared, so parameters added to the callback don't matter.
    const int defaultPort = m_scheme == u"https" ? 443 : 80;
    return url.scheme().toLower() == m_scheme && url.host().compare(m_redirect.host(), Qt::CaseInsensitive) == 0
           && url.port(defaultPort) == m_redirect.port(defaultPort)
           && url.path(QUrl::FullyEncoded) == m_redirect.path(QUrl::FullyEncoded);
}

} // namespace halvane
