#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include "about.h"
#include "editsession.h"
#include "advanceimageprocessing.h"
#include "imagemagick.h"
#include "output.h"
#include "pagedatabase.h"
#include "pagenaming.h"
#include "progressdialog.h"
#include "scandelay.h"
#include "pagelist.h"
#include "pagepicture.h"
#include "pagethumbnails.h"
#include "myscrollarea.h"
#include "notify.h"
#include "picturebox.h"
#include "jobsettings.h"
#include "qmylistwidget.h"
#include "scannerowner.h"
#include "scanstate.h"
#include "waitingdialog.h"
#include "setparam.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scanprogress.h"
#include "userlog.h"
#include "workcopycache.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QCursor>
#include <QDebug>
#include <QStatusBar>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QApplication>
#include <QFileInfo>
#include <QSignalBlocker>

#include <sane/sane.h>

namespace {
// Qt's own Yes and No, Yes the default: true when the user chose Yes.
bool userSaysYes(const QString &title, const QString &text, QWidget *parent = nullptr)
{
    return askUser(QMessageBox::Question, title, text,
                   { AnswerButton::ofStandard(QMessageBox::Yes), AnswerButton::ofStandard(QMessageBox::No) },
                   0, -1, parent)
        == 0;
}
} // namespace

VelmoraMainwindow::VelmoraMainwindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The form's icons live in the core library's resources; a static library
    // drops them unless something refers to them.
    Q_INIT_RESOURCE(picture);

    // The form's setup also links the on_<object>_<signal> slots.
    ui = new Ui::VelmoraMainwindow;
    ui->setupUi(this);
    m_edits = std::make_unique<EditSession>();
    setWindowTitle(tr("岚禾扫描处理软件"));

    // Page commands wait for a page to be shown, save/undo/redo for an edit.
    for (QAction *action : { ui->zoom_in, ui->transfer_left, ui->transfer_right,
                             ui->brightness_set, ui->contrast_set, ui->action_merge_lr,
                             ui->action_merge_tb, ui->action_split_lr, ui->action_split_tb,
                             ui->gamma, ui->sharpen, ui->hot_pixel, ui->ripewight,
                             ui->action_cut, ui->correct, ui->clearblackline, ui->save,
                             ui->undo, ui->redo })
        action->setEnabled(false);

    ui->listWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->listWidget->setAcceptDrops(true);

    // Dialogs and workers kept for the program's lifetime.
    m_progressdlg = new ProgressDialog();
    // Owned by the window: its end also ends a copy of the backend file that
    // still waits for the password, and puts that file back.
    setparam = new SetParam(this);
    mAbout = new about(this);
    m_scanProgress = new ScanProgress();
    m_output = new SelectFromatOutput();
    m_output->start(QThread::InheritPriority);
    m_scanThread = new CScanThread();
    m_saveImageThread = new CSaveImageThread();

    connect(m_saveImageThread, &CSaveImageThread::scanAPage, this, &VelmoraMainwindow::add_listweight);

    pScan = new QAction(tr("扫描"), this);
    pActionA = new QAction(tr("首选项"), this);
    pQuit = new QAction(tr("退出"), this);
    ui->menu_file->addAction(pScan);
    ui->menu_file->addAction(pActionA);
    ui->menu_file->addAction(pQuit);

    connect(pScan, &QAction::triggered, this, &VelmoraMainwindow::on_scan_action_triggered);
    connect(pActionA, &QAction::triggered, this, &VelmoraMainwindow::interfaces_clicked);
    connect(pQuit, &QAction::triggered, this, &VelmoraMainwindow::quit_clicked);
    connect(m_scanThread, &CScanThread::mopendevice, setparam, &SetParam::reopendevice);
    // Both converters report to the same relays; the dialog's cancel reaches
    // only the converter whose run it shows.
    connect(m_scanThread, &CScanThread::progress_convert_show, this, &VelmoraMainwindow::progress_convert_show);
    connect(m_scanThread, &CScanThread::progress_convert_index, this, &VelmoraMainwindow::progress_convert_index);
    connect(m_scanThread, &CScanThread::progress_convert_remaintime, this, &VelmoraMainwindow::progress_convert_remaintime);
    connect(m_scanThread, &CScanThread::progress_convert_opt, this, &VelmoraMainwindow::progress_convert_opt);
    connect(m_scanThread, &CScanThread::progress_convert_time, this, &VelmoraMainwindow::progress_convert_time);
    connect(m_scanThread, &CScanThread::progress_convert_imagename, this, &VelmoraMainwindow::progress_convert_imagename);
    connect(m_progressdlg, &ProgressDialog::convert_cancled, this, &VelmoraMainwindow::cancelShownConversion);
    // Closed by the user (and so cancelled): the dialog is free for the other
    // converter's run. Taken up from the event loop, once the close is over,
    // which would otherwise hide the dialog again.
    connect(m_progressdlg, &QDialog::rejected, this, [this]() {
        const quint64 run = m_convertRun;
        QTimer::singleShot(0, this, [this, run]() { conversionDialogClosed(run); });
    });
    connect(m_output, &SelectFromatOutput::progress_convert_show, this, &VelmoraMainwindow::progress_convert_show);
    connect(m_output, &SelectFromatOutput::progress_convert_index, this, &VelmoraMainwindow::progress_convert_index);
    connect(m_output, &SelectFromatOutput::progress_convert_remaintime, this, &VelmoraMainwindow::progress_convert_remaintime);
    connect(m_output, &SelectFromatOutput::progress_convert_opt, this, &VelmoraMainwindow::progress_convert_opt);
    connect(m_output, &SelectFromatOutput::progress_convert_time, this, &VelmoraMainwindow::progress_convert_time);
    connect(m_output, &SelectFromatOutput::progress_convert_imagename, this, &VelmoraMainwindow::progress_convert_imagename);
    connect(m_output, &SelectFromatOutput::progress_convert_share, this, &VelmoraMainwindow::progress_convert_share);
    connect(m_scanThread, &CScanThread::convert_failed, this, &VelmoraMainwindow::convert_failed);
    connect(m_output, &SelectFromatOutput::convert_failed, this, &VelmoraMainwindow::convert_failed);
    connect(m_scanThread, &CScanThread::test_progress, m_scanProgress, &ScanProgress::test_view_progress);
    connect(m_scanThread, &CScanThread::sign_scanNum, m_scanProgress, &ScanProgress::solt_scanNum);
    connect(m_scanThread, &CScanThread::sign_scanProgress, m_scanProgress, &ScanProgress::set_scanProgress);
    connect(m_saveImageThread, &CSaveImageThread::sign_scanProgress, m_scanProgress, &ScanProgress::set_scanProgress);
    connect(m_scanThread, &CScanThread::sign_invalid_path, m_scanProgress, &ScanProgress::solt_invalid_path);
    connect(m_scanThread, &CScanThread::sane_status_unsupported, m_scanProgress, &ScanProgress::solt_sane_status_unsupported);
    connect(m_scanThread, &CScanThread::sane_status_cancelled, m_scanProgress, &ScanProgress::solt_sane_status_cancelled);
    connect(m_scanThread, &CScanThread::sane_status_device_busy, m_scanProgress, &ScanProgress::solt_sane_status_device_busy);
    connect(m_scanThread, &CScanThread::sane_status_inval, m_scanProgress, &ScanProgress::solt_sane_status_inval);
    connect(m_scanThread, &CScanThread::sane_status_eof, m_scanProgress, &ScanProgress::solt_sane_status_eof);
    connect(m_scanThread, &CScanThread::sane_status_jammed, m_scanProgress, &ScanProgress::solt_sane_status_jammed);
    connect(m_scanThread, &CScanThread::sane_status_no_docs, m_scanProgress, &ScanProgress::solt_sane_status_no_docs);
    connect(m_scanThread, &CScanThread::sane_status_cover_open, m_scanProgress, &ScanProgress::solt_sane_status_cover_open);
    connect(m_scanThread, &CScanThread::sane_status_io_error, m_scanProgress, &ScanProgress::solt_sane_status_io_error);
    connect(m_scanThread, &CScanThread::sane_status_no_mem, m_scanProgress, &ScanProgress::solt_sane_status_no_mem);
    connect(m_scanThread, &CScanThread::sane_status_access_denied, m_scanProgress, &ScanProgress::solt_sane_status_access_denied);
    connect(m_scanThread, &CScanThread::sane_status_unknowen_error, m_scanProgress, &ScanProgress::solt_sane_status_unknowen_error);
    connect(m_scanThread, &CScanThread::sane_status_length_detection, m_scanProgress, &ScanProgress::solt_sane_status_length_detection);
    // Failures that stop no scanner but lose a job or a page: the user hears of them too.
    connect(m_scanThread, &CScanThread::sign_page_table_failed, m_scanProgress, &ScanProgress::solt_page_table_failed);
    connect(m_scanThread, &CScanThread::sign_page_table_busy, m_scanProgress, &ScanProgress::solt_page_table_busy);
    connect(m_scanThread, &CScanThread::sign_page_folder_unusable, m_scanProgress, &ScanProgress::solt_page_folder_unusable);
    connect(m_scanThread, &CScanThread::sign_pages_not_saved, m_scanProgress, &ScanProgress::solt_pages_not_saved);
    connect(m_scanThread, &CScanThread::sign_frame_refused, m_scanProgress, &ScanProgress::solt_frame_refused);
    connect(m_scanThread, &CScanThread::sign_page_table_refused, m_scanProgress, &ScanProgress::solt_page_table_refused);
    // Until the progress shows (or the job ends without it) the user sees a busy cursor.
    connect(m_scanThread, &CScanThread::test_progress, this, [this](bool running) {
        if (running)
            endJobStartFeedback();
    });
    connect(m_scanThread, &CScanThread::jobEnded, this, &VelmoraMainwindow::scanJobEnded);

    m_scrollArea = new MyScrollArea(this);
    ui->horizontalLayout->addWidget(m_scrollArea);
    picturebox = new PictureBox(m_scrollArea);
    m_scrollArea->setStyleSheet(QStringLiteral("QScrollArea {background-color:rgba(254,254,254,100);}"));
    m_scrollArea->viewport()->setStyleSheet(QStringLiteral("background-color:rgba(254,254,254,100);"));
    m_scrollArea->setWidget(picturebox);
    picturebox->setBackground(QBrush(QColor(254, 254, 254, 100)));
    picturebox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    connect(picturebox, &PictureBox::selected, this, &VelmoraMainwindow::getselectedRect);
    connect(picturebox, &PictureBox::selected_split_point, this, &VelmoraMainwindow::getselectedSplitPoint);
    connect(ui->zoomout, &QAction::triggered, picturebox, &PictureBox::zoomout);
    connect(ui->zoomin, &QAction::triggered, picturebox, &PictureBox::zoomin);
    connect(ui->autosize, &QAction::triggered, picturebox, &PictureBox::setautosize);
    connect(ui->setting, &QAction::triggered, this, &VelmoraMainwindow::interfaces_clicked);

    // The deskew preview window; the view's own angle tool turns the page the same way.
    mImgmagick = new imagemagick(this);
    connect(mImgmagick, &imagemagick::mimagemagick, this, &VelmoraMainwindow::mImagemagick);
    connect(picturebox, &PictureBox::mimagemagick, this, &VelmoraMainwindow::mImagemagick);

    // The saver's loop begins by waiting on mutex_save, so the semaphore
    // exists before it starts.
    m_scanThread->start(QThread::InheritPriority);
    sem_init(&mutex_save, 0, 0);
    m_saveImageThread->start(QThread::InheritPriority);

    m_popMenu = new QMenu(this);
    m_popMenu->addSeparator();
    m_deleteSeeds = new QAction(tr("删除图片"), this);
    m_deleteSeeds->setToolTip(QStringLiteral("删除选中图片"));
    m_clearSeeds = new QAction(tr("清空图片"), this);
    m_clearSeeds->setToolTip(QStringLiteral("删除列表中的所有图片"));
    m_saveimageas = new QAction(tr("导出图片"), this);
    m_saveimageas->setToolTip(QStringLiteral("导出选中图片"));
    m_popMenu->addAction(m_deleteSeeds);
    m_popMenu->addAction(m_clearSeeds);
    m_popMenu->addAction(m_saveimageas);

    connect(m_saveimageas, &QAction::triggered, this, &VelmoraMainwindow::saveas_ofd_tiff);
    connect(m_clearSeeds, &QAction::triggered, this, &VelmoraMainwindow::clearImageList);
    connect(m_deleteSeeds, &QAction::triggered, this, &VelmoraMainwindow::deleteImage);
    connect(ui->listWidget, &QMyListWidget::myMouseReleaseEvent,
            this, &VelmoraMainwindow::listWidget_customContextMenuRequested);
    connect(ui->listWidget, &QMyListWidget::setMyCurrentIndex,
            this, &VelmoraMainwindow::setListWidgetCurrentIndex);
    // A page the user's keys make current is shown as a click shows it, and
    // refused as a click is, so the page on view is the one commands take.
    connect(ui->listWidget, &QMyListWidget::currentMovedByKey,
            this, &VelmoraMainwindow::on_listWidget_itemClicked);
    // m_currentItem must never outlive its item, whichever way items leave the list.
    connect(ui->listWidget->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                const int row = m_currentItem ? ui->listWidget->row(m_currentItem) : -1;
                if (row >= first && row <= last)
                    m_currentItem = nullptr;
            });
    connect(ui->listWidget->model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this]() { m_currentItem = nullptr; });

    m_advaceImageProcessing = new AdvanceImageProcessing(this);
    connect(m_advaceImageProcessing, &AdvanceImageProcessing::sign_advanceimage_processing,
            this, &VelmoraMainwindow::slot_advanceimage_processing);

    m_waitingDialog = new WaitingDialog(this);
    connect(ui->listWidget, &QMyListWidget::isbusiness, m_waitingDialog, &WaitingDialog::mshow);

    // The delayed repeat scan: a job's end starts the countdown, its end the next job.
    m_scanDelay = new scanDelay(this);
    connect(m_scanDelay, &scanDelay::start_delayScan, this, &VelmoraMainwindow::on_scan_action_triggered);
    connect(m_scanThread, &CScanThread::sign_delayScan, this, &VelmoraMainwindow::startCountdownAfterConversion);
}

