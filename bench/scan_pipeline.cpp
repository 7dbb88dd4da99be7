// A scan job through the real scan worker and page saver, with no window,
// against the raw cost of the same pages: reading them with plain sane_read
// into a page-sized buffer (raw_read; raw_read_discard reads into a small
// buffer instead and keeps nothing) and encoding one of them with the
// program's page encoder as many times as there are pages, each to a new file.
// The difference is the program's own overhead per page.
// plain_freeimage_encode_ms_per_page is FreeImage's own saving of the same
// page on one core, for comparison (the program encodes a JPEG page in bands
// on every core). read_then_write_ms_per_page reads the job's pages once more
// and writes each with the program's page writer as soon as it is read, one
// after the other on one thread: pipeline_over_read_then_write is what the
// workers, the names, the page table and the log add to that, on pages as
// fresh in memory as the job's (the encodes above reuse one page, which stays
// in the cache). The means (ms_per_page, encode_ms_per_page)
// include the file system's occasional stalls; the medians
// (ms_per_page_median, encode_median_ms_per_page) leave them out.
//
//   scan_pipeline [--device NAME] [--source NAME] [--pages N]
//                 [--mode Color|Gray|Lineart] [--resolution DPI]
//                 [--format jpg|bmp|tiff] [--area WxH] [--table-rows N]
//
// The area is in millimetres (A4, 210x297, by default). --source sets the
// device's "source" option (the device's own default otherwise). --table-rows
// starts the job with N rows of earlier pages in the page table (none by
// default). With the simulated scanner (the default device) the program sets
// up its own SANE configuration and gives its feeder N pages. On another device
// the job runs as the program runs it: until the feeder is empty, or one page
// on a flatbed; `pages` says how many were saved. The raw reads come first and
// take up to N pages themselves, so a real feeder needs paper for all three
// phases. HOME and the configuration folder are always temporary.
//
// Every option is set as the program sets it, in the device's own type (a
// fixed-point resolution, integer or fixed-point millimetres), and read back:
// a device that holds another value than asked stops the run, naming it.
// page_pixels is the size of the last frame the raw phase really read, so a
// run can be held against `scanimage` with the same device and settings.
//
// peak_rss_mb is the pipeline's own peak: the process's peak is reset (Linux's
// clear_refs) when the job starts, after the raw phases have given back their
// memory. The rss_mb_after_* figures are the resident size at those pages.
// pipeline_over_read_and_encode is ms_per_page over raw_read_ms_per_page plus
// encode_ms_per_page: what the program adds to the least a page costs.
//
// Every saved page is read back (its header) and held against the frame the
// scan worker handed over for it: a page of another size than its frame, or
// one that cannot be read, fails the run (pages_checked says how many agreed).
// An encode or a write of the page writer that fails ends the run (exit
// status 1) with the encoder or writer named and its reason.
// However the run ends, its temporary folder goes with it, also when the
// device refuses the options asked.

#include "benchenv.h"
#include "dib.h"
#include "deviceoptions.h"
#include "pagedatabase.h"
#include "pageimagewriter.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scannerowner.h"
#include "scansource.h"
#include "scanstate.h"
#include "tonetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <FreeImage.h>
#include <sane/sane.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// What ends a run early. It unwinds to main(), so that the temporary folder
// and everything else is cleaned up on the way; nothing calls exit().
struct BenchFailure {
    QByteArray why;
};

[[noreturn]] void fail(const QByteArray &why)
{
    throw BenchFailure{ why };
}

