#pragma once

#include <QtGlobal>

namespace halvane::bench {

struct Memory {
    qint64 pssKiB = 0;
    qint64 rssKiB = 0;
    int processes = 0;
};

// Pss and RSS of the process and all its descendants, from /proc.
Memory treeMemory(qint64 pid);

} // namespace halvane::bench
