#include "imageadjust.h"

#include "advanceimageprocessing.h"
#include "imageProcess.h"
#include "pageimagewriter.h"
#include "pageraster.h"

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Runs the body; an OpenCV refusal or a failed allocation becomes false with
// a message for the user, never an exception.
template <class Body>
bool guarded(QString *error, Body body)
{
    try {
        return body();
    } catch (const cv::Exception &e) {
        setError(error, QStringLiteral("图像处理失败：%1").arg(QString::fromUtf8(e.what())));
    } catch (const std::bad_alloc &) {
        setError(error, QStringLiteral("内存不足，无法处理图像"));
    }
    return false;
}

// The deskewed cut of the page: its region searched in the mask made from the
// binarised page (or the page itself), turned upright and cut out.
bool regionDeskew(const cv::Mat &src, const Adjustment &a, cv::Mat &dst, QString *error)
{
    // A new matrix for the binarised page: a header over `src` would have the
    // threshold write into the page itself.
    cv::Mat maskSource;
    if (a.binarizedMask)
        cv::threshold(src, maskSource, a.threshold, 255, cv::THRESH_BINARY);
    else
        maskSource = src;
    cv::Mat mask;
    if (!makeRegionMask(maskSource, mask)) {
        setError(error, QStringLiteral("无法从图像生成纠偏所需的掩码"));
        return false;
    }
    unsigned char *block = nullptr;
    cv::Rect rect;
    if (FindROI_1(src, mask, &block, rect) != 0 && FindROI_2(src, mask, &block, rect) != 0) {
        setError(error, QStringLiteral("没有找到可纠偏的页面区域"));
        return false;
    }
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(block, &std::free);
    dst = cv::Mat(rect.height, rect.width, src.type(), block).clone();
    return true;
}

// The noise filter in bands of rows, so that a result nobody waits for any more
// stops early. A band reads the rows around it from the page, as the filter
// over the whole page would: the result is the same.
bool denoise(const cv::Mat &src, int v, cv::Mat &dst, const std::atomic<bool> *cancel)
{
    constexpr int kBands = 8;
    // A matrix of its own: `dst` may share the page's pixels.
    cv::Mat out(src.size(), src.type());
    for (int k = 0; k < kBands; ++k) {
        if (cancel && cancel->load())
            return false;
        const int from = src.rows * k / kBands;
        const int to = src.rows * (k + 1) / kBands;
        if (from == to)
            continue;
        cv::Mat band = out.rowRange(from, to);
        cv::bilateralFilter(src.rowRange(from, to), band, v, 2 * v, v / 2, cv::BORDER_DEFAULT);
    }
    dst = out;
    return true;
}

} // namespace

Adjustment adjustmentFor(AdjustKind kind, int value, int contrast)
{
    Adjustment a;
    a.kind = kind;
    switch (kind) {
    case AdjustKind::BrightnessContrast:
        a.brightness = value;
        a.contrast = contrast;
        break;
    case AdjustKind::Gamma:
        a.gamma = value;
        break;
    case AdjustKind::SharpenBlur:
        a.sharpen = value;
        break;
    case AdjustKind::Denoise:
        a.noise = value;
        break;
    case AdjustKind::Binarize:
    case AdjustKind::RegionDeskew:
        a.threshold = value;
        break;
    case AdjustKind::None:
        break;
    }
    return a;
}

cv::Mat brightnessContrastLut(int brightness, int contrast)
{
    const float alpha = static_cast<float>((contrast + 100) / 100.0);
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        lut.at<unsigned char>(i) =
            cv::saturate_cast<unsigned char>(static_cast<float>(brightness) + static_cast<float>(i) * alpha);
    return lut;
}

cv::Mat gammaLut(float gamma)
{
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
        const float base = static_cast<float>(i / 255.0);
        lut.at<unsigned char>(i) = cv::saturate_cast<unsigned char>(std::pow(base, gamma) * 255.0f);
    }
    return lut;
}

cv::Mat sharpenKernel(int k)
{
    const float centre = static_cast<float>(5 + 0.2 * k);
    return (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, centre, -1, 0, -1, 0);
}

bool applyAdjustment(const cv::Mat &src, const Adjustment &a, cv::Mat &dst, QString *error,
                     const std::atomic<bool> *cancel)
{
    if (src.empty() || src.depth() != CV_8U || (src.channels() != 1 && src.channels() != 3)) {
        setError(error, QStringLiteral("图像为空或格式不受支持"));
        return false;
    }
    return guarded(error, [&]() {
        switch (a.kind) {
        case AdjustKind::None:
            dst = src.clone();
            break;
        case AdjustKind::BrightnessContrast:
            cv::LUT(src, brightnessContrastLut(a.brightness, a.contrast), dst);
            break;
        case AdjustKind::Gamma:
            cv::LUT(src, gammaLut(static_cast<float>(a.gamma / 100.0)), dst);
            break;
        case AdjustKind::SharpenBlur:
            if (a.sharpen >= 1)
                cv::filter2D(src, dst, src.depth(), sharpenKernel(a.sharpen), cv::Point(-1, -1), 0,
                             cv::BORDER_DEFAULT);
            else if (a.sharpen <= -1)
                cv::blur(src, dst, cv::Size(-a.sharpen, -a.sharpen), cv::Point(-1, -1),
                         cv::BORDER_DEFAULT);
            else
                dst = src.clone();
            break;
        case AdjustKind::Denoise:
            if (a.noise >= 1)
                return denoise(src, a.noise, dst, cancel);
            dst = src.clone();
            break;
        case AdjustKind::Binarize:
            cv::threshold(src, dst, a.threshold, 255, cv::THRESH_BINARY);
            break;
        case AdjustKind::RegionDeskew:
            return regionDeskew(src, a, dst, error);
        }
        return true;
    });
}