struct Options {
    QByteArray device = "velmora_mfp:libusb:001:004";
    QByteArray source;   // empty: the device's own
    int pages = 50;
    QByteArray mode = "Color";
    int resolution = 300;
    QByteArray format = "jpg";
    double widthMm = 210.0;
    double heightMm = 297.0;
    int tableRows = 0;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "scan_pipeline: %s\n"
                 "usage: scan_pipeline [--device NAME] [--source NAME] [--pages N]\n"
                 "                     [--mode Color|Gray|Lineart] [--resolution DPI]\n"
                 "                     [--format jpg|bmp|tiff] [--area WxH] [--table-rows N]\n",
                 why);
    std::exit(2);
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        const QString v = args.at(++i);
        bool ok = true;
        if (a == "--device") {
            o.device = v.toUtf8();
        } else if (a == "--source") {
            o.source = v.toUtf8();
            ok = !o.source.isEmpty();
        } else if (a == "--pages") {
            o.pages = v.toInt(&ok);
            ok = ok && o.pages > 0;
        } else if (a == "--mode") {
            o.mode = v.toUtf8();
            ok = o.mode == "Color" || o.mode == "Gray" || o.mode == "Lineart";
        } else if (a == "--resolution") {
            o.resolution = v.toInt(&ok);
            ok = ok && o.resolution > 0;
        } else if (a == "--format") {
            o.format = v.toUtf8();
            ok = o.format == "jpg" || o.format == "bmp" || o.format == "tiff";
        } else if (a == "--table-rows") {
            o.tableRows = v.toInt(&ok);
            ok = ok && o.tableRows >= 0;
        } else if (a == "--area") {
            const QStringList wh = v.split(QLatin1Char('x'));
            bool okw = false, okh = false;
            if (wh.size() == 2) {
                o.widthMm = wh.at(0).toDouble(&okw);
                o.heightMm = wh.at(1).toDouble(&okh);
            }
            ok = okw && okh && o.widthMm > 0 && o.heightMm > 0;
        } else {
            usage(qPrintable(QStringLiteral("unknown option ") + a));
        }
        if (!ok)
            usage(qPrintable(QStringLiteral("bad value for ") + a));
    }
    return o;
}

bool isSimulated(const Options &o)
{
    return o.device.startsWith("velmora_mfp:");
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail("cannot write " + QFile::encodeName(path));
}

// The simulated scanner re-reads its script at the next sane_open.
void setFeeder(const QString &script, int pages, const char *phase)
{
    writeText(script, QByteArray("feeder-pages ") + QByteArray::number(pages) + "\n# " + phase + "\n");
}

// The options as scanimage would be given them: each in the device's own
// type (a fixed-point resolution, integer or fixed-point millimetres).
SANE_Handle openProgrammed(const Options &o)
{
    std::vector<BenchOption> options{ { "mode", o.mode } };
    if (!o.source.isEmpty())
        options.emplace_back("source", o.source);
    options.emplace_back("resolution", QByteArray::number(o.resolution));
    options.emplace_back("tl-x", QByteArrayLiteral("0"));
    options.emplace_back("tl-y", QByteArrayLiteral("0"));
    options.emplace_back("br-x", areaValueText(o.widthMm));
    options.emplace_back("br-y", areaValueText(o.heightMm));
    QByteArray why;
    const SANE_Handle handle = tryOpenProgrammedDevice(o.device, options, &why);
    if (!handle)
        fail(why);
    return handle;
}

double rssMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct RawPage {
    SANE_Parameters params{};
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;     // bytes of the last page read
};