VelmoraMainwindow::~VelmoraMainwindow()
{
    delete ui;
    // m_edits goes last, and with it the working copies of an unsaved edit.
}

SetParam *VelmoraMainwindow::getsetparam()
{
    return setparam;
}

void VelmoraMainwindow::interfaces_clicked()
{
    // The preferences program the device: not while a job (its start checks
    // included) or a re-open has it.
    QString refusal;
    if (!scannerOwner().isIdle(&refusal)) {
        tellUser(QMessageBox::Information, tr("提示"), refusal, Wait::No);
        return;
    }
    // Application-modal by its own form; show() rather than exec() so that no
    // nested event loop runs while a scan worker's signals may arrive.
    setparam->show();
    setparam->raise();
    setparam->activateWindow();
}

// ---- scan and shut-down commands ----------------------------------------

void VelmoraMainwindow::on_scan_action_triggered()
{
    // One job at a time: a start while a job, its hand-off or its end still runs
    // (or once the window is closing) does nothing.
    if (scan_job_busy || m_shutDown)
        return;
    // From here the job has the scanner; the scan worker gives it back as its
    // job's last step, and every way out before the job starts gives it back here.
    QString refusal;
    if (!scannerOwner().take(ScannerUse::Scanning, &refusal)) {
        tellUser(QMessageBox::Information, tr("提示"), refusal, Wait::No);
        return;
    }
    if (!scannerOwner().device(ScannerUse::Scanning)) {
        // Answered in this thread by the preferences before the call returns; it
        // never waits for an answer that does not come.
        m_scanThread->scan_reopendevice();
        if (!scannerOwner().device(ScannerUse::Scanning)) {
            scannerOwner().give(ScannerUse::Scanning);
            tellUser(QMessageBox::Critical, tr("提示"), tr("没有可用的扫描仪，请连接扫描仪！！！"), Wait::No);
            return;
        }
    }

    bool delayEnabled = false;
    int delayTime = 1;
    setparam->getDelayScanSetting(delayEnabled, delayTime);
    m_scanDelay->setDelayScanConfig(delayEnabled, delayTime);

    const JobSettings job = setparam->jobSettings();
    m_saveImageThread->setJobSettings(job);
    m_scanThread->setDevice(scannerOwner().device(ScannerUse::Scanning));
    m_scanThread->setfiletype(job.fileTypeIndex);
    m_scanThread->setColorDetection(job.colorDetection);
    // Last, once the job is completely configured: mutex_scan and the wake.
    if (!m_scanThread->startScanJob()) {
        scannerOwner().give(ScannerUse::Scanning);
        return;
    }
    // A page table held by another program can keep the job from starting for
    // a while: the user sees at once that something is under way.
    if (!m_jobStartCursor) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_jobStartCursor = true;
    }
}

