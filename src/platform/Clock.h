#pragma once

#include <functional>

namespace halvane {

// Wall-clock time as fractional seconds since 1970-01-01 00:00:00 UTC. Token
// expiry is judged against it; tests fix it with setNowForTesting().
namespace Clock {
double nowSeconds();
void setNowForTesting(std::function<double()> now); // empty function: system clock again
} // namespace Clock

} // namespace halvane
