#ifndef VELMORAMAINWINDOW_H
#define VELMORAMAINWINDOW_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "editsession.h"
#include "pageedit.h"
#include "pagefiles.h"

class QAction;
class QCloseEvent;
class QResizeEvent;
class QListWidgetItem;
class QMenu;
class QImage;
class QPoint;
class QRect;

class about;
class SetParam;
class SelectFromatOutput;
class CScanThread;
class CSaveImageThread;
class ScanProgress;
class PictureBox;
class MyScrollArea;
class imagemagick;
class ProgressDialog;
class AdvanceImageProcessing;
class WaitingDialog;
class scanDelay;

namespace Ui {
class VelmoraMainwindow;
}

class VelmoraMainwindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit VelmoraMainwindow(QWidget *parent = nullptr);
    ~VelmoraMainwindow() override;

    // The preferences dialog; the selection dialog ties its mopendevice signal to it.
    SetParam *getsetparam();

public slots:
    void interfaces_clicked();   // "首选项" and "设定": the preferences

    // Scan and shut-down commands.
    void on_scan_action_triggered();
    void quit_clicked();
    void on_about_triggered();
    void on_action_2_toggled(bool checked);

    // Thumbnail list and page table: each keeps item r on page r + 1.
    void add_listweight(int index, QString filename, bool firstimage);
    void on_listWidget_itemClicked(QListWidgetItem *item);
    void listWidget_customContextMenuRequested(const QPoint &pos);
    void setListWidgetCurrentIndex(QListWidgetItem *item);
    void deleteImage();
    void clearImageList();
    void ClearList();
    void DeleteImage(QListWidgetItem *item);

    // The scan worker has ended a job: the busy cursor goes, and a close asked
    // for during the job is asked now.
    void scanJobEnded();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Stops the workers, waits for them, then lets go of SANE.
    void shutDown();
    // ClearList's work: false, after telling the user, when the pages stayed.
    bool clearAllPages();
    bool m_shutDown = false;   // the close was accepted: no job starts any more

    // The page shown in the image view, and what goes with it.
    void showPageInView(const QImage &image);
    void clearPageView();
    void forgetShownPage();
    void setPageActionsEnabled(bool enabled, bool adjustable);
    void showListRow(int row);
    // A click the page table refused: the item of the page still shown is
    // current and selected again (none when no page is shown).
    void selectShownPage();

    void endJobStartFeedback();
    bool m_jobStartCursor = false;  // the busy cursor of a job that has not shown its progress yet
    bool m_closeAfterJob = false;   // the window was asked to close while a job ran

public:

    // The fields stay open to the windows and workers this class wires together,
    // and to the tests that inspect the window right after construction.
    int mCurrentItem = 0;          // page id shown in the image view; 0 makes the next click reload
    QString m_resolution_img;      // resolution text of the page shown
    QString m_imageinfo;           // status-bar text of the page shown
    Ui::VelmoraMainwindow *ui = nullptr;   // owned; the only thing the destructor frees
    bool mSplitImage = false;      // a split is inserting a page: renumber every item
    about *mAbout = nullptr;
    QAction *pActionA = nullptr;   // "首选项"
    QAction *pScan = nullptr;      // "扫描"
    QAction *pQuit = nullptr;      // "退出"
    SetParam *setparam = nullptr;
    SelectFromatOutput *m_output = nullptr;
    CScanThread *m_scanThread = nullptr;
    CSaveImageThread *m_saveImageThread = nullptr;
    ScanProgress *m_scanProgress = nullptr;
    PictureBox *picturebox = nullptr;
    MyScrollArea *m_scrollArea = nullptr;
    imagemagick *mImgmagick = nullptr;
    ProgressDialog *m_progressdlg = nullptr;
    QListWidgetItem *m_currentItem = nullptr;
    QMenu *m_popMenu = nullptr;
    QAction *m_deleteSeeds = nullptr;   // "删除图片"
    QAction *m_clearSeeds = nullptr;    // "清空图片"
    QAction *m_saveimageas = nullptr;   // "导出图片"
    AdvanceImageProcessing *m_advaceImageProcessing = nullptr;
    WaitingDialog *m_waitingDialog = nullptr;
    scanDelay *m_scanDelay = nullptr;

    // ---- page editing: working copies, undo/redo, edits, split and merge ----
public slots:
    void on_undo_triggered();
    void on_redo_triggered();
    void on_save_triggered();
    // A working copy the adjustment dialog has written for the page shown.
    void slot_advanceimage_processing(QString cache);
    // The view's rectangle (right and bottom edges exclusive) for tool `option`.
    void getselectedRect(QRect rect, int option);
    void getselectedSplitPoint(QPoint point, int option);
    // Deskew (or any turn) of the working file by `rotate` degrees.
    void mImagemagick(int rotate);
    void on_transfer_left_triggered();
    void on_transfer_right_triggered();
    void on_ripewight_triggered();
    void on_clearblackline_triggered();
    void on_action_cut_triggered();
    void on_action_split_tb_triggered();
    void on_action_split_lr_triggered();
    void on_action_merge_lr_triggered();
    void on_action_merge_tb_triggered();
    // The deskew window and the adjustment dialog (one tab each) on the page shown.
    void on_correct_triggered();
    void on_brightness_set_triggered();
    void on_contrast_set_triggered();
    void on_gamma_triggered();
    void on_sharpen_triggered();
    void on_hot_pixel_triggered();

