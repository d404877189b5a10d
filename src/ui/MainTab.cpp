/*
 * Gives each tab its fixed identifier, its translated title and its place in the sidebar.
 * Identifiers lead back to tabs through rawValue itself, so the two directions cannot disagree.
 */
#include "ui/MainTab.h"

#include <QCoreApplication>

namespace halvane {

QString rawValue(MainTab tab)
{
    switch (tab) {
    case MainTab::dashboard:
        return QStringLiteral("dashboard");
    case MainTab::incidents:
        return QStringLiteral("incidents");
    }
    return {};
}

QString title(MainTab tab)
{
    switch (tab) {
    case MainTab::dashboard:
        return QCoreApplication::translate("MainTab", "Dashboard");
    case MainTab::incidents:
        return QCoreApplication::translate("MainTab", "Incidents");
    }
    return {};
}

QList<MainTab> allMainTabs()
{
    return {MainTab::dashboard, MainTab::incidents};
}

std::optional<MainTab> mainTabFromRawValue(const QString& raw)
{
    for (MainTab tab : allMainTabs())
        if (rawValue(tab) == raw)
            return tab;
    // Matching is exact: "Dashboard" with a capital finds no tab.
    return std::nullopt;
}

} // namespace halvane
