/*
 * Checks property-list bytes before the parser library reads them, and gives a reason to refuse
 * them or nothing. After a size limit, the library's own test sends the bytes either to a text
 * scan or to a walk over the binary object graph. Both bound the nesting depth; the walk also
 * demands that the objects it reaches start before the offset table, refuses cycles, and limits
 * how many values shared references expand to. No document is built. A top-level binary text
 * holding a NUL is reported by its key and does not cause a refusal.
 */
#include "config/PlistShape.h"

#include <QList>
#include <QSet>

#include <plist/plist.h>

namespace halvane {

namespace {

QString tooDeep()
{
    return QStringLiteral("it nests arrays and dictionaries more than %1 deep").arg(maxPlistDepth);
}

bool startsAt(QByteArrayView bytes, qsizetype at, QByteArrayView text)
{
    // The length is compared first because sliced() needs a range inside the view. The position
    // may equal the size, which leaves zero bytes and gives false.
    return bytes.size() - at >= text.size() && bytes.sliced(at, text.size()) == text;
}

// "&#123;" or "&#x1F;" naming a Unicode scalar value other than U+0000.
// Anything else after "&#" is refused, so the parser can decode no reference
// into a NUL, however it reads the digits.
bool isCharacterReference(QByteArrayView bytes, qsizetype at)
{
    qsizetype i = at + 2;
    int base = 10;
    if (i < bytes.size() && (bytes[i] == 'x' || bytes[i] == 'X')) {
        base = 16;
        ++i;
    }
    quint32 value = 0;
    int digits = 0;
    for (; i < bytes.size() && bytes[i] != ';'; ++i) {
        const char c = bytes[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Eight digits keep the value within 32 bits, since the largest is 0xFFFFFFFF. Leading
        // zeros count too, so a reference with nine digits is refused whatever its value.
        if (digit < 0 || ++digits > 8)
            return false;
        // For "&#x1F;" the value becomes 1, then 1 * 16 + 15 = 31.
        value = value * quint32(base) + quint32(digit);
    }
    // Either the bytes ran out before a semicolon, or there was nothing between "&#" and it.
    if (i >= bytes.size() || digits == 0)
        return false;
    return value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// Nesting is over-counted rather than under-counted: every "<array" and
// "<dict" opens a level, even inside a comment or CDATA, unless it is exactly
// the empty form; only an exact "</array>" or "</dict>" outside them closes one.
std::optional<QString> xmlShapeProblem(QByteArrayView bytes)
{
    enum class Mode { markup, comment, cdata };
    Mode mode = Mode::markup;
    int depth = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0')
            return QStringLiteral("it holds a NUL byte");
        // References are checked in comments and CDATA as well, where they would be plain text;
        // this errs on the side of refusing.
        if (c == '&' && i + 1 < bytes.size() && bytes[i + 1] == '#') {
            if (!isCharacterReference(bytes, i))
                return QStringLiteral("it holds a character reference that is not a character");
            continue;
        }
        if (mode == Mode::comment) {
            if (startsAt(bytes, i, "-->"))
                mode = Mode::markup;
        } else if (mode == Mode::cdata) {
            if (startsAt(bytes, i, "]]>"))
                mode = Mode::markup;
        }
        if (c != '<')
            continue;
        if (mode == Mode::markup) {
            if (startsAt(bytes, i, "<!--")) {
                mode = Mode::comment;
                // With the loop's own step this passes all four characters, so the opening dashes
                // cannot also serve as the closing ones: "<!-->" leaves the comment open.
                i += 3;
                continue;
            }
            if (startsAt(bytes, i, "<![CDATA[")) {
                mode = Mode::cdata;
                // Eight here and one from the loop pass the nine characters of the opening mark.
                i += 8;
                continue;
            }
            if (startsAt(bytes, i, "</array>") || startsAt(bytes, i, "</dict>")) {
                // The floor at zero stops surplus closing tags from building up credit that would
                // hide later nesting.
                depth = qMax(0, depth - 1);
                continue;
            }
        }
        for (QByteArrayView name : {QByteArrayView("<array"), QByteArrayView("<dict")}) {
            if (!startsAt(bytes, i, name))
                continue;
            // Spaces before the slash are skipped, so "<array />" counts as empty. With an
            // attribute in between, the tag counts as opening a level.
            qsizetype end = i + name.size();
            while (end < bytes.size()
                   && (bytes[end] == ' ' || bytes[end] == '\t' || bytes[end] == '\r' || bytes[end] == '\n'))
                ++end;
            // The depth grows only when the tag is not the empty form, because the right-hand side
            // is otherwise not evaluated.
            if (!startsAt(bytes, end, "/>") && ++depth > maxPlistDepth)
                return tooDeep();
        }
    }
    return std::nullopt;
}

// The binary form: a header, objects, an offset table and a 32-byte trailer.
class BinaryShape {
public:
    explicit BinaryShape(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<QString> problem(QSet<QString>* keysOfNulTexts)
    {
        // Has to succeed first: the walk relies on the sizes, counts and table position it stores
        // and checks.
        if (!readTrailer())
            return QStringLiteral("its binary trailer or offset table is out of range");
        return walk(keysOfNulTexts);
    }

private:
    struct Object {
        quint8 type = 0;
        quint64 count = 0;     // elements, characters or bytes, as the type says
        qsizetype content = 0; // where the elements or characters start
    };

    // Big-endian unsigned integer of 1 to 8 bytes, wholly inside the file.
    bool readUnsigned(qsizetype at, int size, quint64& value) const
    {
        // Subtracting from the file size avoids the overflow that adding to a large position could
        // cause. If the file is shorter than the integer, the right side is negative and the test
        // still refuses.
        if (at < 0 || size < 1 || size > 8 || at > m_bytes.size() - size)
            return false;
        value = 0;
        // The bytes 0x01 0x02 give 1 * 256 + 2 = 258.
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_bytes[at + i]);
        return true;
    }

    bool readTrailer()
    {
        constexpr qsizetype trailerSize = 32;
        constexpr qsizetype headerSize = 8;
        if (m_bytes.size() < headerSize + trailerSize)
            return false;
        const qsizetype trailer = m_bytes.size() - trailerSize;
        // The trailer holds the two entry widths at bytes 6 and 7, then three 8-byte numbers:
        // object count, top object and table position.
        m_offsetSize = quint8(m_bytes[trailer + 6]);
        m_refSize = quint8(m_bytes[trailer + 7]);
        quint64 tableOffset = 0;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8
            || !readUnsigned(trailer + 8, 8, m_objectCount) || !readUnsigned(trailer + 16, 8, m_topObject)
            || !readUnsigned(trailer + 24, 8, tableOffset))
            return false;
        if (m_objectCount == 0 || m_topObject >= m_objectCount || tableOffset < quint64(headerSize)
            || tableOffset > quint64(trailer))
            return false;
        // The conversion loses nothing, as the value was just found to be no larger than the
        // trailer's position.
        m_tableOffset = qsizetype(tableOffset);
        // The table must fit between its start and the trailer; this also
        // bounds the object count by the file's size.
        return m_objectCount <= quint64(trailer - m_tableOffset) / m_offsetSize;
    }

    // Finds an object through its offset-table entry and decodes its marker byte: the high half is
    // the type, the low half the count. A marker of 0xD2 is a dictionary of two entries, which
    // with one-byte references needs four bytes of content.
    std::optional<Object> object(quint64 index) const
    {
        quint64 offset = 0;
        // The index is tested before it is multiplied, so the product stays within the table that
        // readTrailer has measured. The object must start after the 8-byte header and before the
        // table.
        if (index >= m_objectCount
            || !readUnsigned(m_tableOffset + qsizetype(index) * m_offsetSize, m_offsetSize, offset) || offset < 8
            || offset >= quint64(m_tableOffset))
            return std::nullopt;
        const qsizetype at = qsizetype(offset);
        const quint8 marker = quint8(m_bytes[at]);
        Object result;
        result.type = marker >> 4;
        result.count = marker & 0x0F;
        result.content = at + 1;
        // In the other types the low half is not an element count, so 0x0F there does not announce
        // a separate length.
        const bool counted = result.type == 0x4 || result.type == 0x5 || result.type == 0x6 || result.type == 0xA
                             || result.type == 0xC || result.type == 0xD;
        if (counted && result.count == 0x0F) {
            // The length follows as an integer object: marker 0x1n, then 2^n bytes.
            if (result.content >= m_tableOffset)
                return std::nullopt;
            const quint8 lengthMarker = quint8(m_bytes[result.content]);
            if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0x0F) > 3)
                return std::nullopt;
            // For the bytes 0x5F 0x11 0x01 0x00 the size is 2 and the count 256, and the
            // characters start four bytes after the marker's position.
            const int size = 1 << (lengthMarker & 0x0F);
            if (!readUnsigned(result.content + 1, size, result.count))
                return std::nullopt;
            result.content += 1 + size;
        }
        // Whatever the object holds must end before the offset table.
        quint64 unit = 0;
        // The unit is the number of bytes each counted element takes. It stays zero for types
        // without such content, which skips the room test.
        switch (result.type) {
        case 0x4:
        case 0x5:
            unit = 1;
            break;
        case 0x6:
            unit = 2;
            break;
        case 0xA:
        case 0xC:
            unit = m_refSize;
            break;
        case 0xD:
            unit = 2 * quint64(m_refSize);
            break;
        default:
            break;
        }
        // Dividing the room avoids overflow in count times unit: 10 bytes of room with a unit of 4
        // allow two elements. Later loops and casts depend on this bound. A length integer may
        // itself run past the table's start, in which case the room is zero.
        const quint64 room = result.content <= m_tableOffset ? quint64(m_tableOffset - result.content) : 0;
        if (unit && result.count > room / unit)
            return std::nullopt;
        return result;
    }

