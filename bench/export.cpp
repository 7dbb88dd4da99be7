// Exports page files as one multi-page PDF or TIFF through the real export
// worker, with no window, and measures it; for PDF it compares with img2pdf on
// the same files in the same run, when img2pdf is installed.
//
//   export --input DIR --format pdf|tiff --out FILE [--samples K] [--workers N]
//   export --pages N --format pdf|tiff --out FILE [--keep DIR] [--samples K] [--workers N]
//
// --input takes the JPEG, BMP and TIFF files of DIR, sorted by name. Without
// it the program first makes N pages (colour A4 at 300 dpi) the way the
// program does: the simulated scanner's pages through the scan worker and the
// page saver, in a child process so that its memory is not counted; --keep
// leaves them in DIR for later runs with --input.
//
// --workers sets the threads that decode and compress TIFF pages (default:
// one per core). Prints pages, workers, seconds (median of the samples),
// pages_per_s, peak_rss_mb (the highest resident size while the exports ran,
// reset before them), bytes_in, bytes_out; for TIFF also the same export on
// one worker (seconds_1_worker, speedup_vs_1_worker), the size against
// tiffcp's LZW re-striping of the document (bytes_out_vs_tiffcp) and the
// largest difference of the first and last pages from ImageMagick's decoding
// of their JPEG files (max_diff_vs_imagemagick); for PDF the img2pdf figures.
// A figure whose tool is missing says why it was skipped.

#include "benchenv.h"
#include "deviceoptions.h"
#include "librarysetup.h"
#include "output.h"
#include "pagedatabase.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scanstate.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <FreeImage.h>
#include <sane/sane.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Options {
    QString input;
    QString format = QStringLiteral("pdf");
    QString out;
    QString keep;
    int pages = 100;
    int samples = 3;
    int workers = 0;         // 0: one per core
    bool makeOnly = false;   // the child that makes the pages
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "export: %s\n"
                 "usage: export --input DIR --format pdf|tiff --out FILE [--samples K] [--workers N]\n"
                 "       export --pages N --format pdf|tiff --out FILE [--keep DIR] [--samples K] [--workers N]\n",
                 why);
    std::exit(2);
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == "--make-pages") {
            o.makeOnly = true;
            continue;
        }
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        const QString v = args.at(++i);
        bool ok = true;
        if (a == "--input")
            o.input = v;
        else if (a == "--format")
            ok = (o.format = v) == "pdf" || v == "tiff";
        else if (a == "--out")
            o.out = v;
        else if (a == "--keep")
            o.keep = v;
        else if (a == "--pages")
            ok = (o.pages = v.toInt(&ok)) > 0 && ok;
        else if (a == "--samples")
            ok = (o.samples = v.toInt(&ok)) > 0 && ok;
        else if (a == "--workers")
            ok = (o.workers = v.toInt(&ok)) > 0 && ok;
        else
            usage(qPrintable("unknown option " + a));
        if (!ok)
            usage(qPrintable("bad value for " + a));
    }
    if (!o.makeOnly && o.out.isEmpty())
        usage("--out is required");
    return o;
}

// ---- making the pages: the simulated scanner through the scan worker and saver

int makePages(const Options &o)
{
    QTemporaryDir root(QDir::tempPath() + "/export-bench-XXXXXX");
    if (setUpBenchUser(root).isEmpty())
        return 1;
    QFile script(root.path() + "/script.txt");
    if (!script.open(QIODevice::WriteOnly) || script.write("feeder-pages " + QByteArray::number(o.pages) + "\n") < 0) {
        std::fprintf(stderr, "export: cannot set up the simulated scanner\n");
        return 1;
    }
    script.close();
    useSimulatedScanner(script.fileName());

    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "export: sane_init failed\n");
        return 1;
    }
    SANE_Handle device = openProgrammedDevice("export", "velmora_mfp:libusb:001:004",
                                  { { "mode", QByteArrayLiteral("Color") }, { "resolution", QByteArrayLiteral("300") } });

    sem_init(&mutex_save, 0, 0);
    CScanThread scan;
    CSaveImageThread saver;
    scan.start();
    saver.start();
    int bg = 0, sens = 0, fill = 0;
    saver.SetImageConfig(true, 1.0f, 0, o.keep, 3, 300, 0, false, bg, sens, fill);
    scan.setDevice(device);
    scan.setfiletype(0);
    scan.setColorDetection(false);
    saver.SetFilenameFormat(QStringLiteral("PAGE"), QStringLiteral("yyyyMMdd"), false, false, 4, false);
    if (!scan.startScanJob()) {
        std::fprintf(stderr, "export: the scan job did not start\n");
        return 1;
    }
    while (scan_job_busy.load())
        QThread::msleep(20);
    scan.stop();
    scan.wait();
    saver.stop();
    saver.wait();
    sane_close(device);
    sane_exit();
    return 0;
}

