/*
 * Shuts off core dumps through two independent process settings.
 */
#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace halvane {

bool zeroCoreSizeLimit()
{
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

bool makeNonDumpable()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool disableCoreDumps()
{
    // Both calls run before their results are combined, so a failed first one does not skip the
    // second.
    const bool nonDumpable = makeNonDumpable();
    const bool noCoreSize = zeroCoreSizeLimit();
    return nonDumpable && noCoreSize;
}

} // namespace halvane
