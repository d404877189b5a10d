/*
 * Gathers a device's bytes through repeated small reads.
 */
#include "common/BoundedRead.h"

namespace halvane {

QByteArray readAtMost(QIODevice& device, qint64 limit)
{
    constexpr qint64 piece = 64 * 1024;
    QByteArray bytes;
    while (bytes.size() <= limit) {
        const QByteArray next = device.read(std::min(piece, limit + 1 - bytes.size()));
        // A read error also gives an empty piece and looks like the end.
        if (next.isEmpty())
            break;
        bytes += next;
    }
    return bytes;
}

} // namespace halvane
