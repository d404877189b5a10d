#include "auth/CognitoWebAuthCoordinator.h"

#include "auth/Pkce.h"
#include "common/AppIdentity.h"

#include <QGuiApplication>
#include <QWindow>

namespace halvane {

namespace {

struct RawQueryItem {
    QString name;
    std::optional<QString> value; // none: the item had no "="
};

// The query items of a URL in their order, percent-decoded, read without
// resolving the URL against anything. "+" stays a plus: a URL query is not a
// form body.
QList<RawQueryItem> queryItems(const QUrl& url)
{
    QList<RawQueryItem> items;
    if (!url.hasQuery())
        return items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& part : query.split('&')) {
        const qsizetype equals = part.indexOf('=');
        RawQueryItem item;
        if (equals < 0) {
            item.name = QUrl::fromPercentEncoding(part);
        } else {
            item.name = QUrl::fromPercentEncoding(part.left(equals));
            item.value = QUrl::fromPercentEncoding(part.mid(equals + 1));
        }
        items.append(std::move(item));
    }
    return items;
}

// The value of the first item with exactly this name; none when there is no
// such item or the first one has no value.
std::optional<QString> firstValue(const QList<RawQueryItem>& items, const QString& name)
{
    for (const RawQueryItem& item : items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

// "host" or "host:port" as configured; nothing that would add a user, a path,
// a query or a fragment to the URL.
std::optional<QUrl> httpsURLForDomain(const QString& domain)
{
    if (domain.isEmpty())
        return std::nullopt;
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

std::optional<QUrl> CognitoWebAuthCoordinator::authorizeURL(const DesktopConfiguration& config,
                                                            const QString& challenge, const QString& state)
{
    std::optional<QUrl> base = httpsURLForDomain(config.cognitoDomain);
    if (!base)
        return std::nullopt;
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

QString CognitoWebAuthCoordinator::returnAddress(const QUrl& webAppBase)
{
    return appendingPathComponent(webAppBase, QStringLiteral("auth/return-to-app")).toString(QUrl::FullyEncoded);
}

std::optional<QUrl> CognitoWebAuthCoordinator::nativeLoginURL(const QUrl& webAppBase, const QString& challenge,
                                                              const QString& state, const QString& redirectUri)
{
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

std::optional<CognitoWebAuthCoordinator::CallbackError> CognitoWebAuthCoordinator::callbackError(const QUrl& url)
{
    const QList<RawQueryItem> items = queryItems(url);
    std::optional<QString> error = firstValue(items, QStringLiteral("error"));
    if (!error)
        return std::nullopt;
    return CallbackError{*error, firstValue(items, QStringLiteral("error_description"))};
}

std::optional<QString> CognitoWebAuthCoordinator::callbackState(const QUrl& url)
{
    return firstValue(queryItems(url), QStringLiteral("state"));
}

std::optional<QString> CognitoWebAuthCoordinator::callbackCode(const QUrl& url)
{
    return firstValue(queryItems(url), QStringLiteral("code"));
}

QString CognitoWebAuthCoordinator::callbackURLScheme(const QString& redirectURI)
{
    if (const std::optional<QUrl> url = parseURL(redirectURI); url && !url->scheme().isEmpty())
        return url->scheme();
    return appIdentifier();
}

std::exception_ptr CognitoWebAuthCoordinator::mapSessionError(std::exception_ptr error)
{
    if (!error)
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthSessionError& sessionError) {
        if (sessionError.code() == WebAuthSessionError::canceledLogin)
            return std::make_exception_ptr(CognitoAuthError(CognitoAuthError::Case::userCancelled));
    } catch (...) {
    }
    return error;
}

QWindow* CognitoWebAuthCoordinator::anchorWindow() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        if (window->isVisible() && !window->transientParent())
            return window;
    }
    return windows.isEmpty() ? nullptr : windows.first();
}

} // namespace halvane
