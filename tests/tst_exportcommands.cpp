// The main window's documents and repeat scan, with every worker and dialog in
// place on the simulated scanner: a "pdf" job's PDF with its progress dialog,
// "导出图片" from the thumbnail menu through the file dialog (pages in page
// order, a Chinese folder and name), the targets it refuses or asks about, an
// export short of a page, a close or a second export while one runs, and the
// delayed repeat scan from the preferences.

#include "harness.h"
#include "pagewindow.h"
#include "documentcheck.h"

#include "output.h"
#include "pagedatabase.h"
#include "progressdialog.h"
#include "qmylistwidget.h"
#include "saveimage.h"
#include "scandelay.h"
#include "scanThread.h"
#include "scanprogress.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSemaphore>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTimer>

#include <sane/sane.h>

namespace {
const char *const kDevice = "velmora_mfp:libusb:001:004";

QString saveFolder()
{
    return vtest::env().home + "/velmora-scan-image";
}

// Mean difference of grey levels of two images of one size (-1 when the sizes differ).
double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y) {
        const uchar *ra = ga.constScanLine(y);
        const uchar *rb = gb.constScanLine(y);
        for (int x = 0; x < ga.width(); ++x)
            sum += std::abs(int(ra[x]) - int(rb[x]));
    }
    return sum / (double(ga.width()) * ga.height());
}

// Calls `shown` whenever `watched` is about to be shown.
class ShowWatcher : public QObject
{
public:
    ShowWatcher(QWidget *watched, std::function<void()> shown) : m_shown(std::move(shown))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_shown();
        return false;
    }

private:
    std::function<void()> m_shown;
};

// Holds the progress dialog's close question open until the test presses
// one of its buttons. The recorder, which answers every box as soon as it
// looks, leaves alone a box it finds already handled: the question is taken
// as it shows, before the recorder's next look.
class HeldQuestion : public QObject
{
public:
    explicit HeldQuestion(std::function<void()> shown) : m_shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }
    ~HeldQuestion() override { qApp->removeEventFilter(this); }

    // What the test queues or connects for its answer goes with the holder.
    QObject *context() { return &m_context; }
    int asked() const { return m_asked; }
    QString pressed() const { return m_pressed; }
    // Presses `answer` in the question on screen, once.
    void press(const QString &answer)
    {
        if (!m_box || !m_pressed.isEmpty())
            return;
        for (QAbstractButton *b : m_box->buttons()) {
            if (b->text() == answer) {
                m_pressed = answer;
                b->click();
                return;
            }
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show && box->text() == QStringLiteral("是否取消当前操作?")) {
            box->setProperty("vtestHandled", true);
            m_box = box;
            ++m_asked;
            m_shown();
        }
        return false;
    }

private:
    std::function<void()> m_shown;
    QObject m_context;
    QPointer<QMessageBox> m_box;
    int m_asked = 0;
    QString m_pressed;
};

int starts()
{
    return int(vtest::backendLog().filter(QRegularExpression(QStringLiteral("^start \\d+ 0$"))).size());
}
} // namespace

class TestExportCommands : public QObject
{
    Q_OBJECT

    VelmoraMainwindow *w = nullptr;
    vtest::ModalBoxRecorder *recorder = nullptr;
    QString exportFolder;

