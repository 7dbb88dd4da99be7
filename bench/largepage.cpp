// What showing a large page costs: an A4 colour page (a scanned letter, JPEG
// at quality 85) at 600 dpi (4960 x 7015) and at 1200 dpi (9921 x 14031) is
// listed and shown in the main window as a job's first page is, then zoomed
// step by step until it is drawn at its own size or larger. Each page gets a
// fresh window and page table of its own.
//
//   show_<dpi>dpi_ms         time from listing the page to the page shown
//   show_<dpi>dpi_peak_mb    peak resident size while it is shown, above what
//                            the window held before
//   show_<dpi>dpi_held_mb    resident size once it is shown, above the same
//   zoom_<dpi>dpi_held_mb    resident size at the first zoom step of 1 or
//                            more, above the same
//   page_<dpi>dpi_file_mb    size of the JPEG page file

#include "benchenv.h"
#include "picturebox.h"
#include "scannedletter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>

#include <malloc.h>

#include <cstdio>

namespace {

bool writePage(const QString &file, int dpi)
{
    // 210 x 297 mm, as the scanner counts whole pixels.
    const QSize size(int(210 * dpi / 25.4), int(297 * dpi / 25.4));
    QImage page = scannedLetter(size);
    page.setDotsPerMeterX(qRound(dpi / 0.0254));
    page.setDotsPerMeterY(qRound(dpi / 0.0254));
    QImageWriter writer(file, "jpeg");
    writer.setQuality(85);
    return writer.write(page);
}

bool measure(const QString &home, int dpi)
{
    const QString folder = home + QStringLiteral("/pages");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/page_%1dpi.jpg").arg(dpi);
    if (!writePage(file, dpi)) {
        std::fprintf(stderr, "cannot write the %d dpi page\n", dpi);
        return false;
    }
    QFile::remove(GetPageDatabasePath());
    {
        const auto db = newPageTable();
        if (!db || !db->insertPage(folder, file, QStringLiteral("jpg"), dpi))
            return false;
    }

    VelmoraMainwindow w(nullptr);
    if (!showMainWindow(w))
        return false;
    malloc_trim(0);
    const double before = residentMb();
    if (!resetPeakRss())
        std::fprintf(stderr, "largepage: cannot reset the peak resident size\n");

    QElapsedTimer t;
    t.start();
    w.add_listweight(1, file, true);
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    const double peak = peakRssMb() - before;
    const double held = residentMb() - before;
    if (w.picturebox->image().isNull()) {
        std::fprintf(stderr, "the %d dpi page was not shown\n", dpi);
        return false;
    }

    while (w.picturebox->scale() < 1.0) {
        const double s = w.picturebox->scale();
        w.picturebox->zoomout();
        if (w.picturebox->scale() == s)
            break;
    }
    QCoreApplication::processEvents();
    const double zoomed = residentMb() - before;

    std::printf("show_%ddpi_ms: %.0f\n", dpi, ms);
    std::printf("show_%ddpi_peak_mb: %.1f\n", dpi, peak);
    std::printf("show_%ddpi_held_mb: %.1f\n", dpi, held);
    std::printf("zoom_%ddpi_held_mb: %.1f\n", dpi, zoomed);
    std::printf("page_%ddpi_file_mb: %.1f\n", dpi, QFileInfo(file).size() / 1e6);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QString home = setUpBenchUser(root);
    if (home.isEmpty())
        return 1;
    QApplication app(argc, argv);
    for (int dpi : { 600, 1200 }) {
        if (!measure(home, dpi))
            return 1;
        malloc_trim(0);
    }
    return 0;
}
