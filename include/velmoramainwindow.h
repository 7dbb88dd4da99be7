#ifndef VELMORAMAINWINDOW_H
#define VELMORAMAINWINDOW_H

#include <QMainWindow>
#include <QString>

class QAction;
class QCloseEvent;
class QResizeEvent;
class QListWidgetItem;
class QMenu;
class QImage;
class QPoint;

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

    void endJobStartFeedback();
    bool m_jobStartCursor = false;  // the busy cursor of a job that has not shown its progress yet
    bool m_closeAfterJob = false;   // the window was asked to close while a job ran

public:

    // The fields stay open to the windows and workers this class wires together,
    // and to the tests that inspect the window right after construction.
    int mCurrentItem = 0;          // page id shown in the image view; 0 makes the next click reload
    QString itemname;              // working file of the page shown
    QString mCurrentfile;          // page file of the page shown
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
};

#endif // VELMORAMAINWINDOW_H
