#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace halvane {

// The workspace's tabs, in sidebar order.
enum class MainTab { dashboard, incidents };

QString rawValue(MainTab tab);
// The text of the sidebar row and of the detail column's title.
QString title(MainTab tab);
QList<MainTab> allMainTabs();
std::optional<MainTab> mainTabFromRawValue(const QString& raw);

} // namespace halvane
