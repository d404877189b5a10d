#include "auth/CognitoTokenResponse.h"

#include "common/TokenCharacters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace halvane {

namespace {

QJsonObject parseObject(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodingError(QStringLiteral("the body is not valid JSON: %1 at offset %2")
                                    .arg(parseError.errorString())
                                    .arg(parseError.offset));
    if (!document.isObject())
        throw JsonDecodingError(QStringLiteral("the top level is not a JSON object"));
    return document.object();
}

// The reason names the member only, never its value: a token answer's
// members are secrets.
[[noreturn]] void failWrongType(const QString& key, const char* expected)
{
    throw JsonDecodingError(QStringLiteral("member \"%1\" is not %2").arg(key, QString::fromLatin1(expected)));
}

// Missing and null are the same to an optional member; any other type is not.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        failWrongType(key, "a string");
    return value.toString();
}

QString requiredText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw JsonDecodingError(QStringLiteral("member \"%1\" is missing").arg(key));
    if (value.isNull())
        throw JsonDecodingError(QStringLiteral("member \"%1\" is null").arg(key));
    if (!value.isString())
        failWrongType(key, "a string");
    return value.toString();
}

// An integer member: a JSON number without a fraction that fits 64 bits.
// 3600.0 is 3600; 3600.5, "3600" and 1e30 are not integers.
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        failWrongType(key, "a number");
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // -2^63 is exact in a double; 2^63 is the first value past the range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        failWrongType(key, "an integer");
    return qint64(number);
}

} // namespace

CognitoTokenResponse CognitoTokenResponse::decode(const QByteArray& json)
{
    const QJsonObject object = parseObject(json);
    CognitoTokenResponse response;
    response.idToken = requiredText(object, QStringLiteral("id_token"));
    response.accessToken = optionalText(object, QStringLiteral("access_token")).value_or(QString());
    response.refreshToken = optionalText(object, QStringLiteral("refresh_token"));
    response.tokenType = optionalText(object, QStringLiteral("token_type"));
    response.expiresIn = optionalInteger(object, QStringLiteral("expires_in"));
    // Tokens go into request headers: one that could break a header out of
    // its line is a malformed answer.
    const auto checkToken = [](const char* key, const QString& token) {
        if (!holdsOnlyTokenCharacters(token))
            throw JsonDecodingError(
                QStringLiteral("member \"%1\" holds characters a token cannot hold").arg(QLatin1String(key)));
    };
    checkToken("id_token", response.idToken);
    checkToken("access_token", response.accessToken);
    if (response.refreshToken)
        checkToken("refresh_token", *response.refreshToken);
    return response;
}

CognitoOAuthErrorBody CognitoOAuthErrorBody::decode(const QByteArray& json)
{
    const QJsonObject object = parseObject(json);
    CognitoOAuthErrorBody body;
    body.error = requiredText(object, QStringLiteral("error"));
    body.errorDescription = optionalText(object, QStringLiteral("error_description"));
    return body;
}

} // namespace halvane