void VelmoraMainwindow::quit_clicked()
{
    close();
}

void VelmoraMainwindow::on_about_triggered()
{
    mAbout->show();
    mAbout->raise();
    mAbout->activateWindow();
}

void VelmoraMainwindow::on_action_2_toggled(bool checked)
{
    m_scrollArea->setCursor(checked ? Qt::OpenHandCursor : Qt::ArrowCursor);
    m_scrollArea->setMouseMoveEnable(checked);
    // Whether panning goes on or off, no selection tool stays active.
    picturebox->setRipewhiteEnable(NONEOPT);
}

void VelmoraMainwindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (picturebox)
        picturebox->setMaxwindows(true);
}

void VelmoraMainwindow::closeEvent(QCloseEvent *event)
{
    // While a job runs its pages are still arriving: the progress dialog is up
    // and offers Cancel. The request is kept, and the question is asked once
    // the job is over.
    if (scan_job_busy) {
        m_closeAfterJob = true;
        event->ignore();
        return;
    }
    // Likewise while an export writes its document; its dialog offers Cancel.
    if (m_output->isBusy()) {
        event->ignore();
        return;
    }
    m_closeAfterJob = false;
    if (ui->listWidget->count() > 0) {
        // One role for all three keeps them in this order on every platform.
        enum { Remove, Keep, Stay };
        const int answer = askUser(QMessageBox::Question, tr("关闭提示"), tr("是否删除图片并退出"),
                                   { AnswerButton::ofText(tr("删除"), QMessageBox::ActionRole),
                                     AnswerButton::ofText(tr("不删除"), QMessageBox::ActionRole),
                                     AnswerButton::ofText(tr("取消"), QMessageBox::ActionRole) },
                                   Keep, Stay, this);
        if (answer == Remove) {
            // A clear that failed has kept every page and said so: the log must
            // not claim otherwise, and the window stays for the user's next choice.
            if (!clearAllPages()) {
                event->ignore();
                return;
            }
            // Only what really happened is logged: a copy that stays is
            // removed by the next start.
            if (EditSession::clearCache() == 0)
                WriteUserLog(QStringLiteral("缓存已清除"));
            else
                qWarning() << "close: the working copies could not all be removed";
        } else if (answer != Keep) {
            event->ignore();
            return;
        }
    } else {
        if (!userSaysYes(tr("关闭提示"), tr("是否确认关闭"), this)) {
            event->ignore();
            return;
        }
    }
    // The run ends: the copies of an edit that was not saved serve nothing now.
    m_edits->startPage(QString());
    shutDown();
    event->accept();
}

void VelmoraMainwindow::shutDown()
{
    constexpr unsigned long kWorkerStopMs = 10000;
    m_shutDown = true;
    // A connection change whose copy still waits would leave the backend file
    // with the new address while /etc/sane.d and the settings keep the old one.
    setparam->abandonConnectionStep();
    // The scan worker first, while the saver still answers its last hand-off.
    m_scanThread->stop();
    const bool scanStopped = m_scanThread->wait(kWorkerStopMs);
    m_saveImageThread->stop();
    const bool saveStopped = m_saveImageThread->wait(kWorkerStopMs);
    m_output->stop();
    if (!m_output->wait(kWorkerStopMs))
        qWarning() << "shut-down: the export worker did not stop";
    if (!scanStopped || !saveStopped) {
        // Closing the device under a worker that still uses it would be worse
        // than leaving it to the end of the process.
        qWarning() << "shut-down: a worker did not stop; the scanner is left open";
        return;
    }
    // The workers have given the scanner back; a preview cannot run with the
    // main window closing, since the preferences are modal.
    if (const SANE_Handle open = scannerOwner().device(ScannerUse::Idle)) {
        sane_close(open);
        scannerOwner().setDevice(ScannerUse::Idle, nullptr);
    }
    sane_exit();
}

