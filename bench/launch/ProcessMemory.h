#pragma once

#include <QtGlobal>

namespace halvane::bench {

struct Memory {
    qint64 pssKiB = 0;
    qint64 rssKiB = 0;
    qint64 ussKiB = 0; // private pages only: what would come back if the tree went
    // Physical pages mapped anywhere in the tree, each counted once however
    // many of its processes map it (page frame numbers from
    // /proc/PID/pagemap); -1 when they cannot be read (that needs root).
    qint64 uniqueKiB = -1;

    int processes = 0;
};

// Pss, RSS, USS and unique pages of the process and all its descendants,
// from /proc.
Memory treeMemory(qint64 pid);

} // namespace halvane::bench
