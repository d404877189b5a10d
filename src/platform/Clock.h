#pragma once

#include <functional>

namespace halvane {

// Wall-clock time as fractional seconds since 1970-01-01 00:00:00 UTC. Token
// expiry is judged against one: the app's objects are given the system's,
// tests a fixed one.
using WallClock = std::function<double()>;

namespace Clock {
double nowSeconds(); // the system's
WallClock system();
} // namespace Clock

} // namespace halvane
