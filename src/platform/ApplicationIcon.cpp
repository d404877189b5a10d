#include "platform/ApplicationIcon.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QImage>
#include <QPixmap>
#include <QResource>

#include <png.h>

namespace halvane {

namespace {

// Far beyond the built-in copy (128 px): a larger one would be a mistake in
// the build, not a reason to hold megabytes of pixels.
constexpr png_uint_32 maxIconSide = 1024;

// libpng writes straight into the image's own buffer, in the byte order of
// QImage's 32-bit ARGB on this machine.
constexpr png_uint_32 argb32Layout = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;

QImage decodePng(const QByteArray& bytes, QString& failure)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size()))) {
        failure = QString::fromUtf8(png.message);
        return {};
    }
    if (png.width == 0 || png.height == 0 || png.width > maxIconSide || png.height > maxIconSide) {
        failure = QStringLiteral("%1 x %2 pixels").arg(png.width).arg(png.height);
        png_image_free(&png);
        return {};
    }
    png.format = argb32Layout;
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (image.isNull()) {
        failure = QStringLiteral("no memory for the pixels");
        png_image_free(&png);
        return {};
    }
    // One byte per component: the row stride in components is in bytes.
    if (!png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        failure = QString::fromUtf8(png.message);
        return {};
    }
    return image;
}

} // namespace

QIcon applicationIcon()
{
    // One size: the window manager scales it for its task bar and switcher,
    // and every size kept costs its pixels for the life of the process
    // (256 KiB at 256 px).
    //
    // Decoded with the libpng that Qt's own PNG support already loads, not
    // through QImageReader: that one asks every installed image plugin about
    // the data even when told the format, and the plugins (with their
    // libraries) stay mapped for the life of the process, for an image the
    // window manager shows small.
    const QResource resource(QStringLiteral(":/icons/128x128/apps/%1.png").arg(appIdentifier()));
    QString failure = QStringLiteral("not built in");
    const QImage image = resource.isValid() ? decodePng(resource.uncompressedData(), failure) : QImage();
    if (image.isNull()) {
        Logger(appIdentifier(), QStringLiteral("app"))
            .error(QStringLiteral("The window's icon could not be read: %{public}s"),
                   {LogArgument::publicText(failure)});
        return {};
    }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace halvane