    void openWindow()
    {
        openScannerWindow(w, kDevice);
        if (QTest::currentTestFailed())
            return;
        // Small pages keep the jobs quick.
        setResolution(100);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void setResolution(int dpi)
    {
        auto *res = vtest::child<QComboBox>(w->getsetparam(), "resolution_gengel_slide");
        res->setCurrentIndex(res->findText(QString::number(dpi)));
    }

    void setFileType(int index)
    {
        vtest::child<QComboBox>(w->getsetparam(), "filetype")->setCurrentIndex(index);
    }

    void scan(int pages)
    {
        const int before = w->ui->listWidget->count();
        w->ui->scan_action->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(w->ui->listWidget->count(), before + pages);
        QTRY_VERIFY(!w->m_scanProgress->isVisible());
    }

    // "导出图片" with the file dialog answered: `name` in the export folder, `filter`.
    void exportSelected(const QString &name, const QString &filter, QStringList *dialogSaid = nullptr)
    {
        vtest::whenShown<QFileDialog>([=](QFileDialog *d) {
            if (dialogSaid)
                *dialogSaid << d->windowTitle() << d->nameFilters() << d->selectedFiles().value(0);
            d->setDirectory(exportFolder);
            d->selectNameFilter(filter);
            // Typed into the name field, as the user does.
            vtest::child<QLineEdit>(d, "fileNameEdit")->setText(name);
            // QFileDialog's own accept (protected there) through its public base.
            static_cast<QDialog *>(d)->accept();
        });
        w->m_saveimageas->trigger();
    }

    void select(const QList<int> &rowsInOrder)
    {
        w->ui->listWidget->clearSelection();
        for (int row : rowsInOrder)
            w->ui->listWidget->item(row)->setSelected(true);
    }

    // The run's end: the dialog is hidden a second after the converter's end.
    void waitForConversionEnd()
    {
        QVERIFY(QTest::qWaitFor([this]() { return !w->m_output->isBusy() && !scan_job_busy.load(); }, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(!w->m_progressdlg->isVisible(), 10000);
    }

private slots:
    void init()
    {
        vtest::resetUserFiles();
        vtest::loadScript(QString());
        recorder = new vtest::ModalBoxRecorder;
        exportFolder = vtest::env().home + QStringLiteral("/导出 文件夹");
        QVERIFY(QDir().mkpath(exportFolder));
    }

    void cleanup()
    {
        if (w && w->isVisible()) {
            QVERIFY(QTest::qWaitFor([this]() { return !w->m_output->isBusy(); }, 60000));
            w->m_scanDelay->setDelayScanConfig(false, 1);
            recorder->answer(w->ui->listWidget->count() > 0 ? QStringLiteral("不删除") : QStringLiteral("&Yes"));
            w->close();
            QVERIFY(!w->isVisible());
            delete w;
            w = nullptr;
        }
        delete recorder;
        recorder = nullptr;
    }

    void pdfJob()
    {
        openWindow();
        setFileType(3);
        auto *title = vtest::child<QLabel>(w->m_progressdlg, "titleName");
        auto *name = vtest::child<QLabel>(w->m_progressdlg, "filename");
        QStringList titles;
        QStringList names;
        // Queued after the window's own relays of the same signals: what the dialog showed.
        connect(w->m_scanThread, &CScanThread::progress_convert_opt, this,
                [&titles, title]() { titles << title->text(); });
        connect(w->m_scanThread, &CScanThread::progress_convert_imagename, this,
                [&names, name]() { names << name->text(); });
        w->ui->scan_action->trigger();
        QTRY_VERIFY(w->m_progressdlg->isVisible());
        waitForConversionEnd();
        QTRY_COMPARE(w->ui->listWidget->count(), 3);
        const QStringList pdfs = QDir(saveFolder()).entryList({ "*.pdf" }, QDir::Files);
        QCOMPARE(pdfs.size(), 1);
        QCOMPARE(vtest::pdfinfoPages(saveFolder() + "/" + pdfs.first()), 3);
        QCOMPARE(titles, QStringList({ "准备中…", "正在合成 " + pdfs.first() }));
        // Each page's file name, as it was added.
        QStringList pages;
        for (int row = 0; row < 3; ++row)
            pages << QFileInfo(w->ui->listWidget->item(row)->toolTip()).fileName();
        QCOMPARE(names, pages);
        // Back to its resting state for the next run.
        QCOMPARE(vtest::child<QProgressBar>(w->m_progressdlg, "progressBar")->value(), 0);
        QCOMPARE(vtest::child<QLabel>(w->m_progressdlg, "remain_time")->text(), QStringLiteral("正在计算..."));
        QCOMPARE(recorder->boxes().size(), 0);
    }

    void exportFromTheThumbnailMenu_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("pdf") << "pdf多页";
        QTest::newRow("tiff") << "tiff多页";
    }

    void exportFromTheThumbnailMenu()
    {
        QFETCH(QString, filter);
        openWindow();
        scan(3);

        // Offered only with pages selected.
        QListWidget *list = w->ui->listWidget;
        list->clearSelection();
        w->listWidget_customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        QVERIFY(!w->m_saveimageas->isEnabled());
        QVERIFY(w->m_deleteSeeds->isEnabled());
        w->m_popMenu->hide();
        // Reached anyway (a shortcut, a script): it says why, and starts nothing.
        w->saveas_ofd_tiff();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("请选择需要导出的图片"));
        QVERIFY(!w->m_output->isBusy());
        recorder->clear();
        select({ 2, 0 });
        w->listWidget_customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        QVERIFY(w->m_saveimageas->isEnabled());
        w->m_popMenu->hide();

        QStringList said;
        exportSelected(QStringLiteral("第一批 文档"), filter, &said);
        QCOMPARE(said.value(0), QStringLiteral("图片另存为"));
        QCOMPARE(said.mid(1, 2), QStringList({ "pdf多页", "tiff多页" }));
        QVERIFY2(QRegularExpression(QStringLiteral("/\\d{8}-\\d{6}-\\d{8}$")).match(said.value(3)).hasMatch(),
                 qPrintable(said.value(3)));
        // The dialog opens beside the pages.
        QCOMPARE(QFileInfo(said.value(3)).absolutePath(), QFileInfo(list->item(0)->toolTip()).absolutePath());
        QTRY_VERIFY(w->m_progressdlg->isVisible());
        waitForConversionEnd();

        const bool pdf = filter.startsWith("pdf");
        const QString target = exportFolder + (pdf ? "/第一批 文档.pdf" : "/第一批 文档.tiff");
        QVERIFY(QFile::exists(target));
        // Selected as 3, 1: written as 1, 3.
        const QString first = list->item(0)->toolTip();
        const QString third = list->item(2)->toolTip();
        if (pdf) {
            QCOMPARE(vtest::pdfimagesJpegs(target), QList<QByteArray>({ vtest::readFile(first), vtest::readFile(third) }));
        } else {
            QCOMPARE(vtest::tiffinfoPages(target).size(), 2);
            // Decoded by two readers, a page is nearly itself and clearly not the other.
            for (int i = 0; i < 2; ++i) {
                const QImage page = vtest::tiffPage(target, i);
                const double same = meanDifference(page, QImage(i == 0 ? first : third));
                const double other = meanDifference(page, QImage(i == 0 ? third : first));
                QVERIFY2(same >= 0 && same < 2.0 && other > same * 2, qPrintable(QStringLiteral("%1 %2").arg(same).arg(other)));
            }
        }
        QCOMPARE(recorder->boxes().size(), 0);
        QVERIFY(vtest::leftoverTemporaries(exportFolder).isEmpty());
    }

    void targetsAskedAboutOrRefused_data()
    {
        QTest::addColumn<QString>("target");   // "existing" or "page file"
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("told");
        QTest::newRow("an existing file, kept") << "existing" << "否" << "已存在，是否替换？";
        QTest::newRow("an existing file, replaced") << "existing" << "是" << "已存在，是否替换？";
        QTest::newRow("a page's own file") << "page file" << "" << "不能作为导出文件";
    }

    void targetsAskedAboutOrRefused()
    {
        QFETCH(QString, target);
        QFETCH(QString, answer);
        QFETCH(QString, told);
        openWindow();
        // A "tiff" job's pages end in ".tiff", as a TIFF export's name does.
        setFileType(target == "page file" ? 2 : 0);
        scan(3);
        select({ 0, 1 });
        QString name;
        QString file;
        QString filter = QStringLiteral("pdf多页");
        if (target == "existing") {
            name = QStringLiteral("旧文档");
            file = exportFolder + "/旧文档.pdf";
            QVERIFY(vtest::writeFile(file, "the user's older document"));
        } else {
            file = w->ui->listWidget->item(2)->toolTip();
            QVERIFY(file.endsWith(".tiff"));
            exportFolder = QFileInfo(file).absolutePath();
            name = QFileInfo(file).completeBaseName();
            filter = QStringLiteral("tiff多页");
        }
        const QByteArray before = vtest::readFile(file);
        if (!answer.isEmpty())
            recorder->answer(answer);
        exportSelected(name, filter);
        QVERIFY(recorder->waitForBoxes(1));
        QVERIFY2(recorder->boxes().first().text.contains(told), qPrintable(recorder->boxes().first().text));
        QVERIFY(recorder->boxes().first().text.contains(QDir::cleanPath(file)));
        if (answer == "是") {
            QTRY_VERIFY(w->m_progressdlg->isVisible());
            waitForConversionEnd();
            QCOMPARE(vtest::pdfinfoPages(file), 2);
        } else {
            // Nothing was started: no dialog, and the file is as it was.
            QCoreApplication::processEvents();
            QVERIFY(!w->m_output->isBusy());
            QVERIFY(!w->m_progressdlg->isVisible());
            QCOMPARE(vtest::readFile(file), before);
        }
        QCOMPARE(recorder->boxes().size(), 1);
    }

    void anExportShortOfAPage()
    {
        openWindow();
        scan(3);
        select({ 0, 1, 2 });
        const QString gone = w->ui->listWidget->item(1)->toolTip();
        QVERIFY(QFile::remove(gone));
        exportSelected(QStringLiteral("少一页"), QStringLiteral("pdf多页"));
        waitForConversionEnd();
        QCOMPARE(vtest::pdfinfoPages(exportFolder + "/少一页.pdf"), 2);
        // Told once the dialog has gone, with the page's file named.
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().title, QStringLiteral("错误"));
        QVERIFY(recorder->boxes().first().text.contains(gone));
    }

