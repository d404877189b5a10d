#pragma once

#include <QStringList>

namespace halvane {

// Call in main() before the QApplication is constructed. It registers the
// callback schemes with Qt WebEngine ("halvane" and the scheme of the
// configured redirect URI; without the registration a redirect to a custom
// scheme is dropped silently and the sheet would never complete), asks Qt for
// the shared OpenGL contexts WebEngine needs, and switches Chromium's sandbox
// off only when the process runs as root, where Chromium refuses to start
// with it on. It starts no browser engine.
void prepareWebEngineBeforeApplication();

// The part of the above that registers schemes; the built-in web schemes are
// never re-registered. Only effective before the application object exists.
void registerSignInCallbackSchemes(const QStringList& schemes);

// Makes the embedded WebEngine sheet the sign-in's default web-authentication
// session. Cheap: the engine is loaded when the first sheet opens.
void installEmbeddedSignInSheet();

} // namespace halvane
