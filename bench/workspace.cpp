// The page workspace with a long list: 500 A4 300 dpi pages (colour JPEG, with
// grey TIFF and 1-bit BMP pages among them) in a temporary HOME, each page a
// file of its own, listed through the main window's add_listweight; then
// reorders (last page to the front) and deletes, several of each, and page
// clicks, each timed as the GUI thread spends it. Every page file is written
// out and dropped from the page cache before the list is filled, so no page
// is read warm because another one was.
//
//   thumb_ms_jpeg / thumb_ms_tiff / thumb_ms_bmp  median add_listweight time per page
//   reorder_ms_500   median of 9 drops of the last page before the first:
//                    table rewritten, list renumbered, page shown
//   delete_ms_500    median of 9 deletes of one selected page (500 pages down to
//                    492): table rebuilt, list renumbered, page 1 shown
//   click_show_ms    median time from a click on a JPEG page to the page shown
//   jpeg_page_kb     size of the colour JPEG page, for reading the figures above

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

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kPages = 500;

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

    QApplication app(argc, argv);

    const QString folder = home + QStringLiteral("/pages");
    QDir().mkpath(folder);
    const QImage colour = scannedLetter(QSize(kA4Width, kA4Height));
    const QString jpgMaster = folder + QStringLiteral("/master.jpg");
    const QString tiffMaster = folder + QStringLiteral("/master.tiff");
    const QString bmpMaster = folder + QStringLiteral("/master.bmp");
    if (!write(colour, jpgMaster, "jpeg")
        || !write(colour.convertToFormat(QImage::Format_Grayscale8), tiffMaster, "tiff", 1)
        || !write(colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), bmpMaster, "bmp")) {
        std::fprintf(stderr, "cannot write the master pages\n");
        return 1;
    }

    QStringList files;
    {
        const auto db = newPageTable();
        if (!db)
            return 1;
        for (int id = 1; id <= kPages; ++id) {
            const QString type = kindOf(id);
            const QString file = folder + QStringLiteral("/page_%1.%2").arg(id, 5, 10, QLatin1Char('0')).arg(type);
            const QString &master = type == QLatin1String("jpg") ? jpgMaster
                                    : type == QLatin1String("tiff") ? tiffMaster : bmpMaster;
            if (!place(master, file) || !db->insertPage(folder, file, type, 300)) {
                std::fprintf(stderr, "cannot place page %d\n", id);
                return 1;
            }
            files.append(file);
        }
    }

    VelmoraMainwindow w(nullptr);
    QMyListWidget *list = showMainWindow(w);
    if (!list)
        return 1;

    QHash<QString, std::vector<double>> thumbTimes;
    QElapsedTimer t;
    for (int id = 1; id <= kPages; ++id) {
        t.start();
        w.add_listweight(id, files.at(id - 1), id == 1);
        const double ms = t.nsecsElapsed() / 1e6;
        if (id > 1) // the first page is also shown
            thumbTimes[kindOf(id)].push_back(ms);
    }
    QCoreApplication::processEvents();
    if (list->count() != kPages) {
        std::fprintf(stderr, "list holds %d pages\n", list->count());
        return 1;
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
            return 1;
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
            return 1;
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

    std::printf("jpeg_page_kb: %.0f\n", QFileInfo(jpgMaster).size() / 1000.0);
    std::printf("thumb_ms_jpeg: %.1f\n", median(thumbTimes.value(QStringLiteral("jpg"))));
    std::printf("thumb_ms_tiff: %.1f\n", median(thumbTimes.value(QStringLiteral("tiff"))));
    std::printf("thumb_ms_bmp: %.1f\n", median(thumbTimes.value(QStringLiteral("bmp"))));
    std::printf("reorder_ms_500: %.1f\n", median(reorders));
    std::printf("delete_ms_500: %.1f\n", median(deletes));
    std::printf("click_show_ms: %.1f\n", median(clicks));
    std::fflush(stdout);
    // The workers the window started sleep until shut-down; nothing else is left to do.
    std::_Exit(0);
}
