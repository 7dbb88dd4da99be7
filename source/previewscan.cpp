/*
 * Runs one colour preview scan through SANE over the whole scan area and turns the returned frame
 * into a QImage. runPreviewScan sets the mode, a custom paper size, the area corners and the
 * preview resolution, then starts the device. On success it reads one frame through
 * readPreviewFrame, which converts it with previewImageFromFrame. It then cancels and, if asked,
 * reprograms the caller's saved settings. Start failures are worded by previewStartReport and read
 * failures by previewReadFailureText. RGB24TO32 stands apart and repacks 3-byte pixels into 4-byte
 * ones.
 */
#include "previewscan.h"

#include "pageimagewriter.h"
#include "scanstate.h"
#include "scanstatus.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {
// Frees the frame's buffer however the reading ends.
struct FrameHolder {
    ScanFrame frame;
    ~FrameHolder() { freeScanFrame(frame); }
};

void readPreviewFrame(SANE_Handle handle, PreviewOutcome &out)
{
    SANE_Parameters announced{};
    // If the parameters cannot be fetched, their status becomes the read status and no data is
    // read.
    const int ps = sane_get_parameters(handle, &announced);
    FrameHolder holder;
    ScanFrame &frame = holder.frame;
    out.readStatus = ps != SANE_STATUS_GOOD ? ps
                                             : readSaneFrame(handle, announced, frame, int(buffer_size));
    if (out.readStatus != SANE_STATUS_GOOD) {
        // Empty for any status other than paper length and out of memory.
        out.message = previewReadFailureText(out.readStatus);
        return;
    }
    out.image = previewImageFromFrame(frame, &out.message);
    if (!out.image.isNull())
        out.heightMm = float(frame.params.lines * 25.4 / kPreviewResolution);
}
} // namespace

PreviewStartReport previewStartReport(int status)
{
    // The flag tells runPreviewScan whether sane_cancel must still follow. Unlisted statuses get
    // empty text and no cancel.
    switch (status) {
    case SANE_STATUS_UNSUPPORTED: return { scanStatusText(ScanStatusReport::Unsupported), false };
    case SANE_STATUS_CANCELLED: return { scanStatusText(ScanStatusReport::Cancelled), false };
    case SANE_STATUS_DEVICE_BUSY: return { scanStatusText(ScanStatusReport::DeviceBusy), true };
    case SANE_STATUS_INVAL: return { scanStatusText(ScanStatusReport::Inval), false };
    case SANE_STATUS_EOF: return { scanStatusText(ScanStatusReport::Eof), true };
    case SANE_STATUS_JAMMED: return { scanStatusText(ScanStatusReport::Jammed), true };
    case SANE_STATUS_NO_DOCS: return { scanStatusText(ScanStatusReport::NoDocs), true };
    case SANE_STATUS_COVER_OPEN: return { scanStatusText(ScanStatusReport::CoverOpen), true };
    // The scan job blames the connection here; the preview tells the user to plug it in again.
    case SANE_STATUS_IO_ERROR: return { QStringLiteral("设备已拔出，请重新插入"), false };
    case SANE_STATUS_NO_MEM: return { scanStatusText(ScanStatusReport::NoMem), true };
    case SANE_STATUS_ACCESS_DENIED: return { scanStatusText(ScanStatusReport::AccessDenied), true };
    // The backend's paper-length fault: the sheet stays where it stopped, as in a scan job.
    case kSaneStatusPaperLength: return { scanStatusText(ScanStatusReport::LengthDetection), false };
    default: return {};
    }
}

QString previewReadFailureText(int status)
{
    if (status == kSaneStatusPaperLength)
        return scanStatusText(ScanStatusReport::LengthDetection);
    if (status == SANE_STATUS_NO_MEM)
        return scanStatusText(ScanStatusReport::NoMem);
    return QString();
}

