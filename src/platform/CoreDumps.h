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

// The two halves of it, for the sign-in helper: the zero core size limit,
// which every process it starts inherits, and the non-dumpable flag, which
// the helper can only take once the engine's zygote has been started (a
// non-dumpable process cannot set up the user namespace of the engine's
// sandbox for its child). Each true when it took effect.
bool zeroCoreSizeLimit();
bool makeNonDumpable();

} // namespace halvane
