#pragma once

class QObject;
class QWebEngineProfile;

namespace halvane {

// The browser profile of the sign-in sheet: named and persistent in a folder
// of the user's data directory that is the user's alone, so a Hosted UI login
// is remembered between sign-ins and between runs. Its HTTP cache is held in
// memory for as long as the helper runs. Downloads are refused.
namespace SignInBrowserProfile {
QWebEngineProfile* create(QObject* parent);
// An off-the-record profile with the same refusals.
QWebEngineProfile* createEphemeral(QObject* parent);
} // namespace SignInBrowserProfile

} // namespace halvane
