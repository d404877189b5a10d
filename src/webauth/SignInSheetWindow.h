#pragma once

#include <QDialog>
#include <QRect>
#include <QUrl>

class QLabel;
class QPushButton;
class QWindow;
class QWebEngineView;

namespace halvane {

class SignInWebPage;

// The sheet: above the page, the host (with its port) the page comes from
// and whether its connection is secure, updated on every navigation and read
// out by screen readers; under it, a line for a navigation the sheet
// refused; then the page and a Cancel button. Escape, the title bar's close
// button and Cancel all reject it.
class SignInSheetWindow : public QDialog {
    Q_OBJECT

public:
    explicit SignInSheetWindow(QWidget* parent = nullptr);

    // Takes the page; it lives as long as the view.
    void setPage(SignInWebPage* page);
    QWebEngineView* view() const { return m_view; }
    SignInWebPage* page() const;

    // Transient for the application's window (X11) and centred over it.
    void placeOver(quintptr parentWindow, const QRect& parentGeometry);

    QString hostText() const;
    QString connectionText() const;
    QString noticeText() const;
    QString addressAccessibleName() const;
    QString cancelText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showAddress(const QUrl& url);
    void showRefusal(const QUrl& url);

    QWidget* m_addressBar = nullptr;
    QLabel* m_host = nullptr;
    QLabel* m_connection = nullptr;
    QLabel* m_notice = nullptr;
    QWebEngineView* m_view = nullptr;
    QPushButton* m_cancel = nullptr;
    QWindow* m_foreignParent = nullptr;
};

} // namespace halvane