// ---- thumbnail list and page table ---------------------------------------

void VelmoraMainwindow::add_listweight(int index, QString filename, bool firstimage)
{
    QListWidget *list = ui->listWidget;
    // A delete or reorder that ran between this page's insert and this (queued)
    // announcement has listed the page already from the table, under a number
    // that `index` may no longer be; a second item would break the numbering.
    QListWidgetItem *item = nullptr;
    for (int r = list->count() - 1; !mSplitImage && r >= 0 && !item; --r)
        if (list->item(r)->toolTip() == filename)
            item = list->item(r);
    if (!item) {
        item = createPageItem(index, filename, list->iconSize().width());
        list->insertItem(index, item);
    }
    if (mSplitImage) {
        for (int r = 0; r < list->count(); ++r)
            list->item(r)->setText(pageItemText(r + 1));
        return;
    }
    if (!firstimage)
        return; // later pages of a job leave the shown page alone
    // The new page becomes the current and the only selected page, however
    // the earlier selection was made (click, Shift, Ctrl, keys) and whatever
    // key is held: a delete or merge right after a scan then takes the page
    // the user sees, never pages scrolled out of sight. (The list's plain
    // setCurrentItem would replace only a Shift range in progress.)
    list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    m_currentItem = item;
    mCurrentItem = 0;
    on_listWidget_itemClicked(item);
}

namespace {
// Defined with the other messages below.
void tellPageNotShown(const QString &why);
} // namespace

void VelmoraMainwindow::on_listWidget_itemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    const int n = ui->listWidget->row(item) + 1;
    if (n <= 0)
        return;
    if (n == mCurrentItem) {
        statusBar()->showMessage(m_imageinfo);
        return;
    }
    const ShownPage page = loadPageForView(n);
    if (!page.found) {
        // The table held by another program says nothing about the page: the
        // page shown stays, with its edits, and the user hears why the click
        // did nothing. Reached from a saver's signal too: no waiting box.
        if (page.tableBusy) {
            selectShownPage();
            tellUser(QMessageBox::Information, tr("提示"), pageViewBusyText(), Wait::No);
            return;
        }
        // Nor does a table that cannot be read: the page shown stays, and the
        // file is named, untouched, for the user to rescue.
        if (!page.tableError.isEmpty()) {
            selectShownPage();
            statusBar()->showMessage(page.tableError);
            tellPageNotShown(page.tableError);
            return;
        }
        // Showing the previous page under this number would be worse than nothing.
        clearPageView();
        if (!page.why.isEmpty()) {
            statusBar()->showMessage(page.why);
            tellPageNotShown(page.why);
        }
        return;
    }
    mCurrentItem = n;
    m_currentItem = ui->listWidget->currentItem();
    // The page shown before, shown again under a new number (after a delete,
    // a reorder or a split), keeps its edits; another page starts without.
    QImage shown = page.image;
    bool keepEdits = !mCurrentfile().isEmpty() && page.row.filename == mCurrentfile();
    if (keepEdits && itemname() != mCurrentfile()) {
        const QImage working = readPagePicture(itemname());
        if (working.isNull())
            keepEdits = false; // its working copy is gone: start again from the page
        else
            shown = working;
    }
    if (!keepEdits)
        m_edits->startPage(page.row.filename);
    m_resolution_img = page.resolutionText;
    m_imageinfo = page.info;
    statusBar()->showMessage(m_imageinfo, 3000000);
    showPageInView(shown);
    setPageActionsEnabled(true, shown.depth() != 1);
    updateEditActions();
    ui->view_edit->setEnabled(true);
}

