#pragma once

#include <QIcon>

namespace halvane {

// The window's icon, from the copy built into the program. Launchers, docks
// and task bars take the themed icon named by the desktop entry; this one is
// what a window manager shows that does not match windows to entries.
QIcon applicationIcon();

} // namespace halvane
