#pragma once

#include <QString>

#include <chrono>
#include <future>

namespace halvane::EngineEnvironment {

// Call first in the helper's main(), before the engine or Qt reads anything.
// Removes what would let the caller's environment weaken the sign-in browser
// (Chromium switches, a TLS key log, remote debugging, a switched-off
// sandbox) and switches the sandbox off only when the process runs as root,
// where Chromium refuses to start with it on.
void clean();

// After clean(), before the application object exists: the sheet is drawn
// without the graphics driver. Qt's platform loads no OpenGL driver, Qt
// Quick (which hosts the page's view) paints in software, and Chromium
// composites in software. A sign-in page needs no GPU; the driver (Mesa's
// with LLVM, where there is no GPU at all) would be the largest library the
// sheet loads, tens of megabytes and milliseconds before the form shows, and
// code the page's content could reach. Call after the process's message
// handler is installed: the warnings Qt and the engine give about the missing
// OpenGL are dropped before it.
void drawWithoutGraphicsDriver();

// Registers the callback scheme with the engine so a redirect to it reaches
// the page's navigation check instead of being dropped silently. Only
// effective before the application object exists; the built-in web schemes
// are never registered again.
void registerCallbackScheme(const QString& scheme);

bool isBuiltInWebScheme(const QString& scheme);

// Whether the desktop's assistive technology is on: Qt's own bridge forced on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), or the accessibility bus's status
// (IsEnabled or ScreenReaderEnabled of org.a11y.Status). Asked on a thread of
// its own, so the caller can read its request meanwhile; never starts the
// accessibility bus.
std::shared_future<bool> askDesktopAccessibility();

// After clean(), before the engine starts (with the first browser profile;
// the application object may already exist): gives the page's
// content to assistive technology (Chromium builds the web document's
// accessible tree only when told to) when the answer says the desktop uses
// it. No answer within the deadline counts as no, and costs nothing more.
// Whether the switch was added.
bool enableRendererAccessibilityIfWanted(const std::shared_future<bool>& desktopAccessibility,
                                         std::chrono::milliseconds deadline);

// Gives the engine a home folder of its own (engineHome, made private if
// new) before it starts. Chromium's NSS opens $HOME/.pki/nssdb and trusts
// the authorities in it, a store other browsers and any program of the user
// add to; the sheet trusts only what the application trusts. The XDG
// folders and the X authority file keep pointing where they did, so the
// profile, the settings and the display are found as before.
void isolateUserCertificateDatabase(const QString& engineHome);
// Where that home goes: inside the sheet's private browser profile.
QString engineHomeFolder();

} // namespace halvane::EngineEnvironment
