#include "ProcessMemory.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace halvane::bench {

namespace {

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

void add(qint64 pid, Memory& memory)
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
    for (qint64 child : children(pid))
        add(child, memory);
}

} // namespace

Memory treeMemory(qint64 pid)
{
    Memory memory;
    add(pid, memory);
    return memory;
}

} // namespace halvane::bench
