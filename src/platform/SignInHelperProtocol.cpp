/*
 * Turns request and answer structs into single lines of JSON and back. Each message type has a
 * Schema with its type text and members, and each kind of member has a Codec that writes and reads
 * one JSON value. Encoding, decoding and the readable description all walk the same schema, so
 * they cannot disagree about a key. LineBuffer cuts a stream of bytes into lines, which
 * decodeRequest() and decodeAnswer() parse and match by type text against the alternatives of
 * their variant.
 */
#include "platform/SignInHelperProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <tuple>
#include <utility>

namespace halvane::SignInHelperProtocol {

namespace {

// One member of a message: its key on the wire and where it lives in the struct.
template <typename Message, typename Value>
struct Field {
    const char* key;
    // A pointer to member instead of a value, so that one constexpr table serves both for reading
    // a finished message and for filling a new one.
    Value Message::*member;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <typename Message, typename Value>
Field(const char*, Value Message::*) -> Field<Message, Value>;

// Each message's "type" and members: the only place that names them.
template <typename Message>
struct Schema;

template <>
struct Schema<SignInRequest> {
    static constexpr const char* type = "signIn";
    // A member missing from this list still compiles but is neither sent, read nor described. The
    // order matters for describeMessage() only: QJsonObject sorts its keys on the wire.
    static constexpr auto fields = std::tuple{
        Field{"authorizeURL", &SignInRequest::authorizeURL},
        Field{"callbackScheme", &SignInRequest::callbackScheme},
        Field{"redirectURI", &SignInRequest::redirectURI},
        Field{"extraCaFile", &SignInRequest::extraCaFile},
        Field{"ephemeral", &SignInRequest::ephemeral},
        Field{"parentWindow", &SignInRequest::parentWindow},
        Field{"parentGeometry", &SignInRequest::parentGeometry},
    };
};

template <>
struct Schema<EndSessionRequest> {
    static constexpr const char* type = "endSession";
    static constexpr auto fields = std::tuple{
        Field{"logoutURL", &EndSessionRequest::logoutURL},
        Field{"callbackScheme", &EndSessionRequest::callbackScheme},
        Field{"redirectURI", &EndSessionRequest::redirectURI},
        Field{"extraCaFile", &EndSessionRequest::extraCaFile},
    };
};

template <>
struct Schema<CancelRequest> {
    static constexpr const char* type = "cancel";
    // With an empty tuple the folds over the fields expand to nothing, and the line carries just
    // its type: {"type":"cancel"}.
    static constexpr auto fields = std::tuple{};
};

template <>
struct Schema<ReadyAnswer> {
    static constexpr const char* type = "ready";
    static constexpr auto fields = std::tuple{Field{"engine", &ReadyAnswer::engine}};
};

template <>
struct Schema<AliveAnswer> {
    static constexpr const char* type = "alive";
    static constexpr auto fields = std::tuple{};
};

template <>
struct Schema<CallbackAnswer> {
    static constexpr const char* type = "callback";
    static constexpr auto fields = std::tuple{Field{"url", &CallbackAnswer::url}};
};

template <>
struct Schema<CancelledAnswer> {
    static constexpr const char* type = "cancelled";
    static constexpr auto fields = std::tuple{};
};

template <>
struct Schema<LoadFailedAnswer> {
    static constexpr const char* type = "loadFailed";
    static constexpr auto fields = std::tuple{Field{"detail", &LoadFailedAnswer::detail}};
};

template <>
struct Schema<CertificateRefusedAnswer> {
    static constexpr const char* type = "certificateRefused";
    static constexpr auto fields = std::tuple{
        Field{"reason", &CertificateRefusedAnswer::reason},
        Field{"host", &CertificateRefusedAnswer::host},
    };
};

template <>
struct Schema<EngineFailedAnswer> {
    static constexpr const char* type = "engineFailed";
    static constexpr auto fields = std::tuple{Field{"detail", &EngineFailedAnswer::detail}};
};

template <>
struct Schema<EndedAnswer> {
    static constexpr const char* type = "ended";
    static constexpr auto fields = std::tuple{};
};

// How each kind of member travels. Optional members are left out when absent.
template <typename Value>
struct Codec;

template <>
struct Codec<QString> {
    static constexpr const char* kind = "text";
    static constexpr bool optional = false;
    static void put(QJsonObject& object, QLatin1String key, const QString& value) { object.insert(key, value); }
    static void take(const QJsonObject& object, QLatin1String key, QString& value)
    {
        // A missing key or a value that is not text gives an empty text instead of a failed
        // decode, so the receiver cannot tell it from a text sent empty.
        value = object.value(key).toString();
    }
};

template <>
struct Codec<bool> {
    static constexpr const char* kind = "bool";
    static constexpr bool optional = false;
    static void put(QJsonObject& object, QLatin1String key, bool value) { object.insert(key, value); }
    // Absent or not a JSON boolean reads as false; the number 1 does too.
    static void take(const QJsonObject& object, QLatin1String key, bool& value) { value = object.value(key).toBool(); }
};

template <>
struct Codec<std::optional<QString>> {
    static constexpr const char* kind = "text";
    static constexpr bool optional = true;
    static void put(QJsonObject& object, QLatin1String key, const std::optional<QString>& value)
    {
        if (value)
            object.insert(key, *value);
    }
    static void take(const QJsonObject& object, QLatin1String key, std::optional<QString>& value)
    {
        const QJsonValue found = object.value(key);
        // Testing isString() keeps an empty text apart from an absent one: "" gives an optional
        // holding an empty text, while null, a number or a missing key gives nullopt.
        value = found.isString() ? std::optional<QString>(found.toString()) : std::nullopt;
    }
};

// A window id as decimal text: JSON numbers lose precision past 2^53.
template <>
struct Codec<std::optional<quint64>> {
    static constexpr const char* kind = "decimal text";
    static constexpr bool optional = true;
    static void put(QJsonObject& object, QLatin1String key, const std::optional<quint64>& value)
    {
        if (value)
            object.insert(key, QString::number(*value));
    }
    static void take(const QJsonObject& object, QLatin1String key, std::optional<quint64>& value)
    {
        bool ok = false;
        // The text "42" gives 42. A bare JSON number 42 becomes an empty text in toString(), fails
        // the conversion and counts as absent, as does a value past 64 bits.
        const quint64 number = object.value(key).toString().toULongLong(&ok);
        value = ok ? std::optional<quint64>(number) : std::nullopt;
    }
};

template <>
struct Codec<std::optional<QRect>> {
    static constexpr const char* kind = "[x,y,w,h]";
    static constexpr bool optional = true;
    static void put(QJsonObject& object, QLatin1String key, const std::optional<QRect>& value)
    {
        if (value)
            object.insert(key, QJsonArray{value->x(), value->y(), value->width(), value->height()});
    }
    static void take(const QJsonObject& object, QLatin1String key, std::optional<QRect>& value)
    {
        const QJsonArray array = object.value(key).toArray();
        // The count alone decides whether there is a rectangle; a missing key reads as an empty
        // array and gives nullopt. An element that is no integer becomes 0, so [10,20,"a",600]
        // yields a rectangle of width 0.
        value = array.size() == 4 ? std::optional<QRect>(
                    QRect(array.at(0).toInt(), array.at(1).toInt(), array.at(2).toInt(), array.at(3).toInt()))
                                  : std::nullopt;
    }
};

const QLatin1String typeKey("type");

// The fold calls put() once per schema field. Members of a const message are seen as const
// references, hence remove_cvref_t to reach the Codec specialisation; a member type without a
// Codec does not compile.
template <typename Message>
QByteArray encodeMessage(const Message& message)
{
    // A schema must not use the key "type" for a member: insert() would replace this entry and the
    // receiver could no longer recognise the message.
    QJsonObject object{{typeKey, QLatin1String(Schema<Message>::type)}};
    std::apply(
        [&](const auto&... field) {
            (Codec<std::remove_cvref_t<decltype(message.*(field.member))>>::put(object, QLatin1String(field.key),
                                                                                message.*(field.member)),
             ...);
        },
        Schema<Message>::fields);
    // Compact output has no line breaks and JSON escapes those inside texts, so the newline added
    // here is the only one and reliably ends the message.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Cannot fail: each codec falls back to its default or to nullopt, and keys the schema does not
// name are ignored. A caller that needs a member filled has to check it afterwards.
template <typename Message>
Message decodeMessage(const QJsonObject& object)
{
    Message message;
    std::apply(
        [&](const auto&... field) {
            (Codec<std::remove_cvref_t<decltype(message.*(field.member))>>::take(object, QLatin1String(field.key),
                                                                                 message.*(field.member)),
             ...);
        },
        Schema<Message>::fields);
    return message;
}

// Builds a readable pattern, not valid JSON: a message without members gives {"type":"ended"}, and
// an optional rectangle under the key k would add , "k"?:[x,y,w,h] before the closing brace.
template <typename Message>
QString describeMessage()
{
    QString line = QStringLiteral("{\"type\":\"%1\"").arg(QLatin1String(Schema<Message>::type));
    // The unnamed pointer parameter is there just to let the compiler deduce Value, which selects
    // the Codec.
    const auto describeField = [&line]<typename Value>(const char* key, Value Message::*) {
        line += QStringLiteral(", \"%1\"%2:%3")
                    .arg(QLatin1String(key), Codec<Value>::optional ? QStringLiteral("?") : QString(),
                         QLatin1String(Codec<Value>::kind));
    };
    std::apply([&](const auto&... field) { (describeField(field.key, field.member), ...); }, Schema<Message>::fields);
    return line + u'}';
}

std::optional<QJsonObject> parseLine(const QByteArray& line)
{
    // Checked before parsing, so an oversized line costs no parsing work; a line of exactly
    // maxLineLength bytes still passes.
    if (line.size() > maxLineLength)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The alternative of Variant whose type the line names.
template <typename Variant, std::size_t... index>
std::optional<Variant> decodeAs(const QJsonObject& object, std::index_sequence<index...>)
{
    const QJsonValue type = object.value(typeKey);
    if (!type.isString())
        return std::nullopt;
    std::optional<Variant> result;
    // The type_identity argument carries the message type without constructing a message.
    // Alternatives are tried in the variant's order, and once one has matched, !result skips the
    // rest. A type text that no alternative has leaves the result empty.
    const auto tryOne = [&]<typename Message>(std::type_identity<Message>) {
        if (!result && type.toString() == QLatin1String(Schema<Message>::type))
            result = decodeMessage<Message>(object);
    };
    (tryOne(std::type_identity<std::variant_alternative_t<index, Variant>>{}), ...);
    return result;
}

template <typename Variant>
std::optional<Variant> decodeLine(const QByteArray& line)
{
    const std::optional<QJsonObject> object = parseLine(line);
    if (!object)
        return std::nullopt;
    return decodeAs<Variant>(*object, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

template <typename Variant, std::size_t... index>
void describeAll(QStringList& lines, std::index_sequence<index...>)
{
    (lines.append(describeMessage<std::variant_alternative_t<index, Variant>>()), ...);
}

} // namespace

// The held alternative selects its Schema at compile time, so adding a message to the variant
// without a Schema breaks the build here instead of failing at run time.
QByteArray encode(const Request& request)
{
    return std::visit([](const auto& message) { return encodeMessage(message); }, request);
}

QByteArray encode(const Answer& answer)
{
    return std::visit([](const auto& message) { return encodeMessage(message); }, answer);
}

std::optional<Request> decodeRequest(const QByteArray& line)
{
    return decodeLine<Request>(line);
}

std::optional<Answer> decodeAnswer(const QByteArray& line)
{
    return decodeLine<Answer>(line);
}

QString callbackSchemeOf(const Request& request)
{
    return std::visit(
        [](const auto& message) {
            // Decided at compile time for each alternative, so a new request with such a member
            // needs no change here. Both branches must return the same type, as std::visit()
            // requires.
            if constexpr (requires { message.callbackScheme; })
                return message.callbackScheme;
            else
                return QString();
        },
        request);
}

// Lists the requests before the answers, each group in the order of its variant.
QStringList describeMessages()
{
    QStringList lines;
    describeAll<Request>(lines, std::make_index_sequence<std::variant_size_v<Request>>{});
    describeAll<Answer>(lines, std::make_index_sequence<std::variant_size_v<Answer>>{});
    return lines;
}

void LineBuffer::append(const QByteArray& bytes)
{
    // After an overflow further bytes are dropped, which keeps m_pending from growing without
    // bound.
    if (m_overflowed)
        return;
    m_pending += bytes;
    // A line still open past the limit can never become valid.
    const qsizetype newline = m_pending.lastIndexOf('\n');
    // Measures just the unfinished tail; takeLine() checks complete lines. For "ab\ncd" the
    // newline is at 2 and the tail is 5 - 3 = 2 bytes. Without a newline lastIndexOf() gives -1,
    // and the whole buffer counts.
    if (m_pending.size() - (newline + 1) > maxLineLength)
        m_overflowed = true;
}

// One append() can complete several lines, so call this until it returns nullopt: "a\nb\nc" gives
// "a", then "b", then nullopt with "c" kept for later bytes. An empty line comes back as an empty
// array, not as nullopt. Lines completed before append() noticed an overflow can still be taken.
std::optional<QByteArray> LineBuffer::takeLine()
{
    const qsizetype newline = m_pending.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    QByteArray line = m_pending.left(newline);
    // Removes the newline as well; left in place, it would come back as an empty line on the next
    // call.
    m_pending.remove(0, newline + 1);
    if (line.size() > maxLineLength) {
        // Everything behind the oversized line is discarded with it, so here nullopt means a
        // broken stream and not a wait for more bytes.
        m_overflowed = true;
        m_pending.clear();
        return std::nullopt;
    }
    return line;
}

QString profileStoragePath()
{
    // The generic location does not contain the application's name, so programs with different
    // names running for the same user get the same folder. The path is only composed here, not
    // created.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/halvane-desktop/webengine");
}

} // namespace halvane::SignInHelperProtocol
