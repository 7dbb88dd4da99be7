#ifndef VELMORA_PAGEWINDOW_H
#define VELMORA_PAGEWINDOW_H

// The real main window with pages of the test's own making: each page file is
// written by Qt's writer, given its row and listed, as the saver would.

#include "harness.h"
#include "checked.h"

#include "output.h"
#include "pagedatabase.h"
#include "pagethumbnails.h"
#include "qmylistwidget.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>

namespace vtest {

// Every main window starts a scan worker, a saver and an export worker that,
// as in the program, outlive the window and wait on the process-wide
// mutex_save, scan_mutex_wait and saveas_mutex_wait. A window made for the
// next case initialises mutex_save afresh: a saver of an earlier window still
// waiting on it would then wait for ever, or take the next case's pages. So
// before another window is made, whatever the earlier cases' checks did, the
// workers of every earlier window are stopped and joined; one that does not
// stop ends the test program, since every later case would share it.
struct WindowWorkers {
    CScanThread *scan = nullptr;
    CSaveImageThread *saver = nullptr;
    SelectFromatOutput *output = nullptr;
};

inline QList<WindowWorkers> &windowWorkers()
{
    static QList<WindowWorkers> all;
    return all;
}

inline void stopWindowWorkers()
{
    for (const WindowWorkers &ww : std::as_const(windowWorkers())) {
        // A job or an export that still runs is cancelled: it stops before its next page.
        cancel_scan = true;
        ww.scan->stop();
        if (!ww.scan->wait(60000))
            qFatal("a window's scan worker did not stop");
        ww.saver->stop();
        if (!ww.saver->wait(60000))
            qFatal("a window's saver did not stop");
        ww.output->cancel_convert();
        ww.output->stop();
        if (!ww.output->wait(60000))
            qFatal("a window's export worker did not stop");
    }
    windowWorkers().clear();
    cancel_scan = false;
}

// A new main window, once the workers of every earlier one have stopped.
inline VelmoraMainwindow *newMainWindow()
{
    stopWindowWorkers();
    auto *w = new VelmoraMainwindow(nullptr);
    windowWorkers().append({ w->m_scanThread, w->m_saveImageThread, w->m_output });
    return w;
}

} // namespace vtest

// As the selection dialog leaves things: SANE up, the simulated scanner
// `deviceName` open as the program's scanner, and a main window whose
// preferences were filled from it. The caller sizes and shows the window.
inline void openScannerWindow(VelmoraMainwindow *&w, const char *deviceName)
{
    SANE_Int version = 0;
    QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
    QCOMPARE(vtest::openDevice(deviceName), SANE_STATUS_GOOD);
    current_model = QStringLiteral("VM-4000");
    w = vtest::newMainWindow();
    w->getsetparam()->opendevice(deviceName, current_model);
}

inline QString pagesDir()
{
    return vtest::env().home + QStringLiteral("/pages");
}

// The real main window at the application's size and its thumbnail list, for
// tests that seed and reset the pages their own way.
class ListWindow
{
public:
    VelmoraMainwindow *w = nullptr;
    QMyListWidget *list = nullptr;
    QStringList files; // files[k - 1] is the file of the page added k-th

    QAction *action(const char *name) const { return w->findChild<QAction *>(QLatin1String(name)); }

