#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace halvane {

enum class AppEnvironment { development, staging, production };

QString rawValue(AppEnvironment environment);
std::optional<AppEnvironment> appEnvironmentFromRawValue(const QString& raw);
QList<AppEnvironment> allAppEnvironments();

namespace AppEnvironments {
// HV_ENVIRONMENT from the process environment (lower-cased, not trimmed), else
// from Info.plist (trimmed, lower-cased), else production.
AppEnvironment current();
} // namespace AppEnvironments

inline size_t qHash(AppEnvironment environment, size_t seed = 0)
{
    return qHash(rawValue(environment), seed);
}

} // namespace halvane
