// The page-region routines on small pages the tests draw: a skewed page comes
// out upright (its corner marker top-left) at its own size, rectangles that
// reach past the image are cut inside it, refused masks and empty pages give
// -1, and the raw-page routines report what they found.

#include "harness.h"
#include "imageProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <unistd.h>

// Declared as metatypes so cv::Size and cv::Rect can serve as QTest data columns.
Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(cv::Rect)

namespace {

// The scalars are in OpenCV's blue, green, red order. kPage is grey 60 in every channel, which
// later checks look for in the middle of a cut.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kPage(60, 60, 60);
const cv::Scalar kRed(0, 0, 255);   // BGR

// Owns a buffer a routine hands out and frees it with std::free when the test function leaves,
// even when a failed check returns early; a null pointer is fine for free.
struct Block {
    unsigned char *data = nullptr;
    ~Block() { std::free(data); }
};

// A dark page of w x h with a red marker in its top-left corner, turned
// clockwise on screen by `skew` degrees about (cx, cy) onto a white canvas.
cv::Mat skewedPage(int w, int h, float skew, cv::Size canvas = cv::Size(1000, 1000),
                   cv::Point2f centre = cv::Point2f(500, 500))
{
    cv::Mat page(h, w, CV_8UC3, kPage);
    // The 40 x 40 marker at (8, 8) has its centre at (28, 28). On a 300 x 500 page that is 0.093
    // and 0.056 of the sides, well inside the top-left quarter the checks demand.
    cv::rectangle(page, cv::Rect(8, 8, 40, 40), kRed, cv::FILLED);
    // Page centre onto `centre`, turned clockwise (OpenCV turns counter-clockwise).
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), -skew, 1.0);
    // The turn keeps the page centre fixed, so adding the offset from it to `centre` into the
    // matrix's translation column moves the turned page there.
    m.at<double>(0, 2) += centre.x - w / 2.0;
    m.at<double>(1, 2) += centre.y - h / 2.0;
    cv::Mat out;
    // Pixels outside the turned page are filled white; linear interpolation blends the page's
    // edges rather than giving a hard colour step.
    cv::warpAffine(page, out, m, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, kWhite);
    return out;
}

// Centre of the red pixels of a cut, as a fraction of its width and height.
QPointF redCentre(const cv::Mat &cut)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < cut.rows; ++y)
        for (int x = 0; x < cut.cols; ++x) {
            const cv::Vec3b p = cut.at<cv::Vec3b>(y, x);
            // Only strongly red pixels count (red above 180, blue and green below 80), so grey
            // page pixels and blended edge pixels are left out.
            if (p[2] > 180 && p[0] < 80 && p[1] < 80) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    // No red found gives (-1, -1), which fails every check that the marker lies in the top-left
    // quarter.
    if (n == 0)
        return QPointF(-1, -1);
    // Dividing the mean position by the cut's width and height gives a fraction, so the check does
    // not depend on the cut's exact size.
    return QPointF(sx / n / cut.cols, sy / n / cut.rows);
}

// A one-channel mask, 0 outside and 255 inside the pixel rectangle `r`.
cv::Mat lightRect(cv::Size size, cv::Rect r)
{
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    // A filled cv::rectangle covers both ends, so Rect(2, 100, 701, 601) lights exactly 701 x 601
    // pixels.
    cv::rectangle(mask, r, cv::Scalar(255), cv::FILLED);
    return mask;
}

// The lines `run` writes on the process's standard output, through either
// stdio or the C++ stream; the test log's own lines of the debug channel,
// which go there too, are left out.
QStringList capturedStdout(const std::function<void()> &run)
{
    QTemporaryFile file;
    // If no temporary file opens, the single marker line can match no expected list, so the test
    // fails instead of sending output to the terminal.
    if (!file.open())
        return { QStringLiteral("<no temporary file>") };
    // Both streams are flushed before the switch so output already buffered does not land in the
    // file, and flushed again after run so everything it wrote does.
    std::fflush(stdout);
    std::cout.flush();
    // dup keeps the real standard output and dup2 points descriptor 1 at the temporary file. The
    // later dup2 and close put it back, so the redirection covers only run.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
    run();
    std::fflush(stdout);
    std::cout.flush();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    file.seek(0);
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Lines the test log writes through the debug channel start with "QDEBUG " and are removed.
    lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("QDEBUG ")); });
    return lines;
}

// Raw rows of a matrix as a caller of the raw-page routines has them.
struct RawPage {
    // Rows of bytesPerLine bytes each, one after another; each row holds the pixels followed by
    // padding.
    std::vector<unsigned char> bytes;
    int width = 0, height = 0, bytesPerLine = 0, bpp = 0;
};

