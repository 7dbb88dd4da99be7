#ifndef SCANPROGRESS_H
#define SCANPROGRESS_H

#include <QDialog>

#include "scanstatus.h"

class QMessageBox;
class QTimer;

namespace Ui {
class ScanProgress;
}

// Shown while a scan job runs: the page being scanned, the pages scanned so
// far, a bar that creeps forward while a page is read and saved, and Cancel.
// Every failure of the scan worker becomes one fixed message in one status box.
// Nothing here runs a nested event loop: the dialog and its boxes are shown
// application-modal and driven by the workers' signals.
class ScanProgress : public QDialog
{
    Q_OBJECT

public:
    explicit ScanProgress(QWidget *parent = nullptr);
    ~ScanProgress() override;

    bool isScanning() const { return m_Scanning; }
    QMessageBox *statusBox() const { return m_messageBox; }

public slots:
    void test_view_progress(bool isshow);
    void set_scanProgress(int page, int value);
    void solt_scanNum(int pagecount);
    void solt_invalid_path();
    void solt_page_table_failed();
    void solt_page_table_busy();
    void solt_page_folder_unusable(const QString &folder);
    // A job that ended because pages could not be saved.
    void solt_pages_not_saved(int pages, const QString &reason);
    // A job that ended at a page whose parameters the program cannot take.
    void solt_frame_refused(const QString &reason);
    // A job refused because the page table cannot be read or written: the
    // whole text, which names the file.
    void solt_page_table_refused(const QString &text);
    void timerDone();

    void solt_sane_status_unsupported();
    void solt_sane_status_cancelled();
    void solt_sane_status_device_busy();
    void solt_sane_status_inval();
    void solt_sane_status_eof();
    void solt_sane_status_jammed();
    void solt_sane_status_no_docs();
    void solt_sane_status_cover_open();
    void solt_sane_status_io_error();
    void solt_sane_status_no_mem();
    void solt_sane_status_access_denied();
    void solt_sane_status_length_detection();
    void solt_sane_status_unknowen_error(int errcode);

    // Escape: refused while a job runs, like the window's close button.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    void showStatus(const QString &text);

    Ui::ScanProgress *ui = nullptr;
    bool m_Scanning = false;
    QTimer *m_Timer = nullptr;
    QMessageBox *m_messageBox = nullptr;
    QMessageBox *m_pathBox = nullptr;
};

#endif // SCANPROGRESS_H
