#pragma once

#include <QString>

namespace halvane {

// Reverse-DNS identity of the application. It names the log subsystem, the
// keyring service ("<id>.auth"), the network thread ("<id>.network"), the
// D-Bus name and the desktop file.
inline QString appIdentifier()
{
    return QStringLiteral("org.halvane.Desktop");
}

} // namespace halvane
