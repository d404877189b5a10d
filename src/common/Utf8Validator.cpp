#include "common/Utf8Validator.h"

#include <bit>
#include <cstring>

namespace halvane {

namespace {

constexpr quint64 highBits = 0x8080808080808080ULL;

quint64 load64(const uchar* p)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// What a lead byte asks of the bytes after it: how many, and the range the
// first of them must fall in (narrower than 0x80-0xBF after some leads).
// Nothing for a byte that cannot start a sequence: a continuation byte, C0,
// C1 or F5-FF.
struct Lead {
    int continuations = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
};

bool readLead(uchar lead, Lead& out)
{
    out = Lead{};
    if (lead >= 0xC2 && lead <= 0xDF) {
        out.continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        out.continuations = 2;
        if (lead == 0xE0)
            out.low = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            out.high = 0x9F; // surrogates U+D800-U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        out.continuations = 3;
        if (lead == 0xF0)
            out.low = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            out.high = 0x8F; // past U+10FFFF
    } else {
        return false;
    }
    return true;
}

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

void Utf8Validator::append(QByteArrayView bytes)
{
    if (m_failed)
        return;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    // Locals while the loop runs: stores to the members could alias the
    // bytes and would be made again for every byte.
    qsizetype units = m_utf16Length;
    int pending = m_pending;
    uchar low = m_low;
    uchar high = m_high;
    const auto fail = [this] { m_failed = true; };

    // A sequence the previous piece ended in the middle of.
    while (pending > 0 && p < end) {
        const uchar next = *p++;
        if (next < low || next > high)
            return fail();
        low = 0x80;
        high = 0xBF;
        --pending;
    }

    while (pending == 0 && p < end) {
        // Runs of ASCII a word at a time (a JSON body is mostly that), and
        // straight to the first byte that is not.
        while (end - p >= 16) {
            const quint64 first = load64(p) & highBits;
            if (first) {
                p += std::countr_zero(first) / 8;
                break;
            }
            const quint64 second = load64(p + 8) & highBits;
            if (second) {
                p += 8 + std::countr_zero(second) / 8;
                break;
            }
            p += 16;
        }
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            break;

        Lead lead;
        if (!readLead(*p, lead))
            return fail();
        if (end - p > lead.continuations) {
            // The whole sequence is in this piece: checked at once.
            const uchar second = p[1];
            if (second < lead.low || second > lead.high)
                return fail();
            if (lead.continuations >= 2 && !isContinuation(p[2]))
                return fail();
            if (lead.continuations == 3 && !isContinuation(p[3]))
                return fail();
            p += 1 + lead.continuations;
            // One UTF-16 unit per code point, two from U+10000 on; a
            // multi-byte sequence takes that many fewer units than bytes.
            units -= lead.continuations == 3 ? 2 : lead.continuations;
            continue;
        }
        // Cut off by the piece's end: what is here now, the rest next time.
        // The same steps as the loop at the top, written out again: shared
        // through a lambda over these locals, the check runs a third slower.
        pending = lead.continuations;
        low = lead.low;
        high = lead.high;
        units -= lead.continuations == 3 ? 2 : lead.continuations;
        ++p;
        while (p < end) {
            const uchar next = *p++;
            if (next < low || next > high)
                return fail();
            low = 0x80;
            high = 0xBF;
            --pending;
        }
    }
    // Every byte is one unit, less what the multi-byte sequences took off.
    units += qsizetype(bytes.size());
    m_utf16Length = units;
    m_pending = pending;
    m_low = low;
    m_high = high;
}

} // namespace halvane
