#include "platform/ApplicationIcon.h"

#include "common/AppIdentity.h"

#include <QImageReader>
#include <QPixmap>

namespace halvane {

QIcon applicationIcon()
{
    // One size: the window manager scales it for its task bar and switcher,
    // and every size kept costs its pixels for the life of the process
    // (256 KiB at 256 px).
    //
    // Read as PNG and nothing else: a reader left to guess the format loads
    // every image plugin installed to ask each one, and a theme's scalable
    // icon would load the SVG module. Both stay mapped for the life of the
    // process, for an image the window manager shows small.
    QImageReader reader(QStringLiteral(":/icons/128x128/apps/%1.png").arg(appIdentifier()), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace halvane
