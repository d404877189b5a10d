#pragma once

#include <QString>

namespace halvane::EngineEnvironment {

// Call first in the helper's main(), before the engine or Qt reads anything.
// Removes what would let the caller's environment weaken the sign-in browser
// (Chromium switches, a TLS key log, remote debugging, a switched-off
// sandbox) and switches the sandbox off only when the process runs as root,
// where Chromium refuses to start with it on.
void clean();

// Registers the callback scheme with the engine so a redirect to it reaches
// the page's navigation check instead of being dropped silently. Only
// effective before the application object exists; the built-in web schemes
// are never registered again.
void registerCallbackScheme(const QString& scheme);

bool isBuiltInWebScheme(const QString& scheme);

} // namespace halvane::EngineEnvironment
