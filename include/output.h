#ifndef OUTPUT_H
#define OUTPUT_H

#include "documentwriter.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class QListWidgetItem;

// The export worker: sleeps between exports; each export writes the pages
// handed over as one multi-page PDF ("pdf多页") or TIFF ("tiff多页") and reports
// its progress through the progress_convert signals.
//
// It holds copies only (page id, file, resolution), made in the GUI thread by
// the setters: the thumbnail items may change or go while an export runs.
class SelectFromatOutput : public QThread
{
    Q_OBJECT

public:
    SelectFromatOutput();
    ~SelectFromatOutput() override;

    // The export's settings, set in the GUI thread before startExport().
    void setNameFilter(QString filter);
    // The target; the format's extension is added unless it ends with it.
    void setFilename(QString filename);
    // Copies each item's page id (its text) and file (its tool tip), with the
    // page table's resolution of that file, in ascending page id.
    void setWidgetItem(QList<QListWidgetItem *> items);
    // The same for callers that have the pages already; sorted the same way.
    void setPages(QList<DocumentPage> pages);
    // Whether an existing target may be replaced (the user said so).
    void setReplaceExisting(bool replace);
    // Threads that prepare pages (decode, compress) at once, for PDF and
    // TIFF; 0 (the default): one per core.
    void setWorkers(int workers);
    // The size past which a TIFF becomes a BigTIFF; 0 (the default):
    // classic TIFF's own 4 GiB. Tests lower it.
    void setClassicLimit(quint64 bytes);

    // Starts one export with the settings handed over. False, starting
    // nothing, without pages, while an export still runs (until its very end)
    // or once stopped.
    bool startExport();
    bool isBusy() const { return m_busy; }

    // Ends the thread at its next wake-up; an export that runs stops before its
    // next page.
    void stop();

    // The file an export writes: `filename` with the filter's extension (".pdf",
    // ".tiff" or ".ofd") added unless it already ends with it; empty for a
    // filter that exports nothing.
    static QString targetPath(const QString &filename, const QString &filter);

public slots:
    void cancel_convert();

signals:
    void progress_convert_show(bool show, int count);
    void progress_convert_opt(QString text);
    void progress_convert_index(int index);
    void progress_convert_imagename(QString name);
    void progress_convert_remaintime(qint64 microseconds);
    void progress_convert_time(QString time);
    // A step of the run that adds no item has got this far, 0 to 100 per
    // cent: a TIFF's pages carried over into a BigTIFF, under its own title
    // (progress_convert_opt) and with the remaining time counting it. The
    // next progress_convert_index ends it.
    void progress_convert_share(int percent);
    // After a run, before progress_convert_show(false): pages left out or the
    // reason no document was written, for the user.
    void convert_failed(QString message);

protected:
    void run() override;

private:
    struct Job {
        QString filter;
        QString filename;
        QList<DocumentPage> pages;
        bool replace = false;
        int workers = 0;
        quint64 classicLimit = 0;
    };
    void runExport(const Job &job);

    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_cancel_convert{false};
    std::atomic<bool> m_busy{false};
    QString m_filename;
    QString m_namefilter;
    QList<DocumentPage> m_items;
    bool m_replace = false;
    int m_workers = 0;
    quint64 m_classicLimit = 0;
    bool m_pending = false;   // under mutex_saveas: a started export not yet taken
    Job m_job;                // under mutex_saveas
};

#endif // OUTPUT_H
