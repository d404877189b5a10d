#pragma once

#include <QString>

class QWebEngineProfile;

namespace halvane {

// The browser profile of the sign-in sheet: named and persistent under the
// user's data directory, so a Hosted UI login is remembered between sign-ins
// and between runs. Created on first use, which is what loads the engine.
namespace SignInBrowserProfile {
QWebEngineProfile* shared();
// "<XDG data>/halvane-desktop/webengine"
QString storagePath();
} // namespace SignInBrowserProfile

} // namespace halvane