void VelmoraMainwindow::selectShownPage()
{
    // The click has made its item current and selected; left so, the next
    // command (delete, merge, export) would take a page the view does not show.
    QListWidget *list = ui->listWidget;
    for (int r = 0; !mCurrentfile().isEmpty() && r < list->count(); ++r) {
        if (list->item(r)->toolTip() == mCurrentfile()) {
            m_currentItem = list->item(r);
            list->setCurrentItem(m_currentItem, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    list->clearSelection();
    list->setCurrentItem(nullptr);
}

void VelmoraMainwindow::listWidget_customContextMenuRequested(const QPoint &pos)
{
    const bool onPage = ui->listWidget->itemAt(pos) != nullptr || mCurrentItem != 0;
    for (QAction *action : { m_deleteSeeds, m_clearSeeds, m_saveimageas })
        action->setEnabled(onPage);
    // An export takes the selected pages: without any there is nothing to export.
    m_saveimageas->setEnabled(onPage && !ui->listWidget->selectedItems().isEmpty());
    // popup() rather than exec(): no nested event loop while workers report.
    m_popMenu->popup(QCursor::pos());
}

void VelmoraMainwindow::setListWidgetCurrentIndex(QListWidgetItem *item)
{
    QListWidget *list = ui->listWidget;
    if (item && list->row(item) >= 0) {
        list->setCurrentItem(item);
        mCurrentItem = 0;
        on_listWidget_itemClicked(item);
        return;
    }
    // Nothing named: keep showing the page shown before, wherever it now stands.
    for (int r = 0; !mCurrentfile().isEmpty() && r < list->count(); ++r) {
        if (list->item(r)->toolTip() == mCurrentfile()) {
            showListRow(r);
            return;
        }
    }
    clearPageView();
}

void VelmoraMainwindow::deleteImage()
{
    QListWidget *list = ui->listWidget;
    if (!list->currentItem() || list->selectedItems().isEmpty()) {
        tellUser(QMessageBox::Information, tr("提示"), tr("请选择需要删除的图片"), Wait::ForAnswer);
        return;
    }
    if (userSaysYes(tr("删除提示"), tr("是否删除选中的图片")))
        DeleteImage(nullptr);
}

void VelmoraMainwindow::clearImageList()
{
    if (ui->listWidget->count() == 0) {
        tellUser(QMessageBox::Information, tr("提示"), tr("列表已为空"), Wait::ForAnswer);
        return;
    }
    if (userSaysYes(tr("清空提示"), tr("是否清空列表")))
        ClearList();
}

void VelmoraMainwindow::DeleteImage(QListWidgetItem *item)
{
    QListWidget *list = ui->listWidget;
    QList<int> ids;
    int showId = 1;
    if (item) {
        ids.append(pageItemNumber(item));
        showId = list->row(item); // the page that stood just before it
    } else {
        const auto selected = list->selectedItems();
        for (const QListWidgetItem *it : selected)
            ids.append(pageItemNumber(it));
        std::sort(ids.begin(), ids.end());
    }
    if (ids.isEmpty())
        return;

    const PageTableResult res = deletePages(ids);
    if (!res.ok)
        qWarning().noquote() << "page delete failed:" << res.error;
    // The user confirmed the delete: pages that stay listed without a word
    // would pass for a display fault. Nothing was deleted.
    auto tellFailure = []() {
        tellUser(QMessageBox::Critical, tr("错误"), tr("删除图片失败，图片未删除"), Wait::ForAnswer);
    };
    if (!res.tableRead) {
        // The table is the user's to rescue: its file is named, with why it
        // cannot be read, as a scan or a click that meets it says.
        tellUser(QMessageBox::Critical, tr("错误"), tr("%1，图片未删除").arg(res.tableError), Wait::ForAnswer);
        return; // the table cannot be read: leave the list as it is
    }

    // Whatever happened, the list now shows the table as it really is.
    const QString shownFile = mCurrentfile();
    syncListWithRows(list, res.rows);
    if (res.ok) {
        showListRow(showId - 1);
        return;
    }
    bool shown = false;
    for (int r = 0; !shownFile.isEmpty() && r < list->count() && !shown; ++r) {
        if (list->item(r)->toolTip() == shownFile) {
            showListRow(r);
            shown = true;
        }
    }
    if (!shown)
        clearPageView();
    tellFailure();
}

void VelmoraMainwindow::ClearList()
{
    clearAllPages();
}

bool VelmoraMainwindow::clearAllPages()
{
    QStringList listedFiles;
    for (int i = 0; i < ui->listWidget->count(); ++i)
        listedFiles.append(ui->listWidget->item(i)->toolTip());
    ui->listWidget->clear();
    clearPageView();
    if (clearPages(listedFiles))
        return true;
    // The table stayed, and with it every page file: list them again.
    syncListWithRows(ui->listWidget, readPages().rows);
    tellUser(QMessageBox::Critical, tr("错误"), tr("清空图片失败，图片未删除"), Wait::ForAnswer);
    return false;
}

void VelmoraMainwindow::showListRow(int row)
{
    QListWidget *list = ui->listWidget;
    list->clearSelection();
    if (row < 0 || row >= list->count()) {
        clearPageView();
        return;
    }
    QListWidgetItem *item = list->item(row);
    list->setCurrentItem(item);
    m_currentItem = item;
    mCurrentItem = 0;
    on_listWidget_itemClicked(item);
}

void VelmoraMainwindow::showPageInView(const QImage &image)
{
    // The picture the view already holds (a merge showed it while writing)
    // is not prepared again.
    if (picturebox && (image.isNull() || image.cacheKey() != picturebox->image().cacheKey()))
        picturebox->setImage(image);
}

void VelmoraMainwindow::clearPageView()
{
    if (picturebox)
        picturebox->clearpaint();
    forgetShownPage();
    setPageActionsEnabled(false, false);
    statusBar()->clearMessage();
}

void VelmoraMainwindow::forgetShownPage()
{
    m_edits->startPage(QString());
    mCurrentItem = 0;
    m_resolution_img.clear();
    m_imageinfo.clear();
    m_currentItem = nullptr;
}

void VelmoraMainwindow::setPageActionsEnabled(bool enabled, bool adjustable)
{
    for (QAction *action : { ui->transfer_left, ui->transfer_right, ui->action_merge_lr,
                             ui->action_merge_tb, ui->action_split_lr, ui->action_split_tb,
                             ui->ripewight, ui->action_cut, ui->correct, ui->clearblackline })
        action->setEnabled(enabled);
    // A 1-bit page has nothing to adjust, whatever the previous page allowed.
    for (QAction *action : { ui->brightness_set, ui->contrast_set, ui->gamma, ui->sharpen,
                             ui->hot_pixel })
        action->setEnabled(enabled && adjustable);
    // A freshly shown page has no edits; a page that went away has none to save.
    for (QAction *action : { ui->save, ui->undo, ui->redo })
        action->setEnabled(false);
}

// ---- page editing: working copies, undo/redo, edits, split and merge -----

namespace {
// The busy cursor for the length of one long edit.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

void tellPageNotShown(const QString &why)
{
    // Not waited for: a job's first page comes here from the saver's signal.
    tellUser(QMessageBox::Warning, VelmoraMainwindow::tr("提示"), why, Wait::No);
}
} // namespace

void VelmoraMainwindow::tellEditFailure(const QString &text)
{
    tellUser(QMessageBox::Critical, tr("错误"), text, Wait::ForAnswer);
}

bool VelmoraMainwindow::showEditStep(const EditSession::Result &result, bool waitForAnswer)
{
    if (!result.error.isEmpty())
        tellUser(QMessageBox::Critical, tr("错误"), result.error, waitForAnswer ? Wait::ForAnswer : Wait::No);
    if (!result.changed)
        return false;
    showPageInView(result.picture);
    // A tool armed before this step would act on a file that is no longer
    // what it was armed for: a split would take a working copy for the page.
    picturebox->setRipewhiteEnable(NONEOPT);
    updateEditActions();
    return true;
}

bool VelmoraMainwindow::workingFileExists() const
{
    return !itemname().isEmpty() && QFileInfo::exists(itemname());
}

void VelmoraMainwindow::leaveDragMode()
{
    // Off without a second run of the toggle handler, which follows once.
    {
        const QSignalBlocker block(ui->action_2);
        ui->action_2->setChecked(false);
    }
    on_action_2_toggled(false);
}

void VelmoraMainwindow::updateEditActions()
{
    // While a page has edits its file is not what the view shows: split and
    // merge, which work on the files, wait for a save or another page.
    for (QAction *action : { ui->action_merge_lr, ui->action_merge_tb, ui->action_split_lr,
                             ui->action_split_tb })
        action->setEnabled(!m_edits->hasEdits());
    ui->save->setEnabled(m_edits->canUndo());
    ui->undo->setEnabled(m_edits->canUndo());
    ui->redo->setEnabled(m_edits->canRedo());
}

int VelmoraMainwindow::editWorkingFile(const QString &filename, const EditSession::Step &step)
{
    return showEditStep(m_edits->edit(filename, step, picturebox->image())) ? 1 : 0;
}

int VelmoraMainwindow::vqm_Rotate(const QString &filename, int rotate)
{
    return editWorkingFile(filename, [rotate](Dib &page, QString *error) {
        Dib turned = pageedit::rotatePage(page.get(), rotate, error);
        if (!turned)
            return false;
        page = std::move(turned);
        return true;
    });
}

int VelmoraMainwindow::vqm_WipeWhite(const QString &filename, int x, int y, int width, int height,
                                     int red, int green, int blue)
{
    return editWorkingFile(filename, [=](Dib &page, QString *) {
        return pageedit::wipeRect(page.get(), x, y, width, height, red, green, blue);
    });
}

int VelmoraMainwindow::vqm_ClearSide(const QString &filename, int x, int y, int width, int height)
{
    return editWorkingFile(filename, [=](Dib &page, QString *) {
        remove_blackboard(page.get(), x, y, width, height, true);
        return true;
    });
}

int VelmoraMainwindow::vqm_imageCut(const QString &filename, int x, int y, int width, int height)
{
    return editWorkingFile(filename, [=](Dib &page, QString *error) {
        Dib cropped = pageedit::cropPage(page.get(), x, y, width, height, error);
        if (!cropped)
            return false;
        page = std::move(cropped);
        return true;
    });
}

int VelmoraMainwindow::vqm_Cut(int src_fif, const QString &filename, const QString &cachename,
                               FIBITMAP *bitmap, int top, int bottom, int left, int right, int bpp)
{
    if (!bitmap || cachename == filename)
        return 0;
    QString error;
    Dib trimmed = pageedit::trimMargins(bitmap, top, bottom, left, right, bpp, &error);
    if (!trimmed || !pageedit::writeImageFile(trimmed.get(), src_fif, cachename, &error)) {
        qWarning().noquote() << "margin trim failed:" << error;
        return 0;
    }
    m_edits->record(filename, cachename);
    return 1;
}

void VelmoraMainwindow::on_transfer_left_triggered()
{
    vqm_Rotate(itemname(), 90);
}

void VelmoraMainwindow::on_transfer_right_triggered()
{
    vqm_Rotate(itemname(), 270);
}

void VelmoraMainwindow::on_ripewight_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    picturebox->setRipewhiteEnable(RIPEWHITE);
}

void VelmoraMainwindow::on_clearblackline_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    picturebox->setRipewhiteEnable(REMOVEBL);
}

void VelmoraMainwindow::on_action_cut_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    picturebox->setRipewhiteEnable(IMAGECUT);
}

