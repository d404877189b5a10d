#pragma once

namespace halvane {

class SessionStore;
class NetworkPathMonitor;
class CognitoWebAuthCoordinator;
class ApiExecutor;

// The four objects the application creates once per run and hands down to
// every screen. Screens borrow them; none owns or creates one.
struct SharedObjects {
    SessionStore* session = nullptr;
    NetworkPathMonitor* network = nullptr;
    CognitoWebAuthCoordinator* cognito = nullptr;
    ApiExecutor* api = nullptr; // where the signed-in screens' requests run
};

} // namespace halvane