// ---- measuring

// The document re-striped by tiffcp (LZW with the horizontal predictor, 512
// rows a strip): how much larger ours is. And the first and last pages
// against ImageMagick's decoding of their JPEG files: the largest difference
// in any channel of any pixel. Each figure is skipped when its tool is missing.
void printTiffChecks(const QString &target, const QStringList &files)
{
    const QString tiffcp = QStandardPaths::findExecutable(QStringLiteral("tiffcp"));
    if (tiffcp.isEmpty()) {
        std::printf("tiffcp: skipped (not installed)\n");
    } else {
        QTemporaryDir scratch;
        const QString restriped = scratch.filePath(QStringLiteral("tiffcp.tiff"));
        if (QProcess::execute(tiffcp, { "-c", "lzw:2", "-r", "512", target, restriped }) != 0) {
            std::printf("tiffcp: skipped (it failed)\n");
        } else {
            const qint64 theirs = QFileInfo(restriped).size();
            std::printf("tiffcp_bytes_out: %lld\n", (long long)theirs);
            std::printf("bytes_out_vs_tiffcp: %.3f\n",
                        theirs > 0 ? double(QFileInfo(target).size()) / double(theirs) : 0.0);
        }
    }

    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        std::printf("max_diff_vs_imagemagick: skipped (not installed)\n");
        return;
    }
    int largest = 0;
    int compared = 0;
    for (int index : { 0, int(files.size()) - 1 }) {
        const QString file = files.at(index);
        if (!file.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)
            && !file.endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive))
            continue;
        QProcess magick;
        magick.start(convert, { file, "-depth", "8", "-type", "TrueColor", "ppm:-" });
        if (!magick.waitForFinished(120000) || magick.exitCode() != 0)
            continue;
        const QImage theirs = QImage::fromData(magick.readAllStandardOutput(), "PPM")
                                  .convertToFormat(QImage::Format_RGB888);
        QImageReader reader(target);
        if (!reader.jumpToImage(index))
            continue;
        const QImage ours = reader.read().convertToFormat(QImage::Format_RGB888);
        if (theirs.isNull() || ours.size() != theirs.size())
            continue;
        for (int y = 0; y < ours.height(); ++y) {
            const uchar *a = ours.constScanLine(y);
            const uchar *b = theirs.constScanLine(y);
            for (int x = 0; x < ours.width() * 3; ++x)
                largest = std::max(largest, std::abs(int(a[x]) - int(b[x])));
        }
        ++compared;
    }
    if (compared == 0)
        std::printf("max_diff_vs_imagemagick: skipped (no JPEG page could be compared)\n");
    else
        std::printf("max_diff_vs_imagemagick: %d\n", largest);
}

