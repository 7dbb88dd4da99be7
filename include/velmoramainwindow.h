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
    // Pages left out or a document not written: told after the run.
    void convert_failed(QString message);

private:
    bool isShownConversion(QObject *converter) const;
    void endConversion(quint64 run);
    QObject *m_convertSender = nullptr;   // the converter whose run is shown
    quint64 m_convertRun = 0;             // counts runs, so a late end cannot hide a new one
    bool m_convertRunning = false;
    QStringList m_convertProblems;
};

#endif // VELMORAMAINWINDOW_H
