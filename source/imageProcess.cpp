/*
 * Finds rectangular regions in scanned pages with OpenCV and cuts them out, most of them
 * straightened. rawPageToMat copies a raw scanner buffer into a matrix, and a one-channel mask is
 * built from it. findContours then traces that mask, and each contour's minimum-area rectangle is
 * made upright by uprightRect. cutUpright rotates the image about the region's centre, and
 * MatToByte copies the clipped rectangle into a malloc'd block that the caller must release with
 * free. Most routines return 0 on success and -1 on failure; guarded turns OpenCV exceptions and
 * failed allocations into those values and logs them on stderr.
 */
#include "imageProcess.h"

#include "pageimagewriter.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sys/time.h>

namespace {

using Contours = std::vector<std::vector<cv::Point>>;

// Only writes one line to stderr; the caller still decides and returns its own failure value.
void refuse(const char *routine, const char *why)
{
    std::fprintf(stderr, "%s: %s\n", routine, why);
}

// Runs a routine's body: an OpenCV refusal or a failed allocation becomes the
// routine's `failure` value, never an exception for the caller.
template <class Body>
int guarded(const char *routine, int failure, Body body)
{
    // Only cv::Exception and std::bad_alloc are caught, so any other exception still reaches the
    // caller. The failure value differs by caller: FindROI_1 passes -1, while autoLengthDetection
    // passes 0, so a throw there counts as a page of the right size.
    try {
        return body();
    } catch (const cv::Exception &e) {
        refuse(routine, e.what());
    } catch (const std::bad_alloc &) {
        refuse(routine, "out of memory");
    }
    return failure;
}

// The largest minimum-area rectangle of the contours; on a tie the earlier
// contour wins. False when there is no contour.
bool largestMinAreaRect(const Contours &contours, cv::RotatedRect &best)
{
    // The found flag, not bestArea > 0, lets a first contour of zero area (a single point or a
    // straight line) still be chosen. The strict > below keeps the earlier contour on a tie.
    bool found = false;
    float bestArea = 0;
    for (const auto &contour : contours) {
        const cv::RotatedRect r = cv::minAreaRect(contour);
        const float area = r.size.width * r.size.height;
        if (!found || area > bestArea) {
            best = r;
            bestArea = area;
            found = true;
        }
    }
    return found;
}

float rectArea(const cv::RotatedRect &r)
{
    return r.size.width * r.size.height;
}

void printRect(const cv::RotatedRect &r)
{
    std::cout << "angle: " << r.angle << ";maxRect.x: " << r.center.x << ";maxRect.y: " << r.center.y
              << ";height:" << r.size.height << ";width:" << r.size.width << std::endl;
}

// The upright rectangle about the region's centre. A corner left of or above
// the image is raised to 0 without shrinking the rectangle; the caller clips.
cv::Rect placeUpright(const cv::RotatedRect &r, const UprightRect &u)
{
    // The half size is divided as an int before the subtraction. For example, centre x 100.7 and
    // width 51 give 100.7 - 25 = 75.7, which becomes 75. A negative corner is raised to 0 with the
    // width kept, so the rectangle can reach past the right or bottom edge.
    const int x = static_cast<int>(r.center.x - static_cast<float>(u.width / 2));
    const int y = static_cast<int>(r.center.y - static_cast<float>(u.height / 2));
    return cv::Rect(std::max(x, 0), std::max(y, 0), u.width, u.height);
}

cv::Rect clipToImage(const cv::Rect &r, const cv::Mat &image)
{
    // The intersection with the image's bounds; it is empty when the rectangle lies wholly
    // outside.
    return r & cv::Rect(0, 0, image.cols, image.rows);
}

// The image turned about `centre` by `angle` degrees counter-clockwise, on
// black, at the source's size and type.
cv::Mat turnAbout(const cv::Mat &src, cv::Point2f centre, float angle)
{
    // Scale 1.0 keeps the size. Corners the turned image no longer covers are filled with black by
    // BORDER_CONSTANT.
    const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::Mat turned;
    cv::warpAffine(src, turned, m, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return turned;
}

// One grey channel: the darkest channel of a colour image (togray, then the
// grey conversion), or a copy of a grey image. Empty for any other image.
cv::Mat darkestGrey(const cv::Mat &image)
{
    cv::Mat grey;
    if (image.type() == CV_8UC3) {
        // togray puts the smallest channel into all three channels, so the grey conversion that
        // follows yields that minimum again as one channel.
        togray(image, grey);
        cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    } else if (image.type() == CV_8UC1) {
        grey = image.clone();
    }
    return grey;
}

// A raw page copied into a matrix of its own: 24 bits three channels in the
// data's own order, 8 bits grey, 1 bit (most significant bit first, set =
// black) expanded to 0 for black and 255 for white. Empty when refused.
cv::Mat rawPageToMat(const unsigned char *data, int width, int height, int bytesPerLine, int bpp)
{
    // rawPageToMat only produces CV_8UC3 or CV_8UC1, so darkestGrey never returns empty for its
    // result.
    if (!data || width <= 0 || height <= 0 || bytesPerLine <= 0)
        return cv::Mat();
    // Bytes one row needs: 3 per pixel, 1 per pixel, or whole bytes for bits, e.g. width 10 at 1
    // bit needs 2. qint64 keeps width * 3 from overflowing int.
    const qint64 needed = bpp == 24 ? qint64(width) * 3 : bpp == 8 ? width : (qint64(width) + 7) / 8;
    if ((bpp != 24 && bpp != 8 && bpp != 1) || bytesPerLine < needed)
        return cv::Mat();
    // The cast only lets a Mat header wrap the caller's buffer. clone copies the pixels out, so
    // the buffer is never written and is not referenced after return.
    auto *bytes = const_cast<unsigned char *>(data);
    if (bpp == 24)
        return cv::Mat(height, width, CV_8UC3, bytes, size_t(bytesPerLine)).clone();
    if (bpp == 8)
        return cv::Mat(height, width, CV_8UC1, bytes, size_t(bytesPerLine)).clone();
    cv::Mat page(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const unsigned char *line = data + qint64(y) * bytesPerLine;
        unsigned char *out = page.ptr<unsigned char>(y);
        // Pixel x is in byte x >> 3 under mask 0x80 >> (x & 7); for example, x = 10 is byte 1,
        // mask 0x20.
        for (int x = 0; x < width; ++x)
            out[x] = (line[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    }
    return page;
}

// An empty folder turns debugging output off. A failed write is only reported and never stops the
// crop. imwrite picks the format from the name's extension.
void writeDebugImage(const QString &folder, const char *name, const cv::Mat &image)
{
    if (folder.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(name)));
    try {
        if (!cv::imwrite(path.constData(), image))
            refuse("multiImageCrop", "a debugging image could not be written");
    } catch (const cv::Exception &e) {
        refuse("multiImageCrop", e.what());
    }
}

// Turn and cut one region: its upright rectangle, clipped to the image, out of
// the image turned about the region's centre. 0 with the block and its place.
int cutUpright(const cv::Mat &image, const cv::RotatedRect &region, unsigned char **block,
               cv::Rect &placed, bool trace)
{
    // uprightRect keeps the angle within ±45 degrees with width and height swapped to match.
    // Turning by that angle lines the region up with the axes at size u.
    const UprightRect u = uprightRect(region);
    const cv::Rect upright = placeUpright(region, u);
    if (trace) {
        std::printf("x %d, y %d, width %d, height %d\n", upright.x, upright.y, upright.width,
                    upright.height);
        std::printf("=>计算旋转 \n ");
    }
    // The turned image keeps the source's size, so clipping against the source is valid. A region
    // wholly outside is refused before the costly rotation.
    const cv::Rect cut = clipToImage(upright, image);
    if (cut.empty())
        return -1;
    // Turning about the region's own centre leaves that centre in place, so the rectangle placed
    // about it covers the region once it is turned.
    const cv::Mat turned = turnAbout(image, region.center, u.angle);
    if (trace)
        std::printf("=>仿射变换 \n ");
    if (MatToByte(turned, block, cut) != 0)
        return -1;
    placed = cut;
    return 0;
}

// findContours needs an 8-bit single-channel mask. The image may have any channel count of 8-bit
// depth, and MatToByte copies whole elements.
bool checkImageAndMask(const char *routine, const cv::Mat &src, const cv::Mat &mask)
{
    if (src.empty() || src.depth() != CV_8U) {
        refuse(routine, "the image is empty or not 8 bits a channel");
        return false;
    }
    if (mask.type() != CV_8UC1 || mask.size() != src.size()) {
        refuse(routine, "the mask is not 8-bit single channel of the image's size");
        return false;
    }
    return true;
}

} // namespace

// Angles beyond ±45 are moved by 90 degrees with the sides swapped. For example, angle 80 at
// 200×100 becomes -10 at 100×200. Exactly ±45 stays as is, and the int sizes are truncated.
UprightRect uprightRect(const cv::RotatedRect &r)
{
    UprightRect u;
    float w = r.size.width;
    float h = r.size.height;
    u.angle = r.angle;
    if (r.angle > 45) {
        u.angle = r.angle - 90;
        std::swap(w, h);
    } else if (r.angle < -45) {
        u.angle = r.angle + 90;
        std::swap(w, h);
    }
    u.size = cv::Size2f(w, h);
    u.width = static_cast<int>(w);
    u.height = static_cast<int>(h);
    return u;
}

// src is taken by value, but the Mat header shares its pixels. Any type other than CV_8UC3 leaves
// dst empty.
void togray(cv::Mat src, cv::Mat &dst)
{
    qDebug() << "togray1";
    if (src.type() != CV_8UC3) {
        dst.release();
        return;
    }
    try {
        // A destination that already is (or shares) the source keeps its pixels.
        dst.create(src.size(), CV_8UC3);
        // Each pixel's three channels are read before any is written, so a dst sharing src's
        // pixels still gets correct minima.
        for (int y = 0; y < src.rows; ++y) {
            const unsigned char *s = src.ptr<unsigned char>(y);
            unsigned char *d = dst.ptr<unsigned char>(y);
            for (int x = 0; x < src.cols; ++x, s += 3, d += 3) {
                const unsigned char m = std::min(s[0], std::min(s[1], s[2]));
                d[0] = d[1] = d[2] = m;
            }
        }
    } catch (const cv::Exception &e) {
        refuse("togray", e.what());
        dst.release();
    }
}

// Rows are packed without padding: rowBytes is width × elemSize, e.g. 100 pixels of 3 channels
// give 300 bytes. *buf is null after any failure.
int MatToByte(cv::Mat src, unsigned char **buf, cv::Rect rect)
{
    qDebug() << "mattobyte1";
    if (!buf)
        return -1;
    *buf = nullptr;
    // A rectangle sticking partly out of the image is refused, not clipped: its clipped form would
    // differ from it.
    if (src.empty() || rect.empty() || clipToImage(rect, src) != rect)
        return -1;
    const size_t rowBytes = size_t(rect.width) * src.elemSize();
    auto *block = static_cast<unsigned char *>(std::malloc(rowBytes * size_t(rect.height)));
    if (!block)
        return -1;
    for (int r = 0; r < rect.height; ++r)
        std::memcpy(block + size_t(r) * rowBytes,
                    src.ptr<unsigned char>(rect.y + r) + size_t(rect.x) * src.elemSize(), rowBytes);
    *buf = block;
    return 0;
}

// Inverting the mask makes its black (0) pixels the nonzero foreground that findContours traces.
// The largest outer region is then straightened and cut. *buf and rect are written only on
// success, and rect is the cut's place in the turned image.
int FindROI_1(cv::Mat src, cv::Mat &mask, unsigned char **buf, cv::Rect &rect)
{
    if (!buf || !checkImageAndMask("FindROI_1", src, mask))
        return -1;
    return guarded("FindROI_1", -1, [&]() {
        cv::Mat inverted;
        cv::bitwise_not(mask, inverted);
        std::printf("bitwise_not end \n");
        Contours contours;
        cv::findContours(inverted, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        std::printf("contours.size() %d \n", int(contours.size()));
        cv::RotatedRect region;
        if (!largestMinAreaRect(contours, region))
            return -1;
        printRect(region);
        // Regions under 1000 square pixels, such as 30×30 = 900, count as nothing found.
        if (rectArea(region) < 1000)
            return -1;
        unsigned char *block = nullptr;
        cv::Rect placed;
        if (cutUpright(src, region, &block, placed, true) != 0)
            return -1;
        std::printf("仿射变换 \n ");
        *buf = block;
        rect = placed;
        return 0;
    });
}

// RETR_TREE also returns nested contours, and the mask is not inverted, so white regions are
// traced. The qualifying region is cut as its axis-aligned bounding box, without turning.
int FindROI_2(cv::Mat src, cv::Mat &mask, unsigned char **buf, cv::Rect &rect)
{
    if (!buf || !checkImageAndMask("FindROI_2", src, mask))
        return -1;
    return guarded("FindROI_2", -1, [&]() {
        Contours contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE,
                         cv::Point(0, 0));
        std::printf("%d\n", int(contours.size()));
        // For a 1000×800 mask, a region must exceed 500×400 upright, and its width must stay under
        // 995.
        const int minw = static_cast<int>(mask.cols * 0.5);
        const int minh = static_cast<int>(mask.rows * 0.5);
        cv::Rect bounding;
        bool found = false;
        for (const auto &contour : contours) {
            const cv::RotatedRect r = cv::minAreaRect(contour);
            // Compared upright, so that the bounds mean the page's width and
            // height whichever way OpenCV reports the rectangle.
            const UprightRect u = uprightRect(r);
            if (u.size.width > float(minw) && u.size.height > float(minh)
                && u.size.width < float(mask.cols - 5)) {
                std::printf("current angle : %f\n", double(std::abs(r.angle)));
                // A later qualifying contour replaces an earlier one, so the last in findContours'
                // order wins.
                bounding = r.boundingRect();
                found = true;
            }
        }
        if (!found)
            return -1;
        // The bounding rectangle of a turned rectangle can stick out on any side.
        const cv::Rect cut = clipToImage(bounding, src);
        if (cut.empty())
            return -1;
        unsigned char *block = nullptr;
        // src(cut) is a view, so the copy is taken from the whole sub-image. The rectangle
        // returned is relative to the cut (origin 0,0), not to src.
        if (MatToByte(src(cut), &block, cv::Rect(0, 0, cut.width, cut.height)) != 0)
            return -1;
        *buf = block;
        rect = cv::Rect(0, 0, cut.width, cut.height);
        return 0;
    });
}

// The filename is converted with QFile::decodeName. The other overload's SANE_STATUS_GOOD becomes
// 0, and any other status becomes -1.
int SaveImageFileAsPnm(const char *filename, int width, int height, int bpp, unsigned char *data,
                       int totalsize)
{
    qDebug() << "savepnm1";
    std::cout << "width:" << width << ";height: " << height << ";bpp:" << bpp
              << ";totalsize:" << totalsize << std::flush;
    if (!filename)
        return -1;
    return SaveImageFileAsPnm(QFile::decodeName(filename), width, height, bpp, data, totalsize)
                   == SANE_STATUS_GOOD
               ? 0
               : -1;
}

// type names the source's kind: CV_8UC3 is converted with RGB channel weights, and anything else
// is used as it is. Pixels over 80 become 200 and the rest 0. The largest bounding box wins, with
// the first kept on a tie. dst ends as a view into src, not a copy.
int autoCut(cv::Mat &src, cv::Mat &dst, int type)
{
    return guarded("autoCut", -1, [&]() {
        if (type == CV_8UC3) {
            qDebug() << "autocut_gray1";
            if (src.type() != CV_8UC3)
                return -1;
            cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY);
        } else {
            // dst shares src's pixels here, so the threshold below writes into src as well, and
            // the returned region shows the thresholded pixels.
            dst = src;
        }
        if (dst.type() != CV_8UC1)
            return -1;
        cv::threshold(dst, dst, 80, 200, cv::THRESH_BINARY);
        Contours contours;
        cv::findContours(dst, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        cv::Rect best;
        for (const auto &contour : contours) {
            const cv::Rect r = cv::boundingRect(contour);
            if (r.area() > best.area())
                best = r;
        }
        if (best.area() < 1000)
            return -1;
        dst = src(best);
        return 0;
    });
}

// Each outer region of at least 1000 square pixels is straightened and cut; a region that cannot
// be cut is skipped. On success *imgbufs is a malloc'd array of blocks, with block i of size
// sizes[i], so sizes.size() gives the count.
int multiImageCrop(unsigned char *data, unsigned char ***imgbufs, int width, int height,
                   int bytesPerLine, int bpp, std::vector<cv::Size> &sizes,
                   const QString &debugFolder)
{
    qDebug() << "mtimgcrop1";
    sizes.clear();
    if (!imgbufs)
        return -1;
    std::vector<unsigned char *> cuts;
    const int found = guarded("multiImageCrop", -1, [&]() {
        const cv::Mat image = rawPageToMat(data, width, height, bytesPerLine, bpp);
        if (image.empty()) {
            refuse("multiImageCrop", "the page is empty or of an unsupported kind");
            return -1;
        }
        // Taking the darkest channel makes coloured pictures dark on white paper. After the
        // inversion and threshold at 128, they are the white foreground.
        cv::Mat grey = darkestGrey(image);
        writeDebugImage(debugFolder, "gray1.jpg", grey);
        cv::bitwise_not(grey, grey);
        writeDebugImage(debugFolder, "gray2.jpg", grey);
        cv::threshold(grey, grey, 128, 255, cv::THRESH_BINARY);
        writeDebugImage(debugFolder, "gray3.jpg", grey);

        Contours contours;
        cv::findContours(grey, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        std::printf("contours.size() %d\n", int(contours.size()));
        std::vector<cv::RotatedRect> regions;
        for (const auto &contour : contours) {
            const cv::RotatedRect r = cv::minAreaRect(contour);
            if (rectArea(r) >= 1000) {
                regions.push_back(r);
                printRect(r);
            }
        }
        for (const cv::RotatedRect &region : regions) {
            unsigned char *block = nullptr;
            cv::Rect placed;
            if (cutUpright(image, region, &block, placed, false) != 0)
                continue;
            cuts.push_back(block);
            sizes.push_back(placed.size());
        }
        if (cuts.empty()) {
            std::printf("\n 0 个区域\n");
            return -1;
        }
        // Throwing sends the failure through guarded, so the blocks already cut are freed below.
        auto **array = static_cast<unsigned char **>(std::malloc(cuts.size() * sizeof(unsigned char *)));
        if (!array)
            throw std::bad_alloc();
        std::copy(cuts.begin(), cuts.end(), array);
        *imgbufs = array;
        return 0;
    });
    // After any failure every block cut so far is freed, sizes is emptied and *imgbufs is left
    // untouched.
    if (found != 0) {
        for (unsigned char *cut : cuts)
            std::free(cut);
        sizes.clear();
    }
    return found;
}

// Returns -1 and logs one line when the page's largest region differs by more than 10% from the
// expected height (expectedLength) or width. For example, expected 1000 against a measured 905
// fails (1.1 × 905 = 995.5), while 910 passes. Otherwise it returns 0.
int autoLengthDetection(unsigned char *data, int width, int height, int bytesPerLine, int bpp,
                        int expectedLength, int expectedWidth, const QString &logFile)
{
    // A page that cannot be measured is not reported as the wrong size.
    return guarded("autoLengthDetection", 0, [&]() {
        const cv::Mat page = rawPageToMat(data, width, height, bytesPerLine, bpp);
        if (page.empty()) {
            refuse("autoLengthDetection", "the page is empty or of an unsupported kind");
            return 0;
        }
        cv::Mat mask;
        if (bpp == 24) {
            cv::cvtColor(page, mask, cv::COLOR_BGR2GRAY);
            cv::threshold(mask, mask, 128, 255, cv::THRESH_BINARY);
        } else if (bpp == 8) {
            cv::threshold(page, mask, 128, 255, cv::THRESH_BINARY);
        } else {
            // A 1-bit page is already 0 and 255, so it serves as the mask without a threshold.
            mask = page;
        }
        cv::bitwise_not(mask, mask);
        Contours contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        cv::RotatedRect region;
        if (!largestMinAreaRect(contours, region))
            return 0;
        const UprightRect u = uprightRect(region);
        const float tolerance = 1.1f;
        // A region of 1000 square pixels or less is not judged and counts as the right size.
        if (u.width * u.height > 1000
            && (float(expectedLength) > tolerance * float(u.height)
                || float(u.height) > tolerance * float(expectedLength)
                || float(expectedWidth) > tolerance * float(u.width)
                || float(u.width) > tolerance * float(expectedWidth))) {
            timeval now {};
            ::gettimeofday(&now, nullptr);
            // A seconds.microseconds timestamp, then "[ERROR]" padded to nine characters, the
            // source location and the measured width and height.
            const QByteArray line =
                QString::asprintf("%u.%06u", unsigned(now.tv_sec), unsigned(now.tv_usec)).toUtf8()
                + QString::asprintf("%-9s%s:%d\terror area, w %d, h %d", "[ERROR]", __FILE__,
                                    __LINE__, u.width, u.height)
                      .toUtf8()
                + '\n';
            // An empty logFile means stderr. A named file is opened for appending and closed after
            // each line, while stderr is never closed.
            FILE *log = logFile.isEmpty() ? stderr : std::fopen(QFile::encodeName(logFile).constData(), "a");
            if (log) {
                std::fwrite(line.constData(), 1, size_t(line.size()), log);
                if (log != stderr)
                    std::fclose(log);
            } else {
                refuse("autoLengthDetection", "the log file cannot be opened");
            }
            return -1;
        }
        return 0;
    });
}

// FindROI_2 runs only when FindROI_1 fails. The meaning of rect depends on which one succeeded:
// the cut's place in the turned image, or the cut's own size at 0,0.
int autoCropDeskew(unsigned char *data, unsigned char **buf, int width, int height,
                   int bytesPerLine, int bpp, cv::Rect &rect)
{
    return guarded("autoCropDeskew", -1, [&]() {
        cv::Mat image = rawPageToMat(data, width, height, bytesPerLine, bpp);
        if (image.empty()) {
            refuse("autoCropDeskew", "the page is empty or of an unsupported kind");
            return -1;
        }
        cv::Mat mask;
        if (!makeRegionMask(image, mask))
            return -1;
        std::printf("to gray end\n");
        std::printf("threshold end\n");
        cv::Rect cut;
        if (FindROI_1(image, mask, buf, cut) != 0 && FindROI_2(image, mask, buf, cut) != 0)
            return -1;
        rect = cut;
        std::printf("111111111111111111111\n");
        return 0;
    });
}

// Pixels of the darkest-channel grey above threshold become 255, and the rest 0. On an unsupported
// type or an absorbed exception, the mask is empty and the result is false.
bool makeRegionMask(const cv::Mat &image, cv::Mat &mask, int threshold)
{
    mask.release();
    const int made = guarded("makeRegionMask", -1, [&]() {
        const cv::Mat grey = darkestGrey(image);
        if (grey.empty())
            return -1;
        cv::threshold(grey, mask, threshold, 255, cv::THRESH_BINARY);
        return 0;
    });
    if (made != 0)
        mask.release();
    return made == 0;
}