bool adjustsAside(const Adjustment &a)
{
    return (a.kind == AdjustKind::Denoise && a.noise >= 1) || a.kind == AdjustKind::RegionDeskew;
}

bool adjustPage(const cv::Mat &page, const Adjustment &adjustment, int maxW, int maxH,
                AdjustedPage *out, QString *error, const std::atomic<bool> *cancel)
{
    cv::Mat result;
    if (adjustment.kind == AdjustKind::None)
        result = page;   // shown as it is: nothing writes into either
    else if (!applyAdjustment(page, adjustment, result, error, cancel))
        return false;
    return guarded(error, [&]() {
        const QImage image = sharedImage(result);
        const QImage preview = cvMat2QImage(previewCopy(result, maxW, maxH));
        if (image.isNull() || preview.isNull()) {
            setError(error, QStringLiteral("内存不足，无法显示调整后的图像"));
            return false;
        }
        out->page = result;
        out->image = image;
        out->preview = preview;
        return true;
    });
}

QImage sharedImage(const cv::Mat &mat)
{
    QImage::Format format;
    if (mat.type() == CV_8UC3)
        format = QImage::Format_BGR888;
    else if (mat.type() == CV_8UC1)
        format = QImage::Format_Grayscale8;
    else
        return QImage();
    auto *owner = new cv::Mat(mat);
    return QImage(owner->data, owner->cols, owner->rows, static_cast<qsizetype>(owner->step[0]), format,
                  [](void *held) { delete static_cast<cv::Mat *>(held); }, owner);
}

QRect previewFit(int w, int h, int maxW, int maxH)
{
    if (w <= 0 || h <= 0)
        return QRect();
    const float rw = static_cast<float>(maxW) / static_cast<float>(w);
    const float rh = static_cast<float>(maxH) / static_cast<float>(h);
    if (rw > rh)
        return QRect(static_cast<int>((static_cast<float>(maxW) - w * rh) / 2), 0,
                     static_cast<int>(w * rh), maxH);
    return QRect(0, static_cast<int>((static_cast<float>(maxH) - h * rw) / 2), maxW,
                 static_cast<int>(h * rw));
}

cv::Mat previewCopy(const cv::Mat &page, int maxW, int maxH)
{
    const QRect fit = previewFit(page.cols, page.rows, maxW, maxH);
    const int w = std::max(1, fit.width());
    const int h = std::max(1, fit.height());
    if (page.empty() || (w >= page.cols && h >= page.rows))
        return page.clone();
    // Averaging by a whole factor first is several times quicker than one
    // averaging by a fraction over the whole page, and looks the same at the
    // preview's size. The whole factor needs whole blocks: the last f - 1
    // columns and rows at most, a fraction of one preview pixel, are left out.
    const int f = std::min(page.cols / w, page.rows / h);
    cv::Mat source = page;
    if (f >= 2) {
        const cv::Rect blocks(0, 0, page.cols / f * f, page.rows / f * f);
        cv::resize(page(blocks), source, cv::Size(blocks.width / f, blocks.height / f), 0, 0, cv::INTER_AREA);
    }
    cv::Mat reduced;
    cv::resize(source, reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return reduced;
}

int readDotsPerMeter(const QString &path)
{
    RasterInfo header;
    std::string why;
    if (!readImageHeader(QFile::encodeName(path).toStdString(), &header, &why))
        return 0;
    return static_cast<int>(header.dpmX);
}

bool writeAdjustedCopy(const QString &path, const cv::Mat &image, int dpm, QString *error)
{
    return guarded(error, [&]() {
        cv::Mat rows;
        PageImage page;
        if (image.type() == CV_8UC3) {
            // The page writer takes colour rows in scanner order, red first.
            cv::cvtColor(image, rows, cv::COLOR_BGR2RGB);
            page.bpp = 24;
        } else if (image.type() == CV_8UC1) {
            rows = image.isContinuous() ? image : image.clone();
            page.bpp = 8;
        } else {
            setError(error, QStringLiteral("图像格式不受支持，无法保存"));
            return false;
        }
        page.buf = rows.data;
        page.bytesPerLine = static_cast<int>(rows.step[0]);
        page.width = rows.cols;
        page.height = rows.rows;
        page.size = static_cast<qsizetype>(rows.step[0]) * rows.rows;
        if (SaveImageFileAsBMP(path, page, dpm) != 0) {
            setError(error, QStringLiteral("无法写入文件 %1").arg(path));
            return false;
        }
        return true;
    });
}
