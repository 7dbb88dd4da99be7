// The adjustment dialog's pixel work without the dialog: the tone tables
// against the figures users were promised, the filters against independent
// computations, the preview's fit and reduction, and the copy written with
// the page's resolution.

#include "harness.h"
#include "imageadjust.h"

#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

namespace {

// A small colour image whose bytes run through every value.
cv::Mat ramp(int w = 32, int h = 24)
{
    // Each channel is a different linear mix of x and y kept to its low byte, so neighbouring
    // pixels differ in every channel; at x = 1, y = 1 the pixel is (20, 34, 30).
    cv::Mat image(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x * 7 + y * 13) & 0xFF),
                                                 uchar((x * 31 + y * 3) & 0xFF),
                                                 uchar((x + y * 29) & 0xFF));
    return image;
}

// The seeded generator gives the same pixels on every run for a given seed, so the reference
// filter and applyAdjustment see identical input; UNIFORM over [0, 256) spreads values across
// every byte.
cv::Mat noisy(int w, int h, unsigned seed)
{
    cv::Mat image(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Size and type are compared first because cv::norm requires matching arrays; the infinity norm of
// the difference is the largest channel difference, so zero means every channel of every pixel is
// equal.
bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

class TestImageAdjust : public QObject
{
    Q_OBJECT

private slots:
    // The expected bytes follow in × (1 + contrast / 100) + brightness, rounded and clamped to
    // 0..255: contrast 100 maps 128 to 256, which clamps to 255, and brightness 10, contrast 30
    // maps 77 to 100.1 + 10.
    void brightnessContrastTable_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<int>("contrast");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("neutral keeps 0") << 0 << 0 << 0 << 0;
        QTest::newRow("neutral keeps 137") << 0 << 0 << 137 << 137;
        QTest::newRow("neutral keeps 255") << 0 << 0 << 255 << 255;
        QTest::newRow("brightness 100, contrast -100: 0 -> 100") << 100 << -100 << 0 << 100;
        QTest::newRow("brightness 100, contrast -100: 255 -> 100") << 100 << -100 << 255 << 100;
        QTest::newRow("contrast 100 doubles 100") << 0 << 100 << 100 << 200;
        QTest::newRow("contrast 100 clamps 128") << 0 << 100 << 128 << 255;
        QTest::newRow("brightness -100 clamps at 0") << -100 << 0 << 60 << 0;
        // Halves go to the even neighbour: 1.5 -> 2, 2.5 -> 2.
        QTest::newRow("contrast -50: 3 -> 1.5 -> 2") << 0 << -50 << 3 << 2;
        QTest::newRow("contrast -50: 5 -> 2.5 -> 2") << 0 << -50 << 5 << 2;
        QTest::newRow("contrast -50: 1 -> 0.5 -> 0") << 0 << -50 << 1 << 0;
        QTest::newRow("brightness 10, contrast 30: 77 -> 110.1") << 10 << 30 << 77 << 110;
        // In single precision 190 * 0.55 is exactly 104.5, so the half goes to
        // the even 4; double precision gives 4.50000000000001 and 5.
        QTest::newRow("brightness -100, contrast -45: 190 -> 4.5 -> 4") << -100 << -45 << 190 << 4;
    }

    // The table is read directly and then applied through applyAdjustment to a uniform image, so a
    // channel treated differently from the others would fail the comparison.
    void brightnessContrastTable()
    {
        QFETCH(int, brightness);
        QFETCH(int, contrast);
        QFETCH(int, in);
        QFETCH(int, out);
        // The table is indexed by the input byte, so at<uchar>(in) is the output for that byte.
        const cv::Mat lut = brightnessContrastLut(brightness, contrast);
        QCOMPARE(int(lut.at<uchar>(in)), out);
        // The whole image goes through the same table, every channel alike.
        cv::Mat image(3, 4, CV_8UC3, cv::Scalar(in, in, in));
        Adjustment a;
        a.kind = AdjustKind::BrightnessContrast;
        a.brightness = brightness;
        a.contrast = contrast;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        QVERIFY(sameImage(result, cv::Mat(3, 4, CV_8UC3, cv::Scalar(out, out, out))));
    }

    // The slider is the exponent times 100, and the bytes follow 255 × (in / 255) ^ (slider /
    // 100): at 2.0, 128 gives 255 × 0.502² ≈ 64.25, so 64; 0 and 255 are fixed points for any
    // exponent.
    void gammaTable_data()
    {
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("0.1: 1 -> 147") << 10 << 1 << 147;
        QTest::newRow("0.1: 128 -> 238") << 10 << 128 << 238;
        QTest::newRow("2.0: 128 -> 64") << 200 << 128 << 64;
        QTest::newRow("2.0: 255 stays") << 200 << 255 << 255;
        QTest::newRow("1.0 keeps 77") << 100 << 77 << 77;
        QTest::newRow("0.1 keeps 0") << 10 << 0 << 0;
    }

    // Only the full path is checked here; a uniform 2 × 2 input means every pixel and channel must
    // come out as the same byte.
    void gammaTable()
    {
        QFETCH(int, slider);
        QFETCH(int, in);
        QFETCH(int, out);
        cv::Mat image(2, 2, CV_8UC3, cv::Scalar(in, in, in));
        Adjustment a;
        a.kind = AdjustKind::Gamma;
        a.gamma = slider;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        QVERIFY(sameImage(result, cv::Mat(2, 2, CV_8UC3, cv::Scalar(out, out, out))));
    }

    // The centre weight grows by 0.2 for each sharpen step, from 5.2 at step 1 to 6.0 at step 5;
    // the four arms stay at −1.
    void sharpenMatchesItsKernel_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<float>("centre");
        QTest::newRow("sharpen 1: centre 5.2") << 1 << 5.2f;
        QTest::newRow("sharpen 3: centre 5.6") << 3 << 5.6f;
        QTest::newRow("sharpen 5: centre 6.0") << 5 << 6.0f;
    }

    // The reference is cv::filter2D with the same cross kernel into 8-bit output, which rounds and
    // saturates and uses the default border, so the result must agree byte for byte, edges
    // included; each row seeds the noise with its own step.
    void sharpenMatchesItsKernel()
    {
        QFETCH(int, k);
        QFETCH(float, centre);
        const cv::Mat image = noisy(40, 30, unsigned(k));
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, centre, -1, 0, -1, 0);
        cv::Mat expected;
        cv::filter2D(image, expected, CV_8U, kernel);
        Adjustment a;
        a.kind = AdjustKind::SharpenBlur;
        a.sharpen = k;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        QVERIFY(sameImage(result, expected));
    }

    // A negative sharpen value selects a box of side equal to its magnitude: −1 is a 1 × 1 box and
    // −5 a 5 × 5 one.
    void blurAveragesItsBox()
    {
        const cv::Mat image = noisy(40, 30, 7);
        Adjustment a;
        a.kind = AdjustKind::SharpenBlur;
        cv::Mat result;
        a.sharpen = -1;   // a 1 x 1 box changes nothing
        QVERIFY(applyAdjustment(image, a, result));
        QVERIFY(sameImage(result, image));
        a.sharpen = -5;
        QVERIFY(applyAdjustment(image, a, result));
        for (int c = 0; c < 3; ++c) {
            int sum = 0;
            // The two loops cover the 5 × 5 window centred on row 15, column 20, far enough from
            // the border that no padding enters the sum.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += image.at<cv::Vec3b>(15 + dy, 20 + dx)[c];
            // The allowed 0.5 is rounding the mean to a byte; the extra 1e-9 absorbs floating
            // error when the sum over 25 lands exactly on a half.
            QVERIFY(std::abs(result.at<cv::Vec3b>(15, 20)[c] - sum / 25.0) <= 0.5 + 1e-9);
        }
    }

    void denoiseSmoothsNoiseAndKeepsEdges()
    {
        // Light noise on two flat halves: the filter removes most of it and
        // leaves the step between the halves sharp.
        cv::Mat image(60, 80, CV_8UC3);
        cv::RNG rng(3);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const int base = x < 40 ? 60 : 190;
                // For integers cv::RNG::uniform excludes its upper bound, so each pixel lies
                // within 6 of its half's base, 60 or 190.
                const int v = base + rng.uniform(-6, 7);
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(v), uchar(v), uchar(v));
            }
        Adjustment a;
        a.kind = AdjustKind::Denoise;
        a.noise = 0;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        // Noise 0 must hand back the image unchanged.
        QVERIFY(sameImage(result, image));
        a.noise = 20;
        QVERIFY(applyAdjustment(image, a, result));
        cv::Scalar meanBefore, devBefore, meanAfter, devAfter;
        // The rectangle spans columns 5 to 29 and rows 5 to 54, wholly inside the left half and
        // away from the step at column 40, so its spread measures noise alone.
        const cv::Rect flat(5, 5, 25, 50);
        cv::meanStdDev(image(flat), meanBefore, devBefore);
        cv::meanStdDev(result(flat), meanAfter, devAfter);
        QVERIFY(devAfter[0] < devBefore[0] / 2);
        // Columns 38 and 41 sit just either side of the step; a blurred edge would pull both
        // toward the middle of 60 and 190.
        QVERIFY(result.at<cv::Vec3b>(30, 38)[0] < 80);
        QVERIFY(result.at<cv::Vec3b>(30, 41)[0] > 170);
    }

    // The row names give diameter v, colour sigma 2v and space sigma v / 2 in integer division, so
    // noise 1 gets a space sigma of 0.
    void denoiseFilterParameters_data()
    {
        QTest::addColumn<int>("v");
        QTest::newRow("noise 1: diameter 1, sigmas 2 and 0") << 1;
        QTest::newRow("noise 6: diameter 6, sigmas 12 and 3") << 6;
        QTest::newRow("noise 20: diameter 20, sigmas 40 and 10") << 20;
    }

    void denoiseFilterParameters()
    {
        // Noise of about the filter's colour range: which differences count as
        // noise shows in every pixel.
        QFETCH(int, v);
        // Tall enough to be filtered in several bands of rows.
        cv::Mat image(240, 30, CV_8UC3);
        cv::RNG rng(11);
        // Normal noise centred on 128 with deviation 2v is the same size as the colour sigma, so
        // the choice of colour range changes most pixels.
        rng.fill(image, cv::RNG::NORMAL, 128, 2.0 * v);
        cv::Mat expected;
        // v / 2 is integer division before becoming the double argument: 1 gives 0, 6 gives 3, 20
        // gives 10.
        cv::bilateralFilter(image, expected, v, 2.0 * v, v / 2, cv::BORDER_DEFAULT);
        Adjustment a;
        a.kind = AdjustKind::Denoise;
        a.noise = v;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        QVERIFY(sameImage(result, expected));
        if (v > 1) {   // the fixture tells the colour range apart
            // Halving the colour sigma must change the output, which shows that a wrong colour
            // range would make the main comparison fail.
            cv::Mat narrower;
            cv::bilateralFilter(image, narrower, v, double(v), v / 2, cv::BORDER_DEFAULT);
            QVERIFY(!sameImage(narrower, expected));
        }
        // A result nobody waits for any more is given up, without a message.
        const std::atomic<bool> stop{ true };
        QString error;
        cv::Mat stopped;
        // With the stop flag already set before the call, applyAdjustment returns false, leaves
        // the error text empty and the output matrix empty.
        QVERIFY(!applyAdjustment(image, a, stopped, &error, &stop));
        QVERIFY(error.isEmpty());
        QVERIFY(stopped.empty());
    }

    // Each channel is thresholded on its own and strictly: at 128, a channel of 128 becomes 0 and
    // 129 becomes 255; at threshold 0 any nonzero channel becomes 255 and zero stays 0.
    void binarize()
    {
        cv::Mat image(1, 4, CV_8UC3);
        image.at<cv::Vec3b>(0, 0) = cv::Vec3b(128, 129, 0);
        image.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 1, 200);
        image.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 0, 0);
        image.at<cv::Vec3b>(0, 3) = cv::Vec3b(130, 127, 128);
        Adjustment a;
        a.kind = AdjustKind::Binarize;
        a.threshold = 128;
        cv::Mat result;
        QVERIFY(applyAdjustment(image, a, result));
        QCOMPARE(result.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 0));
        QCOMPARE(result.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 0, 255));
        QCOMPARE(result.at<cv::Vec3b>(0, 3), cv::Vec3b(255, 0, 0));
        a.threshold = 0;   // an empty threshold field
        QVERIFY(applyAdjustment(image, a, result));
        QCOMPARE(result.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
        QCOMPARE(result.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));
        // The output is written into a separate matrix, so the source pixel keeps its original
        // channels.
        QCOMPARE(image.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 1, 200));   // the page itself stays
    }

    void regionDeskew()
    {
        // A page turned by 12 degrees, light grey with dark text-like bars on
        // white: binarised at 200 the page becomes one dark region, and the
        // cut is the page, upright, in its own (unbinarised) colours.
        cv::Mat page(200, 300, CV_8UC3, cv::Scalar(180, 180, 180));
        for (int y = 30; y < 180; y += 30)
            cv::rectangle(page, cv::Rect(30, y, 240, 8), cv::Scalar(40, 40, 40), cv::FILLED);
        // The rotation turns the 300 × 200 page by 12 degrees about its centre; adding 100 to both
        // offsets moves it into the middle of the 500 × 400 canvas, whose uncovered area is filled
        // white.
        cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(150, 100), 12, 1.0);
        m.at<double>(0, 2) += 100;
        m.at<double>(1, 2) += 100;
        cv::Mat image;
        cv::warpAffine(page, image, m, cv::Size(500, 400), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar::all(255));
        Adjustment a;
        a.kind = AdjustKind::RegionDeskew;
        a.binarizedMask = true;
        a.threshold = 200;
        cv::Mat result;
        QString error;
        QVERIFY2(applyAdjustment(image, a, result, &error), qPrintable(error));
        // Two pixels of slack allow for resampling at the rotated edges.
        QVERIFY(std::abs(result.cols - 300) <= 2 && std::abs(result.rows - 200) <= 2);
        // Row 15 lies above the first bar, which starts at row 30, so it should show the page's
        // own grey of 180.
        QVERIFY(std::abs(result.at<cv::Vec3b>(15, 150)[0] - 180) <= 10);
        // Half the height less 6 is row 94, inside the bar drawn over rows 90 to 97; it reads dark
        // only if the cut is level.
        QVERIFY(result.at<cv::Vec3b>(result.rows / 2 - 6, 150)[0] < 100);   // a bar, level

        // Without binarising, the light page is background at 128: only the
        // bars are dark, each one a region; the largest is cut.
        a.binarizedMask = false;
        QVERIFY(applyAdjustment(image, a, result, &error));
        // The largest bar is 240 × 8, so its cut is wider than 200 and shorter than 20.
        QVERIFY(result.cols > 200 && result.rows < 20);
        // Row 200, column 250 is the page's centre after the shift; on the page that is row 100,
        // between two bars, so it must still read 180.
        QCOMPARE(image.at<cv::Vec3b>(200, 250), cv::Vec3b(180, 180, 180));   // the page is untouched

        cv::Mat blank(300, 300, CV_8UC3, cv::Scalar::all(255));
        // An all-white image has no dark region, so the call fails and the message must contain
        // the expected text.
        QVERIFY(!applyAdjustment(blank, a, result, &error));
        QVERIFY(error.contains(QStringLiteral("没有找到")));
    }

    // An empty image, signed 8-bit channels and 16-bit channels are each refused with a message;
    // the error is cleared between calls so each check sees its own message.
    void refusedImages()
    {
        cv::Mat result;
        QString error;
        Adjustment a;
        a.kind = AdjustKind::Gamma;
        a.gamma = 50;
        QVERIFY(!applyAdjustment(cv::Mat(), a, result, &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!applyAdjustment(cv::Mat(4, 4, CV_8SC3, cv::Scalar::all(1)), a, result, &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!applyAdjustment(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(1)), a, result, &error));
        QVERIFY(!error.isEmpty());
    }

    // Each row fits the image into 470 × 370 keeping its shape and centring it, with sizes rounded
    // down: A4 scales by 370 / 3507, width 2480 becomes 261 and the left margin (470 − 261) / 2 =
    // 104; the wide strip becomes 470 × 117 with a top margin of 126.
    void previewFit_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("label");
        QTest::newRow("A4 portrait at 300 dpi") << QSize(2480, 3507) << QRect(104, 0, 261, 370);
        QTest::newRow("square") << QSize(1000, 1000) << QRect(50, 0, 370, 370);
        QTest::newRow("exactly the area") << QSize(470, 370) << QRect(0, 0, 470, 370);
        QTest::newRow("wide strip") << QSize(2000, 500) << QRect(0, 126, 470, 117);
        QTest::newRow("small page is enlarged to fit") << QSize(47, 37) << QRect(0, 0, 470, 370);
    }

    void previewFit()
    {
        QFETCH(QSize, image);
        QFETCH(QRect, label);
        // The global qualifier reaches the free function rather than this slot of the same name.
        QCOMPARE(::previewFit(image.width(), image.height(), 470, 370), label);
    }

    void previewCopyIsReducedOnly()
    {
        // A uniform colour survives any averaging unchanged, so the sampled pixel must keep it
        // exactly.
        const cv::Mat a4(3507, 2480, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat reduced = previewCopy(a4, 470, 370);
        QCOMPARE(reduced.cols, 261);
        QCOMPARE(reduced.rows, 370);
        QCOMPARE(reduced.at<cv::Vec3b>(100, 100), cv::Vec3b(10, 20, 30));
        const cv::Mat small = ramp(47, 37);
        // A page smaller than the area comes back unchanged, not enlarged as previewFit would draw
        // it.
        QVERIFY(sameImage(previewCopy(small, 470, 370), small));
        // Pixels are averaged, not picked: a one-pixel checkerboard of 0 and
        // 200 turns into a grey near 100 everywhere.
        cv::Mat checker(3507, 2480, CV_8UC3);
        for (int y = 0; y < checker.rows; ++y)
            for (int x = 0; x < checker.cols; ++x)
                checker.at<cv::Vec3b>(y, x) = cv::Vec3b::all(uchar((x + y) % 2 ? 200 : 0));
        double lo = 0, hi = 0;
        // Reshaping to one channel lets minMaxLoc span every channel of every pixel; picking
        // pixels instead of averaging would give 0 or 200.
        cv::minMaxLoc(previewCopy(checker, 470, 370).reshape(1), &lo, &hi);
        QVERIFY2(lo >= 85 && hi <= 115, qPrintable(QStringLiteral("%1..%2").arg(lo).arg(hi)));
    }

    void copyKeepsTheResolution_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("dpm");
        // Resolution is given in dots per metre: 11811 for 300 dpi and 7874 for 200 dpi, with 0
        // meaning none recorded.
        QTest::newRow("colour at 300 dpi") << 3 << 11811;
        QTest::newRow("grey at 200 dpi") << 1 << 7874;
        QTest::newRow("colour, no resolution recorded") << 3 << 0;
    }

    void copyKeepsTheResolution()
    {
        QFETCH(int, channels);
        QFETCH(int, dpm);
        QTemporaryDir dir;
        // Odd width: BMP rows are padded, and the copy must not show it.
        cv::Mat image = ramp(13, 5);
        if (channels == 1)
            cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
        const QString path = dir.filePath("cache_0.bmp");
        QString error;
        QVERIFY2(writeAdjustedCopy(path, image, dpm, &error), qPrintable(error));
        const QImage read(path);
        QCOMPARE(read.size(), QSize(13, 5));
        if (dpm > 0) {   // Qt reads "none" as its 96 dpi default
            QCOMPARE(read.dotsPerMeterX(), dpm);
            QCOMPARE(read.dotsPerMeterY(), dpm);
        }
        // readDotsPerMeter must report 0 when no resolution was written, where QImage would report
        // its default.
        QCOMPARE(readDotsPerMeter(path), dpm);
        // The four corners would show any shift of rows or columns, including one caused by row
        // padding.
        for (int y : { 0, 4 })
            for (int x : { 0, 12 }) {
                const QRgb p = read.pixel(x, y);
                if (channels == 3) {
                    const cv::Vec3b bgr = image.at<cv::Vec3b>(y, x);
                    QCOMPARE(qBlue(p), int(bgr[0]));
                    QCOMPARE(qGreen(p), int(bgr[1]));
                    QCOMPARE(qRed(p), int(bgr[2]));
                } else {
                    QCOMPARE(qGray(p), int(image.at<uchar>(y, x)));
                }
            }
    }

    void copyThatCannotBeWritten()
    {
        QTemporaryDir dir;
        QString error;
        // The intermediate folders do not exist, so the write fails and the message must name the
        // path.
        const QString path = dir.filePath("missing/folder/cache_0.bmp");
        QVERIFY(!writeAdjustedCopy(path, ramp(), 11811, &error));
        QVERIFY(error.contains(path));
        // A 16-bit image is refused even when the target folder exists.
        QVERIFY(!writeAdjustedCopy(dir.filePath("x.bmp"), cv::Mat(4, 4, CV_16UC3), 0, &error));
    }

    void resolutionOfOtherPages()
    {
        QTemporaryDir dir;
        QImage page(40, 30, QImage::Format_RGB32);
        page.fill(Qt::white);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        QVERIFY(page.save(dir.filePath("page.jpg")));
        // readDotsPerMeter reads the resolution back from JPEG and TIFF files saved by QImage, not
        // only from its own BMP copies.
        QCOMPARE(readDotsPerMeter(dir.filePath("page.jpg")), 11811);
        QVERIFY(page.save(dir.filePath("page.tiff")));
        QCOMPARE(readDotsPerMeter(dir.filePath("page.tiff")), 11811);
        QVERIFY(vtest::writeFile(dir.filePath("broken.jpg"), "not an image"));
        // A file whose contents are not an image, like a missing file, gives 0 rather than an
        // error.
        QCOMPARE(readDotsPerMeter(dir.filePath("broken.jpg")), 0);
        QCOMPARE(readDotsPerMeter(dir.filePath("missing.jpg")), 0);
    }
};

VELMORA_TEST_MAIN(TestImageAdjust)
#include "tst_imageadjust.moc"
