#pragma once

#include "ui/MainTab.h"
#include "ui/SharedObjects.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace halvane {

class WorkspaceTabSelection;

// The signed-in workspace: a sidebar with the tabs and, beside it, the
// selected tab's screen under its title. A tab's screen is built afresh each
// time the tab is chosen and discarded when another is.
class MainShellView : public QWidget {
    Q_OBJECT

public:
    explicit MainShellView(const SharedObjects& shared, QWidget* parent = nullptr);

    // The sidebar, where the arrow keys choose a tab.
    void takeInitialFocus();

    WorkspaceTabSelection& shell() const { return *m_shell; }
    QListWidget* sidebar() const { return m_sidebar; }
    QLabel* detailTitle() const { return m_detailTitle; }
    QWidget* currentScreen() const { return m_screen; }

private:
    QWidget* buildSidebarColumn(QSplitter* splitter);
    QWidget* buildDetailColumn(QSplitter* splitter);
    static void placeColumns(QSplitter* splitter, QWidget* sidebarColumn, QWidget* detail);
    void connectSignals();

    void showTab(MainTab tab);
    void syncSelection();

    SharedObjects m_shared;
    WorkspaceTabSelection* m_shell = nullptr;
    QListWidget* m_sidebar = nullptr;
    QLabel* m_detailTitle = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QWidget* m_screen = nullptr;
};

} // namespace halvane
