#include "webauth/SignInSheetWindow.h"

#include "platform/ReadableColour.h"
#include "webauth/SignInWebPage.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

namespace halvane {

SignInSheetWindow::SignInSheetWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("signInSheet"));
    setWindowTitle(tr("Sign In"));
    resize(520, 720);

    m_addressBar = new QWidget(this);
    m_addressBar->setObjectName(QStringLiteral("signInAddressBar"));
    m_host = new QLabel(m_addressBar);
    m_host->setObjectName(QStringLiteral("signInHost"));
    m_host->setTextFormat(Qt::PlainText);
    m_host->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_host->font();
    bold.setBold(true);
    m_host->setFont(bold);
    m_connection = new QLabel(m_addressBar);
    m_connection->setObjectName(QStringLiteral("signInConnection"));
    m_connection->setTextFormat(Qt::PlainText);
    auto* address = new QHBoxLayout(m_addressBar);
    address->setContentsMargins(12, 8, 12, 8);
    address->addWidget(m_host, 1);
    address->addWidget(m_connection);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("signInNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(12, 0, 12, 4);
    m_notice->hide();

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("signInView"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("signInButtons"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setObjectName(QStringLiteral("signInCancel"));
    // Qt's own word in the user's language; the desktop's theme may leave it
    // without an access key.
    if (!m_cancel->text().contains(u'&'))
        m_cancel->setText(u'&' + m_cancel->text());
    // Enter belongs to the page's form, not to Cancel.
    m_cancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(m_addressBar);
    layout->addWidget(m_notice);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    showAddress(QUrl());
    // The user types into the provider's form at once; Tab leaves the page
    // for Cancel.
    setTabOrder(m_view, m_cancel);
    // The engine keeps the keys it is given, Escape among them: taken here
    // before the page sees it, so Escape cancels wherever the focus is.
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
    m_view->setFocus(Qt::OtherFocusReason);
}

void SignInSheetWindow::setPage(SignInWebPage* page)
{
    page->setParent(m_view);
    m_view->setPage(page);
    connect(page, &QWebEnginePage::urlChanged, this, &SignInSheetWindow::showAddress);
    connect(page, &SignInWebPage::navigationRefused, this, &SignInSheetWindow::showRefusal);
    showAddress(page->requestedUrl());
}

SignInWebPage* SignInSheetWindow::page() const
{
    return qobject_cast<SignInWebPage*>(m_view->page());
}

void SignInSheetWindow::showAddress(const QUrl& url)
{
    const QString host = displayedHost(url);
    const bool secure = !host.isEmpty() && SignInWebPage::isSecure(url);
    m_host->setText(host.isEmpty() ? tr("Connecting…") : host);
    m_connection->setText(secure ? tr("Secure connection") : tr("Not secure"));
    // A warning red that reads on the theme's window, light or dark.
    const QColor warning =
        ReadableColour::on(palette().color(QPalette::Window), QColor(0xb0, 0x00, 0x20), ReadableColour::drawnTextRatio);
    // A palette and a font, not a style sheet: the sheet's first frame
    // would otherwise wait for Qt's style sheet engine.
    QPalette connectionPalette;
    if (!secure) {
        connectionPalette = palette();
        connectionPalette.setColor(QPalette::WindowText, warning);
    }
    m_connection->setPalette(connectionPalette);
    QFont connectionFont = m_connection->font();
    connectionFont.setBold(!secure);
    m_connection->setFont(connectionFont);
    const QString spoken =
        host.isEmpty() ? tr("Address: connecting") : tr("Address: %1, %2").arg(host, m_connection->text().toLower());
    m_addressBar->setAccessibleName(spoken);
    m_host->setAccessibleName(spoken);
    setWindowTitle(host.isEmpty() ? tr("Sign In") : tr("Sign In — %1").arg(host));
}

void SignInSheetWindow::showRefusal(const QUrl& url)
{
    const QString host = displayedHost(url);
    if (url.scheme() == u"http" && !host.isEmpty())
        m_notice->setText(tr("Blocked a page that is not secure (%1).").arg(host));
    else
        m_notice->setText(tr("Blocked an address the sign-in cannot open."));
    m_notice->setAccessibleName(m_notice->text());
    m_notice->show();
}

void SignInSheetWindow::placeOver(quintptr parentWindow, const QRect& parentGeometry)
{
    if (parentWindow && !m_foreignParent) {
        m_foreignParent = QWindow::fromWinId(static_cast<WId>(parentWindow));
        if (m_foreignParent)
            m_foreignParent->QObject::setParent(this);
    }
    if (!parentGeometry.isValid())
        return;
    // No taller than the window it sits over, within reason.
    resize(width(), qBound(480, parentGeometry.height() - 40, 720));
    QRect frame(QPoint(), size());
    frame.moveCenter(parentGeometry.center());
    if (QScreen* screen = QGuiApplication::screenAt(parentGeometry.center())) {
        const QRect available = screen->availableGeometry();
        frame.moveLeft(
            qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width())));
        frame.moveTop(qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height())));
    }
    move(frame.topLeft());
}

void SignInSheetWindow::showEvent(QShowEvent* event)
{
    // Named here, just before the window is mapped: showing a widget without
    // a parent widget resets the transient parent of its window first.
    if (m_foreignParent && windowHandle())
        windowHandle()->setTransientParent(m_foreignParent);
    QDialog::showEvent(event);
    m_view->setFocus(Qt::ActiveWindowFocusReason);
}

QString SignInSheetWindow::hostText() const
{
    return m_host->text();
}
QString SignInSheetWindow::connectionText() const
{
    return m_connection->text();
}
QString SignInSheetWindow::noticeText() const
{
    return !m_notice->isHidden() ? m_notice->text() : QString();
}
QString SignInSheetWindow::addressAccessibleName() const
{
    return m_addressBar->accessibleName();
}
QString SignInSheetWindow::cancelText() const
{
    return m_cancel->text();
}

} // namespace halvane
