// Exports page files as one multi-page PDF or TIFF through the real export
// worker, with no window, and measures it; for PDF it compares with img2pdf on
// the same files in the same run, when img2pdf is installed.
//
//   export --input DIR --format pdf|tiff --out FILE [--samples K] [--workers N]
//   export --pages N --format pdf|tiff --out FILE [--keep DIR] [--samples K] [--workers N]
//          [--mode Color|Gray|Lineart] [--page-format jpg|bmp|tiff]
//
// --input takes the JPEG, BMP and TIFF files of DIR, sorted by name. Without
// it the program first makes N pages (A4 at 300 dpi, colour JPEG unless
// --mode and --page-format say otherwise) the way the program does: the
// simulated scanner's pages through the scan worker and the page saver, in a
// child process so that its memory is not counted; --keep leaves them in DIR
// for later runs with --input.
//
// --workers sets the threads that prepare pages (decode, compress) for PDF
// and TIFF alike (default: one per core). Prints pages, workers, seconds
// (median of the samples, in this process), pages_per_s, peak_rss_mb (the
// highest resident size while the exports ran, reset before them), bytes_in,
// bytes_out; the same export on one worker (seconds_1_worker,
// speedup_vs_1_worker) when more than one is used; for TIFF also the size
// against tiffcp's LZW re-striping of the document (bytes_out_vs_tiffcp; pages
// whose samples libtiff's predictor refuses, 1-bit ones, are re-striped
// without it, tiffcp_pages_without_predictor says how many) and
// the largest difference of the first and last pages from ImageMagick's
// decoding of their JPEG files (max_diff_vs_imagemagick). For PDF with img2pdf
// installed: wall_seconds and img2pdf_wall_seconds, each the median wall time
// of a whole process that starts, exports the files once and ends (this
// program run for one export, and img2pdf), and wall_time_vs_img2pdf, the
// first over the second (below 1: faster than img2pdf). A figure whose tool
// is missing says why it was skipped.
//
// A run that fails, is refused or is interrupted (SIGINT, SIGTERM, SIGHUP)
// says so and leaves no file of its own in TMPDIR.

#include "benchenv.h"
#include "deviceoptions.h"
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
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Options {
    QString input;
    QString format = QStringLiteral("pdf");
    QString out;
    QString keep;
    QString mode = QStringLiteral("Color");
    QString pageFormat = QStringLiteral("jpg");
    int pages = 100;
    int samples = 3;
    int workers = 0;         // 0: one per core
    bool makeOnly = false;   // the child that makes the pages
    bool once = false;       // the child that exports once, timed from outside
};

// Set by SIGINT, SIGTERM and SIGHUP: every wait polls it, stops what runs and
// returns, so that the temporary folders go as at any other end.
std::atomic<bool> interrupted{ false };

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

// The temporary folders of the run. Destroyed at any exit, std::exit
// included (a benchmark helper that gives up calls it), so none is left.
std::vector<std::unique_ptr<QTemporaryDir>> &scratchFolders()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> folders;
    return folders;
}

QTemporaryDir *newScratch(const QString &pattern)
{
    scratchFolders().push_back(std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + pattern));
    return scratchFolders().back().get();
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "export: %s\n"
                 "usage: export --input DIR --format pdf|tiff --out FILE [--samples K] [--workers N]\n"
                 "       export --pages N --format pdf|tiff --out FILE [--keep DIR] [--samples K] [--workers N]\n"
                 "              [--mode Color|Gray|Lineart] [--page-format jpg|bmp|tiff]\n",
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
        if (a == "--once") {
            o.once = true;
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
        else if (a == "--mode")
            ok = (o.mode = v) == "Color" || v == "Gray" || v == "Lineart";
        else if (a == "--page-format")
            ok = (o.pageFormat = v) == "jpg" || v == "bmp" || v == "tiff";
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
    if (o.makeOnly && o.keep.isEmpty())
        usage("--make-pages needs --keep");
    return o;
}