// Reads up to `pages` feeder pages with nothing but sane_read, in reads of at
// most buffer_size bytes, and drops them. With `page` every frame lands in
// one page-sized buffer, as the scan worker's frames do (the page writer needs
// the whole page in memory); the buffer is reused from page to page and ends
// up holding the last page, for the encode. Without it every read goes to one
// small buffer that never leaves the cache. `afterEach`, timed with the reads,
// gets every page as soon as it is read; a reason it gives ends the run with
// that reason, once the device is closed.
double rawReadMsPerPage(const Options &o, int pages, RawPage *page,
                        const std::function<QByteArray(const RawPage &)> &afterEach = {})
{
    SANE_Handle h = openProgrammed(o);
    std::vector<unsigned char> chunk(buffer_size);
    int read = 0;
    QByteArray stoppedBecause;
    QElapsedTimer clock;
    clock.start();
    for (; read < pages; ++read) {
        if (sane_start(h) != SANE_STATUS_GOOD)
            break;
        SANE_Parameters p{};
        sane_get_parameters(h, &p);
        const size_t announced = p.lines > 0 && p.bytes_per_line > 0
            ? size_t(p.lines) * size_t(p.bytes_per_line) : 0;
        if (page && page->capacity < announced) {
            page->bytes.reset(new unsigned char[announced]);
            page->capacity = announced;
        }
        size_t pos = 0;
        SANE_Status rs;
        SANE_Int len = 0;
        for (;;) {
            if (page && pos == page->capacity && p.lines < 0) {
                // A frame of unknown length: twice the room.
                const size_t grown = std::max<size_t>(2 * page->capacity, chunk.size());
                std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
                if (pos)
                    std::memcpy(bigger.get(), page->bytes.get(), pos);
                page->bytes = std::move(bigger);
                page->capacity = grown;
            }
            const bool room = page && pos < page->capacity;
            unsigned char *to = room ? page->bytes.get() + pos : chunk.data();
            const size_t want = room ? std::min(chunk.size(), page->capacity - pos) : chunk.size();
            rs = sane_read(h, to, SANE_Int(want), &len);
            if (rs != SANE_STATUS_GOOD)
                break;
            if (room)
                pos += size_t(len);
        }
        if (page) {
            page->params = p;
            page->size = pos;
        }
        if (rs != SANE_STATUS_EOF)
            break;
        if (page && afterEach) {
            stoppedBecause = afterEach(*page);
            if (!stoppedBecause.isEmpty())
                break;
        }
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    sane_cancel(h);
    sane_close(h);
    if (!stoppedBecause.isEmpty())
        fail(stoppedBecause);
    if (read == 0)
        fail("the device gave no page to read");
    if (read < pages)
        std::fprintf(stderr, "scan_pipeline: only %d raw pages\n", read);
    return ms / read;
}

struct EncodeTimes {
    double mean = 0.0;
    double median = 0.0;
};

// Which encoder encodeMs times: the program's own page encoder (FreeImage,
// JPEG in bands on every core), or FreeImage's plain saving of the whole page.
enum class Encoder { Program, PlainFreeImage };

// Where FreeImage's messages go while its plain saving runs on this thread:
// it says why it failed only there.
thread_local QByteArray *freeImageSaid = nullptr;

void DLL_CALLCONV noteFreeImageMessage(FREE_IMAGE_FORMAT, const char *message)
{
    if (freeImageSaid && message)
        *freeImageSaid = message;
}

// FreeImage's plain saving of `dib`; false with its last message in `said`.
bool plainFreeImageSave(FREE_IMAGE_FORMAT fif, FIBITMAP *dib, const QByteArray &name, int flags, QByteArray *said)
{
    freeImageSaid = said;
    const bool saved = FreeImage_Save(fif, dib, name.constData(), flags);
    freeImageSaid = nullptr;
    return saved;
}

// Encodes of the page into the chosen format, `count` of them, each to a new
// file that is removed afterwards, as the job writes its pages: the mean is
// the figure to hold against the job's mean per page, which pays for the file
// system's occasional stalls too. The bitmap is built first and not timed.
// An encode that fails ends the run, naming the encoder and its reason.
EncodeTimes encodeMs(const Options &o, const RawPage &page, const QString &folder, int count, Encoder encoder)
{
    const SANE_Parameters &p = page.params;
    const int lines = p.bytes_per_line > 0 ? int(page.size / size_t(p.bytes_per_line)) : 0;
    if (lines <= 0)
        fail("the raw read left no whole line of a page to encode");
    const int bpp = p.format == SANE_FRAME_RGB ? 24 : p.depth;
    const Dib owned(FreeImage_Allocate(p.pixels_per_line, lines, bpp));
    FIBITMAP *dib = owned.get();
    if (!dib)
        fail("FreeImage has no memory for the page to encode");
    if (bpp <= 8) {
        RGBQUAD *pal = FreeImage_GetPalette(dib);
        for (int i = 0; i < (1 << bpp); ++i) {
            const BYTE v = bpp == 1 ? BYTE(i ? 0 : 255) : BYTE(i);
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = v;
        }
    }
    const int copy = std::min<int>(int(FreeImage_GetPitch(dib)), p.bytes_per_line);
    for (int y = 0; y < lines; ++y) {
        BYTE *dst = FreeImage_GetScanLine(dib, lines - 1 - y);
        const unsigned char *src = page.bytes.get() + size_t(y) * size_t(p.bytes_per_line);
        if (bpp == 24) {
            for (int x = 0; x < p.pixels_per_line; ++x) {
                dst[3 * x + FI_RGBA_RED] = src[3 * x];
                dst[3 * x + FI_RGBA_GREEN] = src[3 * x + 1];
                dst[3 * x + FI_RGBA_BLUE] = src[3 * x + 2];
            }
        } else {
            std::copy(src, src + copy, dst);
        }
    }
    const unsigned dpm = unsigned(o.resolution / 25.4 * 1000);
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    const FREE_IMAGE_FORMAT fif = o.format == "jpg" ? FIF_JPEG : (o.format == "bmp" ? FIF_BMP : FIF_TIFF);
    const int flags = fif == FIF_JPEG ? JPEG_QUALITYGOOD : 0;
    std::vector<double> runs;
    for (int i = 0; i < count; ++i) {
        const QString file = folder + QStringLiteral("/encode-%1.").arg(i) + QString::fromUtf8(o.format);
        const QByteArray name = QFile::encodeName(file);
        QElapsedTimer clock;
        clock.start();
        QString reason;
        QByteArray said;
        const bool saved = encoder == Encoder::Program ? saveBitmapFile(dib, fif, file, flags, &reason)
                                                       : plainFreeImageSave(fif, dib, name, flags, &said);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QFile::remove(file);
        if (!saved) {
            if (encoder == Encoder::Program)
                fail("the program's page encoder (saveBitmapFile) could not write " + name + ": "
                     + (reason.isEmpty() ? QByteArray("it gave no reason") : reason.toUtf8()));
            fail("FreeImage's own saving (FreeImage_Save) could not write " + name + ": "
                 + (said.isEmpty() ? QByteArray("it gave no reason") : said));
        }
        runs.push_back(ms);
    }
    if (runs.empty())
        return {};
    EncodeTimes t;
    for (double ms : runs)
        t.mean += ms;
    t.mean /= double(runs.size());
    t.median = median(runs);
    return t;
}

// The pixel size of a saved page, read from its file's header; an empty size
// when it cannot be read.
QSize savedPageSize(const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_UNKNOWN)
        return QSize();
    const Dib header(FreeImage_Load(fif, name.constData(), FIF_LOAD_NOPIXELS));
    if (!header)
        return QSize();
    return QSize(int(FreeImage_GetWidth(header.get())), int(FreeImage_GetHeight(header.get())));
}

