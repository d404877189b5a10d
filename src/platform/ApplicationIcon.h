#pragma once

#include <QIcon>

namespace halvane {

// The application's icon: the installed one from the icon theme, else the
// copy built into the program.
QIcon applicationIcon();

} // namespace halvane
