#ifndef ADJUSTMENTRUNNER_H
#define ADJUSTMENTRUNNER_H

// Computes the adjustment dialog's results on the whole page. A quick one is
// made at once, on the caller's (GUI) thread; a slow one (adjustsAside) on the
// shared thread pool while the dialog goes on. Only the newest request's
// result is ever handed over: a newer request, or drop(), supersedes every
// older one, a superseded noise filter is told to stop, and slow requests run
// one at a time, so that a run of slider clicks costs at most the running
// filter and the last one asked for.

#include "imageadjust.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>
#include <optional>

class AdjustmentRunner : public QObject
{
    Q_OBJECT

public:
    explicit AdjustmentRunner(QObject *parent = nullptr);
    // Waits for a computation still running (it is told to stop first).
    ~AdjustmentRunner() override;

    // Computes `adjustment` on `page` with its preview for an `area`; the
    // result comes through ready() or failed(), before this returns when it
    // is quick. `page` must not be written while it is in use.
    void request(const cv::Mat &page, const Adjustment &adjustment, QSize area);
    // Nothing asked so far is handed over any more.
    void drop();
    // The newest request's result is still to come.
    bool pending() const;

signals:
    void ready(const AdjustedPage &result, const Adjustment &adjustment);
    void failed(const QString &error, const Adjustment &adjustment);

private:
    struct Job {
        quint64 id = 0;
        cv::Mat page;
        Adjustment adjustment;
        QSize area;
    };
    struct Outcome {
        quint64 id = 0;
        bool ok = false;
        AdjustedPage result;
        QString error;
    };

    static Outcome compute(const Job &job, const std::atomic<bool> *cancel);
    void start(const Job &job);
    void hand(const Outcome &outcome, const Adjustment &adjustment);
    void finished();
    void stopRunning();

    quint64 m_newest = 0;
    QFutureWatcher<Outcome> m_watcher;
    bool m_running = false;
    quint64 m_runningId = 0;
    Adjustment m_runningAdjustment;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::optional<Job> m_queued;
};

#endif // ADJUSTMENTRUNNER_H
