/*
 * Settles which of the three environments the program runs in, and converts between environments
 * and their lower-case names. The current environment comes from the first source holding a known
 * name, with production when neither has one. Names are looked up by comparing against rawValue
 * for each listed environment, so both directions share one spelling.
 */
#include "config/AppEnvironment.h"

#include "config/PlistReader.h"
#include "platform/ResourceLocator.h"

#include <QProcessEnvironment>

namespace halvane {

QString rawValue(AppEnvironment environment)
{
    switch (environment) {
    case AppEnvironment::development:
        return QStringLiteral("development");
    case AppEnvironment::staging:
        return QStringLiteral("staging");
    case AppEnvironment::production:
        return QStringLiteral("production");
    }
    // Reached only by a value outside the enumeration, such as one made with a cast.
    return QStringLiteral("production");
}

std::optional<AppEnvironment> appEnvironmentFromRawValue(const QString& raw)
{
    for (AppEnvironment environment : allAppEnvironments())
        if (rawValue(environment) == raw)
            return environment;
    return std::nullopt;
}

QList<AppEnvironment> allAppEnvironments()
{
    // An environment missing from this list is never recognised by name.
    return {AppEnvironment::development, AppEnvironment::staging, AppEnvironment::production};
}

AppEnvironment AppEnvironments::current()
{
    const QString key = QStringLiteral("HV_ENVIRONMENT");
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(key)) {
        // An unknown name does not end the search; Info.plist is still asked.
        if (const auto match = appEnvironmentFromRawValue(env.value(key).toLower()))
            return *match;
    }
    const QString infoPath = ResourceLocator::find(QStringLiteral("Info.plist"));
    if (!infoPath.isEmpty()) {
        const PlistDictionary info = readPlistDictionaryFile(infoPath, {key});
        if (const auto it = info.constFind(key); it != info.constEnd() && it->isText) {
            if (const auto match = appEnvironmentFromRawValue(it->text.trimmed().toLower()))
                return *match;
        }
    }
    return AppEnvironment::production;
}

} // namespace halvane