    static bool isContainer(const Object& o) { return o.type == 0xA || o.type == 0xC || o.type == 0xD; }
    // A dictionary stores all its key references first and then as many value references.
    static quint64 referenceCount(const Object& o) { return o.type == 0xD ? 2 * o.count : o.count; }

    quint64 reference(const Object& container, quint64 n) const
    {
        quint64 value = 0;
        // The result can be ignored because object() has shown the whole reference list to be
        // inside the file, provided n is below referenceCount. The index returned is unchecked, so
        // callers must test it or pass it to object().
        readUnsigned(container.content + qsizetype(n) * m_refSize, m_refSize, value);
        return value;
    }

    // A string object's text, or nothing when it is not a string; whether
    // it holds a NUL character is told apart.
    struct Text {
        QString text;
        bool holdsNul = false;
    };
    std::optional<Text> text(const Object& o) const
    {
        if (o.type != 0x5 && o.type != 0x6)
            return std::nullopt;
        Text result;
        for (qsizetype i = 0; i < qsizetype(o.count); ++i) {
            char16_t unit = quint8(m_bytes[o.content + i]);
            // Here the count is in two-byte units, high byte first: 0x00 0x41 is "A".
            if (o.type == 0x6)
                unit = char16_t(quint8(m_bytes[o.content + 2 * i]) << 8 | quint8(m_bytes[o.content + 2 * i + 1]));
            result.holdsNul = result.holdsNul || unit == 0;
            result.text.append(QChar(unit));
        }
        return result;
    }

