#ifndef IMAGEPROCESS_H
#define IMAGEPROCESS_H

// Page-region routines on OpenCV matrices: find the page in a scanned image,
// turn it upright and cut it out. Plain functions that keep no state between
// calls; the adjustment dialog's "纠偏" uses FindROI_1 and FindROI_2, the tests
// call every one of them directly.
//
// Images are 8 bits a channel (colour: three channels, BGR); masks are one
// channel holding 0 and non-zero values. No routine lets an OpenCV exception
// out: a refused input or a failed call is the routine's error value, -1.
// Cut-outs are packed byte blocks from malloc (rows of width * channels bytes,
// no padding) that the caller releases with free.

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

// Every pixel becomes the darkest of its three channels, in all three. `dst` is
// made a three-channel 8-bit image of the source's size; it may be the source's
// own pixels. A source that is not three-channel 8-bit leaves `dst` empty.
void togray(cv::Mat src, cv::Mat &dst);

// Copies `rect` of `src` into a new block and stores its address in *buf.
// 0; -1 with *buf null when the rectangle is empty or does not lie wholly
// inside the image (nothing outside the image is ever read).
int MatToByte(cv::Mat src, unsigned char **buf, cv::Rect rect);

// Turn and cut: the largest dark region of `mask` (at least 1000 pixels of
// minimum-area rectangle) is turned upright in `src` and cut out. On 0, *buf
// holds the cut and `rect` its place in the turned image (width and height are
// the block's size). -1, with *buf and `rect` untouched, when there is no such
// region or the mask is not 8-bit single channel of the image's size.
int FindROI_1(cv::Mat src, cv::Mat &mask, unsigned char **buf, cv::Rect &rect);

// Cut without turning: the upright bounding rectangle of the last light region
// of `mask` whose rectangle is more than half the mask's width and height and
// narrower than the mask's width - 5. On 0, `rect` is (0, 0, cut width, cut
// height). -1 as FindROI_1.
int FindROI_2(cv::Mat src, cv::Mat &mask, unsigned char **buf, cv::Rect &rect);

// Raw data as a PNM file: 1 bit P4, 8 bits P5, 24 bits P6, then `totalsize`
// bytes of `data` as they are (none for 0). 0; -1 when the file cannot be
// written or for another bit count (the file is then left empty).
int SaveImageFileAsPnm(const char *filename, int width, int height, int bpp,
                       unsigned char *data, int totalsize);

// The largest upright region: `dst` becomes the source's grey copy (type
// CV_8UC3) or the source itself, thresholded at 80 to 0/200; on 0 it is then
// the view of the largest bounding rectangle (area 1000 or more) in the source.
int autoCut(cv::Mat &src, cv::Mat &dst, int type);

// Every region of 1000 pixels or more of a raw page (rows of `bytesPerLine`;
// 24 bits three channels, 8 bits grey, 1 bit most significant bit first, set =
// black), each turned upright and cut out. On 0, *imgbufs is a malloc'ed array
// of sizes.size() cut-outs (channels: 3 for 24 bits, else 1), in contour order,
// `sizes` their widths and heights. -1 with nothing allocated when no region
// is found or the page is refused. With a `debugFolder`, the grey, inverted
// and thresholded images are written there as gray1.jpg, gray2.jpg, gray3.jpg.
int multiImageCrop(unsigned char *data, unsigned char ***imgbufs, int width, int height,
                   int bytesPerLine, int bpp, std::vector<cv::Size> &sizes,
                   const QString &debugFolder = QString());

// Checks a raw page's region against the expected paper size (pixels): -1 when
// the region is larger than 1000 pixels and off by more than 10 % in height or
// width, after appending one "[ERROR]" line to `logFile` (standard error when
// none is named); 0 otherwise, also when no region was found.
int autoLengthDetection(unsigned char *data, int width, int height, int bytesPerLine, int bpp,
                        int expectedLength, int expectedWidth,
                        const QString &logFile = QString());

// The whole chain on a raw page: grey mask at 128, then FindROI_1, else
// FindROI_2. On 0, *buf holds the cut-out and `rect` its width and height
// (channels as multiImageCrop). -1 when neither finds the page.
int autoCropDeskew(unsigned char *data, unsigned char **buf, int width, int height,
                   int bytesPerLine, int bpp, cv::Rect &rect);

// The mask the region routines search, made the way the deskew chain makes it:
// the darkest channel of a colour image (or the grey image itself), thresholded
// at `threshold` to 0/255, 8-bit single channel. False, `mask` empty, for an
// image that is not 8-bit with one or three channels.
bool makeRegionMask(const cv::Mat &image, cv::Mat &mask, int threshold = 128);

// A minimum-area rectangle turned into the angle that stands it upright and
// its upright width and height, whichever convention OpenCV reports angles in
// ([-90, 0) before 4.5, (0, 90] since): the turn is always the skew that was drawn.
struct UprightRect {
    // The skew in degrees, clockwise on screen, in [-45, 45]: turning the image
    // by it (cv::getRotationMatrix2D, counter-clockwise) stands the rectangle up.
    float angle = 0;
    cv::Size2f size;   // upright width and height
    int width = 0;     // the same, truncated
    int height = 0;
};
UprightRect uprightRect(const cv::RotatedRect &r);

#endif // IMAGEPROCESS_H
