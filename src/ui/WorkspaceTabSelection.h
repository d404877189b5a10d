#pragma once

#include "ui/MainTab.h"

#include <QObject>

namespace halvane {

// The workspace's tab selection. It always holds exactly one tab and
// announces only real changes, so choosing the selected tab keeps its screen.
class WorkspaceTabSelection : public QObject {
    Q_OBJECT

public:
    explicit WorkspaceTabSelection(QObject* parent = nullptr);

    MainTab tab() const { return m_tab; }
    void setTab(MainTab tab);

Q_SIGNALS:
    void tabChanged(MainTab tab);

private:
    MainTab m_tab = MainTab::dashboard;
};

} // namespace halvane
