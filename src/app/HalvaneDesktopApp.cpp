#include "app/HalvaneDesktopApp.h"

#include "api/ApiExecutor.h"
#include "api/NetworkPathMonitor.h"
#include "app/AboutDialog.h"
#include "app/CommandLine.h"
#include "app/Diagnostics.h"
#include "app/DisplayCheck.h"
#include "app/RootView.h"
#include "app/UrlDelivery.h"
#include "app/WindowPlacement.h"
#include "common/AppIdentity.h"
#include "common/UserFacingError.h"
#include "keyring/KeychainTokenStore.h"
#include "platform/ApplicationIcon.h"
#include "platform/ApplicationStyle.h"
#include "platform/CoreDumps.h"
#include "platform/FontConfigWarmUp.h"
#include "platform/HelperSignInSheet.h"
#include "platform/Log.h"
#include "platform/Translations.h"
#include "session/SessionStore.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvane {

HalvaneDesktopApp::HalvaneDesktopApp()
    : HalvaneDesktopApp(Options{})
{
}

namespace {

KeychainTokenStore keychainOf(const HalvaneDesktopApp::Options& options)
{
    return options.keychain ? *options.keychain : KeychainTokenStore(makeSecretServiceBackend());
}

// The coordinator runs on the session store's clock, keeps its tokens in the
// session store's keychain and sends through its token endpoints.
CognitoWebAuthCoordinator::Dependencies cognitoDependencies(HalvaneDesktopApp::Options& options,
                                                            const KeychainTokenStore& keychain,
                                                            const TokenEndpointClient& tokenEndpoints)
{
    CognitoWebAuthCoordinator::Dependencies dependencies = options.cognitoDependencies
                                                               ? std::move(*options.cognitoDependencies)
                                                               : CognitoWebAuthCoordinator::Dependencies{};
    if (options.clock)
        dependencies.clock = options.clock;
    dependencies.tokenEndpoints = tokenEndpoints;
    dependencies.keychain = keychain;
    return dependencies;
}

} // namespace

HalvaneDesktopApp::HalvaneDesktopApp(Options options)
    : m_api(std::make_unique<ApiExecutor>(options.http))
    , m_tokenEndpoints(std::make_shared<HttpClient>(options.http))
    , m_session(std::make_unique<SessionStore>(keychainOf(options), options.clock ? options.clock : Clock::system(),
                                               m_tokenEndpoints))
    , m_network(options.networkSource ? std::make_unique<NetworkPathMonitor>(std::move(options.networkSource))
                                      : std::make_unique<NetworkPathMonitor>())
    , m_cognito(std::make_unique<CognitoWebAuthCoordinator>(
          cognitoDependencies(options, m_session->keychain(), m_tokenEndpoints)))
{
    connectSession();
    // The keyring's answer decides the first screen: asked now, it comes
    // while the window is being built instead of after it is shown.
    if (options.restoreBeforeWindow) {
        m_restoreStartedEarly = true;
        restore(QPointer<SessionStore>(m_session.get()));
    }
    buildWindow();
}

HalvaneDesktopApp::~HalvaneDesktopApp()
{
    // The window's screens borrow the shared objects: they go first.
    delete m_window.data();
}

void HalvaneDesktopApp::connectSession()
{
    // A kept session whose renewal got no answer is tried again when the
    // machine has a network path again.
    connect(m_network.get(), &NetworkPathMonitor::isOnlineChanged, this, [this](bool online) {
        if (online && m_session->isRestorePending())
            m_session->recheck();
    });
    // The network path matters to the signed-in screens' badges and to a
    // renewal that got no answer, not to a signed-out window: the monitor's
    // thread and GIO's modules wait for one of those, and for the first frame.
    // Neither can happen before the restore has started.
    connect(m_session.get(), &SessionStore::isSignedInChanged, this, &HalvaneDesktopApp::startNetworkMonitorIfNeeded);
    connect(m_session.get(), &SessionStore::restoringChanged, this, &HalvaneDesktopApp::startNetworkMonitorIfNeeded);
    // A session found at launch: the dashboard's checks follow within a few
    // milliseconds, so the API's thread and TLS are got ready while the
    // dashboard is built.
    connect(m_session.get(), &SessionStore::hasIdTokenChanged, this, [this](bool present) {
        if (present && m_session->isRestoring())
            m_api->prepare();
    });
}