    // The library cuts a binary string at its first NUL without a word, so
    // such values are found here, by their keys.
    std::optional<QString> topLevelProblem(const Object& top, QSet<QString>* keysOfNulTexts) const
    {
        // Another kind of top object has no keys to check. It is no shape problem;
        // parsePlistDictionary refuses it by its type.
        if (top.type != 0xD)
            return std::nullopt;
        for (quint64 n = 0; n < top.count; ++n) {
            const std::optional<Object> keyObject = object(reference(top, n));
            const std::optional<Text> key = keyObject ? text(*keyObject) : std::nullopt;
            if (!key)
                return QStringLiteral("a key of its dictionary is not a text");
            if (key->holdsNul)
                return QStringLiteral("a key of its dictionary holds a NUL character");
            // In a dictionary of three entries, key 0 is reference 0 and its value is reference 3.
            const std::optional<Object> valueObject = object(reference(top, top.count + n));
            if (!valueObject)
                return QStringLiteral("an object of it is out of range");
            // A NUL in a value is only noted, so the other entries stay usable and the caller can
            // treat this one as not a text.
            if (const std::optional<Text> value = text(*valueObject); value && value->holdsNul && keysOfNulTexts)
                keysOfNulTexts->insert(key->text);
        }
        return std::nullopt;
    }

