// The helper that spreads one call's work over the calling thread and the
// shared pool: every row of a page exactly once, whatever the band count;
// the caller's own share on the caller; a full pool, even one whose only
// thread is the caller, never keeps the call waiting; and a failing task
// leaves only after the others have finished.

#include "harness.h"

#include "fanout.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <stdexcept>

class TestFanout : public QObject
{
    Q_OBJECT

private slots:
    void everyRowOnce_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("bands");
        QTest::newRow("one band") << 100 << 1;
        QTest::newRow("four bands of uneven height") << 103 << 4;
        QTest::newRow("more bands than rows") << 3 << 8;
        QTest::newRow("no band asked for") << 10 << 0;
        QTest::newRow("one row") << 1 << 4;
        QTest::newRow("no rows") << 0 << 4;
    }

    void everyRowOnce()
    {
        QFETCH(int, rows);
        QFETCH(int, bands);
        std::vector<std::atomic<int>> seen(size_t(std::max(rows, 1)));
        std::atomic<int> calls{ 0 };
        std::atomic<int> emptyBands{ 0 };
        inBands(rows, bands, [&](int first, int end) {
            ++calls;
            if (first >= end)
                ++emptyBands;
            for (int r = first; r < end; ++r)
                ++seen[size_t(r)];
        });
        for (int r = 0; r < rows; ++r)
            QCOMPARE(seen[size_t(r)].load(), 1);
        QCOMPARE(calls.load(), rows == 0 ? 0 : std::clamp(bands, 1, rows));
        QCOMPARE(emptyBands.load(), 0);
    }

    void firstTaskOnTheCaller()
    {
        QThread *ran = nullptr;
        std::atomic<int> others{ 0 };
        runTogether({ [&] { ran = QThread::currentThread(); }, [&] { ++others; }, [&] { ++others; } });
        QCOMPARE(ran, QThread::currentThread());
        QCOMPARE(others.load(), 2);
    }

    void fullPoolDoesNotStall()
    {
        // The pool's only thread is the one that fans out: the tasks it
        // queued can only run on it.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int saved = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        std::atomic<int> done{ 0 };
        QFutureWatcher<void> watcher;
        QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
        watcher.setFuture(QtConcurrent::run([&done] {
            runTogether({ [&] { ++done; }, [&] { ++done; }, [&] { ++done; } });
        }));
        const bool ended = finished.wait(10000);
        pool->setMaxThreadCount(saved);
        QVERIFY(ended);
        QCOMPARE(done.load(), 3);
    }

    void failureLeavesAfterTheOthers()
    {
        std::atomic<bool> slowDone{ false };
        bool thrown = false;
        try {
            runTogether({ [] { throw std::runtime_error("first"); },
                          [&] {
                              QThread::msleep(50);
                              slowDone = true;
                          } });
        } catch (const std::runtime_error &e) {
            thrown = QByteArray(e.what()) == "first";
        }
        QVERIFY(thrown);
        QVERIFY(slowDone.load());
    }
};

VELMORA_TEST_MAIN(TestFanout)
#include "tst_fanout.moc"