    // initTestCase: one window for the whole program, as in the application.
    void openWindow()
    {
        vtest::resetUserFiles();
        w = vtest::newMainWindow();
        list = w->findChild<QMyListWidget *>(QStringLiteral("listWidget"));
        QVERIFY(list);
        w->resize(1066, 804);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    // The items' texts and tool tips in list order, and the texts of n pages.
    QStringList texts() const
    {
        QStringList t;
        for (int r = 0; r < list->count(); ++r)
            t.append(list->item(r)->text());
        return t;
    }
    QStringList toolTips() const
    {
        QStringList t;
        for (int r = 0; r < list->count(); ++r)
            t.append(list->item(r)->toolTip());
        return t;
    }
    static QStringList numbered(int n)
    {
        QStringList t;
        for (int k = 1; k <= n; ++k)
            t.append(QString::asprintf("%05d", k));
        return t;
    }

    // Returns once every picture the list asked for has arrived; false when
    // one is still missing after `timeoutMs`.
    bool waitForThumbnails(int timeoutMs = 20000) const
    {
        PageThumbnails *thumbnails = list->thumbnails();
        if (thumbnails->pending() == 0)
            return true;
        QSignalSpy settled(thumbnails, &PageThumbnails::settled);
        return settled.wait(timeoutMs);
    }

    // The page files under HOME (working copies aside), sorted.
    static QStringList pageFilesOnDisk()
    {
        QStringList found;
        QDirIterator it(vtest::env().home, { "*.jpg", "*.bmp", "*.tif", "*.tiff" }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = QDir::cleanPath(it.next());
            if (!file.contains(QLatin1String("/.velmora_cache/")))
                found.append(file);
        }
        found.sort();
        return found;
    }

    // Rows = files = thumbnails: the page table holds `pages` in order under
    // ids 1..N, the list shows them in that order numbered 1..N, each with its
    // picture, and no other page file is left on disk.
    void expectPagesInStep(const QStringList &pages)
    {
        const QStringList rows = vtest::pageTableRows();
        QStringList tableFiles;
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList cols = rows.at(i).split(QLatin1Char('|'));
            QCOMPARE(cols.value(0).toInt(), i + 1);
            tableFiles.append(cols.value(2));
        }
        QCOMPARE(tableFiles, pages);
        QCOMPARE(toolTips(), pages);
        QCOMPARE(texts(), numbered(pages.size()));
        QVERIFY(waitForThumbnails());
        for (int r = 0; r < list->count(); ++r)
            QVERIFY2(!list->item(r)->icon().isNull(), qPrintable(list->item(r)->toolTip()));
        QStringList expected;
        for (const QString &file : pages)
            expected.append(QDir::cleanPath(file));
        expected.sort();
        QCOMPARE(pageFilesOnDisk(), expected);
    }
};

class PageWindow : public ListWindow
{
public:
    vtest::ModalBoxRecorder *boxes = nullptr; // answers every box of the running case

    // init: no page listed or shown, no edits, no drag mode, fresh files.
    void startCase()
    {
        // The pictures the previous case asked for are in; none arrives later.
        QVERIFY(waitForThumbnails());
        delete boxes;
        list->clearSelection();
        list->clear();
        w->setListWidgetCurrentIndex(nullptr);
        action("action_2")->setChecked(false);
        files.clear();
        vtest::resetUserFiles();
        boxes = new vtest::ModalBoxRecorder;
    }

    // cleanupTestCase: an empty window closes after one question.
    void closeWindow()
    {
        startCase();
        vtest::ModalBoxRecorder closing;
        closing.answer(QStringLiteral("&Yes"));
        QVERIFY(w->close());
        delete boxes;
        boxes = nullptr;
        delete w;
        w = nullptr;
    }

    // Writes a page file with the resolution `dpi` and its row, and lists it
    // (not shown); returns the file, empty when it could not be made.
    QString addPage(const QImage &picture, const QString &ext, int dpi = 200)
    {
        QDir().mkpath(pagesDir());
        const QString file = pagesDir() + QStringLiteral("/page_%1.%2").arg(files.size() + 1).arg(ext);
        QImage img = picture;
        img.setDotsPerMeterX(qRound(dpi / 0.0254));
        img.setDotsPerMeterY(qRound(dpi / 0.0254));
        if (!img.save(file) || !ensurePageFolder())
            return QString();
        PageDatabase db;
        const auto id = db.createTable() ? db.insertPage(pagesDir(), file, ext, dpi) : std::nullopt;
        if (!id)
            return QString();
        files.append(file);
        w->add_listweight(*id, file, false);
        return file;
    }

    // Shows page `page` as a click on it would, selected alone.
    void show(int page)
    {
        QVERIFY2(list->item(page - 1), qPrintable(QStringLiteral("no page %1 listed").arg(page)));
        list->clearSelection();
        list->item(page - 1)->setSelected(true);
        w->setListWidgetCurrentIndex(list->item(page - 1));
        QCOMPARE(w->mCurrentfile(), list->item(page - 1)->toolTip());
    }

    QString boxTexts() const
    {
        QStringList t;
        for (const auto &b : boxes->boxes())
            t.append(b.title + QLatin1Char(':') + b.text);
        return t.join(QLatin1String(" | "));
    }
};

#endif // VELMORA_PAGEWINDOW_H
