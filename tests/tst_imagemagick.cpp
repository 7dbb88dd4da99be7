// The deskew window as a user sees it: the page fitted into its 400-pixel
// square with the red frame around it, the picture turning clockwise for a
// positive angle, slider and spin box in step (a typed value beyond the range
// brought to its end), "确定" announcing the angle and the other ways out
// announcing nothing, and no painting while nothing changes.

#include "harness.h"
#include "imagemagick.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

namespace {

// Saves the image under a "pages" folder in the harness's home, creating the folder first. A
// failed save ends the whole run through qFatal, because no test can go on without a real file.
// The full path is returned for setImage.
QString writePage(const QString &name, const QImage &image)
{
    const QString folder = vtest::env().home + "/pages";
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The file name carries the size, so pages of different sizes never overwrite each other, and a
// second call with the same size rewrites the same file.
QString plainPage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::lightGray);
    return writePage(QStringLiteral("plain_%1x%2.png").arg(w).arg(h), image);
}

// A white square page with a black bar through its middle from edge to edge.
QString barPage()
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Rows 480 to 519 make a 40-pixel bar centred on row 500. Fitted at scale 2.5 into the frame
    // at (20, 40), it spans rows 232 to 247, 16 pixels around y 240, and columns 20 to 419.
    for (int y = 480; y < 520; ++y)
        for (int x = 0; x < 1000; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    return writePage("bar.png", image);
}

// Counts the paint events reaching whatever it filters. Returning false passes each event on, so
// the window still paints normally while being counted.
class PaintCounter : public QObject
{
public:
    // Public so the test can read it and reset it to 0 between stages.
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// init builds a fresh imagemagick before each test function and data row, and cleanup deletes it,
// so loaded pages, angles and visibility never carry over.
class TestImagemagick : public QObject
{
    Q_OBJECT

    imagemagick *win = nullptr;

    // Each accessor looks the child up by object name on every call, so it always follows the
    // window currently held in win.
    QSlider *slider() { return vtest::child<QSlider>(win, "horizontalSlider"); }
    QSpinBox *spin() { return vtest::child<QSpinBox>(win, "spinBox"); }
    QLabel *frame() { return vtest::child<QLabel>(win, "label"); }
    QPushButton *button(const char *name) { return vtest::child<QPushButton>(win, name); }

    // As the main window opens it.
    void open(const QString &page)
    {
        // QFile::encodeName turns the path into the file system's 8-bit encoding for setImage. The
        // angle is set to 0 before show, and waiting for exposure lets the geometry checks and
        // grab() see a laid-out, painted window.
        QVERIFY(win->setImage(QFile::encodeName(page).constData()));
        win->setrotate(0);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win));
    }