void VelmoraMainwindow::getselectedRect(QRect rect, int option)
{
    // The view's right and bottom edges lie just past the rectangle.
    const int width = rect.right() - rect.left();
    const int height = rect.bottom() - rect.top();
    switch (option) {
    case RIPEWHITE:
        vqm_WipeWhite(itemname(), rect.left(), rect.top(), width, height, 255, 255, 255);
        break;
    case REMOVEBL:
        vqm_ClearSide(itemname(), rect.left(), rect.top(), width, height);
        break;
    case IMAGECUT:
        vqm_imageCut(itemname(), rect.left(), rect.top(), width, height);
        break;
    default:
        break;
    }
}

void VelmoraMainwindow::getselectedSplitPoint(QPoint point, int option)
{
    if (option == 1)
        SplitImage(itemname(), point.y(), 1);
    else if (option == 2)
        SplitImage(itemname(), point.x(), 2);
}

QString VelmoraMainwindow::handPageToWindow()
{
    return m_edits->handOut();
}

bool VelmoraMainwindow::takeWindowResult()
{
    if (m_edits->takeBack())
        return true;
    // Not waited for: the adjustment's result comes from the end of its worker.
    tellUser(QMessageBox::Information, tr("提示"), tr("显示的图片已经改变，处理结果未应用"), Wait::No);
    return false;
}

void VelmoraMainwindow::mImagemagick(int rotate)
{
    // The view's angle tool works on the page it shows; only the deskew
    // window's answer may belong to a page that has gone meanwhile.
    if ((sender() != picturebox && !takeWindowResult()) || itemname().isEmpty())
        return;
    BusyCursor busy;
    vqm_Rotate(itemname(), rotate);
}

void VelmoraMainwindow::slot_advanceimage_processing(QString cache)
{
    // The dialog announces its copy when its worker has ended: what goes
    // wrong here is told without waiting for the answer.
    if (!takeWindowResult()) {
        m_edits->discard(cache);
        return;
    }
    // While the dialog announces its copy, its picture is what it has just
    // written: the file need not be read again.
    const bool fromDialog = m_advaceImageProcessing && sender() == m_advaceImageProcessing;
    const QImage image = fromDialog ? m_advaceImageProcessing->getCurImage() : readPagePicture(cache);
    showEditStep(m_edits->adopt(cache, image, picturebox->image()), false);
}

void VelmoraMainwindow::vqm_Undo(QByteArray &cache_image)
{
    m_edits->moveBack(cache_image);
}

void VelmoraMainwindow::vqm_Redo(QByteArray &cache_image)
{
    m_edits->moveForward(cache_image);
}

void VelmoraMainwindow::on_undo_triggered()
{
    showEditStep(m_edits->undo(picturebox->image()));
}

void VelmoraMainwindow::on_redo_triggered()
{
    showEditStep(m_edits->redo(picturebox->image()));
}

void VelmoraMainwindow::on_save_triggered()
{
    if (mCurrentfile().isEmpty())
        return;
    const EditSession::SaveResult saved = m_edits->save(m_resolution_img.toInt());
    if (!saved.error.isEmpty())
        tellEditFailure(saved.error);
    if (!saved.ended)
        return;
    if (!saved.written && !saved.error.isEmpty())
        showPageInView(readPagePicture(mCurrentfile())); // the copy had gone: the page as it is
    updateEditActions();
    // The view shows what the page file now holds: its thumbnail needs no
    // second reading of the file.
    refreshPageIcon(mCurrentfile(), thumbnailOf(picturebox->image()));
    showSavedPageInfo();
}

void VelmoraMainwindow::showSavedPageInfo()
{
    // The status text a click shows, made from the file just written: a turn
    // has swapped its width and height, and its size on disk has changed.
    // The header gives the pixels without decoding a large page again; the
    // view holds the saved picture should the header not tell.
    const QString file = mCurrentfile();
    QSize pixels = QImageReader(file).size();
    if (!pixels.isValid())
        pixels = picturebox->image().size();
    m_imageinfo = formatImageInfo(file, pixels.width(), pixels.height(), m_resolution_img, QFileInfo(file).size());
    statusBar()->showMessage(m_imageinfo, 3000000);
}

void VelmoraMainwindow::refreshPageIcon(const QString &file, const QImage &thumbnail)
{
    ui->listWidget->thumbnails()->setPicture(file, thumbnail);
}

void VelmoraMainwindow::on_action_split_tb_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    picturebox->setSplitImage(1);
    picturebox->setRipewhiteEnable(SPLITIMAGE);
}

void VelmoraMainwindow::on_action_split_lr_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    picturebox->setRipewhiteEnable(SPLITIMAGE);
    picturebox->setSplitImage(2);
}

int VelmoraMainwindow::SplitImage(const QString &filename, int pos, int option)
{
    pagefiles::SplitResult result;
    const bool done = pagefiles::splitPageFile(filename, pos, option, mCurrentItem, &result);
    if (result.onEdge) {
        tellUser(QMessageBox::Information, tr("提示"), tr("拆分线不能画到图像的边界"), Wait::ForAnswer);
        return 0;
    }
    if (result.committed) {
        mSplitImage = true;
        add_listweight(mCurrentItem, result.newFile, false);
        mSplitImage = false;
    }
    if (!done)
        tellEditFailure(tr("拆分失败：%1").arg(result.error));
    if (!result.committed)
        return 0;
    const QImage image = readPagePicture(filename);
    if (!image.isNull())
        showPageInView(image);
    // The icon comes from the picture just read, not from a second reading.
    refreshPageIcon(filename, thumbnailOf(image, 200));
    // The page shown is now the part that stayed: its status text, which a
    // second click on it shows too, tells that part's pixels and bytes.
    showSavedPageInfo();
    return done ? 1 : 0;
}

