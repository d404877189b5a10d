/*
 * Builds the signed-in window's two columns and keeps three things in step: the selected sidebar
 * row, the tab held by m_shell and the screen shown. A row the user selects is turned into a tab
 * and given to m_shell; its tabChanged signal then leads to showTab, which corrects the row, sets
 * the title and replaces the screen. The constructor needs its order: both columns exist before
 * their signals are connected, and the first tab is shown last, once the title and layout it
 * writes to are there.
 */
#include "ui/MainShellView.h"

#include "ui/DashboardView.h"
#include "ui/IncidentsPlaceholderView.h"
#include "ui/UiStyle.h"
#include "ui/WorkspaceTabSelection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

namespace halvane {

MainShellView::MainShellView(const SharedObjects& shared, QWidget* parent)
    : QWidget(parent)
    , m_shared(shared)
    , m_shell(new WorkspaceTabSelection(this))
{
    setObjectName(QStringLiteral("MainShellView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);
    // One after the other: the sidebar comes first in the focus chain.
    QWidget* sidebarColumn = buildSidebarColumn(splitter);
    QWidget* detail = buildDetailColumn(splitter);
    placeColumns(splitter, sidebarColumn, detail);
    connectSignals();
    syncSelection();
    // Called directly, so the first screen does not depend on a tabChanged signal.
    showTab(m_shell->tab());
}

QWidget* MainShellView::buildSidebarColumn(QSplitter* splitter)
{
    auto* sidebarColumn = new QWidget(splitter);
    sidebarColumn->setObjectName(QStringLiteral("sidebarColumn"));
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(8, 12, 0, 8);
    auto* sidebarTitle = new QLabel(sidebarColumn);
    sidebarTitle->setFont(UiStyle::title2Font());
    UiStyle::setLabelText(sidebarTitle, tr("Halvane"));
    sidebarTitle->setContentsMargins(6, 0, 0, 4);
    sidebarLayout->addWidget(sidebarTitle);

    m_sidebar = new QListWidget(sidebarColumn);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setAccessibleName(sidebarTitle->text());
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setMinimumWidth(160);
    m_sidebar->setSpacing(3);
    UiStyle::applyReadableSelection(m_sidebar);
    for (MainTab tab : allMainTabs()) {
        auto* item = new QListWidgetItem(title(tab), m_sidebar);
        // The raw value, not the translated title, leads from a selected row back to its tab.
        item->setData(Qt::UserRole, rawValue(tab));
        item->setData(Qt::AccessibleTextRole, title(tab));
    }
    sidebarLayout->addWidget(m_sidebar);
    return sidebarColumn;
}

QWidget* MainShellView::buildDetailColumn(QSplitter* splitter)
{
    auto* detail = new QWidget(splitter);
    detail->setObjectName(QStringLiteral("detailColumn"));
    m_detailLayout = new QVBoxLayout(detail);
    m_detailLayout->setContentsMargins(0, 12, 0, 0);
    m_detailLayout->setSpacing(0);
    m_detailTitle = new QLabel(detail);
    m_detailTitle->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    m_detailTitle->setFont(titleFont);
    m_detailTitle->setAlignment(Qt::AlignCenter);
    m_detailLayout->addWidget(m_detailTitle);
    auto* rule = new QFrame(detail);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    m_detailLayout->addSpacing(8);
    m_detailLayout->addWidget(rule);
    return detail;
}

void MainShellView::placeColumns(QSplitter* splitter, QWidget* sidebarColumn, QWidget* detail)
{
    splitter->addWidget(sidebarColumn);
    splitter->addWidget(detail);
    // Width gained when the window grows goes to the detail column; the sidebar keeps its own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 600});
}

void MainShellView::connectSignals()
{
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_sidebar->selectedItems();
        if (selected.isEmpty()) {
            // A Ctrl-click on the selected row would leave nothing chosen.
            syncSelection();
            return;
        }
        // A raw value that names no tab leaves m_shell as it was.
        if (const auto tab = mainTabFromRawValue(selected.first()->data(Qt::UserRole).toString()))
            m_shell->setTab(*tab);
    });
    connect(m_shell, &WorkspaceTabSelection::tabChanged, this, &MainShellView::showTab);
}

void MainShellView::takeInitialFocus()
{
    m_sidebar->setFocus(Qt::OtherFocusReason);
}

void MainShellView::syncSelection()
{
    // Row and tab share an index because the sidebar was filled from allMainTabs(): incidents is
    // row 1. The tab must be in that list for item() to find a row.
    const int row = int(allMainTabs().indexOf(m_shell->tab()));
    QListWidgetItem* item = m_sidebar->item(row);
    // A Ctrl-click can deselect the current row without changing which row is current, so both are
    // tested. A row already in step is left alone.
    if (!item->isSelected() || m_sidebar->currentRow() != row)
        m_sidebar->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

void MainShellView::showTab(MainTab tab)
{
    syncSelection();
    UiStyle::setLabelText(m_detailTitle, title(tab));
    if (m_screen) {
        // Deferred: the old screen may be inside its own event handler.
        m_screen->hide();
        // deleteLater waits for the event loop, so the old screen leaves the layout now and takes
        // no space beside its successor.
        m_detailLayout->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    switch (tab) {
    case MainTab::dashboard:
        m_screen = new DashboardView(m_shared, this);
        break;
    case MainTab::incidents:
        m_screen = new IncidentsPlaceholderView(m_shared, this);
        break;
    }
    m_detailLayout->addWidget(m_screen, 1);
    // Each new screen has to be placed after the sidebar in the focus chain again.
    setTabOrder(m_sidebar, m_screen);
}

} // namespace halvane
