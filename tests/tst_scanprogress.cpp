// The scan progress dialog: the state it shows while a job runs, the fixed
// text of every status report, one box per failure, the cancel button, and a
// dialog that cannot be closed or escaped while a job runs. Nothing here may
// block in a nested event loop: every box is visible when its slot returns.

#include "harness.h"

#include "scanprogress.h"
#include "scanstate.h"
#include "ui_scanprogress.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

using Slot = void (ScanProgress::*)();
// Registers the member-function pointer type so that slots can be a column in statusTexts_data.
Q_DECLARE_METATYPE(Slot)

class TestScanProgress : public QObject
{
    Q_OBJECT

    ScanProgress *dlg = nullptr;

    // Children are looked up by object name; a missing or renamed widget yields null and fails at
    // first use.
    QLabel *label(const char *name) const { return dlg->findChild<QLabel *>(name); }
    QPushButton *button(const char *name) const { return dlg->findChild<QPushButton *>(name); }
    QProgressBar *bar() const { return dlg->findChild<QProgressBar *>("progressBar"); }

    // Ends the job first and then hides the status box and any other top-level message box, such
    // as the one from solt_invalid_path, so none carries over into the next test.
    void endJobAndCloseBoxes()
    {
        dlg->test_view_progress(false);
        dlg->statusBox()->hide();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w))
                w->hide();
    }