    void closeAndSecondExportWhileOneRuns()
    {
        // Colour A4 pages at 300 dpi into a TIFF: long enough to try things meanwhile.
        openWindow();
        setResolution(300);
        scan(3);
        select({ 0, 1, 2 });
        // The export is held at its start until the window has been tried,
        // however fast the machine writes the document.
        QSemaphore held;
        auto hold = connect(w->m_output, &SelectFromatOutput::progress_convert_show, w->m_output,
                            [&held](bool show, int) {
                                if (show)
                                    held.acquire();
                            }, Qt::DirectConnection);
        exportSelected(QStringLiteral("长的"), QStringLiteral("tiff多页"));
        QVERIFY(w->m_output->isBusy());
        // The window stays: nothing is asked, the worker keeps its document.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(recorder->boxes().size(), 0);
        // A second export is refused aloud, not lost.
        w->saveas_ofd_tiff();
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("正在导出图片，请等待当前导出完成"));
        held.release();
        waitForConversionEnd();
        disconnect(hold);
        QCOMPARE(vtest::tiffinfoPages(exportFolder + "/长的.tiff").size(), 3);
    }

    void cancelFromTheProgressDialog_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("its Cancel button") << false;
        QTest::newRow("its window closed, 是") << true;
    }

    void cancelFromTheProgressDialog()
    {
        QFETCH(bool, byClosing);
        openWindow();
        setResolution(300);
        scan(3);
        select({ 0, 1, 2 });
        ProgressDialog *dlg = w->m_progressdlg;
        // The user cancels as soon as the first page is reported.
        auto *cancel = vtest::child<QPushButton>(dlg, "cancleButton");
        int shownAfterCancel = -1;
        QSemaphore cancelGiven;
        connect(w->m_output, &SelectFromatOutput::progress_convert_index, cancel,
                [=, &shownAfterCancel, &cancelGiven](int index) {
                    if (index != 1)
                        return;
                    if (byClosing) {
                        recorder->answer(QStringLiteral("是"));
                        dlg->close();
                    } else {
                        cancel->click();
                    }
                    shownAfterCancel = dlg->isVisible();
                    cancelGiven.release();
                }, Qt::QueuedConnection);
        // The worker waits after its first page until the cancel has been
        // given, however fast it writes the rest: the question that a close
        // asks takes longer to answer than a click. Connected after the
        // cancel, so that the cancel is posted before the worker waits.
        auto hold = connect(w->m_output, &SelectFromatOutput::progress_convert_index, w->m_output,
                            [&cancelGiven](int index) {
                                if (index == 1)
                                    cancelGiven.acquire();
                            }, Qt::DirectConnection);
        exportSelected(QStringLiteral("取消的"), QStringLiteral("tiff多页"));
        waitForConversionEnd();
        disconnect(hold);
        // Closed, the window goes at once; Cancel keeps it until the run's end.
        QCOMPARE(shownAfterCancel, byClosing ? 0 : 1);
        QVERIFY(!QFile::exists(exportFolder + "/取消的.tiff"));
        QVERIFY(vtest::leftoverTemporaries(exportFolder).isEmpty());
        QCOMPARE(recorder->boxes().size(), byClosing ? 1 : 0);
        // The run's end follows either way, a second after the converter's:
        // the dialog is ready for the next run.
        QTRY_COMPARE_WITH_TIMEOUT(vtest::child<QProgressBar>(dlg, "progressBar")->value(), 0, 5000);
        QCOMPARE(vtest::child<QLabel>(dlg, "remain_time")->text(), QStringLiteral("正在计算..."));
        QVERIFY(!dlg->isVisible());
    }

    void progressRelays()
    {
        openWindow();
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        auto *name = vtest::child<QLabel>(dlg, "filename");
        auto *remaining = vtest::child<QLabel>(dlg, "remain_time");
        // A run of one converter (here the test itself) is on screen.
        w->progress_convert_show(true, 3);
        w->progress_convert_opt(QStringLiteral("正在合成 a.pdf"));
        w->progress_convert_index(1);
        w->progress_convert_imagename(QStringLiteral("IMAGE0001.jpg"));
        w->progress_convert_remaintime(12400000);
        QVERIFY(dlg->isVisible());
        QCOMPARE(name->text(), QStringLiteral("IMAGE0001.jpg"));
        QTRY_COMPARE(remaining->text(), QStringLiteral("  大约  15 秒"));
        // The other converter's run is not shown meanwhile; only its failure,
        // once its run is over, is told (and not dropped).
        emit w->m_scanThread->progress_convert_show(true, 9);
        emit w->m_scanThread->progress_convert_opt(QStringLiteral("正在合成 b.pdf"));
        emit w->m_scanThread->progress_convert_index(7);
        emit w->m_scanThread->progress_convert_imagename(QStringLiteral("OTHER0007.jpg"));
        emit w->m_scanThread->progress_convert_remaintime(qint64(600) * 1000000);
        emit w->m_scanThread->convert_failed(QStringLiteral("the other run's failure"));
        QCOMPARE(recorder->boxes().size(), 0);
        emit w->m_scanThread->progress_convert_show(false, 0);
        QVERIFY(recorder->waitForBoxes(1));
        QCOMPARE(recorder->boxes().first().title, QStringLiteral("错误"));
        QCOMPARE(recorder->boxes().first().text, QStringLiteral("the other run's failure"));
        recorder->clear();
        QCOMPARE(title->text(), QStringLiteral("正在合成 a.pdf"));
        QCOMPARE(vtest::child<QLabel>(dlg, "progressLabel")->text(), QStringLiteral("1/3"));
        QCOMPARE(name->text(), QStringLiteral("IMAGE0001.jpg"));
        dlg->updateProgressBar();
        QCOMPARE(remaining->text(), QStringLiteral("  大约  15 秒"));

        // The run ends; another starts within the second the dialog lingers: the
        // first run's hide must not take the second run's dialog away.
        w->progress_convert_show(false, 0);
        QVERIFY(dlg->isVisible());
        w->progress_convert_show(true, 2);
        QTest::qWait(1500);
        QVERIFY(dlg->isVisible());
        // The result stays on screen for a second after the run's end, then goes.
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        w->progress_convert_show(false, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        // A coarse timer may come up to 5% early.
        QVERIFY2(sinceEnd.elapsed() >= 900, qPrintable(QString::number(sinceEnd.elapsed())));
        QCOMPARE(vtest::child<QProgressBar>(dlg, "progressBar")->value(), 0);
        QCOMPARE(remaining->text(), QStringLiteral("正在计算..."));
        QCOMPARE(recorder->boxes().size(), 0);
    }

    // Each run shows its own count from its start: a run after another, and
    // the other converter's run when the dialog takes it up, whether the run
    // shown has ended or its dialog was closed (which hands the dialog over
    // at once, not when that run's end is reported).
    void eachRunShowsItsOwnCount_data()
    {
        QTest::addColumn<QString>("handOver"); // how the export's run leaves the dialog
        QTest::addColumn<int>("reported");     // the job's pages done when it is shown, -1: none reported
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("left");
        QTest::newRow("a run after one that ended") << "ended before" << -1 << "0/5" << "5";
        QTest::newRow("taken up before its first page") << "ends" << -1 << "0/5" << "5";
        QTest::newRow("taken up half-way") << "ends" << 2 << "2/5" << "3";
        QTest::newRow("taken up when the dialog is closed") << "closed" << 2 << "2/5" << "3";
        QTest::newRow("closed before the other's first page") << "closed" << -1 << "0/5" << "5";
    }

    void eachRunShowsItsOwnCount()
    {
        QFETCH(QString, handOver);
        QFETCH(int, reported);
        QFETCH(QString, label);
        QFETCH(QString, left);
        openWindow();
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        auto *done = vtest::child<QLabel>(dlg, "progressLabel");
        auto *remaining = vtest::child<QLabel>(dlg, "remain_index");
        auto *name = vtest::child<QLabel>(dlg, "filename");
        auto *bar = vtest::child<QProgressBar>(dlg, "progressBar");

        // The export's run, on screen, at its last page.
        emit w->m_output->progress_convert_show(true, 3);
        emit w->m_output->progress_convert_opt(QStringLiteral("正在合成 导出的.tiff"));
        emit w->m_output->progress_convert_index(3);
        emit w->m_output->progress_convert_imagename(QStringLiteral("EXPORT0003.jpg"));
        QVERIFY(dlg->isVisible());
        QCOMPARE(done->text(), QStringLiteral("3/3"));
        QCOMPARE(remaining->text(), QStringLiteral("0"));
        if (handOver == "ended before") {
            emit w->m_output->progress_convert_show(false, 0);
            QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        }

        // The job's document, of five pages.
        const QString jobTitle = QStringLiteral("正在合成 文档.pdf");
        emit w->m_scanThread->progress_convert_show(true, 5);
        emit w->m_scanThread->progress_convert_opt(jobTitle);
        if (reported >= 0) {
            emit w->m_scanThread->progress_convert_index(reported);
            emit w->m_scanThread->progress_convert_imagename(QStringLiteral("JOB0002.jpg"));
        }
        if (handOver == "ends") {
            emit w->m_output->progress_convert_show(false, 0);
        } else if (handOver == "closed") {
            recorder->answer(QStringLiteral("是"));
            dlg->close();
            QVERIFY(recorder->waitForBoxes(1));
        }
        QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible() && title->toolTip() == jobTitle, 5000);
        QCOMPARE(done->text(), label);
        QCOMPARE(remaining->text(), left);
        QCOMPARE(name->text(), reported >= 0 ? QStringLiteral("JOB0002.jpg") : QString());
        QCOMPARE(bar->maximum(), 5);
        QCOMPARE(bar->value(), std::max(reported, 0));

        if (handOver == "closed") {
            // The closed run's end, when it comes, leaves the job on screen.
            emit w->m_output->progress_convert_show(false, 0);
            QVERIFY(dlg->isVisible());
            QCOMPARE(title->toolTip(), jobTitle);
        }
        emit w->m_scanThread->progress_convert_index(5);
        QCOMPARE(done->text(), QStringLiteral("5/5"));
        emit w->m_scanThread->progress_convert_show(false, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        QCOMPARE(recorder->boxes().size(), handOver == "closed" ? 1 : 0);
    }

    // An export's TIFF carried over into a BigTIFF while the job's document
    // is on screen: when the dialog takes the export up, its bar shows the
    // copy's share where the copy stands, or the pages once it is done.
    void aCarryOverTakenUp_data()
    {
        QTest::addColumn<bool>("copyDone");
        QTest::newRow("during the copy") << false;
        QTest::newRow("after the copy") << true;
    }

    void aCarryOverTakenUp()
    {
        QFETCH(bool, copyDone);
        openWindow();
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        auto *done = vtest::child<QLabel>(dlg, "progressLabel");
        auto *bar = vtest::child<QProgressBar>(dlg, "progressBar");
        const QString copying = QStringLiteral("文件将超过 4 GB，正在转为 BigTIFF");
        const QString writing = QStringLiteral("正在合成 导出的.tiff");

        emit w->m_scanThread->progress_convert_show(true, 5);
        emit w->m_scanThread->progress_convert_opt(QStringLiteral("正在合成 文档.pdf"));
        emit w->m_output->progress_convert_show(true, 3);
        emit w->m_output->progress_convert_opt(writing);
        emit w->m_output->progress_convert_index(3);
        emit w->m_output->progress_convert_opt(copying);
        emit w->m_output->progress_convert_share(0);
        emit w->m_output->progress_convert_share(40);
        if (copyDone) {
            emit w->m_output->progress_convert_share(100);
            emit w->m_output->progress_convert_opt(writing);
            emit w->m_output->progress_convert_index(3);
        }
        // Not the run on screen: the job's bar is left alone.
        QCOMPARE(bar->maximum(), 5);
        QCOMPARE(bar->value(), 0);

        emit w->m_scanThread->progress_convert_show(false, 0);
        const QString shown = copyDone ? writing : copying;
        QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible() && title->toolTip() == shown, 5000);
        // The whole title: what the wait is for is read in full.
        QCOMPARE(title->text(), shown);
        QCOMPARE(done->text(), QStringLiteral("3/3"));
        QCOMPARE(bar->maximum(), copyDone ? 3 : 100);
        QCOMPARE(bar->value(), copyDone ? 3 : 40);
        if (!copyDone) {
            emit w->m_output->progress_convert_share(70);
            QCOMPARE(bar->value(), 70);
            emit w->m_output->progress_convert_opt(writing);
            emit w->m_output->progress_convert_index(3);
            QCOMPARE(bar->maximum(), 3);
            QCOMPARE(bar->value(), 3);
        }
        emit w->m_output->progress_convert_show(false, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
    }

    // An export and a "pdf" job's document at once: the dialog shows one run
    // and its cancel stops only that one; the other run's failure is told
    // while the first is still on screen; when the run shown is over, the
    // dialog takes up the other one, whose cancel is then its own.
    void twoConversionsAtOnce_data()
    {
        QTest::addColumn<QString>("act");
        QTest::newRow("cancel the export on screen") << "cancel export";
        QTest::newRow("the export ends, the job's document is shown and cancelled") << "cancel job";
        QTest::newRow("the job's document, short of a page, is told meanwhile") << "job short";
        QTest::newRow("the export's dialog closed: the job's document is shown at once and cancelled")
            << "close export";
    }

    void twoConversionsAtOnce()
    {
        QFETCH(QString, act);
        openWindow();
        scan(3);
        select({ 0, 1, 2 });
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        auto *cancel = vtest::child<QPushButton>(dlg, "cancleButton");

        // Each converter waits after its first page until the test lets it go.
        QSemaphore exportGoesOn;
        QSemaphore jobGoesOn;
        QMetaObject::Connection holdExport;
        QMetaObject::Connection holdJob;
        QMetaObject::Connection shorten;
        // However this test ends, neither converter is left waiting, nor
        // listened to by what this test leaves behind.
        struct LetGo {
            QSemaphore &a;
            QSemaphore &b;
            QList<QMetaObject::Connection *> connections;
            ~LetGo()
            {
                for (QMetaObject::Connection *c : connections)
                    QObject::disconnect(*c);
                a.release(2);
                b.release(2);
            }
        } letGo{ exportGoesOn, jobGoesOn, { &holdExport, &holdJob, &shorten } };
        std::atomic<bool> exportWaits{ false };
        std::atomic<bool> jobWaits{ false };
        holdExport = connect(w->m_output, &SelectFromatOutput::progress_convert_index, w->m_output,
                                  [&](int index) {
                                      if (index == 1) {
                                          exportWaits = true;
                                          exportGoesOn.acquire();
                                      }
                                  }, Qt::DirectConnection);
        holdJob = connect(w->m_scanThread, &CScanThread::progress_convert_index, w->m_scanThread,
                               [&](int index) {
                                   if (index == 1 && act != "job short") {
                                       jobWaits = true;
                                       jobGoesOn.acquire();
                                   }
                               }, Qt::DirectConnection);
        // For the short job: its second page's file goes once its third is saved.
        QString removed;
        shorten = connect(w->m_saveImageThread, &CSaveImageThread::scanAPage, w->m_saveImageThread,
                               [&](int id, QString) {
                                   if (act == "job short" && id == 6) {
                                       removed = PageDatabase().page(5)->filename;
                                       QFile::remove(removed);
                                   }
                               }, Qt::DirectConnection);

        exportSelected(QStringLiteral("导出的"), QStringLiteral("tiff多页"));
        QTRY_VERIFY(exportWaits.load());
        QTRY_COMPARE(title->toolTip(), QStringLiteral("正在合成 导出的.tiff"));
        setFileType(3);
        w->ui->scan_action->trigger();
        if (act == "job short") {
            // The job's document ends while the export is still on screen;
            // what it could not put in is told at once.
            QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
            QVERIFY(recorder->waitForBoxes(1, 10000));
            QCOMPARE(recorder->boxes().first().title, QStringLiteral("错误"));
            QVERIFY2(!removed.isEmpty() && recorder->boxes().first().text.contains(removed),
                     qPrintable(recorder->boxes().first().text));
            QCOMPARE(title->toolTip(), QStringLiteral("正在合成 导出的.tiff"));
            exportGoesOn.release();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(jobWaits.load(), 60000);
            // Both run; the dialog still shows the export, which came first.
            QCOMPARE(title->toolTip(), QStringLiteral("正在合成 导出的.tiff"));
            if (act == "cancel export") {
                cancel->click();
                exportGoesOn.release();
                jobGoesOn.release();
            } else if (act == "close export") {
                // The export still waits after its first page: the dialog
                // does not wait for its end to show the job's document.
                recorder->answer(QStringLiteral("是"));
                dlg->close();
                QVERIFY(recorder->waitForBoxes(1));
                QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible() && title->toolTip().endsWith(QStringLiteral(".pdf")), 5000);
                QVERIFY(w->m_output->isBusy());
                QCOMPARE(vtest::child<QLabel>(dlg, "progressLabel")->text(), QStringLiteral("1/3"));
                cancel->click();
                exportGoesOn.release();
                jobGoesOn.release();
            } else {
                exportGoesOn.release();
                // Once the export's result has gone, the job's document is shown.
                QTRY_VERIFY_WITH_TIMEOUT(title->toolTip().endsWith(QStringLiteral(".pdf")), 10000);
                QVERIFY(dlg->isVisible());
                cancel->click();
                jobGoesOn.release();
            }
        }
        waitForConversionEnd();

        const QString exported = exportFolder + QStringLiteral("/导出的.tiff");
        const QStringList jobPdfs = QDir(saveFolder()).entryList({ "*.pdf" }, QDir::Files);
        if (act == "cancel export") {
            QVERIFY(!QFile::exists(exported));
            QCOMPARE(jobPdfs.size(), 1);
            QCOMPARE(vtest::pdfinfoPages(saveFolder() + "/" + jobPdfs.first()), 3);
        } else if (act == "close export") {
            QVERIFY(!QFile::exists(exported));
            QVERIFY(jobPdfs.isEmpty());
        } else if (act == "cancel job") {
            QCOMPARE(vtest::tiffinfoPages(exported).size(), 3);
            QVERIFY(jobPdfs.isEmpty());
        } else {
            QCOMPARE(vtest::tiffinfoPages(exported).size(), 3);
            QCOMPARE(jobPdfs.size(), 1);
            QCOMPARE(vtest::pdfinfoPages(saveFolder() + "/" + jobPdfs.first()), 2);
        }
        QCOMPARE(recorder->boxes().size(), act == "job short" || act == "close export" ? 1 : 0);
        QVERIFY(vtest::leftoverTemporaries(exportFolder).isEmpty());
        QVERIFY(vtest::leftoverTemporaries(saveFolder()).isEmpty());
    }

    // A run whose dialog the user has closed is cancelled, but may go on a
    // little before it stops: the dialog never takes it up again, neither at
    // once nor when the other converter's run, shown in its place, ends.
    void aClosedRunIsNotTakenUpAgain_data()
    {
        QTest::addColumn<bool>("otherRun");
        QTest::newRow("closed while it runs alone") << false;
        QTest::newRow("closed, then the run shown in its place ends") << true;
    }

    void aClosedRunIsNotTakenUpAgain()
    {
        QFETCH(bool, otherRun);
        openWindow();
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        auto *bar = vtest::child<QProgressBar>(dlg, "progressBar");

        emit w->m_output->progress_convert_show(true, 3);
        emit w->m_output->progress_convert_opt(QStringLiteral("正在合成 导出的.tiff"));
        emit w->m_output->progress_convert_index(2);
        QVERIFY(dlg->isVisible());
        QCOMPARE(bar->value(), 2);
        const QString jobTitle = QStringLiteral("正在合成 文档.pdf");
        if (otherRun) {
            emit w->m_scanThread->progress_convert_show(true, 5);
            emit w->m_scanThread->progress_convert_opt(jobTitle);
        }
        recorder->answer(QStringLiteral("是"));
        dlg->close();
        QVERIFY(recorder->waitForBoxes(1));
        if (otherRun) {
            QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible() && title->toolTip() == jobTitle, 5000);
            emit w->m_scanThread->progress_convert_index(5);
            emit w->m_scanThread->progress_convert_show(false, 0);
        }
        // The dialog is let go (hidden, its bar back at rest), while the
        // export it was closed on has not reported its end yet.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible() && bar->value() == 0, 5000);
        emit w->m_output->progress_convert_index(3);
        emit w->m_output->progress_convert_show(false, 0);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(bar->value(), 0);

        // Free for the next run, from its start.
        emit w->m_scanThread->progress_convert_show(true, 4);
        QVERIFY(dlg->isVisible());
        QCOMPARE(vtest::child<QLabel>(dlg, "progressLabel")->text(), QStringLiteral("0/4"));
        emit w->m_scanThread->progress_convert_show(false, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        QCOMPARE(recorder->boxes().size(), 1);
    }

    // The close question waits for its answer in a loop of its own while both
    // converters go on: the export it was asked about may end meanwhile, and
    // the dialog pass to the job's document. The answer was about the export:
    // "是" then cancels and closes nothing, and the job's document is made.
    void closeQuestionAnsweredAfterItsRun_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("askedAfterItsEnd"); // in the second the export's result stays on screen
        QTest::addColumn<bool>("passedOn");         // "是" once the job's document has the dialog, else once the export has ended
        QTest::newRow("closed, 是 once the export has ended") << false << false << false;
        QTest::newRow("closed, 是 once the dialog shows the job's document") << false << false << true;
        QTest::newRow("Escape, 是 once the export has ended") << true << false << false;
        QTest::newRow("Escape, 是 once the dialog shows the job's document") << true << false << true;
        QTest::newRow("closed on the export's result, 是 once the dialog shows the job's document")
            << false << true << true;
    }

    void closeQuestionAnsweredAfterItsRun()
    {
        QFETCH(bool, escape);
        QFETCH(bool, askedAfterItsEnd);
        QFETCH(bool, passedOn);
        openWindow();
        scan(3);
        select({ 0, 1, 2 });
        ProgressDialog *dlg = w->m_progressdlg;
        auto *title = vtest::child<QLabel>(dlg, "titleName");
        const QString exportTitle = QStringLiteral("正在合成 导出的.tiff");

        // Each converter waits after its first page until the test lets it go.
        QSemaphore exportGoesOn;
        QSemaphore jobGoesOn;
        std::atomic<bool> exportWaits{ false };
        std::atomic<bool> jobWaits{ false };
        const auto holdAtFirstPage = [](std::atomic<bool> &waits, QSemaphore &goesOn) {
            return [&waits, &goesOn](int index) {
                if (index == 1) {
                    waits = true;
                    goesOn.acquire();
                }
            };
        };
        QMetaObject::Connection holdExport =
            connect(w->m_output, &SelectFromatOutput::progress_convert_index, w->m_output,
                    holdAtFirstPage(exportWaits, exportGoesOn), Qt::DirectConnection);
        QMetaObject::Connection holdJob =
            connect(w->m_scanThread, &CScanThread::progress_convert_index, w->m_scanThread,
                    holdAtFirstPage(jobWaits, jobGoesOn), Qt::DirectConnection);
        // However this test ends, neither converter is left waiting, and
        // the job has ended before the window is closed.
        const auto letGo = qScopeGuard([&]() {
            disconnect(holdExport);
            disconnect(holdJob);
            exportGoesOn.release(2);
            jobGoesOn.release(2);
            QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        });

        exportSelected(QStringLiteral("导出的"), QStringLiteral("tiff多页"));
        QTRY_VERIFY(exportWaits.load());
        QTRY_COMPARE(title->toolTip(), exportTitle);
        setFileType(3);
        w->ui->scan_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(jobWaits.load(), 60000);
        QCOMPARE(title->toolTip(), exportTitle);

        // The question is held open by the test, not answered by the
        // recorder; once it is up, the export goes on to its end.
        HeldQuestion question([&exportGoesOn]() { exportGoesOn.release(); });
        QString shownAtAnswer;
        const auto answerYes = [&]() {
            shownAtAnswer = title->toolTip();
            question.press(QStringLiteral("是"));
        };
        const auto ask = [&]() {
            if (escape)
                QTest::keyClick(dlg, Qt::Key_Escape);
            else
                dlg->close();
        };
        // Queued after the window's own relay of the export's end: the
        // export has ended, its result still on screen for a second.
        connect(w->m_output, &SelectFromatOutput::progress_convert_show, question.context(), [&](bool show) {
            if (show)
                return;
            if (askedAfterItsEnd)
                ask();
            else if (!passedOn)
                answerYes();
        }, Qt::QueuedConnection);
        ShowWatcher passing(dlg, [&]() {
            if (passedOn && title->toolTip() != exportTitle)
                QTimer::singleShot(0, question.context(), answerYes);
        });
        // Never waits for ever: unanswered, the question is answered "否".
        QTimer::singleShot(30000, question.context(), [&question]() { question.press(QStringLiteral("否")); });
        if (askedAfterItsEnd) {
            exportGoesOn.release();
            QTRY_VERIFY_WITH_TIMEOUT(!question.pressed().isEmpty(), 40000);
        } else {
            ask();
        }
        QCOMPARE(question.asked(), 1);
        QCOMPARE(question.pressed(), QStringLiteral("是"));
        if (passedOn)
            QVERIFY2(shownAtAnswer.endsWith(QStringLiteral(".pdf")), qPrintable(shownAtAnswer));
        else
            QCOMPARE(shownAtAnswer, exportTitle);

        // The dialog stays, and passes on (or has passed on) to the job's
        // document, which nothing has cancelled.
        QVERIFY(dlg->isVisible());
        QVERIFY(title->toolTip() != QStringLiteral("正在取消..."));
        QTRY_VERIFY_WITH_TIMEOUT(dlg->isVisible() && title->toolTip().endsWith(QStringLiteral(".pdf")), 5000);
        jobGoesOn.release();
        waitForConversionEnd();

        QCOMPARE(vtest::tiffinfoPages(exportFolder + QStringLiteral("/导出的.tiff")).size(), 3);
        const QStringList jobPdfs = QDir(saveFolder()).entryList({ "*.pdf" }, QDir::Files);
        QCOMPARE(jobPdfs.size(), 1);
        QCOMPARE(vtest::pdfinfoPages(saveFolder() + "/" + jobPdfs.first()), 3);
        QCOMPARE(recorder->boxes().size(), 0);
        QVERIFY(vtest::leftoverTemporaries(exportFolder).isEmpty());
        QVERIFY(vtest::leftoverTemporaries(saveFolder()).isEmpty());
    }

    void shutDownStopsTheExportWorker()
    {
        openWindow();
        QVERIFY(w->m_output->isRunning());
        recorder->answer(QStringLiteral("&Yes"));
        QVERIFY(w->close());
        QVERIFY(w->m_output->isFinished());
        delete w;
        w = nullptr;
    }

    void delayedRepeatScan()
    {
        openWindow();
        vtest::child<QCheckBox>(w->getsetparam(), "time_delay_b")->setChecked(true);
        vtest::child<QSpinBox>(w->getsetparam(), "time_delay_value")->setValue(1);
        vtest::clearBackendLog();
        scan(3);
        // The countdown follows the job and starts the next one by itself.
        QTRY_VERIFY(w->m_scanDelay->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w->ui->listWidget->count(), 6, 30000);
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QCOMPARE(starts(), 6);
        // Cancelled in its second countdown: no third job.
        QTRY_VERIFY(w->m_scanDelay->isVisible());
        QTest::mouseClick(vtest::child<QPushButton>(w->m_scanDelay, "cancel"), Qt::LeftButton);
        QVERIFY(!w->m_scanDelay->isVisible());
        QVERIFY(!w->m_scanDelay->isCounting());
        QCOMPARE(w->ui->listWidget->count(), 6);
        QCOMPARE(starts(), 6);
    }

    // A "pdf" job's document dialog shows its result for a second after the
    // job's end; the countdown comes only once that dialog has gone.
    void countdownAfterTheJobsDocument()
    {
        openWindow();
        setFileType(3);
        vtest::child<QCheckBox>(w->getsetparam(), "time_delay_b")->setChecked(true);
        vtest::child<QSpinBox>(w->getsetparam(), "time_delay_value")->setValue(1);
        bool documentShown = false;
        QList<bool> documentAtCountdown;
        connect(w->m_scanThread, &CScanThread::progress_convert_show, this,
                [&documentShown](bool show) { documentShown |= show; });
        ShowWatcher countdown(w->m_scanDelay, [this, &documentAtCountdown]() {
            documentAtCountdown << w->m_progressdlg->isVisible();
        });
        w->ui->scan_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w->m_scanDelay->isVisible(), 30000);
        QVERIFY(documentShown);
        QCOMPARE(documentAtCountdown, QList<bool>({ false }));
        QCOMPARE(QDir(saveFolder()).entryList({ "*.pdf" }, QDir::Files).size(), 1);
        QTest::mouseClick(vtest::child<QPushButton>(w->m_scanDelay, "cancel"), Qt::LeftButton);
        QVERIFY(!w->m_scanDelay->isCounting());
        QCOMPARE(recorder->boxes().size(), 0);
    }
};

VELMORA_TEST_MAIN(TestExportCommands)
#include "tst_exportcommands.moc"
