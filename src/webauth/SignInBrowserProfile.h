#pragma once

class QObject;
class QWebEngineProfile;

namespace halvane {

// The browser profile of the sign-in sheet: named and persistent under the
// user's data directory, so a Hosted UI login is remembered between sign-ins
// and between runs, the folder the user's alone; its HTTP cache is held in
// memory for as long as the sheet shows. Downloads are refused.
namespace SignInBrowserProfile {
QWebEngineProfile* create(QObject* parent);
// An off-the-record profile with the same refusals.
QWebEngineProfile* createEphemeral(QObject* parent);
} // namespace SignInBrowserProfile

} // namespace halvane