void HalvaneDesktopApp::buildWindow()
{
    m_window = new QMainWindow;
    m_window->setWindowTitle(tr("Halvane"));
    m_window->setObjectName(QStringLiteral("HalvaneMainWindow"));

    QMenu* sessionMenu = m_window->menuBar()->addMenu(tr("&Session"));
    sessionMenu->setObjectName(QStringLiteral("sessionMenu"));
    m_signOutAction = sessionMenu->addAction(tr("Sign &Out"));
    m_signOutAction->setObjectName(QStringLiteral("signOutAction"));
    connect(m_signOutAction, &QAction::triggered, this, &HalvaneDesktopApp::signOut);
    sessionMenu->addSeparator();
    m_quitAction = sessionMenu->addAction(tr("&Quit"));
    m_quitAction->setObjectName(QStringLiteral("quitAction"));
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_quitAction->setMenuRole(QAction::QuitRole);
    // Quitting, not closing: a sign-in window of the helper may be open too.
    connect(m_quitAction, &QAction::triggered, QCoreApplication::instance(), &QCoreApplication::quit);

    QMenu* helpMenu = m_window->menuBar()->addMenu(tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_aboutAction = helpMenu->addAction(tr("&About Halvane Desktop"));
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setMenuRole(QAction::AboutRole);
    connect(m_aboutAction, &QAction::triggered, this, &HalvaneDesktopApp::showAbout);

    m_rootView = new RootView(sharedObjects(), m_window);
    m_window->setCentralWidget(m_rootView);
    connect(m_rootView, &RootView::appeared, this, &HalvaneDesktopApp::startupAction);
    m_window->resize(960, 680);
    // Coming back to the window is when a token may have changed behind the
    // app's back (another tool, another session).
    m_activationSource = m_window.data();
    m_window->installEventFilter(this);
}

bool HalvaneDesktopApp::eventFilter(QObject* watched, QEvent* event)
{
    // The first expose of the window's native surface; like the activation
    // source, compared before the event's receiver is touched.
    if (event->type() == QEvent::Expose && watched == m_firstFrameWindow.data()
        && static_cast<QWindow*>(watched)->isExposed())
        runAfterFirstFrame();
    // Only the window's own activation; the raw pointer is compared, never
    // followed, so a window being destroyed (its events still come by) is
    // not touched.
    if (event->type() == QEvent::WindowActivate && watched == m_activationSource && !m_session->isStarting())
        m_session->recheck();
    return QObject::eventFilter(watched, event);
}

void HalvaneDesktopApp::startupAction()
{
    // Asked already, before the window was built.
    if (std::exchange(m_restoreStartedEarly, false))
        return;
    // The keyring's answer decides the first screen: asked at once.
    restore(QPointer<SessionStore>(m_session.get()));
}

void HalvaneDesktopApp::showWhenFirstScreenKnown()
{
    if (!m_session->isStarting()) {
        showWindow();
        return;
    }
    // Mapped with its first screen laid out, fonts loaded: its first frame is
    // the one it keeps, with no empty background before it.
    m_showPending = true;
    connect(m_session.get(), &SessionStore::isSignedInChanged, this, &HalvaneDesktopApp::showPendingWindow,
            Qt::SingleShotConnection);
    QTimer::singleShot(firstScreenDeadline, this, &HalvaneDesktopApp::showPendingWindow);
}

void HalvaneDesktopApp::showPendingWindow()
{
    if (!std::exchange(m_showPending, false) || !m_window)
        return;
    showWindow();
    if (!m_afterFirstFrame.empty())
        watchForFirstFrame();
}

void HalvaneDesktopApp::showWindow()
{
    // A Wayland shell takes the activation token out of the environment when
    // the window is first activated, which must not happen while fontconfig
    // reads it. The first screen's text has needed the fonts already.
    FontConfigWarmUp::finish(fontConfigDeadline);
    m_window->show();
}

void HalvaneDesktopApp::startNetworkMonitorIfNeeded()
{
    if (m_networkStartQueued || !(m_session->isSignedIn() || m_session->isRestorePending()))
        return;
    m_networkStartQueued = true;
    afterFirstFrame([network = QPointer<NetworkPathMonitor>(m_network.get())] {
        if (network)
            network->start();
    });
}

void HalvaneDesktopApp::afterFirstFrame(std::function<void()> work)
{
    m_afterFirstFrame.push_back(std::move(work));
    // A window kept back for its first screen is watched once it is shown.
    if (!m_showPending)
        watchForFirstFrame();
}

void HalvaneDesktopApp::watchForFirstFrame()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle || handle->isExposed()) {
        runAfterFirstFrame();
        return;
    }
    m_firstFrameWindow = handle;
    // Widgets paint and flush while the expose event is delivered; the work
    // queued from the filter runs after that. A platform that never exposes
    // the window still gets it after a moment.
    handle->installEventFilter(this);
    QTimer::singleShot(firstFrameFallback, this, &HalvaneDesktopApp::runAfterFirstFrame);
}