int VelmoraMainwindow::MergeImage(const QString &filename1, const QString &filename2, int option)
{
    return mergePages(filename1, filename2, option, {});
}

int VelmoraMainwindow::mergePages(const QString &filename1, const QString &filename2, int option,
                                  const std::function<void(const QImage &)> &whileWriting)
{
    if (option != 1 && option != 2)
        return -1;
    // The merged page keeps the first page's resolution as its row records it.
    // A table that cannot be read could not drop the second page either:
    // nothing is written, and the table's file is named with why.
    const PageTableResult table = readPages();
    if (!table.tableRead) {
        tellEditFailure(tr("合并失败，图片未改变：%1").arg(table.tableError));
        return 0;
    }
    int dpi = 0;
    for (const PageRow &row : table.rows)
        if (row.filename == filename1)
            dpi = row.resolution;
    QString error;
    if (!pagefiles::mergePageFiles(filename1, filename2, option, dpi, &error, whileWriting)) {
        tellEditFailure(tr("合并失败，图片未改变：%1").arg(error));
        return 0;
    }
    return 1;
}

void VelmoraMainwindow::mergeSelected(int option)
{
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    if (selected.size() != 2) {
        tellUser(QMessageBox::Information, tr("提示"), tr("请选择两张需要合并的图片"), Wait::ForAnswer);
        return;
    }
    QListWidgetItem *stays = selected.at(0);
    QListWidgetItem *goes = selected.at(1);
    if (pageItemNumber(stays) > pageItemNumber(goes))
        std::swap(stays, goes);
    // The page shown after the merge is the one before the removed page; when
    // that is the merged page, the view takes its picture while it is written.
    QListWidget *list = ui->listWidget;
    const bool mergedShownNext = list->row(goes) - 1 == list->row(stays);
    const QImage before = picturebox->image();
    QImage merged;
    const int done = mergePages(stays->toolTip(), goes->toolTip(), option, [&](const QImage &picture) {
        merged = picture;
        if (mergedShownNext)
            showPageInView(merged);
    });
    if (done != 1) {
        if (mergedShownNext && !before.isNull())
            showPageInView(before);
        return;
    }
    refreshPageIcon(stays->toolTip(), thumbnailOf(merged));
    // The second page goes only now that the merged page is safely in place;
    // showing the merged page then need not decode it again.
    rememberPagePicture(stays->toolTip(), merged);
    mSplitImage = false;
    DeleteImage(goes);
    rememberPagePicture(QString(), QImage());
}

void VelmoraMainwindow::on_action_merge_lr_triggered()
{
    mergeSelected(1);
}

void VelmoraMainwindow::on_action_merge_tb_triggered()
{
    mergeSelected(2);
}

// ---- windows that work on the page shown: deskew and image adjustment -----

void VelmoraMainwindow::on_correct_triggered()
{
    if (!workingFileExists())
        return;
    leaveDragMode();
    const QString file = handPageToWindow();
    QString why;
    if (!mImgmagick->setImage(QFile::encodeName(file).constData(), &why)) {
        takeWindowResult();
        tellEditFailure(why);
        return;
    }
    mImgmagick->setrotate(0);
    // Application-modal by its form; shown, not run, like every window here.
    mImgmagick->show();
    mImgmagick->raise();
    mImgmagick->activateWindow();
}

void VelmoraMainwindow::openAdjustment(int tab)
{
    if (itemname().isEmpty())
        return;
    m_advaceImageProcessing->setTabEnable(tab);
    const QString file = handPageToWindow();
    // A page that cannot be read has been refused with a message by the dialog.
    if (!m_advaceImageProcessing->setCurImage(file)) {
        takeWindowResult();
        return;
    }
    m_advaceImageProcessing->show();
    m_advaceImageProcessing->raise();
    m_advaceImageProcessing->activateWindow();
}

void VelmoraMainwindow::on_brightness_set_triggered()
{
    openAdjustment(0);
}

void VelmoraMainwindow::on_contrast_set_triggered()
{
    openAdjustment(0);
}

void VelmoraMainwindow::on_gamma_triggered()
{
    openAdjustment(1);
}

void VelmoraMainwindow::on_sharpen_triggered()
{
    openAdjustment(2);
}

void VelmoraMainwindow::on_hot_pixel_triggered()
{
    openAdjustment(3);
}

// ---- export and conversion progress ----------------------------------------

