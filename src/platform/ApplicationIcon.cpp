#include "platform/ApplicationIcon.h"

#include "common/AppIdentity.h"

namespace halvane {

QIcon applicationIcon()
{
    QIcon builtIn;
    for (const int size : { 128, 256 })
        builtIn.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(appIdentifier()),
                        QSize(size, size));
    return QIcon::fromTheme(appIdentifier(), builtIn);
}

} // namespace halvane