public:
    // The edit state of the page shown, as the edit session holds it (the
    // session is its only owner; these read it).
    // The working file: the page file or its current working copy.
    QString itemname() const { return m_edits->workingFile(); }
    // The page file; empty when no page is shown.
    QString mCurrentfile() const { return m_edits->pageFile(); }
    // The files to go back to, oldest first (the page file at the front), and
    // the undone ones (the current working file last while an edit lives).
    QList<QByteArray> undolist() const { return m_edits->undoList(); }
    QList<QByteArray> redolist() const { return m_edits->redoList(); }
    // The working-copy folder once a working copy has been adopted; empty before.
    QString velmora_cache() const { return m_edits->cacheFolder(); }

    // One step back (forward) on the lists; `cache_image` receives the file to
    // show, or stays empty when there is no step.
    void vqm_Undo(QByteArray &cache_image);
    void vqm_Redo(QByteArray &cache_image);
    // The edits: each reads `filename`, writes a new working copy and adopts
    // it. 1 when done, 0 when nothing changed (a refused edit tells the user).
    int vqm_Rotate(const QString &filename, int rotate);
    int vqm_WipeWhite(const QString &filename, int x, int y, int width, int height, int red, int green,
                      int blue);
    int vqm_ClearSide(const QString &filename, int x, int y, int width, int height);
    int vqm_imageCut(const QString &filename, int x, int y, int width, int height);
    // Trims margins from `bitmap` (24 or 32 bits; `bottom` counts stored scan
    // lines from the bottom of the picture) into `cachename`, written in the
    // FreeImage format `src_fif`, and records it as the working file after
    // `filename` without showing it.
    int vqm_Cut(int src_fif, const QString &filename, const QString &cachename, FIBITMAP *bitmap, int top,
                int bottom, int left, int right, int bpp);
    // Split and merge change the page files themselves (no undo).
    int SplitImage(const QString &filename, int pos, int option);
    int MergeImage(const QString &filename1, const QString &filename2, int option);
    // A window that works on the page shown (deskew, adjustment) takes its
    // working file from here; a result that comes back after the page or its
    // working file changed is then refused instead of landing on another page.
    QString handPageToWindow();

private:
    // The edits of the page shown, with their working copies.
    std::unique_ptr<EditSession> m_edits;
    // Every edit's, adjustment's, undo's and redo's end: tells what went
    // wrong (waiting for the answer or not), and shows the new working file
    // with its actions. True when the working file moved.
    bool showEditStep(const EditSession::Result &result, bool waitForAnswer = true);
    // Loads `filename`, lets `step` turn the page into the edit's result (false
    // with an empty message: nothing to do), writes it as a new working copy
    // and adopts it.
    int editWorkingFile(const QString &filename, const EditSession::Step &step);
    void updateEditActions();
    // The status text of the page shown, from its file as a save or a split
    // has just written it.
    void showSavedPageInfo();
    bool workingFileExists() const;
    void leaveDragMode();
    bool takeWindowResult();
    // The icon of the page whose file is `file`, from its thumbnail.
    void refreshPageIcon(const QString &file, const QImage &thumbnail);
    void mergeSelected(int option);
    int mergePages(const QString &filename1, const QString &filename2, int option,
                   const std::function<void(const QImage &)> &whileWriting);
    void tellEditFailure(const QString &text);
    void openAdjustment(int tab);

    // ---- export and conversion progress ----
public slots:
    void saveas_ofd_tiff();
    // Relays of both converters' progress to m_progressdlg; a converter whose
    // run the dialog does not show is not listened to.
    void progress_convert_show(bool bUI, int count);
    void progress_convert_index(int index);
    void progress_convert_remaintime(qint64 remaintime);
    void progress_convert_opt(QString opt);
    void progress_convert_time(QString time);
    void progress_convert_imagename(QString imagename);
    // The export's step that adds no page (its TIFF carried over into a
    // BigTIFF): its share on the bar, until the next index.
    void progress_convert_share(int percent);
    // Pages left out or a document not written: told after the run.
    void convert_failed(QString message);
    // The scan worker's job end (sign_delayScan): the repeat countdown starts
    // now, or once the conversion dialog on screen has gone.
    void startCountdownAfterConversion(bool cancelled);

private:
    // What each converter's run has said so far, whether its run is shown or
    // not: the dialog shows one run at a time, and takes up another's where it
    // stands when the shown one has gone.
    struct ConversionState {
        bool running = false;
        int count = 0;
        QString title;
        int index = -1;            // -1: none reported yet
        QString imageName;
        qint64 remaining = -1;     // -1: none reported yet
        int share = -1;            // a step that adds no item, in per cent; -1: none going on
        QStringList problems;      // told once its run has ended (and its dialog gone)
        bool closedByUser = false; // its dialog was closed: cancelled, never shown again
    };
    bool isShownConversion(QObject *converter) const;
    void endConversion(quint64 run);
    // The user has closed the dialog of run `run` (and cancelled it).
    void conversionDialogClosed(quint64 run);
    // The dialog goes; the other converter's run, if one goes on, takes it.
    void releaseConversionDialog();
    // Puts `converter`'s run on the dialog, with what it has reported so far.
    void showConversion(QObject *converter);
    void tellConversionProblems(QObject *converter);
    // The dialog's cancel: only the run it shows is asked to stop.
    void cancelShownConversion();
    QHash<QObject *, ConversionState> m_conversions;
    QObject *m_convertSender = nullptr;   // the converter whose run is shown, until its dialog goes
    quint64 m_convertRun = 0;             // counts runs, so a late end cannot hide a new one
    bool m_convertRunning = false;
    bool m_countdownAfterConversion = false; // a job's end waits for the dialog to go
    bool m_countdownJobCancelled = false;
};

#endif // VELMORAMAINWINDOW_H
