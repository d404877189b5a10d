/*
 * Picks a single bundle path, environment before folders, and words that choice for people,
 * without opening the file.
 */
#include "platform/ExtraCaBundle.h"

#include "platform/ResourceLocator.h"

#include <QDir>
#include <QFileInfo>

namespace halvane {

QString ExtraCaBundle::fileName()
{
    return QStringLiteral("ca-certificates.pem");
}

ExtraCaBundle::Location ExtraCaBundle::locate()
{
    Location location;
    const QString named = qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS");
    // A variable that is set but empty counts as unset, so the folders are still searched.
    if (!named.isEmpty()) {
        // A relative name resolves against the working directory; whether the file exists is not
        // checked.
        location.path = QFileInfo(named).absoluteFilePath();
        location.source = Source::environment;
        return location;
    }
    const ResourceLocator::Lookup lookup = ResourceLocator::lookup(fileName());
    // Kept even when no bundle turns up, so a caller can tell which folders were tried.
    location.searched = lookup.searched;
    if (!lookup.found.isEmpty()) {
        location.path = lookup.found;
        location.source = Source::resourceFolder;
    }
    return location;
}

QString ExtraCaBundle::describeSource(const Location& location)
{
    switch (location.source) {
    case Source::none:
        break;
    case Source::environment:
        return QStringLiteral("HALVANE_EXTRA_CA_CERTS");
    case Source::resourceFolder:
        // Compares the parent folder as text, without resolving symbolic links.
        if (QFileInfo(location.path).absolutePath() == ResourceLocator::siteDirectory())
            return QStringLiteral("the site configuration");
        return QStringLiteral("a resource folder");
    }
    return QStringLiteral("nothing");
}

} // namespace halvane
