#pragma once

class QObject;
class QWebEngineProfile;

namespace halvane {

// The browser profile of the sign-in sheet: named and persistent under the
// user's data directory, so a Hosted UI login is remembered between sign-ins
// and between runs, with its HTTP cache under the user's cache directory;
// both folders are the user's alone. Downloads are refused.
namespace SignInBrowserProfile {
QWebEngineProfile* create(QObject* parent);
// An off-the-record profile with the same refusals.
QWebEngineProfile* createEphemeral(QObject* parent);
} // namespace SignInBrowserProfile

} // namespace halvane
