// The delayed-scan countdown: its form, the ticks of a countdown driven one by
// one, and every way of ending it.

#include "harness.h"

#include "scandelay.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

class TestScanDelay : public QObject
{
    Q_OBJECT

    static QString text(QWidget *w, const char *name) { return vtest::child<QLabel>(w, name)->text(); }

private slots:
    void form()
    {
        scanDelay d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("延时扫描"));
        QCOMPARE(d.size(), QSize(400, 40));
        QCOMPARE(text(&d, "label"), QStringLiteral("剩余时间："));
        QCOMPARE(vtest::child<QPushButton>(&d, "cancel")->text(), QStringLiteral("取消"));
        QVERIFY(vtest::child<QProgressBar>(&d, "progressBar")->format().isEmpty());
        QCOMPARE(vtest::child<QProgressBar>(&d, "progressBar")->maximum(), 1000);
    }

    void ticks_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::newRow("1 s") << 1;
        QTest::newRow("3 s") << 3;
        QTest::newRow("20 s") << 20;
    }

    void ticks()
    {
        QFETCH(int, seconds);
        scanDelay d(nullptr);
        QSignalSpy started(&d, &scanDelay::start_delayScan);
        d.setDelayScanConfig(true, seconds);
        QCOMPARE(text(&d, "label_remain"), QStringLiteral("%1秒").arg(seconds));
        d.startDelayTime(false);
        QVERIFY(d.isVisible());
        QVERIFY(d.isCounting());

        // Driven tick by tick: t through the first tick, t-1 for the next ten,
        // ... 0 for the nine before the tick that starts the job.
        const int ticks = seconds * 10 + 1;
        for (int tick = 1; tick < ticks; ++tick) {
            d.timerDone();
            // The bar held seconds * 10 - (tick - 1) tenths when this tick came.
            QCOMPARE(text(&d, "label_remain"), QStringLiteral("%1秒").arg((seconds * 10 - tick + 1) / 10));
            QCOMPARE(started.size(), 0);
        }
        QCOMPARE(text(&d, "label_remain"), QStringLiteral("0秒"));
        d.timerDone();
        QCOMPARE(started.size(), 1);
        QVERIFY(!d.isVisible());
        QVERIFY(!d.isCounting());
    }

    void endedByTheUser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("repeats");
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("close button") << "close" << true;
        QTest::newRow("Escape") << "escape" << true;
    }

    void endedByTheUser()
    {
        QFETCH(QString, how);
        QFETCH(bool, repeats);
        scanDelay d(nullptr);
        auto *bar = vtest::child<QProgressBar>(&d, "progressBar");
        QSignalSpy started(&d, &scanDelay::start_delayScan);
        d.setDelayScanConfig(true, 1);
        d.startDelayTime(false);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (how == "cancel")
            QTest::mouseClick(vtest::child<QPushButton>(&d, "cancel"), Qt::LeftButton);
        else if (how == "close")
            d.close();
        else
            QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(started.size(), 0);

        if (repeats) {
            // Only hidden: the countdown goes on where it was and starts the
            // next job when it reaches zero, not before.
            QVERIFY(d.isCounting());
            QVERIFY(bar->value() > 0);
            QVERIFY(started.wait(5000));
            QCOMPARE(started.size(), 1);
            QCOMPARE(bar->value(), 0);
            QVERIFY(!d.isCounting());
            QVERIFY(!d.isVisible());
            // That job's end counts down again, in sight.
            d.setDelayScanConfig(true, 1);
            d.startDelayTime(false);
            QVERIFY(d.isVisible());
            QVERIFY(d.isCounting());
            return;
        }

        // The timer is the only thing that could start a job.
        QVERIFY(!d.isCounting());
        // A job's end does not bring it back either.
        d.startDelayTime(false);
        QVERIFY(!d.isCounting());
        QCOMPARE(started.size(), 0);

        // The next job start configures it again.
        d.setDelayScanConfig(true, 1);
        d.startDelayTime(false);
        QVERIFY(d.isCounting());
        QVERIFY(started.wait(5000));
        QCOMPARE(started.size(), 1);
    }

    void notStarted()
    {
        scanDelay d(nullptr);
        d.setDelayScanConfig(false, 3);
        d.startDelayTime(false);
        QVERIFY(!d.isVisible());
        QVERIFY(!d.isCounting());
        d.setDelayScanConfig(true, 3);
        d.startDelayTime(true); // the job was cancelled
        QVERIFY(!d.isVisible());
        QVERIFY(!d.isCounting());
    }

    void configuration()
    {
        scanDelay d(nullptr);
        auto *bar = vtest::child<QProgressBar>(&d, "progressBar");
        d.setDelayScanConfig(true, 0);
        QCOMPARE(bar->maximum(), 10);
        QCOMPARE(text(&d, "label_remain"), QStringLiteral("1秒"));
        d.setDelayScanConfig(true, 99);
        QCOMPARE(bar->maximum(), 200);
        QCOMPARE(bar->value(), 200);

        // Configured again while counting: that countdown is over.
        QSignalSpy started(&d, &scanDelay::start_delayScan);
        d.setDelayScanConfig(true, 1);
        d.startDelayTime(false);
        QVERIFY(d.isCounting());
        d.setDelayScanConfig(true, 2);
        QVERIFY(!d.isCounting());
        QVERIFY(!d.isVisible());
        QCOMPARE(started.size(), 0);
    }
};

VELMORA_TEST_MAIN(TestScanDelay)
#include "tst_scandelay.moc"
