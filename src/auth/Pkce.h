#pragma once

#include "common/UserFacingError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace halvane {

// The system's random source failed; no verifier or state is made from
// bytes it did not fill.
class RandomSourceError : public UserFacingError {
public:
    QString localizedDescription() const override
    {
        return QStringLiteral("The system's secure random source failed, so sign-in cannot start safely.");
    }
};

namespace Pkce {
// Unpadded base64url (RFC 4648 section 5).
QString base64URLEncoded(const QByteArray& bytes);
// 43 characters from 32 random bytes. Throws RandomSourceError.
QString makeRandomURLSafeString();
// BASE64URL(SHA256(UTF-8 of the verifier)), the S256 method of RFC 7636.
QString codeChallengeS256(const QString& verifier);
} // namespace Pkce

using QueryItem = QPair<QString, QString>;
using QueryItems = QList<QueryItem>;

// The one query encoder of the application: every URL query and form body is
// built with it. UTF-8, then everything except A-Z a-z 0-9 and
// - . _ ~ ! $ ' ( ) * , ; : @ / ? is percent-encoded, so "&", "=", "+", "#",
// "%" and space always are and a value can never split or change a pair.
QString percentEncodeQueryComponent(const QString& text);
QString encodeQuery(const QueryItems& items);
// The UTF-8 bytes of encodeQuery, or nothing when there is nothing to encode.
std::optional<QByteArray> formURLEncodedBody(const QueryItems& items);
// A URL whose query is exactly these items, encoded as above.
QUrl withQuery(QUrl url, const QueryItems& items);

} // namespace halvane
