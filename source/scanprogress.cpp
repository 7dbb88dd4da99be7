/*
 * Implements the progress dialog for a scan job. test_view_progress(true) resets the labels and
 * the bar, shows the dialog and starts a 400 ms timer that creeps the bar forward;
 * test_view_progress(false) stops the timer and hides the dialog. The other slots are fed by the
 * workers: they set page counts or the bar, or hide the dialog and show one status message. The
 * cancel button only raises the shared cancel_scan flag for the worker to see. While m_Scanning is
 * true, Escape and the window's close button are refused.
 */
#include "scanprogress.h"
#include "ui_scanprogress.h"

#include "scanstate.h"
#include "notify.h"

#include <QCloseEvent>
#include <QTimer>

ScanProgress::ScanProgress(QWidget *parent)
    : QDialog(parent), ui(new Ui::ScanProgress)
{
    ui->setupUi(this);
    setFixedSize(367, 241);
    // Shown with show(), never exec(): the workers' signals keep arriving in the
    // application's own event loop while the dialog is up.
    setWindowModality(Qt::ApplicationModal);

    // Both boxes are made once here and deleted in the destructor; they are shown without
    // blocking.
    m_messageBox = makeTellingBox(QMessageBox::Information, QStringLiteral("提示"), QString());
    m_pathBox = makeTellingBox(QMessageBox::Information, QStringLiteral("提示"), invalidSavePathText());

    m_Timer = new QTimer(this);
    connect(m_Timer, &QTimer::timeout, this, &ScanProgress::timerDone);
}

ScanProgress::~ScanProgress()
{
    delete m_messageBox;
    delete m_pathBox;
    delete ui;
}

void ScanProgress::test_view_progress(bool isshow)
{
    if (isshow) {
        // The bar starts at 0, and timerDone only moves a bar already at 1 or more, so it stands
        // still until set_scanProgress gives it a first value.
        m_Timer->start(400);
        m_messageBox->hide();
        m_Scanning = true;
        ui->label_2->setText(QStringLiteral("0"));
        ui->label_3->setText(QStringLiteral("1"));
        ui->progressBar->setValue(0);
        ui->scanning->show();
        ui->scanend->hide();
        ui->pushButton->hide();
        ui->pushButton_2->setText(QStringLiteral("取消"));
        ui->pushButton_2->show();
        show();
        raise();
        activateWindow();
        return;
    }
    // Whether the job was cancelled is not asked of cancel_scan: the worker may
    // already have cleared it when this queued call arrives.
    ui->pushButton_2->setText(QStringLiteral("取消"));
    m_Scanning = false;
    ui->scanning->hide();
    ui->scanend->show();
    ui->pushButton->show();
    ui->pushButton_2->hide();
    m_Timer->stop();
    ui->progressBar->setValue(100);
    hide();
}

void ScanProgress::timerDone()
{
    const int v = ui->progressBar->value();
    // Traced from 1: steps of 4 reach 37, then 41; steps of 8 run 49 up to 89, then 97. After that
    // the timer stops moving the bar, so 100 only comes from set_scanProgress or the end of the
    // scan.
    if (v >= 1 && v < 40)
        ui->progressBar->setValue(v + 4);
    else if (v >= 40 && v < 90)
        ui->progressBar->setValue(v + 8);
}

void ScanProgress::set_scanProgress(int page, int value)
{
    // A page of -1 leaves the current page label as it is and sets only the bar.
    if (page != -1)
        ui->label_3->setText(QString::number(page));
    ui->progressBar->setValue(value);
}

void ScanProgress::solt_scanNum(int pagecount)
{
    ui->label_2->setText(QString::number(pagecount));
}

void ScanProgress::solt_invalid_path()
{
    // An invalid path is reported once while its box is up; repeated signals are ignored.
    if (!m_pathBox->isVisible())
        m_pathBox->show();
}

void ScanProgress::solt_page_table_failed()
{
    showStatus(pageTableFailedText());
}

void ScanProgress::solt_page_table_busy()
{
    showStatus(pageTableBusyText());
}

void ScanProgress::solt_page_folder_unusable(const QString &folder)
{
    showStatus(pageFolderUnusableText(folder));
}

void ScanProgress::solt_pages_not_saved(int pages, const QString &reason)
{
    showStatus(pagesNotSavedText(pages, reason));
}

void ScanProgress::solt_frame_refused(const QString &reason)
{
    showStatus(frameRefusedText(reason));
}

void ScanProgress::solt_page_table_refused(const QString &text)
{
    showStatus(text);
}

void ScanProgress::showStatus(const QString &text)
{
    // The progress dialog is hidden whenever a status arrives, even when the message itself is
    // dropped.
    hide();
    // One message per failure: a status that arrives while the box is up is dropped.
    if (m_messageBox->isVisible())
        return;
    m_messageBox->setText(text);
    m_messageBox->show();
}

void ScanProgress::solt_sane_status_unsupported() { showStatus(scanStatusText(ScanStatusReport::Unsupported)); }
void ScanProgress::solt_sane_status_cancelled() { showStatus(scanStatusText(ScanStatusReport::Cancelled)); }
void ScanProgress::solt_sane_status_device_busy() { showStatus(scanStatusText(ScanStatusReport::DeviceBusy)); }
void ScanProgress::solt_sane_status_inval() { showStatus(scanStatusText(ScanStatusReport::Inval)); }
void ScanProgress::solt_sane_status_eof() { showStatus(scanStatusText(ScanStatusReport::Eof)); }
void ScanProgress::solt_sane_status_jammed() { showStatus(scanStatusText(ScanStatusReport::Jammed)); }
void ScanProgress::solt_sane_status_no_docs() { showStatus(scanStatusText(ScanStatusReport::NoDocs)); }
void ScanProgress::solt_sane_status_cover_open() { showStatus(scanStatusText(ScanStatusReport::CoverOpen)); }
void ScanProgress::solt_sane_status_io_error() { showStatus(scanStatusText(ScanStatusReport::IoError)); }
void ScanProgress::solt_sane_status_no_mem() { showStatus(scanStatusText(ScanStatusReport::NoMem)); }
void ScanProgress::solt_sane_status_access_denied() { showStatus(scanStatusText(ScanStatusReport::AccessDenied)); }
void ScanProgress::solt_sane_status_length_detection() { showStatus(scanStatusText(ScanStatusReport::LengthDetection)); }

void ScanProgress::solt_sane_status_unknowen_error(int errcode)
{
    showStatus(scanStatusText(ScanStatusReport::Unknown, errcode));
}

void ScanProgress::on_pushButton_clicked()
{
    hide();
}

void ScanProgress::on_pushButton_2_clicked()
{
    // Only the request is made here: m_Scanning stays true, so the dialog cannot be closed until
    // the worker's end calls test_view_progress(false).
    cancel_scan = true;
    ui->pushButton_2->setText(QStringLiteral("正在取消"));
}

void ScanProgress::reject()
{
    // Escape arrives here; during a scan it is swallowed so the dialog stays up.
    if (m_Scanning)
        return;
    QDialog::reject();
}

void ScanProgress::closeEvent(QCloseEvent *event)
{
    // The close button is refused for the same reason while a scan runs.
    if (m_Scanning)
        event->ignore();
    else
        event->accept();
}
