#include "auth/CallbackQuery.h"

#include "common/AppIdentity.h"
#include "config/DesktopConfiguration.h"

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

} // namespace

std::optional<CallbackError> callbackError(const QUrl& url)
{
    const QList<RawQueryItem> items = queryItems(url);
    std::optional<QString> error = firstValue(items, QStringLiteral("error"));
    if (!error)
        return std::nullopt;
    return CallbackError{*error, firstValue(items, QStringLiteral("error_description"))};
}

std::optional<QString> callbackState(const QUrl& url)
{
    return firstValue(queryItems(url), QStringLiteral("state"));
}

std::optional<QString> callbackCode(const QUrl& url)
{
    return firstValue(queryItems(url), QStringLiteral("code"));
}

QString callbackURLScheme(const QString& redirectURI)
{
    if (const std::optional<QUrl> url = parseURL(redirectURI); url && !url->scheme().isEmpty())
        return url->scheme();
    return appIdentifier();
}

} // namespace halvane
