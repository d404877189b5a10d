/*
 * Remembers the chosen tab and emits tabChanged when another one is set.
 */
#include "ui/MainShell.h"

namespace halvane {

MainShell::MainShell(QObject* parent)
    : QObject(parent)
{
}

void MainShell::setTab(MainTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
}

} // namespace halvane
