/*
 * Stores the new tab before emitting, so a slot that calls tab() reads the value it was sent.
 */
#include "ui/WorkspaceTabSelection.h"

namespace halvane {

WorkspaceTabSelection::WorkspaceTabSelection(QObject* parent)
    : QObject(parent)
{
}

void WorkspaceTabSelection::setTab(MainTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
}

} // namespace halvane