void VelmoraMainwindow::saveas_ofd_tiff()
{
    if (m_output->isBusy()) {
        tellUser(QMessageBox::Information, tr("提示"), tr("正在导出图片，请等待当前导出完成"), Wait::No);
        return;
    }
    if (ui->listWidget->selectedItems().isEmpty()) {
        tellUser(QMessageBox::Information, tr("提示"), tr("请选择需要导出的图片"), Wait::No);
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const QString defaultName = now.toString(QStringLiteral("yyyyMMdd-hhmmss")) + QLatin1Char('-')
        + QString::fromLatin1(Rnd8(0, std::time_t(now.toSecsSinceEpoch())));
    QFileDialog dialog(nullptr, tr("图片另存为"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({ tr("pdf多页"), tr("tiff多页") });
    // The extension is added after the dialog; the question about an existing
    // file is asked once the final name is known.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Beside the pages, rather than wherever the program was started from.
    const QString pageFolder = QFileInfo(ui->listWidget->selectedItems().first()->toolTip()).absolutePath();
    if (QFileInfo(pageFolder).isDir())
        dialog.setDirectory(pageFolder);
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString filter = dialog.selectedNameFilter();
    const QString target = SelectFromatOutput::targetPath(dialog.selectedFiles().first(), filter);
    if (target.isEmpty())
        return;

    // A page's own file is never overwritten by a document.
    bool isPageFile = false;
    for (int r = 0; r < ui->listWidget->count() && !isPageFile; ++r)
        isPageFile = QDir::cleanPath(ui->listWidget->item(r)->toolTip()) == QDir::cleanPath(target);
    if (!isPageFile && QFileInfo::exists(GetPageDatabasePath())) {
        PageDatabase db;
        isPageFile = db.referencesFile(target).value_or(false);
    }
    if (isPageFile) {
        tellUser(QMessageBox::Information, tr("提示"), tr("%1 是扫描页面的文件，不能作为导出文件").arg(target),
                 Wait::No);
        return;
    }
    bool replace = false;
    if (QFileInfo::exists(target)) {
        enum { Yes, No };
        if (askUser(QMessageBox::Question, tr("提示"), tr("文件 %1 已存在，是否替换？").arg(target),
                    { AnswerButton::ofText(tr("是"), QMessageBox::YesRole),
                      AnswerButton::ofText(tr("否"), QMessageBox::NoRole) },
                    No, No, this)
            != Yes)
            return;
        replace = true;
    }

    // The selection as it stands now, after the dialogs.
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    if (selected.isEmpty())
        return;
    m_output->setNameFilter(filter);
    m_output->setFilename(target);
    m_output->setWidgetItem(selected);
    m_output->setReplaceExisting(replace);
    if (!m_output->startExport())
        tellUser(QMessageBox::Information, tr("提示"), tr("正在导出图片，请等待当前导出完成"), Wait::No);
}

bool VelmoraMainwindow::isShownConversion(QObject *converter) const
{
    return m_convertRunning && converter == m_convertSender;
}

void VelmoraMainwindow::showConversion(QObject *converter)
{
    const ConversionState &state = m_conversions[converter];
    m_convertSender = converter;
    m_convertRunning = true;
    ++m_convertRun;
    m_progressdlg->shownRunOver();
    m_progressdlg->setProgressEnd();
    m_progressdlg->setCount(state.count);
    m_progressdlg->setValue(0);
    // A run taken up half-way shows where it stands; a new one starts from
    // the form's first title, as its converter's first report says too.
    m_progressdlg->setTitle(state.title.isEmpty() ? QStringLiteral("准备中…") : state.title);
    // Its own count from the start: until its first page is reported the
    // dialog would still read the last run's "N/N" and nothing left.
    m_progressdlg->setProgressLabel(std::max(state.index, 0));
    if (state.share >= 0)
        m_progressdlg->setStepShare(state.share);
    m_progressdlg->setProgressFilename(state.imageName);
    if (state.remaining >= 0)
        m_progressdlg->setRemainTime(state.remaining);
    m_progressdlg->show();
    m_progressdlg->raise();
    m_progressdlg->activateWindow();
}

void VelmoraMainwindow::tellConversionProblems(QObject *converter)
{
    QStringList &problems = m_conversions[converter].problems;
    if (!problems.isEmpty())
        tellUser(QMessageBox::Critical, tr("错误"), problems.join(QLatin1Char('\n')), Wait::No);
    problems.clear();
}

void VelmoraMainwindow::progress_convert_show(bool bUI, int count)
{
    QObject *converter = sender();
    ConversionState &state = m_conversions[converter];
    if (bUI) {
        // What an earlier run of this converter left untold comes first.
        tellConversionProblems(converter);
        state = ConversionState();
        state.running = true;
        state.count = count;
        // One run at a time on screen; another converter's run goes on
        // without it, and is taken up when the one shown has gone.
        if (m_convertRunning && converter != m_convertSender)
            return;
        if (m_convertSender && m_convertSender != converter)
            tellConversionProblems(m_convertSender);
        showConversion(converter);
        return;
    }
    state.running = false;
    if (!isShownConversion(converter)) {
        // A run nobody watched: its end is all there is to tell.
        if (converter != m_convertSender)
            tellConversionProblems(converter);
        return;
    }
    m_convertRunning = false;
    m_progressdlg->shownRunOver();
    // The result stays on screen for a second; a new run started meanwhile keeps the dialog.
    const quint64 run = m_convertRun;
    QTimer::singleShot(1000, this, [this, run]() { endConversion(run); });
}

void VelmoraMainwindow::endConversion(quint64 run)
{
    if (run != m_convertRun || m_convertRunning)
        return;
    releaseConversionDialog();
}

void VelmoraMainwindow::conversionDialogClosed(quint64 run)
{
    // Its run has meanwhile ended and the dialog gone, or another run has it.
    if (run != m_convertRun)
        return;
    // The run the user closed stops by itself and is told at its end; it is
    // not taken up again.
    m_conversions[m_convertSender].closedByUser = true;
    releaseConversionDialog();
}

void VelmoraMainwindow::releaseConversionDialog()
{
    m_progressdlg->hide();
    m_progressdlg->setValue(0);
    m_progressdlg->setProgressEnd();
    QObject *gone = m_convertSender;
    m_convertSender = nullptr;
    m_convertRunning = false;
    ++m_convertRun; // a later end or close of that run finds the dialog gone
    if (!m_conversions[gone].running)
        tellConversionProblems(gone);
    // The other converter's run, if it still goes on, is shown now.
    for (auto it = m_conversions.begin(); it != m_conversions.end(); ++it) {
        if (it.value().running && !it.value().closedByUser) {
            showConversion(it.key());
            return;
        }
    }
    if (m_countdownAfterConversion) {
        m_countdownAfterConversion = false;
        m_scanDelay->startDelayTime(m_countdownJobCancelled);
    }
}

void VelmoraMainwindow::cancelShownConversion()
{
    if (!isShownConversion(m_convertSender))
        return;
    if (m_convertSender == m_scanThread)
        m_scanThread->cancel_convert();
    else if (m_convertSender == m_output)
        m_output->cancel_convert();
}

void VelmoraMainwindow::startCountdownAfterConversion(bool cancelled)
{
    // A "pdf" job's end comes while its document's dialog still shows the
    // result: the countdown, modal too, waits until that dialog has gone.
    if (m_convertSender) {
        m_countdownAfterConversion = true;
        m_countdownJobCancelled = cancelled;
        return;
    }
    m_scanDelay->startDelayTime(cancelled);
}

void VelmoraMainwindow::progress_convert_index(int index)
{
    ConversionState &state = m_conversions[sender()];
    state.index = index;
    state.share = -1;
    if (isShownConversion(sender()))
        m_progressdlg->setProgressLabel(index);
}

void VelmoraMainwindow::progress_convert_share(int percent)
{
    m_conversions[sender()].share = percent;
    if (isShownConversion(sender()))
        m_progressdlg->setStepShare(percent);
}

void VelmoraMainwindow::progress_convert_remaintime(qint64 remaintime)
{
    m_conversions[sender()].remaining = remaintime;
    if (isShownConversion(sender()))
        m_progressdlg->setRemainTime(remaintime);
}

void VelmoraMainwindow::progress_convert_opt(QString opt)
{
    m_conversions[sender()].title = opt;
    if (isShownConversion(sender()))
        m_progressdlg->setTitle(opt);
}

void VelmoraMainwindow::progress_convert_time(QString time)
{
    Q_UNUSED(time); // neither converter sends it
}

void VelmoraMainwindow::progress_convert_imagename(QString imagename)
{
    m_conversions[sender()].imageName = imagename;
    if (isShownConversion(sender()))
        m_progressdlg->setProgressFilename(imagename);
}

void VelmoraMainwindow::convert_failed(QString message)
{
    // Never dropped: told when that converter's run is over.
    m_conversions[sender()].problems.append(message);
}

// ---- the end of a scan job -----------------------------------------------

void VelmoraMainwindow::endJobStartFeedback()
{
    if (!m_jobStartCursor)
        return;
    m_jobStartCursor = false;
    QGuiApplication::restoreOverrideCursor();
}

void VelmoraMainwindow::scanJobEnded()
{
    endJobStartFeedback();
    if (!m_closeAfterJob || m_shutDown)
        return;
    m_closeAfterJob = false;
    // From the event loop, not from inside this queued call.
    QTimer::singleShot(0, this, [this]() { close(); });
}
