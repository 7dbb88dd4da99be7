#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include "about.h"
#include "pagelist.h"
#include "myscrollarea.h"
#include "picturebox.h"
#include "jobsettings.h"
#include "qmylistwidget.h"
#include "scanstate.h"
#include "waitingdialog.h"
#include "setparam.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scanprogress.h"
#include "userlog.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QCursor>
#include <QDebug>
#include <QMessageBox>
#include <QStatusBar>
#include <QCloseEvent>
#include <QPushButton>
#include <QResizeEvent>

#include <sane/sane.h>

VelmoraMainwindow::VelmoraMainwindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The form's icons live in the core library's resources; a static library
    // drops them unless something refers to them.
    Q_INIT_RESOURCE(picture);

    // The form's setup also links the on_<object>_<signal> slots.
    ui = new Ui::VelmoraMainwindow;
    ui->setupUi(this);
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
    setparam = new SetParam();
    mAbout = new about(this);
    m_scanProgress = new ScanProgress();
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
    connect(m_scanThread, &CScanThread::sign_pages_not_saved, m_scanProgress, &ScanProgress::solt_pages_not_saved);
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

    connect(ui->zoomout, &QAction::triggered, picturebox, &PictureBox::zoomout);
    connect(ui->zoomin, &QAction::triggered, picturebox, &PictureBox::zoomin);
    connect(ui->autosize, &QAction::triggered, picturebox, &PictureBox::setautosize);
    connect(ui->setting, &QAction::triggered, this, &VelmoraMainwindow::interfaces_clicked);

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

    connect(m_clearSeeds, &QAction::triggered, this, &VelmoraMainwindow::clearImageList);
    connect(m_deleteSeeds, &QAction::triggered, this, &VelmoraMainwindow::deleteImage);
    connect(ui->listWidget, &QMyListWidget::myMouseReleaseEvent,
            this, &VelmoraMainwindow::listWidget_customContextMenuRequested);
    connect(ui->listWidget, &QMyListWidget::setMyCurrentIndex,
            this, &VelmoraMainwindow::setListWidgetCurrentIndex);
    // m_currentItem must never outlive its item, whichever way items leave the list.
    connect(ui->listWidget->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                const int row = m_currentItem ? ui->listWidget->row(m_currentItem) : -1;
                if (row >= first && row <= last)
                    m_currentItem = nullptr;
            });
    connect(ui->listWidget->model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this]() { m_currentItem = nullptr; });

    m_waitingDialog = new WaitingDialog(this);
    connect(ui->listWidget, &QMyListWidget::isbusiness, m_waitingDialog, &WaitingDialog::mshow);
}

VelmoraMainwindow::~VelmoraMainwindow()
{
    delete ui;
}

SetParam *VelmoraMainwindow::getsetparam()
{
    return setparam;
}

