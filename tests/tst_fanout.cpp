// The helper that spreads one call's work over the calling thread and the
// shared pool: every row of a page exactly once, whatever the band count;
// the caller's own share on the caller; a full pool, even one whose only
// thread is the caller, never keeps the call waiting; and a failing task
// leaves only after the others have finished; memory that runs out while the
// tasks are queued leaves only after the tasks already queued have finished.

#include "harness.h"
#include "replacednew.h"

#include "fanout.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

// ---- memory that runs out on one thread ----
//
// operator new, replaced here as C++ allows, fails on the thread that armed
// it at the allocation after `skip` more: queuing a task allocates on the
// caller (the task's copy, the runnable, the pool's queue, a new thread),
// while the pool's threads allocate for themselves at any time and never fail.

namespace {

thread_local long faultLeft = -1;   // -1: nothing armed on this thread
thread_local bool faultHit = false;

void armFault(long skip)
{
    faultHit = false;
    faultLeft = skip;
}

// Disarms this thread's fault; whether it failed an allocation.
bool disarmFault()
{
    faultLeft = -1;
    return faultHit;
}

void *allocate(std::size_t size)
{
    if (faultLeft >= 0 && faultLeft-- == 0) {
        faultHit = true;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

} // namespace

void *testAllocate(std::size_t size)
{
    return allocate(size);
}

namespace {

// Opened once by one thread; others wait for it, some only for a while.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }
    void waitFor(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

} // namespace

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

    // Memory running out at each allocation on the caller in turn, while the
    // tasks are queued (the task's copy, the runnable and its future, the
    // pool's queue) and after: std::bad_alloc leaves the call, and only once
    // every task already queued has finished with the caller's data, which
    // goes as soon as the call has left. Queued tasks either wait in the
    // pool's queue, the pool's only thread held by another job until the
    // call has left, or run on pool threads, where each waits for the call to
    // leave (a while at most: the call must wait for them). Past the last
    // allocation every task runs once.
    void queuingOutOfMemoryLeavesAfterTheQueued_data()
    {
        QTest::addColumn<bool>("poolHeld");
        QTest::newRow("tasks wait in the pool's queue") << true;
        QTest::newRow("tasks run on pool threads") << false;
    }

    void queuingOutOfMemoryLeavesAfterTheQueued()
    {
        QFETCH(bool, poolHeld);
        constexpr int kTasks = 5;
        // Long enough for a call that does not wait to have left.
        const int waitForLeaving = poolHeld ? 0 : 100;
        QThreadPool *pool = QThreadPool::globalInstance();
        struct Restore {
            QThreadPool *pool;
            int count;
            int expiry;
            ~Restore()
            {
                pool->setMaxThreadCount(count);
                pool->setExpiryTimeout(expiry);
            }
        } restore{ pool, pool->maxThreadCount(), pool->expiryTimeout() };
        pool->setMaxThreadCount(poolHeld ? 1 : std::max(restore.count, kTasks));
        if (!poolHeld) {
            // Qt's QThread does not survive memory running out inside its
            // constructor: the pool's threads are made here, and kept, so
            // that queuing hands each task to a waiting thread instead.
            pool->setExpiryTimeout(-1);
            Gate allStarted;
            std::atomic<int> started{ 0 };
            std::vector<QFuture<void>> warm;
            for (int k = 0; k < kTasks; ++k) {
                warm.push_back(QtConcurrent::run([&] {
                    if (++started == kTasks)
                        allStarted.open();
                    allStarted.wait();
                }));
            }
            QTRY_COMPARE(started.load(), kTasks);
            // Not waitForDone(), which ends the pool's threads.
            QTRY_COMPARE(pool->activeThreadCount(), 0);
        }

        long failed = 0;
        for (long skip = 0;; ++skip) {
            Gate left;
            Gate release;
            std::atomic<bool> holding{ false };
            QFuture<void> holder;
            if (poolHeld) {
                holder = QtConcurrent::run([&] {
                    holding = true;
                    release.wait();
                });
                QTRY_VERIFY(holding.load());
            }
            // The caller's data, one cell a task.
            auto cells = std::make_unique<std::vector<int>>(size_t(kTasks), 0);
            int *data = cells->data();
            std::atomic<int> ran{ 0 };
            std::atomic<int> late{ 0 };
            std::vector<std::function<void()>> tasks;
            for (int k = 0; k < kTasks; ++k) {
                tasks.emplace_back([&left, &ran, &late, data, k, waitForLeaving] {
                    left.waitFor(waitForLeaving);
                    const bool afterLeaving = left.isOpen();
                    ++data[k];
                    ++ran;
                    if (afterLeaving)
                        ++late;
                });
            }

            bool outOfMemory = false;
            bool otherThrow = false;
            armFault(skip);
            try {
                runTogether(tasks);
            } catch (const std::bad_alloc &) {
                outOfMemory = true;
            } catch (...) {
                otherThrow = true;
            }
            const bool hit = disarmFault();
            left.open();
            cells.reset();
            release.open();
            holder.waitForFinished();
            // Every task queued has run once its thread waits for work again.
            QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, 30000);

            QCOMPARE(late.load(), 0);
            QVERIFY(!otherThrow);
            QCOMPARE(outOfMemory, hit);
            if (!hit) {
                QCOMPARE(ran.load(), kTasks);
                break;
            }
            ++failed;
            QVERIFY(skip < 1000);
        }
        // At least one allocation for each task queued.
        QVERIFY2(failed >= kTasks - 1, qPrintable(QString::number(failed)));
    }
};

VELMORA_TEST_MAIN(TestFanout)
#include "tst_fanout.moc"
