#include "webauth/SignInSheet.h"

#include "webauth/SignInBrowserProfile.h"
#include "webauth/SignInCallbackSchemeHandler.h"
#include "webauth/SignInWebPage.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

namespace halvane {

namespace {

// The widget whose native window is the anchor, so the dialog can be its
// child and be window-modal over it.
QWidget* widgetForWindow(QWindow* window)
{
    if (!window)
        return nullptr;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (widget->windowHandle() == window)
            return widget;
    }
    return nullptr;
}

} // namespace

SignInSheet::SignInSheet(QUrl url, QString callbackScheme, WebAuthCompletion completion)
    : m_url(std::move(url))
    , m_callbackScheme(std::move(callbackScheme))
    , m_completion(std::move(completion))
{
}

SignInSheet::~SignInSheet()
{
    // A sheet dropped before it finished still answers once, so the sign-in
    // waiting on it never hangs.
    if (m_started && !m_finished)
        finish(std::nullopt,
               std::make_exception_ptr(WebAuthSessionError(
                   WebAuthSessionError::engineFailed, QStringLiteral("The sign-in window was closed by the application."))));
    if (m_dialog) {
        m_dialog->disconnect(this);
        m_dialog->hide();
        m_dialog->deleteLater();
    }
}

void SignInSheet::setPresentationAnchor(QWindow* anchor)
{
    m_anchor = anchor;
}

void SignInSheet::setPrefersEphemeralWebBrowserSession(bool ephemeral)
{
    m_ephemeral = ephemeral;
}

bool SignInSheet::engineAvailable()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!helper.isEmpty())
        return QFileInfo(helper).isExecutable();
    const QString installed = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
                            + QStringLiteral("/QtWebEngineProcess");
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess");
    return QFileInfo(installed).isExecutable() || QFileInfo(beside).isExecutable();
}

bool SignInSheet::start()
{
    if (m_started || !engineAvailable() || !m_url.isValid())
        return false;

    QWidget* anchorWidget = widgetForWindow(m_anchor);
    auto* dialog = new QDialog(anchorWidget);
    dialog->setObjectName(QStringLiteral("signInSheet"));
    dialog->setWindowTitle(QStringLiteral("Sign In"));
    // Over a window: modal to it. With no window at all the sheet is a window
    // of its own, so sign-in still works.
    dialog->setWindowModality(anchorWidget ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->resize(520, 720);

    QWebEngineProfile* profile = SignInBrowserProfile::shared();
    if (m_ephemeral) {
        m_ephemeralProfile = new QWebEngineProfile(dialog); // off the record
        profile = m_ephemeralProfile;
    }
    if (!profile) {
        delete dialog;
        return false;
    }

    auto* view = new QWebEngineView(dialog);
    view->setObjectName(QStringLiteral("signInView"));
    auto* page = new SignInWebPage(profile, m_callbackScheme, view);
    view->setPage(page);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("signInButtons"));

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(view, 1);
    layout->addWidget(buttons);

    // Never hand an unknown scheme to the desktop from inside the sign-in.
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    connect(page, &SignInWebPage::callbackReached, this,
            [this](const QUrl& url) { finish(url, nullptr); });
    if (auto* handler = SignInCallbackSchemeHandler::forProfile(profile, m_callbackScheme)) {
        connect(handler, &SignInCallbackSchemeHandler::callbackRequested, this,
                [this](const QUrl& url) { finish(url, nullptr); });
    }
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Escape, the title bar's close button and Cancel all end up here.
    connect(dialog, &QDialog::rejected, this, [this]() {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
    });
    connect(dialog, &QObject::destroyed, this, [this]() {
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
    });

    m_dialog = dialog;
    m_started = true;
    page->load(m_url);
    dialog->open();
    return true;
}

void SignInSheet::finish(std::optional<QUrl> callbackURL, std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_dialog) {
        m_dialog->disconnect(this);
        m_dialog->hide();
        m_dialog->deleteLater();
    }
    // Delivered from the event loop: the completion may drop this sheet, which
    // must not happen inside the page's or the dialog's own signal.
    WebAuthCompletion completion = std::move(m_completion);
    m_completion = nullptr;
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), callbackURL = std::move(callbackURL), error]() {
            completion(callbackURL, error);
        },
        Qt::QueuedConnection);
}

std::unique_ptr<WebAuthSession> SignInSheetFactory::create(const QUrl& url, const QString& callbackScheme,
                                                           WebAuthCompletion completion)
{
    return std::make_unique<SignInSheet>(url, callbackScheme, std::move(completion));
}

void SignInSheetFactory::endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme)
{
    // Nothing was ever signed in here: keep the engine unloaded.
    if (!QDir(SignInBrowserProfile::storagePath()).exists() || !SignInSheet::engineAvailable())
        return;
    QWebEngineProfile* profile = SignInBrowserProfile::shared();
    auto forget = [profile = QPointer<QWebEngineProfile>(profile)] {
        if (profile)
            profile->cookieStore()->deleteAllCookies();
    };
    if (!logoutURL) {
        forget();
        return;
    }
    // A page nobody sees visits the logout address with the profile's cookies;
    // the provider ends its session and sends the page to the logout return
    // address, which the page refuses to load. Then the cookies go as well,
    // whatever the provider answered; a provider that never answers costs the
    // page its life after a while, not the sign-out.
    auto* page = new SignInWebPage(profile, callbackScheme, profile);
    auto done = std::make_shared<bool>(false);
    auto finish = [page = QPointer<SignInWebPage>(page), done, forget] {
        if (*done)
            return;
        *done = true;
        forget();
        if (page)
            page->deleteLater();
    };
    QObject::connect(page, &SignInWebPage::callbackReached, page, finish);
    QObject::connect(page, &QWebEnginePage::loadFinished, page, finish);
    QTimer::singleShot(std::chrono::seconds(20), page, finish);
    page->load(*logoutURL);
}

} // namespace halvane