private slots:
    // Each test gets a new dialog. cancel_scan is shared state outside the dialog, and clicking
    // cancel sets it, so it is cleared here and again in cleanup.
    void init()
    {
        dlg = new ScanProgress(nullptr);
        cancel_scan = false;
    }

    void cleanup()
    {
        endJobAndCloseBoxes();
        delete dlg;
        dlg = nullptr;
        cancel_scan = false;
    }

    // A minimum size equal to the maximum size makes the dialog fixed-size.
    void form()
    {
        QCOMPARE(dlg->objectName(), QStringLiteral("ScanProgress"));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(dlg->size(), QSize(367, 241));
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        QVERIFY(!dlg->windowIcon().isNull());
        QCOMPARE(label("page_2")->text(), QStringLiteral("当前页"));
        QCOMPARE(label("page")->text(), QStringLiteral("扫描页数"));
        QCOMPARE(label("scanning")->text(), QStringLiteral("正在扫描 ……"));
        QCOMPARE(label("scanend")->text(), QStringLiteral("扫描完成"));
        QCOMPARE(button("pushButton")->text(), QStringLiteral("确定"));
        QCOMPARE(button("pushButton_2")->text(), QStringLiteral("取消"));
        QCOMPARE(bar()->minimum(), 0);
        QCOMPARE(bar()->maximum(), 100);
    }

    // Values reported before the start (page 7, bar 60, count 9) have to be reset. A start shows
    // page 1, count 0 and an empty bar, with the scanning label and the cancel button, as an
    // application-modal dialog.
    void startShowsAFreshJob()
    {
        // What the last job left behind must not show in the next one.
        dlg->set_scanProgress(7, 60);
        dlg->solt_scanNum(9);
        dlg->test_view_progress(true);
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->isScanning());
        QCOMPARE(dlg->windowModality(), Qt::ApplicationModal);
        QCOMPARE(label("label_3")->text(), QStringLiteral("1"));
        QCOMPARE(label("label_2")->text(), QStringLiteral("0"));
        QCOMPARE(bar()->value(), 0);
        QVERIFY(label("scanning")->isVisible());
        QVERIFY(!label("scanend")->isVisible());
        QVERIFY(button("pushButton_2")->isVisible());
        QVERIFY(!button("pushButton")->isVisible());
    }

    // set_scanProgress(page, 1) sets the current-page label and the bar. A page of -1 only moves
    // the bar to 100 and leaves the label alone. solt_scanNum drives the count in label_2.
    void countsPagesAsTheWorkersReport()
    {
        dlg->test_view_progress(true);
        for (int page = 1; page <= 3; ++page) {
            dlg->set_scanProgress(page, 1);   // scan worker: page started
            QCOMPARE(label("label_3")->text(), QString::number(page));
            QCOMPARE(bar()->value(), 1);
            dlg->solt_scanNum(page);          // scan worker: page handed over
            dlg->set_scanProgress(-1, 100);   // saver: page written
            QCOMPARE(label("label_3")->text(), QString::number(page));
            QCOMPARE(bar()->value(), 100);
        }
        QCOMPARE(label("label_2")->text(), QStringLiteral("3"));
        dlg->test_view_progress(false);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->isScanning());
        QCOMPARE(bar()->value(), 100);
        // The dialog is hidden after the job, so visibility is checked relative to the dialog. The
        // end state shows the done label and the OK button.
        QVERIFY(label("scanend")->isVisibleTo(dlg));
        QVERIFY(!label("scanning")->isVisibleTo(dlg));
        QVERIFY(button("pushButton")->isVisibleTo(dlg));
        QVERIFY(!button("pushButton_2")->isVisibleTo(dlg));
    }

    // The timer leaves the bar at 0 until a page has started. From 1 it rises 4 per tick to 41
    // over ten ticks, then 8 per tick (49, 57, … 97) over seven more, and then holds at 97.
    void barCreepsAndStopsAt97()
    {
        dlg->test_view_progress(true);
        dlg->timerDone();
        QCOMPARE(bar()->value(), 0); // nothing started: the bar waits
        dlg->set_scanProgress(1, 1);
        QList<int> seen;
        for (int tick = 0; tick < 25; ++tick) {
            dlg->timerDone();
            seen << bar()->value();
        }
        const QList<int> expected = { 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 49, 57, 65, 73, 81, 89, 97,
                                      97, 97, 97, 97, 97, 97, 97, 97 };
        QCOMPARE(seen, expected);
    }

    void statusTexts_data()
    {
        QTest::addColumn<Slot>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("unsupported") << &ScanProgress::solt_sane_status_unsupported << QStringLiteral("操作不支持");
        QTest::newRow("cancelled") << &ScanProgress::solt_sane_status_cancelled << QStringLiteral("操作被取消");
        QTest::newRow("device busy") << &ScanProgress::solt_sane_status_device_busy << QStringLiteral("设备忙,稍后再试");
        QTest::newRow("invalid") << &ScanProgress::solt_sane_status_inval << QStringLiteral("数据是无效的");
        QTest::newRow("eof") << &ScanProgress::solt_sane_status_eof << QStringLiteral("没有可用数据");
        QTest::newRow("jammed") << &ScanProgress::solt_sane_status_jammed << QStringLiteral("自动进稿器卡纸");
        QTest::newRow("no docs") << &ScanProgress::solt_sane_status_no_docs << QStringLiteral("自动进稿器无纸");
        QTest::newRow("cover open") << &ScanProgress::solt_sane_status_cover_open << QStringLiteral("扫描仪盖打开");
        QTest::newRow("io error") << &ScanProgress::solt_sane_status_io_error << QStringLiteral("数据通信异常，请重新扫描");
        QTest::newRow("no mem") << &ScanProgress::solt_sane_status_no_mem << QStringLiteral("内存出错");
        QTest::newRow("access denied") << &ScanProgress::solt_sane_status_access_denied << QStringLiteral("访问资源一直不存在");
        QTest::newRow("paper length") << &ScanProgress::solt_sane_status_length_detection << QStringLiteral("纸张大小错误");
        QTest::newRow("page table") << &ScanProgress::solt_page_table_failed << QStringLiteral("无法创建页面数据库，扫描未开始");
        QTest::newRow("page table in use") << &ScanProgress::solt_page_table_busy
                                           << QStringLiteral("页面数据库正被其他程序使用，扫描未开始");
    }

    // A single status box is reused. It must be up, with no parent, Information icon and
    // application modality, while the progress dialog is hidden.
    void statusTexts()
    {
        QFETCH(Slot, slot);
        QFETCH(QString, text);
        dlg->test_view_progress(true);
        (dlg->*slot)();
        // Shown without a nested event loop: the slot has returned and the box is up.
        QMessageBox *box = dlg->statusBox();
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), text);
        QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QVERIFY(!box->parent());
        QVERIFY(!dlg->isVisible()); // the message replaces the progress
    }

    void unknownStatusCarriesItsCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("42") << 42;
        QTest::newRow("no docs from a read") << 7;
    }

    // An unmapped code gets the generic text with the number in decimal; that includes 7, the row
    // named after a read reporting no documents.
    void unknownStatusCarriesItsCode()
    {
        QFETCH(int, code);
        dlg->test_view_progress(true);
        dlg->solt_sane_status_unknowen_error(code);
        QVERIFY(dlg->statusBox()->isVisible());
        QCOMPARE(dlg->statusBox()->text(), QStringLiteral("未知的错误,错误码:%1").arg(code));
    }

    // The recorder collects boxes as they appear. A second failure while the first box is up adds
    // no box; a failure only shows again once a new job has started.
    void oneMessagePerFailure()
    {
        vtest::ModalBoxRecorder recorder;
        dlg->test_view_progress(true);
        dlg->solt_sane_status_jammed();
        dlg->solt_sane_status_io_error(); // while the first box is up: dropped
        QVERIFY(recorder.waitForBoxes(1));
        QTRY_VERIFY(!dlg->statusBox()->isVisible());
        QCOMPARE(recorder.boxes().size(), 1);
        QCOMPARE(recorder.boxes().first().text, QStringLiteral("自动进稿器卡纸"));
        // The worker's end of the job and the next failure each come as usual.
        dlg->test_view_progress(false);
        dlg->test_view_progress(true);
        dlg->solt_sane_status_cover_open();
        QVERIFY(recorder.waitForBoxes(2));
        QCOMPARE(recorder.boxes().at(1).text, QStringLiteral("扫描仪盖打开"));
    }

    // The message comes after the job has ended. It joins the page count and the reason on two
    // lines, and a second call while the box is up leaves the first text.
    void pagesNotSaved()
    {
        // The job ended because a page could not be saved: the user learns how
        // many and why, in place of the progress, once.
        dlg->test_view_progress(true);
        dlg->test_view_progress(false);
        const QString reason = QStringLiteral("无法写入 /s：No space left on device");
        dlg->solt_pages_not_saved(1, reason);
        QVERIFY(dlg->statusBox()->isVisible());
        QCOMPARE(dlg->statusBox()->text(), QStringLiteral("扫描已停止：1页未保存\n原因：") + reason);
        QVERIFY(!dlg->isVisible());
        dlg->solt_pages_not_saved(2, QStringLiteral("another")); // while the first box is up: dropped
        QCOMPARE(dlg->statusBox()->text(), QStringLiteral("扫描已停止：1页未保存\n原因：") + reason);
    }

    // Starting the next job hides a status box that is still showing and puts the progress dialog
    // back.
    void nextJobClosesALeftBox()
    {
        dlg->test_view_progress(true);
        dlg->solt_sane_status_jammed();
        QVERIFY(dlg->statusBox()->isVisible());
        dlg->test_view_progress(false);
        dlg->test_view_progress(true);
        QVERIFY(!dlg->statusBox()->isVisible());
        QVERIFY(dlg->isVisible());
    }

    // Cancel only sets the shared flag and relabels the button; the worker does the rest.
    void cancelAsksTheWorkerAndResets()
    {
        dlg->test_view_progress(true);
        QTest::mouseClick(button("pushButton_2"), Qt::LeftButton);
        QVERIFY(cancel_scan.load());
        QCOMPARE(button("pushButton_2")->text(), QStringLiteral("正在取消"));
        // The worker clears the flag before its queued end arrives; the button
        // must come back whatever the flag says.
        cancel_scan = false;
        dlg->test_view_progress(false);
        QCOMPARE(button("pushButton_2")->text(), QStringLiteral("取消"));
        dlg->test_view_progress(true);
        QCOMPARE(button("pushButton_2")->text(), QStringLiteral("取消"));
    }

    void cannotBeClosedWhileScanning_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("escape") << true;
    }

    // During a job, close() returns false and Escape is ignored. After the job both gestures hide
    // the dialog, but only after show(), because ending the job has already hidden it.
    void cannotBeClosedWhileScanning()
    {
        QFETCH(bool, escape);
        dlg->test_view_progress(true);
        if (escape)
            QTest::keyClick(dlg, Qt::Key_Escape);
        else
            QVERIFY(!dlg->close());
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->isScanning());
        // After the job the same gestures are allowed.
        dlg->test_view_progress(false);
        dlg->show();
        if (escape)
            QTest::keyClick(dlg, Qt::Key_Escape);
        else
            QVERIFY(dlg->close());
        QVERIFY(!dlg->isVisible());
    }

    // OK is the button shown after a job, and it hides the dialog.
    void okHidesTheDialog()
    {
        dlg->test_view_progress(true);
        dlg->test_view_progress(false);
        dlg->show();
        QTest::mouseClick(button("pushButton"), Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
    }

    // The path box is a separate message box, not statusBox, so it is found among the visible
    // top-level boxes. Neither the dialog nor the status box is shown by it.
    void invalidPathBoxLeavesTheDialogAlone()
    {
        dlg->solt_invalid_path();
        QMessageBox *pathBox = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box != dlg->statusBox() && box->isVisible())
                pathBox = box;
        }
        QVERIFY(pathBox);
        QCOMPARE(pathBox->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(pathBox->text(), QStringLiteral("无效路径或没有写入权限，请重新选择文件保存路径"));
        QCOMPARE(pathBox->icon(), QMessageBox::Information);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->statusBox()->isVisible());
    }
};

VELMORA_TEST_MAIN(TestScanProgress)
#include "tst_scanprogress.moc"
