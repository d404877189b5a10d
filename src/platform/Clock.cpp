#include "platform/Clock.h"

#include <chrono>
#include <mutex>

namespace halvane::Clock {

namespace {
std::mutex mutex;
std::function<double()>& overrideNow()
{
    static std::function<double()> now;
    return now;
}
} // namespace

double nowSeconds()
{
    {
        std::lock_guard lock(mutex);
        if (overrideNow())
            return overrideNow()();
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void setNowForTesting(std::function<double()> now)
{
    std::lock_guard lock(mutex);
    overrideNow() = std::move(now);
}

} // namespace halvane::Clock
