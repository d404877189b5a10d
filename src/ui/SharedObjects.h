#pragma once

namespace halvane {

class SessionStore;
class NetworkPathMonitor;
class CognitoWebAuthCoordinator;

// The three objects the application creates once per run and hands down to
// every screen. Screens borrow them; none owns or creates one.
struct SharedObjects {
    SessionStore* session = nullptr;
    NetworkPathMonitor* network = nullptr;
    CognitoWebAuthCoordinator* cognito = nullptr;
};

} // namespace halvane
