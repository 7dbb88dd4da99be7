#include "pagepicture.h"

#include "pageraster.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace pagepicture {

void allowLargestPages()
{
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < kLimitMegabytes)
        QImageReader::setAllocationLimit(kLimitMegabytes);
}

qint64 decodedBytes(const QSize &size, int bitsPerPixel)
{
    if (size.width() <= 0 || size.height() <= 0 || bitsPerPixel <= 0)
        return 0;
    const qint64 bytesPerLine = (qint64(size.width()) * bitsPerPixel + 31) / 32 * 4;
    return bytesPerLine * size.height();
}

bool fitsOnScreen(const QSize &size, int bitsPerPixel)
{
    return qint64(size.width()) * size.height() <= kLargestPixels
           && decodedBytes(size, bitsPerPixel) <= kLargestBytes;
}

} // namespace pagepicture

namespace {
// Where the library starts up, so that no program that shows pages (the
// application, its tests, the benchmarks) can forget it.
void allowLargestPagesAtStart()
{
    pagepicture::allowLargestPages();
}
Q_COREAPP_STARTUP_FUNCTION(allowLargestPagesAtStart)

void tell(QString *why, const QString &text)
{
    if (why)
        *why = text;
}
} // namespace

QImage readPagePicture(const QString &path, QString *why)
{
    if (!QFileInfo(path).isFile()) {
        tell(why, QStringLiteral("图片文件不存在：%1").arg(path));
        return QImage();
    }
    QImageReader reader(path);
    QSize size = reader.size();
    // A header that does not name the decoded format counts as colour, which
    // the decoders give 32 bits a pixel.
    int bits = 32;
    if (size.isValid()) {
        if (reader.imageFormat() != QImage::Format_Invalid)
            bits = qMax(1, int(QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel()));
    } else {
        // Qt's readers do not even tell the size of a picture beyond their
        // own bounds; FreeImage's header tells the user how large it is.
        RasterInfo header;
        std::string headerWhy;
        if (readImageHeader(QFile::encodeName(path).toStdString(), &header, &headerWhy))
            size = QSize(header.width, header.height);
    }
    if (size.isValid() && !pagepicture::fitsOnScreen(size, bits)) {
        tell(why, QStringLiteral("图片太大，无法显示：%1（%2 × %3 像素），最多能显示 %4 × %4 像素")
                      .arg(path)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(pagepicture::kLargestSide));
        return QImage();
    }
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        tell(why, QStringLiteral("无法读取图片 %1：%2").arg(path, reader.errorString()));
        return QImage();
    }
    return picture;
}
