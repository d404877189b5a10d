#pragma once

#include <QtGlobal>

namespace halvane::bench {

struct Memory {
    qint64 pssKiB = 0;
    qint64 rssKiB = 0;
    qint64 ussKiB = 0; // private pages only: what would come back if the tree went

    int processes = 0;
};

// Pss, RSS and USS of the process and all its descendants, from /proc.
Memory treeMemory(qint64 pid);

} // namespace halvane::bench