// Runs a program to its end, or until the run is interrupted (then it is
// stopped too). The exit code, -1 when it could not start or was stopped.
// What it prints goes to ours, unless `out` or `err` takes it.
int runToEnd(const QString &program, const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(out || err ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    child.start(program, args);
    if (!child.waitForStarted(30000))
        return -1;
    while (!child.waitForFinished(100)) {
        if (interrupted) {
            child.terminate();
            if (!child.waitForFinished(10000)) {
                child.kill();
                child.waitForFinished(10000);
            }
            return -1;
        }
    }
    if (out)
        *out = child.readAllStandardOutput();
    if (err)
        *err = child.readAllStandardError();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// ---- making the pages: the simulated scanner through the scan worker and saver

int makePages(const Options &o)
{
    QTemporaryDir *root = newScratch(QStringLiteral("export-bench-XXXXXX"));
    if (setUpBenchUser(*root).isEmpty())
        return 1;
    QFile script(root->path() + "/script.txt");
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
                                              { { "mode", o.mode.toUtf8() }, { "resolution", QByteArrayLiteral("300") } });

    sem_init(&mutex_save, 0, 0);
    CScanThread scan;
    CSaveImageThread saver;
    scan.start();
    saver.start();
    int bg = 0, sens = 0, fill = 0;
    const int filetype = o.pageFormat == "bmp" ? 1 : o.pageFormat == "tiff" ? 2 : 0;
    saver.SetImageConfig(true, 1.0f, filetype, o.keep, 3, 300, 0, false, bg, sens, fill);
    scan.setDevice(device);
    scan.setfiletype(filetype);
    scan.setColorDetection(false);
    saver.SetFilenameFormat(QStringLiteral("PAGE"), QStringLiteral("yyyyMMdd"), false, false, 4, false);
    int rc = 0;
    if (!scan.startScanJob()) {
        std::fprintf(stderr, "export: the scan job did not start\n");
        rc = 1;
    }
    while (scan_job_busy.load()) {
        if (interrupted && !cancel_scan)
            cancel_scan = true;
        QThread::msleep(20);
    }
    scan.stop();
    scan.wait();
    saver.stop();
    saver.wait();
    sane_close(device);
    sane_exit();
    return interrupted ? 130 : rc;
}

// ---- measuring

// The pages (directory indexes, from 0) of a TIFF file whose samples libtiff's
// horizontal predictor takes (8, 16, 32 or 64 bits) and those it refuses
// (1-bit line art, say); false when the file cannot be read.
bool pagesByPredictor(const QString &file, QStringList *takes, QStringList *refuses)
{
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return false;
    int index = 0;
    do {
        uint16_t bits = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        const bool predictable = bits == 8 || bits == 16 || bits == 32 || bits == 64;
        (predictable ? takes : refuses)->append(QString::number(index++));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return true;
}

// The document re-striped by tiffcp, LZW at 512 rows a strip: its size, or -1
// with the reason in `why`. tiffcp applies one predictor to every page it is
// given and fails on a page whose samples libtiff's predictor refuses, so the
// pages go in two runs, those that take it with the horizontal predictor and
// the others without; the figure is the two files' sizes less the second
// one's 8-byte header, as one document would have one.
qint64 tiffcpSize(const QString &tiffcp, const QString &target, int *withoutPredictor, QByteArray *why)
{
    QStringList takes, refuses;
    if (!pagesByPredictor(target, &takes, &refuses)) {
        *why = "libtiff cannot read the document";
        return -1;
    }
    *withoutPredictor = int(refuses.size());
    // tiffcp picks pages as "file,0,2"; the separator is one the path lacks.
    QChar separator;
    for (QChar c : QStringLiteral(",;:+%#@")) {
        if (!target.contains(c)) {
            separator = c;
            break;
        }
    }
    if (separator.isNull()) {
        *why = "no character is left to separate page numbers from the document's path";
        return -1;
    }
    QTemporaryDir *scratch = newScratch(QStringLiteral("export-tiffcp-XXXXXX"));
    qint64 total = 0;
    int parts = 0;
    for (const auto &[pages, compression] : { std::pair{ takes, "lzw:2" }, std::pair{ refuses, "lzw" } }) {
        if (pages.isEmpty())
            continue;
        const QString part = scratch->filePath(QStringLiteral("tiffcp-%1.tiff").arg(parts));
        QByteArray err;
        const int rc = runToEnd(tiffcp,
                                { QStringLiteral("-,=") + separator, "-c", compression, "-r", "512",
                                  target + separator + pages.join(separator), part },
                                nullptr, &err);
        if (rc != 0) {
            const QByteArray said = err.trimmed().split('\n').value(0).trimmed();
            *why = "tiffcp -c " + QByteArray(compression) + " failed";
            if (!said.isEmpty())
                *why += ": " + said;
            else if (rc > 0)
                *why += " with exit status " + QByteArray::number(rc);
            return -1;
        }
        total += QFileInfo(part).size() - (parts > 0 ? 8 : 0);
        ++parts;
    }
    return total;
}

// The document re-striped by tiffcp (tiffcpSize): how much larger ours is.
// And the first and last pages against ImageMagick's decoding of their JPEG
// files: the largest difference in any channel of any pixel. Each figure is
// skipped, saying why, when its tool is missing or fails.
void printTiffChecks(const QString &target, const QStringList &files)
{
    const QString tiffcp = QStandardPaths::findExecutable(QStringLiteral("tiffcp"));
    if (tiffcp.isEmpty()) {
        std::printf("tiffcp: skipped (not installed)\n");
    } else {
        int withoutPredictor = 0;
        QByteArray why;
        const qint64 theirs = tiffcpSize(tiffcp, target, &withoutPredictor, &why);
        if (theirs < 0) {
            std::printf("tiffcp: skipped (%s)\n", why.constData());
        } else {
            std::printf("tiffcp_bytes_out: %lld\n", (long long)theirs);
            std::printf("tiffcp_pages_without_predictor: %d\n", withoutPredictor);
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
        QByteArray ppm;
        if (runToEnd(convert, { file, "-depth", "8", "-type", "TrueColor", "ppm:-" }, &ppm) != 0)
            continue;
        const QImage theirs = QImage::fromData(ppm, "PPM").convertToFormat(QImage::Format_RGB888);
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

// The export worker with the pages, for one format.
class Exporter
{
public:
    Exporter(const QList<DocumentPage> &pages, bool pdf, const QString &target)
        : m_pages(pages), m_filter(pdf ? QStringLiteral("pdf多页") : QStringLiteral("tiff多页")), m_target(target)
    {
        QObject::connect(&m_worker, &SelectFromatOutput::convert_failed, &m_worker,
                         [this](const QString &message) { m_failure = message; }, Qt::DirectConnection);
        m_worker.start();
    }
    ~Exporter()
    {
        m_worker.stop();
        m_worker.wait();
    }

    // One export with `workers` threads; its time in seconds, -1 when it did
    // not start, failed or was interrupted (failure() says why).
    double once(int workers)
    {
        QFile::remove(m_target);
        m_failure.clear();
        m_worker.setNameFilter(m_filter);
        m_worker.setFilename(m_target);
        m_worker.setPages(m_pages);
        m_worker.setReplaceExisting(true);
        m_worker.setWorkers(workers);
        QElapsedTimer clock;
        clock.start();
        if (!m_worker.startExport()) {
            m_failure = QStringLiteral("the export did not start");
            return -1;
        }
        while (m_worker.isBusy()) {
            if (interrupted)
                m_worker.cancel_convert();
            QThread::usleep(200);
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (interrupted)
            m_failure = QStringLiteral("interrupted");
        // A document short of a page is a failure too: its time is not the
        // time of the pages asked for.
        return m_failure.isEmpty() ? seconds : -1;
    }

    // The median of `samples` exports, -1 at the first that fails.
    double median(int samples, int workers)
    {
        std::vector<double> runs;
        for (int s = 0; s < samples; ++s) {
            const double t = once(workers);
            if (t < 0)
                return -1;
            runs.push_back(t);
        }
        return ::median(runs);
    }

    QString failure() const { return m_failure; }

private:
    SelectFromatOutput m_worker;
    QList<DocumentPage> m_pages;
    QString m_filter;
    QString m_target;
    QString m_failure;   // written by the worker's thread, read once it is idle
};

// The median wall time of `samples` runs of a whole process, start-up and
// end included; -1 when one fails.
double wallSeconds(const QString &program, const QStringList &args, int samples, const QString &output)
{
    std::vector<double> runs;
    for (int s = 0; s < samples; ++s) {
        QFile::remove(output);
        QElapsedTimer clock;
        clock.start();
        const int rc = runToEnd(program, args);
        if (rc != 0)
            return -1;
        runs.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    return median(runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        std::signal(sig, onInterrupt);
    Options o = parse(app.arguments());
    if (o.makeOnly)
        return makePages(o);

    if (o.input.isEmpty()) {
        o.input = o.keep.isEmpty() ? newScratch(QStringLiteral("export-pages-XXXXXX"))->path() : o.keep;
        QDir().mkpath(o.input);
        const int rc = runToEnd(app.applicationFilePath(),
                                { "--make-pages", "--pages", QString::number(o.pages), "--keep", o.input, "--mode",
                                  o.mode, "--page-format", o.pageFormat });
        if (interrupted) {
            std::fprintf(stderr, "export: interrupted\n");
            return 130;
        }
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
    const QString target
        = SelectFromatOutput::targetPath(o.out, pdf ? QStringLiteral("pdf多页") : QStringLiteral("tiff多页"));

    // The child of the wall-time comparison: one export, nothing printed.
    if (o.once) {
        Exporter exporter(pages, pdf, target);
        if (exporter.once(o.workers) < 0) {
            std::fprintf(stderr, "export: %s\n", qPrintable(exporter.failure()));
            return 1;
        }
        return 0;
    }

    const int workersUsed = o.workers > 0 ? o.workers : QThread::idealThreadCount();
    double seconds = 0;
    double peak = 0;
    double oneWorker = 0;
    {
        Exporter exporter(pages, pdf, target);
        if (!resetPeakRss())
            std::fprintf(stderr, "export: cannot reset the peak resident size; the figure covers the whole run\n");
        seconds = exporter.median(o.samples, o.workers);
        peak = peakRssMb();
        // The same export on one worker, in the same run, for the speed-up of the pool.
        if (seconds >= 0 && workersUsed != 1) {
            oneWorker = exporter.median(o.samples, 1);
            // The measured document again, for the figures below.
            if (oneWorker >= 0)
                exporter.once(o.workers);
        }
        if (seconds < 0 || oneWorker < 0) {
            std::fprintf(stderr, "export: %s\n", qPrintable(exporter.failure()));
            return interrupted ? 130 : 1;
        }
    }

    const int written = pagesIn(target, pdf);
    std::printf("pages: %d\n", written);
    std::printf("workers: %d\n", workersUsed);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("pages_per_s: %.1f\n", seconds > 0 ? written / seconds : 0.0);
    std::printf("peak_rss_mb: %.1f\n", peak);
    std::printf("bytes_in: %lld\n", (long long)bytesIn);
    std::printf("bytes_out: %lld\n", (long long)QFileInfo(target).size());
    std::printf("bytes_out_per_in: %.4f\n", bytesIn > 0 ? double(QFileInfo(target).size()) / double(bytesIn) : 0.0);
    if (oneWorker > 0) {
        std::printf("seconds_1_worker: %.3f\n", oneWorker);
        std::printf("speedup_vs_1_worker: %.2f\n", seconds > 0 ? oneWorker / seconds : 0.0);
    }
    if (!pdf)
        printTiffChecks(target, files);

    const QString img2pdf = QStandardPaths::findExecutable(QStringLiteral("img2pdf"));
    if (!pdf) {
        std::printf("img2pdf: skipped (PDF only)\n");
    } else if (img2pdf.isEmpty()) {
        std::printf("img2pdf: skipped (not installed)\n");
    } else {
        // Process against process: each starts, writes the document once and
        // ends, and each is timed from the outside in the same way.
        QTemporaryDir *scratch = newScratch(QStringLiteral("export-img2pdf-XXXXXX"));
        const QString theirFile = scratch->filePath(QStringLiteral("img2pdf.pdf"));
        const QString ourFile = scratch->filePath(QStringLiteral("ours.pdf"));
        const double ours = wallSeconds(app.applicationFilePath(),
                                        { "--once", "--input", o.input, "--format", "pdf", "--out", ourFile,
                                          "--workers", QString::number(workersUsed) },
                                        o.samples, ourFile);
        const double theirs = wallSeconds(img2pdf, QStringList{ "-o", theirFile } + files, o.samples, theirFile);
        if (interrupted) {
            std::fprintf(stderr, "export: interrupted\n");
            return 130;
        }
        if (ours < 0 || theirs < 0) {
            std::printf("img2pdf: skipped (%s failed)\n", ours < 0 ? "our one-export run" : "img2pdf");
        } else {
            std::printf("wall_seconds: %.3f\n", ours);
            std::printf("img2pdf_wall_seconds: %.3f\n", theirs);
            std::printf("img2pdf_bytes_out: %lld\n", (long long)QFileInfo(theirFile).size());
            std::printf("wall_time_vs_img2pdf: %.2f\n", ours / theirs);
        }
    }
    return written == names.size() ? 0 : 1;
}
