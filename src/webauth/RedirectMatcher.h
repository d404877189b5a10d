#pragma once

#include <QString>
#include <QUrl>

namespace halvane {

// Which navigations are the sign-in's callback. For a custom scheme
// ("halvane://oauth/callback") the scheme decides, as the platform's
// sign-in sheet does; for an http(s) redirect address, its
// scheme, host, port and path must all match, since the provider's own pages
// share the scheme.
class RedirectMatcher {
public:
    RedirectMatcher(const QString& callbackScheme, const QString& redirectURI);

    bool matches(const QUrl& url) const;
    // Whether the scheme is the callback's and no web scheme.
    bool isCallbackScheme(const QString& scheme) const;
    const QString& scheme() const { return m_scheme; }

private:
    QString m_scheme;
    QUrl m_redirect; // set for an http(s) redirect address only
};

} // namespace halvane
