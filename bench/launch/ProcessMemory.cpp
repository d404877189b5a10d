/*
 * Sums the memory of a process tree from /proc. One recursive walk visits each process: add()
 * takes its totals from smaps_rollup, lets addFrames() collect its physical frames, then repeats
 * for what children() returns. The totals are added process by process, so a page mapped by two
 * processes counts twice in RSS, while the frame numbers go into one set shared by the whole walk
 * and count once.
 */
#include "ProcessMemory.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace halvane::bench {

namespace {

// The kernel lists a child under the thread that created it, so the tasks are all read, not just
// the main thread. An empty piece left by the split converts to 0 and is dropped by the id test.
QList<qint64> children(qint64 pid)
{
    QList<qint64> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : file.readAll().split(' '))
            if (const qint64 id = child.trimmed().toLongLong(); id > 0)
                result.append(id);
    }
    return result;
}

constexpr quint64 pagePresent = quint64(1) << 63;
constexpr quint64 frameNumberMask = (quint64(1) << 55) - 1;

// Adds the frames of the pages the process has in memory. Only mappings
// with resident pages are read: a browser engine reserves terabytes of
// address space that hold nothing. False when the frames read as zero (no
// CAP_SYS_ADMIN) or the pagemap cannot be opened.
bool addFrames(qint64 pid, std::unordered_set<quint64>& frames)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return false;
    const int pagemap = ::open(QStringLiteral("/proc/%1/pagemap").arg(pid).toLocal8Bit().constData(), O_RDONLY);
    if (pagemap < 0)
        return false;
    const quint64 pageSize = quint64(::sysconf(_SC_PAGESIZE));
    bool sawFrame = false, sawPresent = false;
    quint64 start = 0, end = 0;
    std::vector<quint64> entries(1 << 16);
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's header comes before its Rss line, so the range is kept until that line is
        // reached. With 4 KiB pages, 00400000-00402000 gives pages 1024 and 1025; the end is
        // exclusive.
        if (dash > 0 && space > dash && !line.startsWith("Rss")) {
            bool ok1 = false, ok2 = false;
            const quint64 from = line.left(dash).toULongLong(&ok1, 16);
            const quint64 to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) {
                start = from;
                end = to;
                continue;
            }
        }
        if (!line.startsWith("Rss:") || line.simplified().split(' ').value(1).toLongLong() == 0)
            continue;
        for (quint64 page = start / pageSize; page < end / pageSize;) {
            const quint64 count = std::min<quint64>(entries.size(), end / pageSize - page);
            // The pagemap holds one 8-byte entry per virtual page, so page 1024 is read at offset
            // 8192. A read may return fewer entries than asked; page moves on by what arrived.
            const ssize_t got =
                ::pread(pagemap, entries.data(), count * sizeof(quint64), off_t(page * sizeof(quint64)));
            if (got <= 0)
                break;
            for (ssize_t i = 0; i < got / ssize_t(sizeof(quint64)); ++i) {
                // Without the present bit the low bits are not a frame number: for a swapped page
                // they describe its place in swap.
                if (!(entries[size_t(i)] & pagePresent))
                    continue;
                sawPresent = true;
                if (const quint64 frame = entries[size_t(i)] & frameNumberMask) {
                    sawFrame = true;
                    frames.insert(frame);
                }
            }
            page += quint64(got) / sizeof(quint64);
        }
    }
    ::close(pagemap);
    // A process with no present page at all counts as read, since it has no frames to add.
    return sawFrame || !sawPresent;
}

struct Frames {
    std::unordered_set<quint64> numbers;
    bool readable = true;
};

void add(qint64 pid, Memory& memory, Frames& frames)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        ++memory.processes;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields[0] == "Pss:")
                memory.pssKiB += fields[1].toLongLong();
            else if (fields[0] == "Rss:")
                memory.rssKiB += fields[1].toLongLong();
            else if (fields[0] == "Private_Clean:" || fields[0] == "Private_Dirty:")
                memory.ussKiB += fields[1].toLongLong();
        }
    }
    // One failure settles it for the whole tree: a set lacking one process's frames would be too
    // small, so later pagemaps are not even opened.
    if (frames.readable && !addFrames(pid, frames.numbers))
        frames.readable = false;
    for (qint64 child : children(pid))
        add(child, memory, frames);
}

} // namespace

Memory treeMemory(qint64 pid)
{
    Memory memory;
    Frames frames;
    add(pid, memory, frames);
    // 1000 distinct frames of 4096 bytes give 4000 KiB; otherwise the -1 default stays.
    if (frames.readable)
        memory.uniqueKiB = qint64(frames.numbers.size()) * qint64(::sysconf(_SC_PAGESIZE)) / 1024;
    return memory;
}

} // namespace halvane::bench