void HalvaneDesktopApp::runAfterFirstFrame()
{
    if (QWindow* handle = std::exchange(m_firstFrameWindow, nullptr))
        handle->removeEventFilter(this);
    QMetaObject::invokeMethod(
        this,
        [this] {
            std::vector<std::function<void()>> work = std::exchange(m_afterFirstFrame, {});
            for (const std::function<void()>& item : work)
                item();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> HalvaneDesktopApp::restore(QPointer<SessionStore> session)
{
    if (!session)
        co_return;
    try {
        co_await session->restoreSession();
    } catch (...) {
        // restoreSession() reports through lastError and is not meant to
        // throw; should it ever, the user still gets a line to read.
        if (session)
            session->setLastError(describeErrorForLog(std::current_exception()));
    }
}

void HalvaneDesktopApp::openURL(const QUrl& url)
{
    // A URL that no sign-in waits for costs nothing more: anyone on the
    // session bus can send them, by the thousand.
    if (!m_cognito->handleCallbackURL(url))
        return;
    // Queued, so it runs after the current event and reads whatever the
    // keyring holds then; it does not wait for the coordinator's own task.
    QMetaObject::invokeMethod(
        m_session.get(),
        [session = QPointer<SessionStore>(m_session.get())] {
            if (session)
                session->recheck(true);
        },
        Qt::QueuedConnection);
}

void HalvaneDesktopApp::signOut()
{
    m_session->signOut(*m_cognito);
}

void HalvaneDesktopApp::showAbout()
{
    if (m_about) {
        m_about->raise();
        m_about->activateWindow();
        return;
    }
    auto* diagnostics = new Diagnostics(m_session->configuration(), m_session->isSignedIn(), m_session->keyringState());
    m_about = new AboutDialog(diagnostics, m_window);
    m_about->setAttribute(Qt::WA_DeleteOnClose);
    m_about->show();
}

void HalvaneDesktopApp::raiseWindow(const QString& activationToken)
{
    if (!m_window)
        return;
    // A compositor that prevents focus stealing raises a window only for the
    // launcher's token. Qt's Wayland shell hands the token it finds in
    // XDG_ACTIVATION_TOKEN to the next activation request and then drops it.
    // Not while fontconfig may still read the environment: the window is
    // raised all the same, perhaps without the focus.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QStringLiteral("wayland")
        && FontConfigWarmUp::finish(fontConfigDeadline))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

int HalvaneDesktopApp::run(int argc, char** argv, HttpClient::Options http)
{
    // Before anything is read: even a forwarding launch holds a URL that
    // can carry an authorization code.
    const int coreDumpError = disableCoreDumps() ? 0 : errno;
    // Before any application object: --help and --version need no display
    // and never reach a running instance.
    const CommandLine commandLine = CommandLine::parse(CommandLine::arguments(argc, argv));
    switch (commandLine.action) {
    case CommandLine::Action::printHelp:
    case CommandLine::Action::printVersion:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::fail:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stderr);
        return 1;
    case CommandLine::Action::run:
        break;
    }

    // Qt would abort without a display; one line and status 1 say it better.
    if (const std::optional<QString> missing = DisplayCheck::missingDisplay(argc, argv)) {
        std::fprintf(stderr, "%s\n", qPrintable(*missing));
        return 1;
    }
    // The keyring's first answer decides the first screen; its connection
    // and libraries get ready on the keyring's thread while Qt starts, and
    // the stored session's read is sent with them.
    const KeychainTokenStore keychain(makeSecretServiceBackend());
    keychain.prepare(KeychainTokenStore::idToken);
    // So are the fonts of the first screen: from the start where Qt leaves
    // the environment alone while it starts, else once it has started.
    if (FontConfigWarmUp::environmentStaysWhileQtStarts())
        FontConfigWarmUp::start();
    std::optional<DisplayCheck::PlatformStartGuard> platformStart(std::in_place);
    QApplication application(argc, argv);
    platformStart.reset();
    FontConfigWarmUp::start();
    QApplication::setApplicationName(QStringLiteral("halvane-desktop"));
    QApplication::setApplicationVersion(CommandLine::version());
    Translations::install(application);
    QApplication::setApplicationDisplayName(tr("Halvane"));
    QApplication::setDesktopFileName(appIdentifier());
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setStyle(new ApplicationStyle);

    // A second launch (xdg-open with a callback URL) hands its URLs to the
    // running instance and leaves before building any window.
    UrlDelivery delivery;
    const QStringList& urls = commandLine.urls;
    if (const std::optional<int> exitCode = delivery.claimOrForward(urls)) {
        if (*exitCode != 0) {
            // The one who ran us (a terminal, xdg-open) reads stderr; the
            // journal keeps it for later. The URL itself is never repeated:
            // it can carry an authorization code.
            std::fprintf(stderr, "halvane-desktop: %s\n", qPrintable(delivery.message()));
            Logger(appIdentifier(), QStringLiteral("app"))
                .error(QStringLiteral("Could not hand the URL to the running Halvane: %{public}s"),
                       {LogArgument::publicText(delivery.message())});
        }
        return *exitCode;
    }

    if (coreDumpError != 0)
        Logger(appIdentifier(), QStringLiteral("app"))
            .error(QStringLiteral("Could not keep this process out of core dumps: %{public}s"),
                   {LogArgument::publicText(QString::fromLocal8Bit(std::strerror(coreDumpError)))});

    // The TLS library (and any extra authorities) is loaded by a pool thread
    // when the first HTTPS request is on its way, not here: a signed-out
    // window never needs it, and a restore that renews asks for it within the
    // first frame.

    // The browser engine lives in the sign-in helper, started for each sheet.
    Options options;
    options.cognitoDependencies =
        CognitoWebAuthCoordinator::Dependencies{nullptr, std::make_shared<HelperSignInSheetFactory>()};
    options.http = http;
    options.restoreBeforeWindow = true;
    options.keychain = keychain;
    HalvaneDesktopApp app(std::move(options));
    connect(&delivery, &UrlDelivery::urlOpened, &app, &HalvaneDesktopApp::openURL);
    connect(&delivery, &UrlDelivery::activationRequested, &app, &HalvaneDesktopApp::raiseWindow);
    // Where the user left it last time; kept when the application quits.
    WindowPlacement::restore(*app.window());
    connect(&application, &QCoreApplication::aboutToQuit, &app, [window = QPointer<QMainWindow>(app.window())] {
        if (window)
            WindowPlacement::save(*window);
    });
    app.showWhenFirstScreenKnown();
    delivery.deliverAfterStartup(urls);
    return application.exec();
}

} // namespace halvane
