#include "app/RootView.h"

#include "session/SessionStore.h"
#include "ui/LoginView.h"
#include "ui/MainShellView.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace halvane {

RootView::RootView(const SharedObjects& shared, QWidget* parent)
    : QWidget(parent)
    , m_shared(shared)
{
    setObjectName(QStringLiteral("RootView"));
    setMinimumSize(minimumContentSize());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(shared.session, &SessionStore::isSignedInChanged, this, &RootView::route);
    route();
}

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Un-minimising is spontaneous and is not a new appearance.
    if (!event->spontaneous())
        Q_EMIT appeared();
}

void RootView::route()
{
    // Until the keyring has answered (or run out of time) neither screen is
    // known to be right: the window shows its empty background, not a login
    // screen that would flash before the dashboard.
    if (m_shared.session->isStarting()) {
        if (!m_screen) {
            m_screen = new QWidget(this);
            m_screen->setObjectName(QStringLiteral("startingScreen"));
            layout()->addWidget(m_screen);
        }
        return;
    }
    const bool signedIn = m_shared.session->isSignedIn();
    if (m_showsWorkspace == signedIn)
        return;
    m_showsWorkspace = signedIn;
    if (m_screen) {
        // Deferred: the change may come from inside the old screen's own
        // button handler. Hidden at once, so no frame shows both.
        m_screen->hide();
        layout()->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    if (signedIn)
        m_screen = new MainShellView(m_shared, this);
    else
        m_screen = new LoginView(m_shared, this);
    layout()->addWidget(m_screen);
    if (isVisible())
        m_screen->show();
    // The old screen took the focus with it: Return signs in on a fresh
    // login screen, the arrow keys choose a tab in the workspace.
    if (auto* login = qobject_cast<LoginView*>(m_screen))
        login->takeInitialFocus();
    else if (auto* shell = qobject_cast<MainShellView*>(m_screen))
        shell->takeInitialFocus();
}

} // namespace halvane