void VelmoraMainwindow::interfaces_clicked()
{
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
    if (!device) {
        // Answered in this thread by the preferences before the call returns; it
        // never waits for an answer that does not come.
        m_scanThread->scan_reopendevice();
        if (!device) {
            auto *box = new QMessageBox(QMessageBox::Critical, tr("提示"),
                                        tr("没有可用的扫描仪，请连接扫描仪！！！"), QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::ApplicationModal);
            box->show();
            return;
        }
    }

    const JobSettings job = setparam->jobSettings();
    m_saveImageThread->setJobSettings(job);
    m_scanThread->setDevice(device);
    m_scanThread->setfiletype(job.fileTypeIndex);
    m_scanThread->setColorDetection(job.colorDetection);
    // Last, once the job is completely configured: mutex_scan and the wake.
    if (!m_scanThread->startScanJob())
        return;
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
    m_closeAfterJob = false;
    if (ui->listWidget->count() > 0) {
        QMessageBox ask(QMessageBox::Question, tr("关闭提示"), tr("是否删除图片并退出"),
                        QMessageBox::NoButton, this);
        // One role for all three keeps them in this order on every platform.
        QPushButton *remove = ask.addButton(tr("删除"), QMessageBox::ActionRole);
        QPushButton *keep = ask.addButton(tr("不删除"), QMessageBox::ActionRole);
        QPushButton *stay = ask.addButton(tr("取消"), QMessageBox::ActionRole);
        ask.setDefaultButton(keep);
        ask.setEscapeButton(stay);
        ask.exec();
        if (ask.clickedButton() == remove) {
            // A clear that failed has kept every page and said so: the log must
            // not claim otherwise, and the window stays for the user's next choice.
            if (!clearAllPages()) {
                event->ignore();
                return;
            }
            WriteUserLog(QStringLiteral("缓存已清除"));
        } else if (ask.clickedButton() != keep) {
            event->ignore();
            return;
        }
    } else {
        QMessageBox ask(QMessageBox::Question, tr("关闭提示"), tr("是否确认关闭"),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setDefaultButton(QMessageBox::Yes);
        if (ask.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    shutDown();
    event->accept();
}

void VelmoraMainwindow::shutDown()
{
    constexpr unsigned long kWorkerStopMs = 10000;
    m_shutDown = true;
    // The scan worker first, while the saver still answers its last hand-off.
    m_scanThread->stop();
    const bool scanStopped = m_scanThread->wait(kWorkerStopMs);
    m_saveImageThread->stop();
    const bool saveStopped = m_saveImageThread->wait(kWorkerStopMs);
    if (!scanStopped || !saveStopped) {
        // Closing the device under a worker that still uses it would be worse
        // than leaving it to the end of the process.
        qWarning() << "shut-down: a worker did not stop; the scanner is left open";
        return;
    }
    if (device) {
        sane_close(device);
        device = nullptr;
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
    // The new page becomes current and selected; of what the user had
    // selected, only the page shown until now is let go.
    QListWidgetItem *previous = list->currentItem();
    list->setCurrentItem(item, QItemSelectionModel::Select);
    if (previous && previous != item)
        previous->setSelected(false);
    m_currentItem = item;
    mCurrentItem = 0;
    on_listWidget_itemClicked(item);
}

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
        // Showing the previous page under this number would be worse than nothing.
        clearPageView();
        return;
    }
    mCurrentItem = n;
    m_currentItem = ui->listWidget->currentItem();
    itemname = page.row.filename;
    mCurrentfile = page.row.filename;
    m_resolution_img = page.resolutionText;
    m_imageinfo = page.info;
    statusBar()->showMessage(m_imageinfo, 3000000);
    showPageInView(page.image);
    setPageActionsEnabled(true, page.image.depth() != 1);
    ui->view_edit->setEnabled(true);
}

void VelmoraMainwindow::listWidget_customContextMenuRequested(const QPoint &pos)
{
    const bool onPage = ui->listWidget->itemAt(pos) != nullptr || mCurrentItem != 0;
    for (QAction *action : { m_deleteSeeds, m_clearSeeds, m_saveimageas })
        action->setEnabled(onPage);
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
    for (int r = 0; !mCurrentfile.isEmpty() && r < list->count(); ++r) {
        if (list->item(r)->toolTip() == mCurrentfile) {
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
        QMessageBox box(QMessageBox::Information, tr("提示"), tr("请选择需要删除的图片"),
                        QMessageBox::Ok);
        box.exec();
        return;
    }
    QMessageBox ask(QMessageBox::Question, tr("删除提示"), tr("是否删除选中的图片"),
                    QMessageBox::Yes | QMessageBox::No);
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() == QMessageBox::Yes)
        DeleteImage(nullptr);
}

void VelmoraMainwindow::clearImageList()
{
    if (ui->listWidget->count() == 0) {
        QMessageBox box(QMessageBox::Information, tr("提示"), tr("列表已为空"), QMessageBox::Ok);
        box.exec();
        return;
    }
    QMessageBox ask(QMessageBox::Question, tr("清空提示"), tr("是否清空列表"),
                    QMessageBox::Yes | QMessageBox::No);
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() == QMessageBox::Yes)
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
        QMessageBox box(QMessageBox::Critical, tr("错误"), tr("删除图片失败，图片未删除"),
                        QMessageBox::Ok);
        box.exec();
    };
    if (!res.tableRead) {
        tellFailure();
        return; // the table cannot be read: leave the list as it is
    }

    // Whatever happened, the list now shows the table as it really is.
    const QString shownFile = mCurrentfile;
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
    QMessageBox box(QMessageBox::Critical, tr("错误"), tr("清空图片失败，图片未删除"), QMessageBox::Ok);
    box.exec();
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
    if (picturebox)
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
    mCurrentItem = 0;
    itemname.clear();
    mCurrentfile.clear();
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