private slots:
    void init() { win = new imagemagick; }

    void cleanup()
    {
        delete win;
        win = nullptr;
    }

    void form()
    {
        QCOMPARE(win->windowTitle(), QStringLiteral("纠偏"));
        QCOMPARE(win->windowModality(), Qt::ApplicationModal);
        // Equal minimum and maximum sizes pin the window to one size.
        QCOMPARE(win->minimumSize(), QSize(440, 529));
        QCOMPARE(win->maximumSize(), QSize(440, 529));
        QVERIFY(!win->isVisible());
        QCOMPARE(slider()->minimum(), -30);
        QCOMPARE(slider()->maximum(), 30);
        QCOMPARE(spin()->minimum(), -30);
        QCOMPARE(spin()->maximum(), 30);
        QCOMPARE(button("reset")->text(), QStringLiteral("重置设置"));
        QCOMPARE(button("sure")->text(), QStringLiteral("确定"));
        QCOMPARE(button("cancel")->text(), QStringLiteral("取消"));
        QVERIFY(!button("sure")->isEnabled());   // nothing loaded yet
    }

    void frameAroundTheFittedPage_data()
    {
        QTest::addColumn<QSize>("page");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("landscape 2000 x 1000") << QSize(2000, 1000) << 5.0f << QRect(20, 140, 400, 200);
        QTest::newRow("portrait 1000 x 2000") << QSize(1000, 2000) << 5.0f << QRect(120, 40, 200, 400);
        QTest::newRow("square 1000 x 1000") << QSize(1000, 1000) << 2.5f << QRect(20, 40, 400, 400);
        // The scale is the longer side over 400: 3507 / 400 = 8.7675. The width 2480 / 8.7675 =
        // 282.9 becomes 282, so x = 220 - 141 = 79 and y = 240 - 200 = 40.
        QTest::newRow("A4 portrait 2480 x 3507") << QSize(2480, 3507) << 8.7675f << QRect(79, 40, 282, 400);
    }

    void frameAroundTheFittedPage()
    {
        QFETCH(QSize, page);
        QFETCH(float, scale);
        QFETCH(QRect, frame);
        open(plainPage(page.width(), page.height()));
        QCOMPARE(win->scale(), scale);
        QCOMPARE(QSize(win->previewWidth(), win->previewHeight()), frame.size());
        QCOMPARE(this->frame()->geometry(), frame);
        QVERIFY(this->frame()->isVisible());
        QCOMPARE(this->frame()->styleSheet(), QStringLiteral("border:1px solid red;"));
        // QRect's right edge is x + width - 1, so for the landscape row the centre is ((20 + 419)
        // / 2, (140 + 339) / 2) = (219, 239). Each of the four rows gives the same point.
        QCOMPARE(this->frame()->geometry().center(), QPoint(219, 239));   // centred on (220, 240)
        QVERIFY(button("sure")->isEnabled());
    }

    void pictureTurnsClockwiseForPositiveAngles_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("darkRightEndY");
        // The bar's right end, 170 pixels right of the centre (220, 240),
        // moves down for a clockwise turn: 170 * tan(10 degrees) = 30.
        QTest::newRow("+10 clockwise") << 10 << 270;
        // The opposite turn lifts the right end by the same 30 pixels: 240 - 30 = 210.
        QTest::newRow("-10 counter-clockwise") << -10 << 210;
        QTest::newRow("0 level") << 0 << 240;
    }

    void pictureTurnsClockwiseForPositiveAngles()
    {
        QFETCH(int, angle);
        QFETCH(int, darkRightEndY);
        open(barPage());
        win->setrotate(angle);
        QCOMPARE(spin()->value(), angle);
        const QImage shot = win->grab().toImage();
        QVERIFY(qGray(shot.pixel(390, darkRightEndY)) < 60);
        // Rows at least 30 pixels from the expected dark spot must be white, so a turn the wrong
        // way, which darkens the mirrored row, fails. For +10 rows 210 and 240 are checked; for 0,
        // rows 210 and 270.
        for (int y : { 210, 240, 270 })
            if (std::abs(y - darkRightEndY) >= 30)
                QVERIFY2(qGray(shot.pixel(390, y)) > 200, qPrintable(QString::number(y)));
        // The centre stays where it is, whatever the angle.
        QVERIFY(qGray(shot.pixel(220, 240)) < 60);
    }

    void typedAngleBeyondTheRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("angle");
        QTest::newRow("40 becomes 30") << "40" << 30;
        QTest::newRow("-45 becomes -30") << "-45" << -30;
        QTest::newRow("12 stays") << "12" << 12;
    }

    void typedAngleBeyondTheRange()
    {
        QFETCH(QString, typed);
        QFETCH(int, angle);
        open(plainPage(600, 800));
        spin()->setFocus();
        // Selecting all first makes the typed text replace the shown value instead of being added
        // to it; Return commits the entry.
        spin()->selectAll();
        QTest::keyClicks(spin(), typed);
        QTest::keyClick(spin(), Qt::Key_Return);
        QCOMPARE(spin()->value(), angle);
        QCOMPARE(slider()->value(), angle);
        // text() checks what the box shows, not only its value.
        QCOMPARE(spin()->text(), QString::number(angle));
        // And the other way round: the slider moves the spin box.
        slider()->setValue(-7);
        QCOMPARE(spin()->value(), -7);
    }

    void waysOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("emitted");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("angleAfter");
        // Every row starts from angle 10, set just before leaving. Only 确定 emits, carrying 10, and
        // 重置设置 keeps the window open with both controls back at 0.
        QTest::newRow("确定 announces the angle") << "sure" << QList<int>({ 10 }) << false << 10;
        QTest::newRow("取消 announces nothing") << "cancel" << QList<int>() << false << 10;
        QTest::newRow("the close button announces nothing") << "close" << QList<int>() << false << 10;
        QTest::newRow("重置设置 goes back to 0") << "reset" << QList<int>() << true << 0;
    }

    void waysOut()
    {
        QFETCH(QString, how);
        QFETCH(QList<int>, emitted);
        QFETCH(bool, visible);
        QFETCH(int, angleAfter);
        open(plainPage(800, 600));
        // The spy exists before setrotate, so a signal sent by setrotate itself would be recorded
        // too and fail the rows that expect none.
        QSignalSpy spy(win, &imagemagick::mimagemagick);
        win->setrotate(10);
        // The "close" row goes through QWidget::close(), the same path as the window's own close
        // button; the other rows click the push button of that object name.
        if (how == "close")
            win->close();
        else
            button(how.toLatin1().constData())->click();
        QList<int> got;
        for (const auto &args : spy)
            got << args.at(0).toInt();
        QCOMPARE(got, emitted);
        QCOMPARE(win->isVisible(), visible);
        // After 取消 or closing, the controls keep 10; only the next open sets them back to 0.
        QCOMPARE(slider()->value(), angleAfter);
        QCOMPARE(spin()->value(), angleAfter);
    }

    void eachOpeningStartsLevel()
    {
        const QString page = barPage();
        open(page);
        win->setrotate(25);
        button("sure")->click();
        QVERIFY(!win->isVisible());
        // After confirming 25 and hiding, a second open must show both controls and the picture
        // level: the bar dark at (390, 240) and white 30 rows lower.
        open(page);
        QCOMPARE(slider()->value(), 0);
        QCOMPARE(spin()->value(), 0);
        const QImage shot = win->grab().toImage();
        QVERIFY(qGray(shot.pixel(390, 240)) < 60);
        QVERIFY(qGray(shot.pixel(390, 270)) > 200);
    }

    void noPaintingWhileIdle()
    {
        open(barPage());
        PaintCounter counter;
        // The filter goes in after open, so the first exposure's paints are not counted.
        win->installEventFilter(&counter);
        win->setrotate(5);
        // Waits until the change to angle 5 has been painted; the 100 ms pause then lets any
        // trailing paint land before the count is reset.
        QTRY_VERIFY(counter.paints > 0);   // a change is painted
        QTest::qWait(100);
        counter.paints = 0;
        // Two idle seconds once made hundreds of paints; none are due now.
        QTest::qWait(500);
        // One paint is allowed in the idle half second.
        QVERIFY2(counter.paints <= 1, qPrintable(QString::number(counter.paints)));
        win->removeEventFilter(&counter);
    }

    void pageThatCannotBeLoaded()
    {
        open(plainPage(800, 600));
        const QString broken = vtest::env().home + "/pages/broken.png";
        // A file with a .png name but text content, so loading fails in decoding rather than in
        // finding the file.
        QVERIFY(vtest::writeFile(broken, "not a picture"));
        QVERIFY(!win->setImage(QFile::encodeName(broken).constData()));
        QVERIFY(!button("sure")->isEnabled());
        QVERIFY(!frame()->isVisible());
        // With no page loaded, grab() still runs the paint path, and it must not crash.
        win->grab();   // painting nothing is fine
        QVERIFY(!win->setImage(nullptr));
        // The same plain page loads again and brings back the enabled button and the visible
        // frame.
        QVERIFY(win->setImage(QFile::encodeName(plainPage(800, 600)).constData()));
        QVERIFY(button("sure")->isEnabled());
        QVERIFY(frame()->isVisible());
    }
};

VELMORA_TEST_MAIN(TestImagemagick)
#include "tst_imagemagick.moc"
