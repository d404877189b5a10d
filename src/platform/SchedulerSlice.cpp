#include "platform/SchedulerSlice.h"

#include <QProcess>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace halvane::SchedulerSlice {

namespace {

// The kernel's struct sched_attr (its second version, 56 bytes), declared
// here: its own header clashes with glibc's <sched.h>, and glibc has no
// wrapper for either call before 2.41.
struct SchedulerAttributes {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};
static_assert(sizeof(SchedulerAttributes) == 56);
constexpr std::uint64_t resetOnFork = 0x01; // SCHED_FLAG_RESET_ON_FORK

bool requestSlice(std::chrono::nanoseconds slice)
{
    SchedulerAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0)
        return false;
    if (attributes.sched_policy != SCHED_OTHER && attributes.sched_policy != SCHED_BATCH)
        return false;
    // The nice value read above goes back unchanged: one above the caller's
    // would need a privilege the application does not have.
    attributes.size = sizeof attributes;
    attributes.sched_flags &= resetOnFork;
    attributes.sched_runtime = std::uint64_t(slice.count()); // 0: the default
    attributes.sched_deadline = 0;
    attributes.sched_period = 0;
    return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

} // namespace

bool askShortSlice()
{
    return requestSlice(shortSlice);
}

bool askDefaultSlice()
{
    return requestSlice(std::chrono::nanoseconds::zero());
}

void startWithDefaultSlice(QProcess& process)
{
    // In the child, between fork and exec.
    process.setChildProcessModifier([] { askDefaultSlice(); });
}

} // namespace halvane::SchedulerSlice