    // Depth-first over the reference graph, without recursion: each object is
    // looked at once, and its subtree's height and expanded size are kept.
    std::optional<QString> walk(QSet<QString>* keysOfNulTexts)
    {
        // An object on the path is an ancestor of the one being looked at, so meeting it again
        // means a cycle. A done object has its final height and value total stored.
        enum class State : quint8 { unseen, onPath, done };
        // One open container: the next reference to follow, the greatest height among its finished
        // children, and its running total, which starts at 1 for itself.
        struct Frame {
            quint64 index;
            Object object;
            quint64 next = 0;
            int height = 0;
            quint64 values = 1;
        };
        // These lists are sized by the object count, which readTrailer has limited by the length
        // of the file.
        QList<State> state(qsizetype(m_objectCount), State::unseen);
        QList<int> height(qsizetype(m_objectCount), 0);
        QList<quint64> values(qsizetype(m_objectCount), 1);
        const auto bad = QStringLiteral("an object of it is out of range");

        const std::optional<Object> top = object(m_topObject);
        if (!top)
            return bad;
        if (auto problem = topLevelProblem(*top, keysOfNulTexts))
            return problem;
        if (!isContainer(*top))
            return std::nullopt;
        QList<Frame> path;
        path.append({m_topObject, *top});
        state[qsizetype(m_topObject)] = State::onPath;
        while (!path.isEmpty()) {
            Frame& frame = path.last();
            if (frame.next < referenceCount(frame.object)) {
                const quint64 child = reference(frame.object, frame.next++);
                // Must come before the child's number is used to index the state list.
                if (child >= m_objectCount)
                    return bad;
                switch (state[qsizetype(child)]) {
                case State::onPath:
                    return QStringLiteral("it refers to a value inside itself");
                case State::done:
                    // Reached again by another road: its depth counts from here too.
                    if (path.size() + height[qsizetype(child)] > maxPlistDepth)
                        return tooDeep();
                    frame.height = qMax(frame.height, height[qsizetype(child)]);
                    // The stored total is added again for each further reference, without a second
                    // walk. An array whose total is 1000, referred to 1000 times, adds 1000000
                    // values although it is stored once.
                    frame.values += values[qsizetype(child)];
                    break;
                case State::unseen: {
                    const std::optional<Object> childObject = object(child);
                    if (!childObject)
                        return bad;
                    if (!isContainer(*childObject)) {
                        // A plain value needs no frame; its initial height of 0 and total of 1 are
                        // already right.
                        state[qsizetype(child)] = State::done;
                        frame.values += 1;
                        break;
                    }
                    // The path length is the depth of the current container, with the top one at
                    // 1, so a further container would exceed the limit here.
                    if (path.size() >= maxPlistDepth)
                        return tooDeep();
                    state[qsizetype(child)] = State::onPath;
                    path.append({child, *childObject});
                    break;
                }
                }
                // The last frame is fetched afresh because the append above may have moved the
                // list's storage and left the earlier reference dangling. Testing after each
                // addition keeps a sum at no more than twice the limit.
                if (!path.isEmpty() && path.last().values > maxPlistValues)
                    return QStringLiteral("it expands to more than %1 values").arg(maxPlistValues);
                continue;
            }
            // Copied before removal, as the reference into the path ends with removeLast().
            const Frame finished = frame;
            path.removeLast();
            state[qsizetype(finished.index)] = State::done;
            // An array of plain values gets height 1, and an array holding that one gets 2.
            height[qsizetype(finished.index)] = finished.height + 1;
            values[qsizetype(finished.index)] = finished.values;
            if (!path.isEmpty()) {
                Frame& parent = path.last();
                // The parent moved past this reference when it opened the child, so only the
                // child's results are left to carry up.
                parent.height = qMax(parent.height, finished.height + 1);
                parent.values += finished.values;
                if (parent.values > maxPlistValues)
                    return QStringLiteral("it expands to more than %1 values").arg(maxPlistValues);
            }
        }
        return std::nullopt;
    }

    // A view without ownership: the bytes must outlive this object.
    QByteArrayView m_bytes;
    // Both widths are in bytes, for an offset-table entry and for an object reference, and lie
    // between 1 and 8 once readTrailer succeeds.
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_topObject = 0;
    qsizetype m_tableOffset = 0;
};

} // namespace

std::optional<QString> plistShapeProblem(QByteArrayView bytes, QSet<QString>* keysOfNulTexts)
{
    // The limit comes first so that it bounds the work of either check and precedes the narrowing
    // of the size to 32 bits.
    if (bytes.size() > maxPlistBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(maxPlistBytes);
    // The same test the parser uses to choose between its two readers.
    if (plist_is_binary(bytes.data(), uint32_t(bytes.size())))
        return BinaryShape(bytes).problem(keysOfNulTexts);
    // Whatever is not binary is scanned as text, even if it is no property list at all; finding
    // that out is left to the parser.
    return xmlShapeProblem(bytes);
}

} // namespace halvane
