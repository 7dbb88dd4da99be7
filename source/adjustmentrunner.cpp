/*
 * Turns page adjustments into results and reports only the newest request's outcome, through ready
 * or failed. Each request or drop raises m_newest and sets the running computation's shared cancel
 * flag. Adjustments for which adjustsAside is false are computed at once on the caller's thread,
 * and the rest on a worker. At most one worker runs, with at most one job queued behind it, which
 * finished() starts.
 */
#include "adjustmentrunner.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>

AdjustmentRunner::AdjustmentRunner(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &AdjustmentRunner::finished);
}

AdjustmentRunner::~AdjustmentRunner()
{
    // Clearing the queue first keeps finished() from starting another job; the worker is then told
    // to stop and waited for.
    m_queued.reset();
    stopRunning();
    m_watcher.waitForFinished();
}

AdjustmentRunner::Outcome AdjustmentRunner::compute(const Job &job, const std::atomic<bool> *cancel)
{
    Outcome o;
    o.id = job.id;
    try {
        o.ok = adjustPage(job.page, job.adjustment, job.area.width(), job.area.height(), &o.result,
                          &o.error, cancel);
    } catch (const std::exception &e) {
        o.ok = false;
        o.error = QStringLiteral("图像处理失败：%1").arg(QString::fromUtf8(e.what()));
    }
    return o;
}

void AdjustmentRunner::request(const cv::Mat &page, const Adjustment &adjustment, QSize area)
{
    Job job;
    job.id = ++m_newest;
    job.page = page;
    job.adjustment = adjustment;
    job.area = area;
    stopRunning();
    m_queued.reset();
    if (!adjustsAside(adjustment)) {
        hand(compute(job, nullptr), adjustment);
        return;
    }
    if (m_running)
        m_queued = job;   // starts when the one told to stop has ended
    else
        start(job);
}

void AdjustmentRunner::drop()
{
    ++m_newest;
    m_queued.reset();
    stopRunning();
}

bool AdjustmentRunner::pending() const
{
    // A job that is still running but superseded does not count: after drop() raises m_newest from
    // 3 to 4, a running job 3 leaves this false.
    return m_queued.has_value() || (m_running && m_runningId == m_newest);
}

void AdjustmentRunner::start(const Job &job)
{
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_running = true;
    m_runningId = job.id;
    m_runningAdjustment = job.adjustment;
    // The job holds its own references: the page and the flag outlive a
    // dialog that moves on meanwhile.
    m_watcher.setFuture(QtConcurrent::run([job, cancel = m_cancel]() { return compute(job, cancel.get()); }));
}

void AdjustmentRunner::stopRunning()
{
    if (m_running && m_cancel)
        m_cancel->store(true);
}

void AdjustmentRunner::hand(const Outcome &outcome, const Adjustment &adjustment)
{
    // A stale id means a newer request or drop came later, so the outcome is discarded unreported.
    if (outcome.id != m_newest)
        return;
    if (outcome.ok)
        emit ready(outcome.result, adjustment);
    else
        emit failed(outcome.error, adjustment);
}

void AdjustmentRunner::finished()
{
    m_running = false;
    const Outcome outcome = m_watcher.future().resultCount() > 0 ? m_watcher.result() : Outcome();
    const Adjustment adjustment = m_runningAdjustment;
    if (m_queued) {
        const Job next = *m_queued;
        m_queued.reset();
        // The next job starts before the old outcome is handed on.
        start(next);
    }
    hand(outcome, adjustment);
}
