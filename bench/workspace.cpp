// The page workspace as the GUI thread spends it.
//
// First a feeder batch of A4 600 dpi colour pages (4960 x 7016) of each page
// type, announced to the main window as the page saver announces them (queued
// add_listweight calls): the GUI thread's whole busy time (every event it
// handles until every page of the batch shows its thumbnail), per page.
//
// Then a long list: 500 A4 300 dpi pages (colour JPEG, with grey TIFF and
// 1-bit BMP pages among them) in a temporary HOME, each page a file of its
// own, listed through the main window's add_listweight; then reorders (last
// page to the front) and deletes, several of each, and page clicks, each
// timed as the GUI thread spends it. Every page file is written out and
// dropped from the page cache before it is listed, so no page is read warm
// because another one was.
//
//   gui_ms_per_added_page_bmp / _tiff / _jpg
//                    GUI-thread time per added 600 dpi colour page (BMP, LZW
//                    TIFF, JPEG quality 85), thumbnail shown
//   thumb_ms_jpeg / thumb_ms_tiff / thumb_ms_bmp  median add_listweight time per page
//   reorder_ms_500   median of 9 drops of the last page before the first:
//                    table rewritten, list renumbered, page shown
//   delete_ms_500    median of 9 deletes of one selected page (500 pages down to
//                    492): table rebuilt, list renumbered, page 1 shown
//   click_show_ms    median time from a click on a JPEG page to the page shown
//   jpeg_page_kb     size of the colour JPEG page, for reading the figures above
//
// The temporary folder (about 1.5 GB at its largest) goes before the program
// ends.

#include "benchenv.h"
#include "pagedatabase.h"
#include "scannedletter.h"
#include "qmylistwidget.h"
#include "velmoramainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kPages = 500;
constexpr int kBatchPages = 6;    // pages of each type in the 600 dpi batch
constexpr int kA4Width600 = 4960; // 210 mm at 600 dpi
constexpr int kA4Height600 = 7016;

// The GUI thread's busy time: every event the application delivers in its
// own thread, timed where its delivery starts (an event sent from inside a
// handler is part of its sender's time).
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread() || m_depth > 0) {
            ++m_depth;
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const bool done = QApplication::notify(receiver, event);
        m_busyNs += t.nsecsElapsed();
        --m_depth;
        return done;
    }

    qint64 busyNs() const { return m_busyNs; }

private:
    int m_depth = 0;
    qint64 m_busyNs = 0;
};

bool write(const QImage &image, const QString &file, const QByteArray &format, int compression = 0)
{
    QImageWriter w(file, format);
    if (format == "jpeg")
        w.setQuality(85);
    if (compression)
        w.setCompression(compression);
    return w.write(image);
}