int pagesIn(const QString &file, bool pdf)
{
    if (pdf) {
        try {
            QPDF doc;
            doc.processFile(QFile::encodeName(file).constData());
            return int(QPDFPageDocumentHelper(doc).getAllPages().size());
        } catch (const std::exception &) {
            return 0;
        }
    }
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return 0;
    int n = 0;
    do {
        ++n;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    quietTiffMessages();
    QCoreApplication app(argc, argv);
    Options o = parse(app.arguments());
    if (o.makeOnly)
        return makePages(o);

    QTemporaryDir made(QDir::tempPath() + "/export-pages-XXXXXX");
    if (o.input.isEmpty()) {
        o.input = o.keep.isEmpty() ? made.path() : o.keep;
        QDir().mkpath(o.input);
        const int rc = QProcess::execute(app.applicationFilePath(),
                                         { "--make-pages", "--pages", QString::number(o.pages), "--keep", o.input });
        if (rc != 0) {
            std::fprintf(stderr, "export: making the pages failed\n");
            return 1;
        }
    }
    const QStringList names = QDir(o.input).entryList({ "*.jpg", "*.jpeg", "*.bmp", "*.tif", "*.tiff" },
                                                       QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        std::fprintf(stderr, "export: no page files in %s\n", qPrintable(o.input));
        return 1;
    }
    QList<DocumentPage> pages;
    QStringList files;
    qint64 bytesIn = 0;
    for (int i = 0; i < names.size(); ++i) {
        const QString file = QDir(o.input).filePath(names.at(i));
        pages.append({ i + 1, file, 0 });
        files << file;
        bytesIn += QFileInfo(file).size();
    }
    const bool pdf = o.format == "pdf";
    const QString filter = pdf ? QStringLiteral("pdf多页") : QStringLiteral("tiff多页");
    const QString target = SelectFromatOutput::targetPath(o.out, filter);

    SelectFromatOutput worker;
    worker.start();
    // The median time of the samples with `workers` threads (0: one per core).
    auto timeExports = [&](int workers, bool *started) {
        std::vector<double> runs;
        *started = true;
        for (int s = 0; s < o.samples; ++s) {
            QFile::remove(target);
            worker.setNameFilter(filter);
            worker.setFilename(target);
            worker.setPages(pages);
            worker.setReplaceExisting(true);
            worker.setWorkers(workers);
            QElapsedTimer clock;
            clock.start();
            if (!worker.startExport()) {
                *started = false;
                return 0.0;
            }
            while (worker.isBusy())
                QThread::usleep(200);
            runs.push_back(double(clock.nsecsElapsed()) / 1e9);
        }
        return median(runs);
    };
    if (!resetPeakRss())
        std::fprintf(stderr, "export: cannot reset the peak resident size; the figure covers the whole run\n");
    bool started = false;
    const double seconds = timeExports(o.workers, &started);
    const double peak = peakRssMb();
    if (!started) {
        std::fprintf(stderr, "export: the export did not start\n");
        return 1;
    }
    // The same export on one worker, in the same run, for the speed-up of the pool.
    const int workersUsed = o.workers > 0 ? o.workers : QThread::idealThreadCount();
    double oneWorker = 0;
    if (!pdf && workersUsed != 1) {
        oneWorker = timeExports(1, &started);
        if (!started) {
            std::fprintf(stderr, "export: the export did not start\n");
            return 1;
        }
        // The measured document again, for the figures below.
        timeExports(o.workers, &started);
    }
    worker.stop();
    worker.wait();

    const int written = pagesIn(target, pdf);
    std::printf("pages: %d\n", written);
    std::printf("workers: %d\n", workersUsed);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("pages_per_s: %.1f\n", seconds > 0 ? written / seconds : 0.0);
    std::printf("peak_rss_mb: %.1f\n", peak);
    std::printf("bytes_in: %lld\n", (long long)bytesIn);
    std::printf("bytes_out: %lld\n", (long long)QFileInfo(target).size());
    std::printf("bytes_out_per_in: %.4f\n", bytesIn > 0 ? double(QFileInfo(target).size()) / double(bytesIn) : 0.0);

    if (!pdf) {
        if (oneWorker > 0) {
            std::printf("seconds_1_worker: %.3f\n", oneWorker);
            std::printf("speedup_vs_1_worker: %.2f\n", seconds > 0 ? oneWorker / seconds : 0.0);
        }
        printTiffChecks(target, files);
    }

    const QString img2pdf = QStandardPaths::findExecutable(QStringLiteral("img2pdf"));
    if (!pdf) {
        std::printf("img2pdf: skipped (PDF only)\n");
    } else if (img2pdf.isEmpty()) {
        std::printf("img2pdf: skipped (not installed)\n");
    } else {
        QTemporaryDir scratch;
        const QString other = scratch.filePath(QStringLiteral("img2pdf.pdf"));
        std::vector<double> theirs;
        for (int s = 0; s < o.samples; ++s) {
            QFile::remove(other);
            QElapsedTimer clock;
            clock.start();
            const int rc = QProcess::execute(img2pdf, QStringList{ "-o", other } + files);
            theirs.push_back(double(clock.nsecsElapsed()) / 1e9);
            if (rc != 0) {
                std::printf("img2pdf: skipped (it failed with %d)\n", rc);
                theirs.clear();
                break;
            }
        }
        if (!theirs.empty()) {
            const double t = median(theirs);
            const double rate = t > 0 ? names.size() / t : 0.0;
            std::printf("img2pdf_seconds: %.3f\n", t);
            std::printf("img2pdf_pages_per_s: %.1f\n", rate);
            std::printf("img2pdf_bytes_out: %lld\n", (long long)QFileInfo(other).size());
            std::printf("speedup_vs_img2pdf: %.1f\n", rate > 0 && seconds > 0 ? (written / seconds) / rate : 0.0);
        }
    }
    return written == names.size() ? 0 : 1;
}
