#include "pagepicture.h"

#include <QCoreApplication>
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
    const QSize size = reader.size();
    if (size.isValid()) {
        // A header that does not name the decoded format counts as colour,
        // which the decoders give 32 bits a pixel.
        const QImage::Format format = reader.imageFormat();
        const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
        const qint64 bytes = pagepicture::decodedBytes(size, qMax(bits, 1));
        if (bytes > pagepicture::kLargestBytes) {
            tell(why, QStringLiteral("图片太大，无法显示：%1（%2 × %3 像素）需要 %4 MB 内存，超过了 %5 MB 的上限")
                          .arg(path)
                          .arg(size.width())
                          .arg(size.height())
                          .arg((bytes + (1 << 20) - 1) >> 20)
                          .arg(pagepicture::kLimitMegabytes));
            return QImage();
        }
    }
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        tell(why, QStringLiteral("无法读取图片 %1：%2").arg(path, reader.errorString()));
        return QImage();
    }
    return picture;
}