// A page file of its own with the master's content, on disk and out of the
// page cache, as a page scanned a while ago is.
bool place(const QString &master, const QString &file)
{
    if (!QFile::copy(master, file))
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

QString kindOf(int id)
{
    if (id % 10 == 5)
        return QStringLiteral("tiff");
    if (id % 10 == 9)
        return QStringLiteral("bmp");
    return QStringLiteral("jpg");
}

void press(QWidget *viewport, const QPoint &pos)
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, viewport->mapToGlobal(pos), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &e);
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QString home = setUpBenchUser(root);
    if (home.isEmpty())
        return 1;

    TimedApplication app(argc, argv);

    const QString folder = home + QStringLiteral("/pages");
    QDir().mkpath(folder);

    VelmoraMainwindow w(nullptr);
    QMyListWidget *list = showMainWindow(w);
    if (!list)
        finishBench(root, 1);

    // ---- a feeder batch at 600 dpi, as the saver announces it ----
    QHash<QString, double> guiMsPerPage;
    {
        const QImage colour = scannedLetter(QSize(kA4Width600, kA4Height600)).convertToFormat(QImage::Format_RGB888);
        const QList<QPair<QString, QByteArray>> kinds = { { QStringLiteral("bmp"), "bmp" },
                                                           { QStringLiteral("tiff"), "tiff" },
                                                           { QStringLiteral("jpg"), "jpeg" } };
        auto db = newPageTable();
        if (!db)
            finishBench(root, 1);
        int id = 0;
        for (const auto &kind : kinds) {
            const QString master = folder + QStringLiteral("/master600.") + kind.first;
            if (!write(colour, master, kind.second, kind.second == "tiff" ? 1 : 0)) {
                std::fprintf(stderr, "cannot write the 600 dpi %s page\n", qPrintable(kind.first));
                finishBench(root, 1);
            }
            QStringList batch;
            for (int k = 0; k < kBatchPages; ++k) {
                const QString file = folder + QStringLiteral("/batch_%1.%2").arg(id + k + 1).arg(kind.first);
                if (!place(master, file) || !db->insertPage(folder, file, kind.first, 600)) {
                    std::fprintf(stderr, "cannot place page %s\n", qPrintable(file));
                    finishBench(root, 1);
                }
                batch.append(file);
            }
            QFile::remove(master);
            QCoreApplication::processEvents();

            const int listedBefore = list->count();
            const qint64 busyBefore = app.busyNs();
            for (const QString &file : std::as_const(batch)) {
                const int pageId = ++id;
                QMetaObject::invokeMethod(
                    &w, [&w, pageId, file]() { w.add_listweight(pageId, file, false); }, Qt::QueuedConnection);
            }
            if (!waitForThumbnails(list) || list->count() != listedBefore + kBatchPages) {
                std::fprintf(stderr, "the %s batch did not get its thumbnails\n", qPrintable(kind.first));
                finishBench(root, 1);
            }
            guiMsPerPage.insert(kind.first, (app.busyNs() - busyBefore) / 1e6 / kBatchPages);
        }
        db.reset();
        // The batch's files, rows and items go, as "清空图片" takes them.
        w.ClearList();
        QCoreApplication::processEvents();
    }

    // ---- a long list at 300 dpi ----
    const QImage colour = scannedLetter(QSize(kA4Width, kA4Height));
    const QString jpgMaster = folder + QStringLiteral("/master.jpg");
    const QString tiffMaster = folder + QStringLiteral("/master.tiff");
    const QString bmpMaster = folder + QStringLiteral("/master.bmp");
    if (!write(colour, jpgMaster, "jpeg")
        || !write(colour.convertToFormat(QImage::Format_Grayscale8), tiffMaster, "tiff", 1)
        || !write(colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), bmpMaster, "bmp")) {
        std::fprintf(stderr, "cannot write the master pages\n");
        finishBench(root, 1);
    }

    QStringList files;
    {
        const auto db = newPageTable();
        if (!db)
            finishBench(root, 1);
        for (int id = 1; id <= kPages; ++id) {
            const QString type = kindOf(id);
            const QString file = folder + QStringLiteral("/page_%1.%2").arg(id, 5, 10, QLatin1Char('0')).arg(type);
            const QString &master = type == QLatin1String("jpg") ? jpgMaster
                                    : type == QLatin1String("tiff") ? tiffMaster : bmpMaster;
            if (!place(master, file) || !db->insertPage(folder, file, type, 300)) {
                std::fprintf(stderr, "cannot place page %d\n", id);
                finishBench(root, 1);
            }
            files.append(file);
        }
    }

    QHash<QString, std::vector<double>> thumbTimes;
    QElapsedTimer t;
    for (int id = 1; id <= kPages; ++id) {
        t.start();
        w.add_listweight(id, files.at(id - 1), id == 1);
        const double ms = t.nsecsElapsed() / 1e6;
        if (id > 1) // the first page is also shown
            thumbTimes[kindOf(id)].push_back(ms);
    }
    // The figures below are of a list whose thumbnails are all shown.
    if (!waitForThumbnails(list) || list->count() != kPages) {
        std::fprintf(stderr, "list holds %d pages, not all with thumbnails\n", list->count());
        finishBench(root, 1);
    }

    // Reorders: the last page dragged before the first, again and again.
    constexpr int kSamples = 9;
    std::vector<double> reorders;
    for (int sample = 0; sample < kSamples; ++sample) {
        const QString moved = list->item(kPages - 1)->toolTip();
        list->clearSelection();
        list->scrollToItem(list->item(kPages - 1));
        QCoreApplication::processEvents();
        press(list->viewport(), list->visualItemRect(list->item(kPages - 1)).center());
        const QPoint first = list->visualItemRect(list->item(0)).center();
        t.start();
        list->dropDraggedItems(first);
        list->finishDrag();
        reorders.push_back(t.nsecsElapsed() / 1e6);
        if (list->item(0)->toolTip() != moved) {
            std::fprintf(stderr, "the reorder did not move the last page\n");
            finishBench(root, 1);
        }
        QCoreApplication::processEvents();
    }

    // Deletes: one page from the middle each time.
    std::vector<double> deletes;
    for (int sample = 0; sample < kSamples; ++sample) {
        const int before = list->count();
        list->clearSelection();
        list->item(before / 2)->setSelected(true);
        list->setCurrentItem(list->item(before / 2), QItemSelectionModel::NoUpdate);
        t.start();
        w.DeleteImage(nullptr);
        deletes.push_back(t.nsecsElapsed() / 1e6);
        if (list->count() != before - 1) {
            std::fprintf(stderr, "the delete left %d pages\n", list->count());
            finishBench(root, 1);
        }
        QCoreApplication::processEvents();
    }

    // Clicks on JPEG pages.
    std::vector<double> clicks;
    for (int row = 10; row < 120; row += 7) {
        if (!list->item(row)->toolTip().endsWith(QLatin1String(".jpg")))
            continue;
        list->setCurrentItem(list->item(row));
        t.start();
        w.on_listWidget_itemClicked(list->item(row));
        clicks.push_back(t.nsecsElapsed() / 1e6);
    }

    std::printf("gui_ms_per_added_page_bmp: %.1f\n", guiMsPerPage.value(QStringLiteral("bmp")));
    std::printf("gui_ms_per_added_page_tiff: %.1f\n", guiMsPerPage.value(QStringLiteral("tiff")));
    std::printf("gui_ms_per_added_page_jpg: %.1f\n", guiMsPerPage.value(QStringLiteral("jpg")));
    std::printf("jpeg_page_kb: %.0f\n", QFileInfo(jpgMaster).size() / 1000.0);
    std::printf("thumb_ms_jpeg: %.2f\n", median(thumbTimes.value(QStringLiteral("jpg"))));
    std::printf("thumb_ms_tiff: %.2f\n", median(thumbTimes.value(QStringLiteral("tiff"))));
    std::printf("thumb_ms_bmp: %.2f\n", median(thumbTimes.value(QStringLiteral("bmp"))));
    std::printf("reorder_ms_500: %.1f\n", median(reorders));
    std::printf("delete_ms_500: %.1f\n", median(deletes));
    std::printf("click_show_ms: %.1f\n", median(clicks));
    finishBench(root, 0);
}
