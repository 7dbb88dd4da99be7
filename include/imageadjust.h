#ifndef IMAGEADJUST_H
#define IMAGEADJUST_H

// The pixel work of the image adjustment dialog, without a window: brightness
// and contrast, gamma, sharpen or blur, noise reduction, binarisation and the
// region deskew, each computed afresh from the whole page. The preview shows
// that result reduced, and "保存" writes the result itself, so the saved copy
// is the picture the preview showed.

#include <QImage>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>

enum class AdjustKind {
    None,                // the page as it is
    BrightnessContrast,  // brightness and contrast together
    Gamma,
    SharpenBlur,         // sharpen > 0, blur < 0, 0 none
    Denoise,             // bilateral filter; 0 none
    Binarize,            // every channel above the threshold becomes 255, the rest 0
    RegionDeskew         // the page's region turned upright and cut out
};

// One adjustment as the dialog's controls set it.
struct Adjustment {
    AdjustKind kind = AdjustKind::None;
    int brightness = 0;         // -100..100
    int contrast = 0;           // -100..100
    int gamma = 100;            // the slider's value, 10..200; gamma = value / 100
    int sharpen = 0;            // -5..5
    int noise = 0;              // 0..20
    int threshold = 0;          // binarisation threshold
    bool binarizedMask = false; // region deskew: the page was binarised first,
                                // so its region is searched in the binarised page
};

// The adjustment one control sets: `value` is, by kind, the brightness (with
// `contrast`), the gamma slider's value, the sharpen (> 0) or blur (< 0) step,
// the noise filter's diameter or the binarisation threshold.
Adjustment adjustmentFor(AdjustKind kind, int value, int contrast = 0);

// 256 entries: b + i * alpha with alpha = (c + 100) / 100 (single precision),
// rounded half to even and clamped to 0..255.
cv::Mat brightnessContrastLut(int brightness, int contrast);

// 256 entries: 255 * (i / 255)^gamma, single precision, rounded and clamped.
cv::Mat gammaLut(float gamma);

// The 3 x 3 sharpening kernel for k = 1..5: centre 5 + 0.2 k, its four
// neighbours -1. Its sum is 1 + 0.2 k, so it also brightens.
cv::Mat sharpenKernel(int k);

// `dst` = the adjustment applied to `src` (8 bits a channel, one or three
// channels); `src` is never changed. False, with a message for the user, when
// it cannot be done (the region deskew finds no page, OpenCV refuses, no memory).
// The noise filter looks at `cancel` between bands of rows and gives up, false
// with no message, once it is set.
bool applyAdjustment(const cv::Mat &src, const Adjustment &adjustment, cv::Mat &dst,
                     QString *error = nullptr, const std::atomic<bool> *cancel = nullptr);

// Whether the adjustment takes too long on a whole page for the GUI thread to
// wait for it (the noise filter, the region deskew).
bool adjustsAside(const Adjustment &adjustment);

// One adjustment as the dialog holds and shows it: the adjusted page, the same
// picture as an image sharing its pixels, and the preview made from it.
struct AdjustedPage {
    cv::Mat page;
    QImage image;
    QImage preview;
};

// The adjustment on the whole page `page`, with its preview for an area of
// maxW x maxH (previewCopy, then cvMat2QImage). False as applyAdjustment.
bool adjustPage(const cv::Mat &page, const Adjustment &adjustment, int maxW, int maxH,
                AdjustedPage *out, QString *error = nullptr, const std::atomic<bool> *cancel = nullptr);

// An image over the matrix's own pixels (BGR or grey), keeping the matrix
// alive while the image or a copy of it lives: no page-sized copy is made.
// The pixels must not be written while it is in use. Null for other types.
QImage sharedImage(const cv::Mat &mat);

// Where the preview puts an image of w x h in an area of maxW x maxH: centred
// with its aspect ratio kept (ratios in single precision, values truncated).
QRect previewFit(int w, int h, int maxW, int maxH);

// The page reduced to the size previewFit gives it (never enlarged, pixel
// areas averaged, a page of more than twice that size first by a whole
// factor), so that showing it costs the same whatever the page's size.
// The preview is made this way from the result; anyone comparing a saved copy
// with the preview brings the copy to the preview's size through it too.
cv::Mat previewCopy(const cv::Mat &page, int maxW, int maxH);

// The horizontal resolution an image file records, in dots per metre; 0 when
// it records none or cannot be read.
int readDotsPerMeter(const QString &path);

// Writes `image` (8 bits, BGR or grey) as a BMP file that records `dpm` dots
// per metre. False, with a message for the user, when it could not be written.
bool writeAdjustedCopy(const QString &path, const cv::Mat &image, int dpm, QString *error);

#endif // IMAGEADJUST_H
