#pragma once

namespace halvane {

// Keeps the process's memory, and with it any token it holds, out of core
// files and crash reporters: the process becomes non-dumpable (which also
// keeps same-user debuggers from attaching, and covers a core pattern that
// pipes to a reporter, where the size limit does not apply) and its core
// size limit, soft and hard, becomes 0. Called first thing by every program
// of the application, in every build; nothing turns it off. True when both
// took effect.
bool disableCoreDumps();

} // namespace halvane