QImage previewImageFromFrame(const ScanFrame &frame, QString *error)
{
    const SANE_Parameters &p = frame.params;
    PageImage page;
    // Only a single last frame with a positive line count is taken. The line count times bytes per
    // line is computed in 64 bits and must fit in the received data.
    if (!p.last_frame || p.lines <= 0 || int64_t(p.lines) * p.bytes_per_line > frame.totalsize
        || !pageImageFromFrame(p, frame.data, frame.totalsize, &page, nullptr)) {
        if (error)
            *error = QStringLiteral("扫描仪送来的图像格式无法预览");
        return QImage();
    }
    // Any depth other than 8 or 1 is treated as 24-bit colour.
    QImage::Format format = QImage::Format_RGB888;
    if (page.bpp == 8)
        format = QImage::Format_Grayscale8;
    else if (page.bpp == 1)
        format = QImage::Format_Mono;
    QImage image(page.width, page.height, format);
    if (image.isNull()) {
        if (error)
            *error = scanStatusText(ScanStatusReport::NoMem);
        return QImage();
    }
    if (format == QImage::Format_Mono)
        image.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    // Bytes are rounded up to whole bytes: width 10 at 1 bpp gives (10 + 7) / 8 = 2. Only these
    // bytes are copied, because QImage pads its lines and page.bytesPerLine may differ.
    const size_t rowBytes = size_t((int64_t(page.width) * page.bpp + 7) / 8);
    for (int y = 0; y < page.height; ++y)
        std::memcpy(image.scanLine(y), page.buf + int64_t(page.bytesPerLine) * y, rowBytes);
    return image;
}

PreviewOutcome runPreviewScan(SANE_Handle handle, const ScanArea &whole, const DeviceSettings *restore)
{
    PreviewOutcome out;
    // Without a handle, no option is set and nothing is restored.
    if (!handle) {
        out.startStatus = SANE_STATUS_INVAL;
        return out;
    }
    setDeviceOption(handle, "mode", QByteArrayLiteral("Color"));
    setDeviceOption(handle, "paper-size", QByteArray(paper_size[kPaperSizeCustom]));
    setDeviceOption(handle, "tl-x", areaValueText(whole.tlx));
    setDeviceOption(handle, "br-x", areaValueText(whole.brx));
    setDeviceOption(handle, "tl-y", areaValueText(whole.tly));
    setDeviceOption(handle, "br-y", areaValueText(whole.bry));
    setDeviceOption(handle, "resolution", QByteArray::number(kPreviewResolution));

    // An int: the backend's paper-length status 100 is no SANE_Status value.
    out.startStatus = sane_start(handle);
    if (out.startStatus == SANE_STATUS_GOOD) {
        // Runs on a worker: nothing may escape it, and the frame is ended either way.
        try {
            readPreviewFrame(handle, out);
        } catch (const std::bad_alloc &) {
            out.image = QImage();
            out.message = scanStatusText(ScanStatusReport::NoMem);
        }
        // Ends the frame after a good read, a failed read or a bad_alloc.
        sane_cancel(handle);
    } else {
        const PreviewStartReport report = previewStartReport(out.startStatus);
        out.message = report.text;
        if (report.cancel)
            sane_cancel(handle);
    }

    // Runs after every start outcome, so later scans see the saved settings rather than the
    // preview ones.
    if (restore)
        programDevice(handle, *restore);
    return out;
}

qint64 previewClockSeconds()
{
    // A monotonic clock, so changes to the wall clock do not skew elapsed seconds.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec);
}

char *RGB24TO32(unsigned char *src, int width, int height)
{
    if (!src || width <= 0 || height <= 0)
        return nullptr;
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    // Rejects sizes where width × 4 × height would overflow size_t.
    if (w > SIZE_MAX / 4 / h)
        return nullptr;
    // The buffer comes from malloc; the caller releases it with free.
    auto *out = static_cast<unsigned char *>(std::malloc(w * 4 * h));
    if (!out)
        return nullptr;
    const size_t pixels = w * h;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *s = src + 3 * i;
        unsigned char *d = out + 4 * i;
        // Byte order is reversed and a zero fourth byte is added: source 10,20,30 becomes
        // 30,20,10,0.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 0;
    }
    return reinterpret_cast<char *>(out);
}
