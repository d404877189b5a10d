/*
 * Makes the random strings and S256 challenges of a sign-in, and encodes the queries and form
 * bodies of its requests. Random bytes and digests both pass through the same base64url step,
 * while URL queries and form bodies share one percent-encoder, so a value is written the same way
 * in either place. Nothing here keeps state between calls.
 */
#include "auth/Pkce.h"

#include <QCryptographicHash>
#include <QUrl>

#include <cerrno>
#include <sys/random.h>

namespace halvane {

QString Pkce::base64URLEncoded(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes.toBase64());
    // The bytes FB FF give "+/8=" in plain base64 and "-_8" after these three steps.
    text.replace(u'+', u'-');
    text.replace(u'/', u'_');
    text.remove(u'=');
    return text;
}

QString Pkce::makeRandomURLSafeString()
{
    // The kernel's generator, without a crypto library: loading one costs
    // every launch more than a megabyte, for 32 bytes a sign-in needs.
    QByteArray buffer(32, '\0');
    qsizetype filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::getrandom(buffer.data() + filled, size_t(buffer.size() - filled), 0);
        // A signal may interrupt the call before it delivers anything; that is retried, while any
        // other error or a zero count throws. A short read only advances filled, and the loop asks
        // for the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RandomSourceError();
        filled += n;
    }
    return base64URLEncoded(buffer);
}

QString Pkce::codeChallengeS256(const QString& verifier)
{
    // The raw 32-byte digest is encoded, not its hex text, which gives 43 characters.
    return base64URLEncoded(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString percentEncodeQueryComponent(const QString& text)
{
    static const QByteArray keep = QByteArrayLiteral("-._~!$'()*,;:@/?");
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Worst case: each byte becomes three characters, so the buffer never has to grow.
    out.reserve(utf8.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char raw : utf8) {
        const auto c = static_cast<unsigned char>(raw);
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || keep.contains(char(c))) {
            out.append(char(c));
        } else {
            out.append('%');
            // High half first: "é" is C3 A9 in UTF-8 and comes out as "%C3%A9".
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

QString encodeQuery(const QueryItems& items)
{
    QStringList pairs;
    pairs.reserve(items.size());
    // Items keep their order, and a repeated name gives a repeated pair.
    for (const auto& [name, value] : items)
        pairs.append(percentEncodeQueryComponent(name) + u'=' + percentEncodeQueryComponent(value));
    return pairs.join(u'&');
}

std::optional<QByteArray> formURLEncodedBody(const QueryItems& items)
{
    if (items.isEmpty())
        return std::nullopt;
    return encodeQuery(items).toUtf8();
}

QUrl withQuery(QUrl url, const QueryItems& items)
{
    // The text is already encoded, so it is parsed strictly instead of being repaired.
    url.setQuery(encodeQuery(items), QUrl::StrictMode);
    return url;
}

} // namespace halvane
