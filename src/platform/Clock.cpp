/*
 * Reads the system's wall clock, directly or as a WallClock callable; system time adjustments can
 * move it backwards.
 */
#include "platform/Clock.h"

#include <chrono>

namespace halvane::Clock {

double nowSeconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

WallClock system()
{
    return &nowSeconds;
}

} // namespace halvane::Clock