RawPage rawFrom(const cv::Mat &image, int bpp)
{
    RawPage raw;
    raw.width = image.cols;
    raw.height = image.rows;
    raw.bpp = bpp;
    if (bpp == 1) {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        // One bit per pixel, most significant bit first, set for pixels darker than 128. A
        // 300-pixel row takes (300 + 7) / 8 = 38 bytes plus 3 of padding, 41 in all, and the
        // padding stays 0.
        raw.bytesPerLine = (image.cols + 7) / 8 + 3;   // a padded line
        raw.bytes.assign(size_t(raw.bytesPerLine) * image.rows, 0);
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x)
                if (grey.at<uchar>(y, x) < 128)
                    raw.bytes[size_t(y) * raw.bytesPerLine + x / 8] |= 0x80 >> (x % 8);
        return raw;
    }
    // For 24 bits src shares image's pixels; for 8 bits it becomes a grey copy.
    cv::Mat src = image;
    if (bpp == 8)
        cv::cvtColor(image, src, cv::COLOR_BGR2GRAY);
    raw.bytesPerLine = int(src.cols * src.elemSize()) + 5;   // a padded line
    raw.bytes.assign(size_t(raw.bytesPerLine) * src.rows, 0xAB);
    // Each row is copied on its own because the padded line is longer than the pixel row;
    // src.ptr(y) follows the matrix's own row step.
    for (int y = 0; y < src.rows; ++y)
        memcpy(&raw.bytes[size_t(y) * raw.bytesPerLine], src.ptr(y), src.cols * src.elemSize());
    return raw;
}

} // namespace