// Ends libsane and FreeImage however the run ends.
struct Libraries {
    Libraries()
    {
        FreeImage_Initialise();
        FreeImage_SetOutputMessage(noteFreeImageMessage);
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
            fail("sane_init failed");
        saneUp = true;
    }
    ~Libraries()
    {
        if (saneUp)
            sane_exit();
        FreeImage_DeInitialise();
    }
    bool saneUp = false;
};

// The scan worker and the saver, stopped and waited for however the run ends.
struct Workers {
    CScanThread *scan = new CScanThread;
    CSaveImageThread *saver = new CSaveImageThread;
    Workers()
    {
        sem_init(&mutex_save, 0, 0);
        scan->start();
        saver->start();
    }
    ~Workers()
    {
        cancel_scan = true;
        scan->stop();
        scan->wait();
        saver->stop();
        saver->wait();
        delete scan;
        delete saver;
    }
};

int run(const Options &o, const QTemporaryDir &root)
{
    const QString home = setUpBenchUser(root, isSimulated(o));
    if (home.isEmpty())
        return 1;

    const QString script = root.path() + "/script.txt";
    if (isSimulated(o)) {
        useSimulatedScanner(script);
        qputenv("VELMORA_MFP_LOG", (root.path() + "/backend.log").toLocal8Bit());
    }
    Libraries libraries;

    const QString folder = home + "/velmora-scan-image";
    JobSettings job;
    job.fileTypeIndex = o.format == "jpg" ? 0 : (o.format == "bmp" ? 1 : 2);
    job.folder = folder;
    job.resolution = o.resolution;
    job.naming.prefix = QStringLiteral("IMAGE");
    job.naming.dateFormat = QStringLiteral("yyyyMMdd");
    job.naming.serial = 4;

    // 1. The raw cost: plain reads of as many pages as the job has, and encodes.
    const int sample = o.pages;
    if (isSimulated(o))
        setFeeder(script, sample, "raw read, dropped");
    const double rawDiscardMs = rawReadMsPerPage(o, sample, nullptr);
    if (isSimulated(o))
        setFeeder(script, sample, "raw read");
    RawPage last;
    const double rawMs = rawReadMsPerPage(o, sample, &last);
    const EncodeTimes enc = encodeMs(o, last, root.path(), o.pages, Encoder::Program);
    const EncodeTimes plainEnc = encodeMs(o, last, root.path(), o.pages, Encoder::PlainFreeImage);
    const int frameWidth = last.params.pixels_per_line;
    const int frameLines = last.params.bytes_per_line > 0
        ? int(last.size / size_t(last.params.bytes_per_line)) : 0;

    // Each page written by the program's page writer as soon as it is read,
    // one after the other on this thread: the job without its workers, names,
    // table and log, on pages as fresh as the job's.
    if (isSimulated(o))
        setFeeder(script, sample, "read then write");
    PageBitmapCache bitmap;
    PageColor background;
    const PageTones tones = pageTones(job);
    const double readThenWriteMs = rawReadMsPerPage(o, sample, &last, [&](const RawPage &page) -> QByteArray {
        PageImage image;
        QString why;
        if (!pageImageFromFrame(page.params, page.bytes.get(), int(page.size), &image, &why))
            return "the page writer does not take the frame read: " + why.toUtf8();
        const QString file = root.path() + QStringLiteral("/written.") + QString::fromUtf8(o.format);
        const bool ok = writePageImage(file, file, image, job, tones, background, &why, &bitmap);
        QFile::remove(file);
        if (!ok)
            return "the program's page writer failed: "
                + (why.isEmpty() ? QByteArray("it gave no reason") : why.toUtf8());
        return QByteArray();
    });
    bitmap.clear();
    last.bytes.reset();

    if (o.tableRows > 0) {
        // Rows of earlier jobs in the same folder, whose files are gone.
        const auto db = newPageTable();
        if (!db)
            return 1;
        QList<PageRow> rows;
        for (int i = 1; i <= o.tableRows; ++i) {
            PageRow r;
            r.path = folder;
            r.filename = folder + QStringLiteral("/IMAGE-%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            r.type = QStringLiteral("jpg");
            r.resolution = o.resolution;
            rows.append(r);
        }
        if (!db->rebuild(rows))
            fail("cannot fill the page table: " + db->lastError().toUtf8());
    }

    // 2. The pipeline: the scan worker and the saver, as the scan command runs them.
    if (isSimulated(o))
        setFeeder(script, o.pages, "pipeline");
    const SANE_Handle handle = openProgrammed(o);
    struct Close {
        SANE_Handle h;
        ~Close() { sane_close(h); }
    } close{ handle };
    Workers workers;
    CScanThread *scan = workers.scan;
    CSaveImageThread *saver = workers.saver;

    saver->setJobSettings(job);
    scan->setDevice(handle);
    scan->setfiletype(job.fileTypeIndex);
    scan->setColorDetection(false);
    // What the job will give: a flatbed one page, the simulated feeder its N.
    const bool flatbed = deviceScansFlatbed(handle, {});
    const int expected = flatbed ? 1 : (isSimulated(o) ? o.pages : -1);

    // The frame each page was saved from, noted in the saver's thread while
    // the page is still in flight (the hand-off's params are its frame's).
    QMutex framesLock;
    QHash<QString, QSize> frameOf;
    QObject::connect(saver, &CSaveImageThread::scanAPage, saver, [&](int, QString file, bool) {
        QMutexLocker lock(&framesLock);
        frameOf.insert(file, QSize(params.pixels_per_line, params.lines));
    }, Qt::DirectConnection);

    int saved = 0;
    int checked = 0;
    double rssAfterFew = 0.0, rssAfterLast = 0.0;
    QString failure;
    QString mismatch;
    QObject::connect(saver, &CSaveImageThread::scanAPage, qApp, [&](int, QString file, bool) {
        ++saved;
        if (saved == 5)
            rssAfterFew = rssMb();
        rssAfterLast = rssMb();
        QSize frame;
        {
            QMutexLocker lock(&framesLock);
            frame = frameOf.take(file);
        }
        const QSize page = savedPageSize(file);
        if (page.isEmpty() || page != frame) {
            if (mismatch.isEmpty())
                mismatch = QStringLiteral("%1 is %2x%3 pixels, its frame %4x%5")
                               .arg(file).arg(page.width()).arg(page.height()).arg(frame.width()).arg(frame.height());
        } else {
            ++checked;
        }
        // The files are not the subject: keep the disk flat for big formats.
        QFile::remove(file);
    });
    QObject::connect(scan, &CScanThread::sign_pages_not_saved, qApp,
                     [&](int, QString reason) { failure = reason; });
    QObject::connect(scan, &CScanThread::sign_frame_refused, qApp,
                     [&](QString reason) { failure = reason; });

    // When each page was announced, taken in the saver thread as it announces:
    // the median interval shows the cost of a page without the disk's stalls.
    QElapsedTimer clock;
    std::vector<qint64> announcedAt;
    announcedAt.reserve(size_t(o.pages) + 1);
    QObject::connect(saver, &CSaveImageThread::scanAPage, saver,
                     [&](int, QString, bool) { announcedAt.push_back(clock.nsecsElapsed()); },
                     Qt::DirectConnection);
    if (!resetPeakRss())
        std::fprintf(stderr, "scan_pipeline: the peak memory could not be reset; peak_rss_mb covers the whole run\n");
    // As the scan command does: the job holds the scanner until its last step.
    if (!scannerOwner().take(ScannerUse::Scanning))
        fail("the scanner is in use");
    clock.start();
    if (!scan->startScanJob()) {
        scannerOwner().give(ScannerUse::Scanning);
        fail("the job did not start");
    }
    while (scan_job_busy.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double peakRss = peakRssMb();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    if (!failure.isEmpty())
        std::fprintf(stderr, "scan_pipeline: a page was not saved: %s\n", qPrintable(failure));
    if (!mismatch.isEmpty())
        std::fprintf(stderr, "scan_pipeline: a saved page does not match its frame: %s\n", qPrintable(mismatch));
    const double msPerPage = saved > 0 ? seconds * 1000.0 / saved : 0.0;
    std::printf("pages: %d\n", saved);
    std::printf("pages_checked: %d\n", checked);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("ms_per_page: %.1f\n", msPerPage);
    std::vector<double> intervals;
    for (size_t i = 0; i < announcedAt.size(); ++i)
        intervals.push_back(double(announcedAt[i] - (i ? announcedAt[i - 1] : 0)) / 1e6);
    std::printf("ms_per_page_median: %.1f\n", intervals.empty() ? 0.0 : median(intervals));
    std::printf("peak_rss_mb: %.1f\n", peakRss);
    if (saved >= 5)
        std::printf("rss_mb_after_page_5: %.1f\n", rssAfterFew);
    std::printf("rss_mb_after_last_page: %.1f\n", rssAfterLast);
    std::printf("page_pixels: %dx%d\n", frameWidth, frameLines);
    std::printf("raw_read_ms_per_page: %.1f\n", rawMs);
    std::printf("raw_read_discard_ms_per_page: %.1f\n", rawDiscardMs);
    std::printf("encode_ms_per_page: %.1f\n", enc.mean);
    std::printf("encode_median_ms_per_page: %.1f\n", enc.median);
    std::printf("plain_freeimage_encode_ms_per_page: %.1f\n", plainEnc.mean);
    if (rawMs + enc.mean > 0.0)
        std::printf("pipeline_over_read_and_encode: %.2f\n", msPerPage / (rawMs + enc.mean));
    std::printf("read_then_write_ms_per_page: %.1f\n", readThenWriteMs);
    if (readThenWriteMs > 0.0)
        std::printf("pipeline_over_read_then_write: %.2f\n", msPerPage / readThenWriteMs);
    if (!failure.isEmpty() || !mismatch.isEmpty() || saved == 0 || checked != saved)
        return 1;
    return expected < 0 || saved == expected ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    // Made before anything else and removed when main returns, however the
    // run ended: every failure below unwinds to here.
    QTemporaryDir root(QDir::tempPath() + "/scan_pipeline-XXXXXX");
    try {
        return run(o, root);
    } catch (const BenchFailure &f) {
        std::fprintf(stderr, "scan_pipeline: %s\n", f.why.constData());
        return 1;
    }
}
