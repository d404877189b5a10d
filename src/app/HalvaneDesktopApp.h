#pragma once

#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"
#include "net/HttpClient.h"
#include "platform/NetworkPathSource.h"
#include "ui/SharedObjects.h"

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace halvane {

class ApiExecutor;
class NetworkPathMonitor;
class RootView;
class SessionStore;

// The application: owns the session store, the network path monitor, the
// sign-in coordinator and the HTTP clients (the main thread's for the token
// endpoints, the API executor's) for the whole run, builds the window over
// them, offers "Session" > "Sign Out", hands every incoming URL to the
// coordinator and restores the stored session when the window's content
// comes into view.
class HalvaneDesktopApp : public QObject {
    Q_OBJECT

public:
    // Replaceable back-ends and shorter HTTP bounds, for tests; production
    // passes nothing.
    struct Options {
        std::unique_ptr<NetworkPathSource> networkSource;
        // Its token endpoints are always the session store's.
        std::optional<CognitoWebAuthCoordinator::Dependencies> cognitoDependencies;
        WallClock clock;          // of the session store and the coordinator; default: the system's
        HttpClient::Options http; // of every HTTP client of the application
        // Of the session store and the coordinator; default: the desktop's Secret Service.
        std::optional<KeychainTokenStore> keychain{};
        // Asks the keyring for the stored session before the window is built
        // rather than when it first appears; the process entry does.
        bool restoreBeforeWindow = false;
    };

    HalvaneDesktopApp();
    explicit HalvaneDesktopApp(Options options);
    ~HalvaneDesktopApp() override;

    SessionStore& session() const { return *m_session; }
    NetworkPathMonitor& network() const { return *m_network; }
    CognitoWebAuthCoordinator& cognito() const { return *m_cognito; }
    ApiExecutor& api() const { return *m_api; }
    SharedObjects sharedObjects() const { return {m_session.get(), m_network.get(), m_cognito.get(), m_api.get()}; }

    QMainWindow* window() const { return m_window; }
    RootView* rootView() const { return m_rootView; }
    QAction* signOutAction() const { return m_signOutAction; }
    QAction* quitAction() const { return m_quitAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QDialog* aboutDialog() const { return m_about; }

    // Every URL the desktop hands to the application, unfiltered.
    void openURL(const QUrl& url);
    void signOut();
    // "Help" > "About Halvane Desktop", one at a time.
    void showAbout();
    // A second launch asked for the window, with the launcher's activation
    // token when it had one.
    void raiseWindow(const QString& activationToken = {});

    // Shows the window once its first screen is known (the keyring has
    // answered) or after firstScreenDeadline, whichever comes first.
    void showWhenFirstScreenKnown();

    // The process entry: runs until the application quits.
    static int run(int argc, char** argv, HttpClient::Options http = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectSession();
    void buildWindow();
    void startupAction();
    void showPendingWindow();
    void showWindow();
    void startNetworkMonitorIfNeeded();
    static QCoro::Task<> restore(QPointer<SessionStore> session);
    // Runs work once the window has been drawn for the first time.
    void afterFirstFrame(std::function<void()> work);
    void watchForFirstFrame();
    void runAfterFirstFrame();

    // How long to wait for an expose event before running the work anyway.
    static constexpr std::chrono::milliseconds firstFrameFallback{500};
    // How long a launch keeps its window back for the keyring's answer: past
    // it, the window shows its empty background until the answer comes.
    static constexpr std::chrono::milliseconds firstScreenDeadline{250};
    // How long showing the window, or taking an activation token, waits for
    // fontconfig to be done with the environment.
    static constexpr std::chrono::milliseconds fontConfigDeadline{1000};

    // Declaration order is construction order.
    std::unique_ptr<ApiExecutor> m_api;
    const TokenEndpointClient m_tokenEndpoints; // over the main thread's client
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<NetworkPathMonitor> m_network;
    bool m_networkStartQueued = false;
    bool m_restoreStartedEarly = false;
    bool m_showPending = false;
    std::unique_ptr<CognitoWebAuthCoordinator> m_cognito;
    QPointer<QMainWindow> m_window;
    const QObject* m_activationSource = nullptr; // compared only
    RootView* m_rootView = nullptr;
    QAction* m_signOutAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QPointer<QDialog> m_about;
    std::vector<std::function<void()>> m_afterFirstFrame;
    QPointer<QWindow> m_firstFrameWindow;
};

} // namespace halvane
