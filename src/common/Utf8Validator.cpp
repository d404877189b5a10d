#include "common/Utf8Validator.h"

#include <cstring>

namespace halvane {

void Utf8Validator::append(QByteArrayView bytes)
{
    if (m_failed)
        return;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    while (p < end) {
        if (m_pending == 0) {
            // Runs of ASCII, eight bytes at a time: a JSON body is mostly that.
            while (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, sizeof word);
                if (word & 0x8080808080808080ULL)
                    break;
                p += 8;
                m_utf16Length += 8;
            }
            if (p == end)
                break;
            const uchar lead = *p++;
            if (lead < 0x80) {
                ++m_utf16Length;
                continue;
            }
            m_low = 0x80;
            m_high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                m_pending = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                m_pending = 2;
                if (lead == 0xE0)
                    m_low = 0xA0; // overlong below U+0800
                else if (lead == 0xED)
                    m_high = 0x9F; // surrogates U+D800-U+DFFF
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                m_pending = 3;
                if (lead == 0xF0)
                    m_low = 0x90; // overlong below U+10000
                else if (lead == 0xF4)
                    m_high = 0x8F; // past U+10FFFF
            } else {
                m_failed = true; // a continuation byte, C0, C1 or F5-FF
                return;
            }
            // One UTF-16 unit per code point, two from U+10000 on.
            m_utf16Length += m_pending == 3 ? 2 : 1;
            continue;
        }
        const uchar next = *p++;
        if (next < m_low || next > m_high) {
            m_failed = true;
            return;
        }
        m_low = 0x80;
        m_high = 0xBF;
        --m_pending;
    }
}

} // namespace halvane