class TestImageProcess : public QObject
{
    Q_OBJECT

private slots:
    void findRoi1TurnsPageUpright_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<float>("skew");
        // Two page shapes times seven skews give 14 rows. The largest skew is 44 degrees, inside
        // the -45 to 45 span that uprightRect's rows leave unchanged.
        for (const auto &shape : { std::make_pair(300, 500), std::make_pair(500, 300) }) {
            for (float skew : { 0.f, 10.f, -10.f, 30.f, -30.f, 44.f, -44.f }) {
                const QByteArray name = (shape.first < shape.second ? "portrait " : "landscape ")
                                        + QByteArray::number(skew) + " degrees";
                QTest::newRow(name.constData()) << shape.first << shape.second << skew;
            }
        }
    }

    void findRoi1TurnsPageUpright()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(float, skew);
        cv::Mat image = skewedPage(w, h, skew);
        cv::Mat mask;
        QVERIFY(makeRegionMask(image, mask));
        Block cut;
        cv::Rect rect;
        // On success the buffer is wrapped below as a continuous cv::Mat of rect.height rows, each
        // of rect.width three-byte pixels.
        QCOMPARE(FindROI_1(image, mask, &cut.data, rect), 0);
        QVERIFY(cut.data);
        // Within 2 pixels of the page's own width and height, so a portrait page stays portrait
        // and a landscape one stays landscape.
        QVERIFY2(std::abs(rect.width - w) <= 2 && std::abs(rect.height - h) <= 2,
                 qPrintable(QStringLiteral("cut %1 x %2").arg(rect.width).arg(rect.height)));
        const cv::Mat result(rect.height, rect.width, CV_8UC3, cut.data);
        const QPointF marker = redCentre(result);
        // The marker in the top-left quarter shows the page is the right way round as well as
        // level, not turned by 90 or 180 degrees.
        QVERIFY2(marker.x() >= 0 && marker.x() < 0.25 && marker.y() >= 0 && marker.y() < 0.25,
                 qPrintable(QStringLiteral("marker at %1, %2").arg(marker.x()).arg(marker.y())));
        // The page fills the cut: its centre is page grey, not the black the
        // turn leaves where no source pixel falls.
        const cv::Vec3b middle = result.at<cv::Vec3b>(rect.height / 2, rect.width / 2);
        // Only the blue channel is compared: the page grey of 60 against 0 for black and 255 for
        // white.
        QVERIFY(std::abs(int(middle[0]) - 60) < 10);
    }

    void uprightRectEitherConvention_data()
    {
        QTest::addColumn<float>("angle");
        QTest::addColumn<float>("width");
        QTest::addColumn<float>("height");
        QTest::addColumn<float>("upAngle");
        QTest::addColumn<int>("upWidth");
        QTest::addColumn<int>("upHeight");
        // OpenCV before 4.5 reported [-90, 0), later versions (0, 90].
        QTest::newRow("old: -60, 300 x 500") << -60.f << 300.f << 500.f << 30.f << 500 << 300;
        // A reported angle below -45 gains 90 and one above 45 loses 90, each time exchanging
        // width and height. So -60 with 300 x 500 becomes 30 with 500 x 300, and 80 with 500 x 300
        // becomes -10 with 300 x 500. From -45 to 45 nothing changes.
        QTest::newRow("old: -30 kept") << -30.f << 300.f << 500.f << -30.f << 300 << 500;
        QTest::newRow("old: exactly -45 kept") << -45.f << 300.f << 500.f << -45.f << 300 << 500;
        QTest::newRow("old: -45.5 turned") << -45.5f << 300.f << 500.f << 44.5f << 500 << 300;
        QTest::newRow("old: -90 is upright") << -90.f << 500.f << 300.f << 0.f << 300 << 500;
        QTest::newRow("new: 90 is upright") << 90.f << 500.f << 300.f << 0.f << 300 << 500;
        QTest::newRow("new: 80 is -10") << 80.f << 500.f << 300.f << -10.f << 300 << 500;
        QTest::newRow("new: 10 kept") << 10.f << 300.f << 500.f << 10.f << 300 << 500;
        QTest::newRow("new: 45 kept") << 45.f << 300.f << 500.f << 45.f << 300 << 500;
    }

    void uprightRectEitherConvention()
    {
        QFETCH(float, angle);
        QFETCH(float, width);
        QFETCH(float, height);
        const UprightRect u = uprightRect(cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(width, height), angle));
        QFETCH(float, upAngle);
        QFETCH(int, upWidth);
        QFETCH(int, upHeight);
        QCOMPARE(u.angle, upAngle);
        QCOMPARE(u.width, upWidth);
        QCOMPARE(u.height, upHeight);
    }

    void findRoi1AreaLimit_data()
    {
        // A filled rectangle of n pixels measures n - 1 between its outermost
        // pixel centres.
        QTest::addColumn<cv::Size>("pixels");
        QTest::addColumn<int>("result");
        // 38 x 28 pixels measure 37 x 27 = 999 and are refused; 41 x 26 pixels measure 40 x 25 =
        // 1000 and are cut, so the limit lets exactly 1000 through.
        QTest::newRow("rectangle 37 x 27 = 999") << cv::Size(38, 28) << -1;
        QTest::newRow("rectangle 40 x 25 = 1000") << cv::Size(41, 26) << 0;
    }

    void findRoi1AreaLimit()
    {
        QFETCH(cv::Size, pixels);
        QFETCH(int, result);
        cv::Mat image(200, 200, CV_8UC3, kWhite);
        cv::rectangle(image, cv::Rect(cv::Point(50, 60), pixels), kPage, cv::FILLED);
        cv::Mat mask;
        QVERIFY(makeRegionMask(image, mask));
        // buf starts at a local byte so that a pointer left alone can be told from one replaced;
        // only a replaced pointer is handed to Block for freeing.
        unsigned char sentinel = 0;
        unsigned char *buf = &sentinel;
        cv::Rect rect(1, 2, 3, 4);
        const int found = FindROI_1(image, mask, &buf, rect);
        Block cut;
        if (buf != &sentinel)
            cut.data = buf;
        QCOMPARE(found, result);
        if (result == 0) {
            // On success the cut has the measured size, one less than the drawn pixels each way.
            QCOMPARE(rect.width, pixels.width - 1);
            QCOMPARE(rect.height, pixels.height - 1);
        } else {
            // A refused region leaves both the pointer and the rectangle as they were.
            QCOMPARE(buf, &sentinel);
            QCOMPARE(rect, cv::Rect(1, 2, 3, 4));
        }
    }

    void findRoi1KeepsTheEarlierOfEqualRegions()
    {
        // Two dark squares of one size, one red and one blue in the image: the
        // contour that comes first is the one cut out.
        cv::Mat image(300, 400, CV_8UC3, kWhite);
        // Each square is 101 pixels wide, so both measure 100 x 100 and their areas tie; one is
        // red and one blue in BGR.
        const cv::Rect squares[2] = { cv::Rect(40, 60, 101, 101), cv::Rect(240, 120, 101, 101) };
        const cv::Scalar colours[2] = { cv::Scalar(0, 0, 200), cv::Scalar(200, 0, 0) };
        for (int i = 0; i < 2; ++i)
            cv::rectangle(image, squares[i], colours[i], cv::FILLED);
        // The mask handed to FindROI_1 has the squares at 0 and the rest at 255. The inverted copy
        // below lights them for findContours.
        cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(255));
        for (const cv::Rect &r : squares)
            cv::rectangle(mask, r, cv::Scalar(0), cv::FILLED);
        cv::Mat light = ~mask;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(light, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        QCOMPARE(int(contours.size()), 2);
        const cv::Rect first = cv::boundingRect(contours[0]);
        // Which square comes first is read from findContours rather than assumed, and the cut's
        // middle pixel must carry that square's colour.
        const int earlier = first == squares[0] ? 0 : 1;
        QCOMPARE(first, squares[earlier]);

        Block cut;
        cv::Rect rect;
        QCOMPARE(FindROI_1(image, mask, &cut.data, rect), 0);
        const cv::Mat result(rect.height, rect.width, CV_8UC3, cut.data);
        const cv::Scalar expected = colours[earlier];
        const cv::Vec3b middle = result.at<cv::Vec3b>(rect.height / 2, rect.width / 2);
        QCOMPARE(middle, cv::Vec3b(uchar(expected[0]), uchar(expected[1]), uchar(expected[2])));
    }

    void findRoi2TakesTheLastQualifyingRegion()
    {
        // Nested squares: a light one of 900 with a dark hole of 800 holding a
        // light square of 700. Every contour (the hole's too) qualifies.
        cv::Mat mask(1000, 1000, CV_8UC1, cv::Scalar(0));
        cv::rectangle(mask, cv::Rect(50, 50, 900, 900), cv::Scalar(255), cv::FILLED);
        cv::rectangle(mask, cv::Rect(100, 100, 800, 800), cv::Scalar(0), cv::FILLED);
        cv::rectangle(mask, cv::Rect(150, 150, 700, 700), cv::Scalar(255), cv::FILLED);
        cv::Mat image(1000, 1000, CV_8UC3, kWhite);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        // findContours works on a clone so the mask handed to FindROI_2 keeps its drawn shapes.
        cv::Mat search = mask.clone();
        cv::findContours(search, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
        QCOMPARE(int(contours.size()), 3);
        const cv::Rect firstBounds = cv::minAreaRect(contours.front()).boundingRect();
        const cv::Rect lastBounds = cv::minAreaRect(contours.back()).boundingRect();
        // The first and last contours differ in size, so a routine keeping the first would give a
        // cut of the wrong size.
        QVERIFY(firstBounds.size() != lastBounds.size());

        Block cut;
        cv::Rect rect;
        QCOMPARE(FindROI_2(image, mask, &cut.data, rect), 0);
        // The expected cut sits at the origin with the size of the last contour's bounding
        // rectangle.
        QCOMPARE(rect, cv::Rect(0, 0, lastBounds.width, lastBounds.height));
    }

    void traceTexts()
    {
        // The fallback names each qualifying rectangle's angle as OpenCV
        // reports it, not as it is stood upright.
        const cv::Mat mask = lightRect(cv::Size(1000, 1000), cv::Rect(2, 100, 701, 601));
        std::vector<std::vector<cv::Point>> contours;
        cv::Mat search = mask.clone();
        cv::findContours(search, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        QCOMPARE(int(contours.size()), 1);
        // The angle is taken as cv::minAreaRect reports it here. The expected line prints its
        // absolute value with printf's %f, six decimals.
        const float angle = cv::minAreaRect(contours[0]).angle;
        cv::Mat image(1000, 1000, CV_8UC3, kWhite);
        Block cut;
        cv::Rect rect;
        // The fallback must print exactly these two lines, in this order, and nothing else.
        const QStringList fallback = capturedStdout([&]() {
            cv::Mat m = mask;
            FindROI_2(image, m, &cut.data, rect);
        });
        QCOMPARE(fallback, QStringList({ QStringLiteral("1"),
                                         QString::asprintf("current angle : %f", double(std::abs(angle))) }));

        // The many-region cut says how many contours it saw and each kept
        // rectangle, nothing more.
        cv::Mat page(400, 500, CV_8UC3, kWhite);
        // Regions of 201 x 151 and 151 x 101 pixels are kept. The 10 x 10 one is seen but not
        // kept, so the count line says 3 and two rectangle lines follow.
        cv::rectangle(page, cv::Rect(30, 40, 201, 151), kPage, cv::FILLED);
        cv::rectangle(page, cv::Rect(300, 200, 151, 101), kPage, cv::FILLED);
        cv::rectangle(page, cv::Rect(300, 20, 10, 10), kPage, cv::FILLED);   // too small to keep
        RawPage raw = rawFrom(page, 24);
        unsigned char **cuts = nullptr;
        std::vector<cv::Size> sizes;
        const QStringList lines = capturedStdout([&]() {
            multiImageCrop(raw.bytes.data(), &cuts, raw.width, raw.height, raw.bytesPerLine, raw.bpp, sizes);
        });
        QCOMPARE(int(sizes.size()), 2);
        // Each cut, and then the pointer array, is freed with std::free.
        for (size_t j = 0; j < sizes.size(); ++j)
            std::free(cuts[j]);
        std::free(cuts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("contours.size() 3"));
        // Only each line's start and one field name are checked, not its numbers.
        for (int i : { 1, 2 })
            QVERIFY2(lines.at(i).startsWith(QStringLiteral("angle: ")) && lines.at(i).contains(QStringLiteral(";maxRect.x: ")),
                     qPrintable(lines.at(i)));
    }

    void findRoi2WidthBounds_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("result");
        // In a 1000 x 1000 image the measured width must lie above 500 and below 995, and the
        // height above 500. Each rectangle is drawn one pixel larger than the size it should
        // measure.
        QTest::newRow("width 500: not above half") << 500 << 600 << -1;
        QTest::newRow("width 501") << 501 << 600 << 0;
        QTest::newRow("width 994") << 994 << 600 << 0;
        QTest::newRow("width 995: not below width - 5") << 995 << 600 << -1;
        QTest::newRow("height 500: not above half") << 700 << 500 << -1;
        QTest::newRow("height 501") << 700 << 501 << 0;
    }

    void findRoi2WidthBounds()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, result);
        // Upright rectangles: OpenCV 4.6 reports them at 90 degrees with width
        // and height exchanged; the bounds still apply to the page's width.
        const cv::Rect pixels(2, 100, width + 1, height + 1);
        cv::Mat mask = lightRect(cv::Size(1000, 1000), pixels);
        cv::Mat image(1000, 1000, CV_8UC3, kWhite);
        Block cut;
        cv::Rect rect;
        QCOMPARE(FindROI_2(image, mask, &cut.data, rect), result);
        if (result == 0) {
            QCOMPARE(rect.x, 0);
            QCOMPARE(rect.y, 0);
            // On success the cut sits at the origin, within one pixel of the drawn size either
            // way.
            QVERIFY(std::abs(rect.width - pixels.width) <= 1);
            QVERIFY(std::abs(rect.height - pixels.height) <= 1);
            QVERIFY(cut.data);
        } else {
            // A refused region hands out no buffer.
            QVERIFY(!cut.data);
        }
    }

    void pageAtTheEdgeIsCutInsideTheImage_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QSize>("page");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<float>("skew");
        // A long page turned by 40 degrees lies inside the image while its
        // upright rectangle reaches 10 pixels past the edge.
        QTest::newRow("turn and cut, past the right edge") << false << QSize(400, 100) << QPointF(410, 200) << 40.f;
        // Each turn-and-cut row has a mirror row: the opposite skew with the centre moved the same
        // distance the other way, 110 pixels either side of x 300 or 60 either side of y 250.
        QTest::newRow("turn and cut, past the left edge") << false << QSize(400, 100) << QPointF(190, 200) << -40.f;
        QTest::newRow("turn and cut, past the lower edge") << false << QSize(100, 400) << QPointF(300, 310) << 40.f;
        QTest::newRow("turn and cut, past the upper edge") << false << QSize(100, 400) << QPointF(300, 190) << -40.f;
        // A page cut off by the image's edges: the bounding rectangle of its
        // turned rectangle sticks out.
        QTest::newRow("fallback, past the right and lower edges") << true << QSize(500, 400) << QPointF(330, 260) << 15.f;
        // The two fallback rows are one page turned opposite ways and pushed toward opposite
        // corners: 30 right and 10 down, or 30 left and 10 up.
        QTest::newRow("fallback, past the left and upper edges") << true << QSize(500, 400) << QPointF(270, 240) << -15.f;
    }

    void pageAtTheEdgeIsCutInsideTheImage()
    {
        // Every byte of the cut must come from inside the image (ASan watches
        // the copy), and the rectangle handed back lies inside it.
        QFETCH(bool, fallback);
        QFETCH(QSize, page);
        QFETCH(QPointF, centre);
        QFETCH(float, skew);
        cv::Mat image = skewedPage(page.width(), page.height(), skew, cv::Size(600, 500),
                                   cv::Point2f(float(centre.x()), float(centre.y())));
        cv::Mat mask;
        QVERIFY(makeRegionMask(image, mask));
        cv::Mat light = ~mask;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(light, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        QCOMPARE(int(contours.size()), 1);
        const cv::RotatedRect region = cv::minAreaRect(contours[0]);
        const cv::Rect whole(0, 0, image.cols, image.rows);
        // The fixture does what it is meant to: the rectangle the routine
        // would cut sticks out of the image.
        const UprightRect u = uprightRect(region);
        // The expected turn-and-cut rectangle is centred on the region's centre with the upright
        // width and height, its halves taken in whole pixels.
        const cv::Rect upright(int(region.center.x - float(u.width / 2)),
                               int(region.center.y - float(u.height / 2)), u.width, u.height);
        const cv::Rect wanted = fallback ? region.boundingRect() : upright;
        // Proves each row really reaches past the image, so a passing row cannot be a page lying
        // well inside it.
        QVERIFY((wanted & whole) != wanted);

        Block cut;
        cv::Rect rect;
        // FindROI_2 is handed the lit mask and FindROI_1 the dark one, as in the other tests.
        if (fallback)
            QCOMPARE(FindROI_2(image, light, &cut.data, rect), 0);
        else
            QCOMPARE(FindROI_1(image, mask, &cut.data, rect), 0);
        QVERIFY(rect.width > 0 && rect.height > 0);
        // A rectangle equal to its overlap with the whole image lies inside the image.
        QCOMPARE(rect & whole, rect);
        if (fallback) {
            QCOMPARE(rect.size(), (wanted & whole).size());
        } else {
            // A corner left of or above the image is raised to 0 and the size
            // kept; what reaches past the right or lower edge is cut off.
            const cv::Rect raised(std::max(wanted.x, 0), std::max(wanted.y, 0), wanted.width,
                                  wanted.height);
            // For example, a wanted rectangle at (-10, 60) of 120 x 200 is raised to (0, 60) and
            // keeps its 120 x 200 size. It is cut only where it passes the right or lower edge.
            QCOMPARE(rect, raised & whole);
        }
        long sum = 0;
        // Every byte of the cut is read, so the whole width x height x 3 buffer must be there; a
        // sum of 0 would mean a cut of pure black.
        for (size_t i = 0; i < size_t(rect.width) * rect.height * 3; ++i)
            sum += cut.data[i];
        QVERIFY(sum > 0);
    }

    void refusedMasksGiveMinusOne_data()
    {
        QTest::addColumn<int>("maskType");
        QTest::addColumn<cv::Size>("maskSize");
        // Two wrong types, a size unlike the image's 200 x 200, and an empty matrix.
        QTest::newRow("three-channel mask") << int(CV_8UC3) << cv::Size(200, 200);
        QTest::newRow("16-bit mask") << int(CV_16UC1) << cv::Size(200, 200);
        QTest::newRow("mask of another size") << int(CV_8UC1) << cv::Size(100, 200);
        QTest::newRow("empty mask") << int(CV_8UC1) << cv::Size(0, 0);
    }

    void refusedMasksGiveMinusOne()
    {
        QFETCH(int, maskType);
        QFETCH(cv::Size, maskSize);
        cv::Mat image(200, 200, CV_8UC3, kWhite);
        cv::rectangle(image, cv::Rect(20, 20, 150, 150), kPage, cv::FILLED);
        // A zero area makes a default empty cv::Mat rather than a zero-sized one of the given
        // type.
        cv::Mat mask = maskSize.area() ? cv::Mat(maskSize, maskType, cv::Scalar::all(0)) : cv::Mat();
        // Both routines take the same arguments, so they run from one list of function pointers
        // and must answer alike.
        for (auto routine : { &FindROI_1, &FindROI_2 }) {
            Block cut;
            cv::Rect rect(1, 1, 1, 1);
            // -1 leaves the pointer null and the rectangle untouched.
            QCOMPARE(routine(image, mask, &cut.data, rect), -1);
            QVERIFY(!cut.data);
            QCOMPARE(rect, cv::Rect(1, 1, 1, 1));
        }
    }

    void matToByte_data()
    {
        QTest::addColumn<cv::Rect>("rect");
        QTest::addColumn<int>("result");
        QTest::newRow("inside") << cv::Rect(10, 20, 100, 50) << 0;
        // The image is 160 x 80. A 100 x 50 rectangle at (60, 30) ends exactly at column 160 and
        // row 80 and is accepted. One more column or row is refused, and so are a negative x and a
        // zero width.
        QTest::newRow("up to the right and lower edges") << cv::Rect(60, 30, 100, 50) << 0;
        QTest::newRow("one column past the right edge") << cv::Rect(61, 30, 100, 50) << -1;
        QTest::newRow("one row past the lower edge") << cv::Rect(60, 31, 100, 50) << -1;
        QTest::newRow("left of the image") << cv::Rect(-1, 0, 10, 10) << -1;
        QTest::newRow("empty") << cv::Rect(5, 5, 0, 10) << -1;
    }

    void matToByte()
    {
        QFETCH(cv::Rect, rect);
        QFETCH(int, result);
        cv::Mat image(80, 160, CV_8UC3);
        // Each pixel stores its own position, blue x, green y and red x + y, each taken modulo 256
        // by the uchar cast, so a copy from the wrong place shows in the corner values.
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(x + y));
        // A view with padded rows: the copy must follow the row step.
        cv::Mat big(90, 200, CV_8UC3, cv::Scalar::all(7));
        // big is 200 pixels wide, so the view's rows lie 600 bytes apart while holding 480 bytes
        // of pixels; the 7s between them must not appear in the copy.
        image.copyTo(big(cv::Rect(5, 5, 160, 80)));
        const cv::Mat view = big(cv::Rect(5, 5, 160, 80));

        Block block;
        QCOMPARE(MatToByte(view, &block.data, rect), result);
        if (result != 0) {
            QVERIFY(!block.data);
            return;
        }
        // The copy is packed, rows of rect.width * 3 bytes with nothing between them; the four
        // corners are checked.
        const int row = rect.width * 3;
        for (int r : { 0, rect.height - 1 })
            for (int c : { 0, rect.width - 1 }) {
                const unsigned char *p = block.data + r * row + c * 3;
                const int x = rect.x + c, y = rect.y + r;
                QCOMPARE(int(p[0]), x & 0xFF);
                QCOMPARE(int(p[1]), y & 0xFF);
                QCOMPARE(int(p[2]), (x + y) & 0xFF);
            }
    }

    void tograyTakesTheDarkestChannel()
    {
        // togray writes each pixel's smallest channel into all three: (200, 50, 120) becomes (50,
        // 50, 50) and (10, 20, 30) becomes (10, 10, 10). A separate source is left as it was.
        cv::Mat image(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
        image.at<cv::Vec3b>(1, 2) = cv::Vec3b(200, 50, 120);
        cv::Mat grey;   // empty: togray makes it
        togray(image, grey);
        QCOMPARE(grey.type(), CV_8UC3);
        QCOMPARE(grey.size(), image.size());
        QCOMPARE(grey.at<cv::Vec3b>(1, 2), cv::Vec3b(50, 50, 50));
        QCOMPARE(grey.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 10, 10));
        QCOMPARE(image.at<cv::Vec3b>(1, 2), cv::Vec3b(200, 50, 120));

        // cv::Mat assignment shares pixels, so same is the source itself and togray changes image
        // in place.
        cv::Mat same = image;   // the source's own pixels
        togray(image, same);
        QCOMPARE(image.at<cv::Vec3b>(1, 2), cv::Vec3b(50, 50, 50));

        cv::Mat single(2, 2, CV_8UC1, cv::Scalar(9));
        togray(single, grey);
        // A one-channel source leaves the output empty, even though grey held the earlier result.
        QVERIFY(grey.empty());
    }

    void autoLengthDetection_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("measuredHeight");
        QTest::addColumn<int>("measuredWidth");
        QTest::addColumn<int>("result");
        // Expected 300 x 200: 300 > 1.1 * 270 = 297 fails, 300 > 308 does not.
        for (int bpp : { 8, 24, 1 }) {
            // The height rows run at 8, 24 and 1 bits with the same outcomes; the width and
            // small-region rows run at 8 bits only.
            const QByteArray b = QByteArray::number(bpp) + " bits: ";
            QTest::newRow(b + "height 270 too short") << bpp << 270 << 200 << -1;
            QTest::newRow(b + "height 280 within") << bpp << 280 << 200 << 0;
            // The upper bound works the same way round: 330 is exactly 1.1 * 300 and passes, while
            // 331 does not.
            QTest::newRow(b + "height 330 within") << bpp << 330 << 200 << 0;
            QTest::newRow(b + "height 331 too long") << bpp << 331 << 200 << -1;
        }
        // The width is checked against the expected 200: 1.1 * 180 = 198 falls short and fails,
        // while 1.1 * 182 = 200.2 reaches it.
        QTest::newRow("8 bits: width 180 too narrow") << 8 << 300 << 180 << -1;
        QTest::newRow("8 bits: width 182 within") << 8 << 300 << 182 << 0;
        // A region of 50 x 20 = 1000 pixels passes although both sides are far off.
        QTest::newRow("8 bits: region of 1000 pixels or less") << 8 << 20 << 50 << 0;
    }

    void autoLengthDetection()
    {
        QFETCH(int, bpp);
        QFETCH(int, measuredHeight);
        QFETCH(int, measuredWidth);
        QFETCH(int, result);
        cv::Mat page(400, 300, CV_8UC3, kWhite);
        // The region is drawn one pixel larger than the size it should measure, as in the
        // area-limit rows.
        cv::rectangle(page, cv::Rect(40, 30, measuredWidth + 1, measuredHeight + 1), kPage, cv::FILLED);
        RawPage raw = rawFrom(page, bpp);
        QTemporaryDir dir;
        const QString log = dir.filePath("length.log");
        QCOMPARE(::autoLengthDetection(raw.bytes.data(), raw.width, raw.height, raw.bytesPerLine,
                                       raw.bpp, 300, 200, log),
                 result);
        const QList<QByteArray> lines = vtest::readFile(log).split('\n');
        if (result == 0) {
            // An accepted page writes no log file at all.
            QVERIFY(!QFile::exists(log));
            return;
        }
        QCOMPARE(lines.size(), 2);   // one line and its newline
        // A line is a timestamp with six decimals, "[ERROR]", two spaces, a token ending in a
        // colon and a number, a tab, then the measured width and height.
        const QRegularExpression line(QStringLiteral(
            R"(^\d+\.\d{6}\[ERROR\]  \S+:\d+\terror area, w %1, h %2$)")
                                          .arg(measuredWidth).arg(measuredHeight));
        QVERIFY2(line.match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
    }

    void multiImageCropCutsEveryRegion()
    {
        cv::Mat image(700, 900, CV_8UC3, kWhite);
        cv::rectangle(image, cv::Rect(30, 40, 201, 151), kPage, cv::FILLED);
        // The second region is a 300 x 200 page turned 12 degrees, laid into a 400 x 400 patch
        // beside the upright 201 x 151 block.
        const cv::Mat skewed = skewedPage(300, 200, 12, cv::Size(400, 400), cv::Point2f(200, 200));
        skewed.copyTo(image(cv::Rect(450, 250, 400, 400)));
        RawPage raw = rawFrom(image, 24);
        QTemporaryDir dir;
        unsigned char **cuts = nullptr;
        std::vector<cv::Size> sizes;
        QCOMPARE(multiImageCrop(raw.bytes.data(), &cuts, raw.width, raw.height, raw.bytesPerLine,
                                raw.bpp, sizes, dir.path()),
                 0);
        // One cut comes back for each region; their order is not relied on.
        QCOMPARE(int(sizes.size()), 2);
        QVERIFY(cuts);
        QList<QSize> found;
        for (size_t j = 0; j < sizes.size(); ++j) {
            QVERIFY(cuts[j]);
            found << QSize(sizes[j].width, sizes[j].height);
            std::free(cuts[j]);
        }
        std::free(cuts);
        // Sorting by width puts the 201 x 151 cut first, whatever order the cuts came in. The
        // turned page must come out at about its own 300 x 200.
        std::sort(found.begin(), found.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QVERIFY2(std::abs(found[0].width() - 201) <= 2 && std::abs(found[0].height() - 151) <= 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(found[0].width()).arg(found[0].height())));
        QVERIFY2(std::abs(found[1].width() - 300) <= 2 && std::abs(found[1].height() - 200) <= 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(found[1].width()).arg(found[1].height())));
        // Three images named gray1.jpg to gray3.jpg must be left in the folder passed as the last
        // argument.
        for (const char *name : { "gray1.jpg", "gray2.jpg", "gray3.jpg" })
            QVERIFY(!QImage(dir.filePath(name)).isNull());
    }

    void rawRoutinesOnABlankPage()
    {
        // Nothing to find: -1 and nothing handed out.
        cv::Mat blank(300, 400, CV_8UC3, kWhite);
        RawPage raw = rawFrom(blank, 24);
        unsigned char **cuts = nullptr;
        // sizes starts with one entry, so the check after the call shows it is cleared.
        std::vector<cv::Size> sizes { cv::Size(1, 1) };
        QCOMPARE(multiImageCrop(raw.bytes.data(), &cuts, raw.width, raw.height, raw.bytesPerLine,
                                raw.bpp, sizes),
                 -1);
        QVERIFY(!cuts);
        // A failed crop leaves cuts null and sizes empty.
        QVERIFY(sizes.empty());
        Block cut;
        cv::Rect rect;
        QCOMPARE(autoCropDeskew(raw.bytes.data(), &cut.data, raw.width, raw.height,
                                raw.bytesPerLine, raw.bpp, rect),
                 -1);
        QVERIFY(!cut.data);
        // A refused page: no data, or a line shorter than its pixels.
        QCOMPARE(autoCropDeskew(nullptr, &cut.data, 400, 300, 1200, 24, rect), -1);
        // A line of 100 bytes cannot hold 400 three-byte pixels (1200 bytes), so the page is
        // refused; the call before has the right line length but no data.
        QCOMPARE(multiImageCrop(raw.bytes.data(), &cuts, 400, 300, 100, 24, sizes), -1);
    }

    void autoCropDeskewReportsItsCut()
    {
        // A 360 x 240 page turned -18 degrees, counter-clockwise on screen, centred in a 600 x 600
        // image.
        const cv::Mat image = skewedPage(360, 240, -18, cv::Size(600, 600), cv::Point2f(300, 300));
        RawPage raw = rawFrom(image, 24);
        Block cut;
        cv::Rect rect;
        QCOMPARE(autoCropDeskew(raw.bytes.data(), &cut.data, raw.width, raw.height,
                                raw.bytesPerLine, raw.bpp, rect),
                 0);
        QVERIFY(cut.data);
        // autoCropDeskew must give back the page's own size within 2 pixels, with the marker in
        // the top-left quarter.
        QVERIFY(std::abs(rect.width - 360) <= 2 && std::abs(rect.height - 240) <= 2);
        const cv::Mat result(rect.height, rect.width, CV_8UC3, cut.data);
        const QPointF marker = redCentre(result);
        QVERIFY(marker.x() >= 0 && marker.x() < 0.25 && marker.y() >= 0 && marker.y() < 0.25);
    }

    void autoCutTakesTheLargestBrightRegion()
    {
        // A dark image with two bright squares, 20 x 20 and 120 x 80; only the larger is cut, at
        // its exact size and in the requested type.
        cv::Mat image(200, 300, CV_8UC3, cv::Scalar::all(20));
        cv::rectangle(image, cv::Rect(10, 10, 20, 20), cv::Scalar::all(220), cv::FILLED);
        cv::rectangle(image, cv::Rect(100, 50, 120, 80), cv::Scalar::all(220), cv::FILLED);
        cv::Mat cut;
        QCOMPARE(autoCut(image, cut, CV_8UC3), 0);
        QCOMPARE(cut.size(), cv::Size(120, 80));
        QCOMPARE(cut.type(), CV_8UC3);
        // The cut starts at the square's own top-left pixel, the bright 220.
        QCOMPARE(cut.at<cv::Vec3b>(0, 0), cv::Vec3b(220, 220, 220));

        cv::Mat small(200, 300, CV_8UC3, cv::Scalar::all(20));
        cv::rectangle(small, cv::Rect(10, 10, 30, 30), cv::Scalar::all(220), cv::FILLED);
        // A single bright square of 30 x 30 is refused.
        QCOMPARE(autoCut(small, cut, CV_8UC3), -1);
        // The thresholded grey copy stays behind: 0 and 200 only.
        double lo = 0, hi = 0;
        cv::minMaxLoc(cut, &lo, &hi);
        QCOMPARE(lo, 0.0);
        QCOMPARE(hi, 200.0);
    }

    void saveImageFileAsPnm()
    {
        QTemporaryDir dir;
        unsigned char data[6] = { 1, 2, 3, 4, 5, 6 };
        const QByteArray grey = QFile::encodeName(dir.filePath("grey.pgm"));
        // An 8-bit page is written as binary PGM: "P5", the width and height, maximum 255, then
        // the six bytes as they are.
        QCOMPARE(SaveImageFileAsPnm(grey.constData(), 3, 2, 8, data, 6), 0);
        QCOMPARE(vtest::readFile(dir.filePath("grey.pgm")), QByteArray("P5\n3 2\n255\n\1\2\3\4\5\6"));
        const QImage read(dir.filePath("grey.pgm"));
        QCOMPARE(read.size(), QSize(3, 2));
        // QImage reads the file back, and its last pixel has grey value 6.
        QCOMPARE(qGray(read.pixel(2, 1)), 6);

        const QByteArray odd = QFile::encodeName(dir.filePath("odd.pnm"));
        // A depth of 16 is refused. QFileInfo reports size 0 both for an empty file and for no
        // file, so nothing is left either way.
        QCOMPARE(SaveImageFileAsPnm(odd.constData(), 3, 2, 16, data, 6), -1);
        QCOMPARE(QFileInfo(dir.filePath("odd.pnm")).size(), 0);
        const QByteArray missing = QFile::encodeName(dir.filePath("no/such/folder/x.pgm"));
        // A path into folders that do not exist also gives -1.
        QCOMPARE(SaveImageFileAsPnm(missing.constData(), 3, 2, 8, data, 6), -1);
    }
};

VELMORA_TEST_MAIN(TestImageProcess)
#include "tst_imageprocess.moc"
