#include "pdflib.h"

#include "orderedpool.h"
#include "pageraster.h"
#include "tiffpages.h"

// The qpdf 11 headers warn unless told that only std::shared_ptr is used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr double kMaxPageSide = 14400.0; // PDF's largest page side, in points
constexpr double kMinPageSide = 3.0;   // PDF's smallest page side, in points
// zlib's level for decoded pages. With the row predictors, level 6 makes grey
// scans as small as PNG encoders do, in about 1.5 times the time plain level-6
// Flate took; level 9 saves a tenth more in twice the time.
constexpr int kFlateLevel = 6;

struct ImageRecord {
    std::string path;
    RasterInfo info;
    bool jpeg = false;
    double dpiX = 72.0;
    double dpiY = 72.0;
    bool open = true;
    int firstPage = -1;            // the page the writer reaches it with
    QPDFObjectHandle stream;
};

struct Placement {
    int image = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

struct PageRecord {
    double width = 0, height = 0;
    std::vector<Placement> placements;
    QPDFObjectHandle object;
    bool removed = false;
};

std::map<std::string, std::string> parseOptions(const std::string &optlist)
{
    std::map<std::string, std::string> out;
    std::istringstream in(optlist);
    std::string token;
    while (in >> token) {
        const auto eq = token.find('=');
        if (eq == std::string::npos)
            out[token] = std::string();
        else
            out[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return out;
}

std::string errnoText()
{
    return std::strerror(errno);
}

std::string numberText(double v)
{
    return QUtil::double_to_string(v, 4, true);
}

// Bytes that a stream's data is read or written into: growing such a buffer
// leaves the new bytes as they are, rather than zeroing what is overwritten
// at once.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U> &) noexcept
    {
    }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using StreamBytes = std::vector<unsigned char, Uninitialised<unsigned char>>;

// A stream's bytes gathered in memory, as a pool's worker prepares them.
// With `limit`, writing stops counting bytes past it (they are dropped): the
// caller only wants to know that the stream grew past it.
class VectorOut : public Pipeline
{
public:
    explicit VectorOut(StreamBytes *bytes, size_t limit = SIZE_MAX)
        : Pipeline("prepared stream", nullptr), m_bytes(bytes), m_limit(limit)
    {
    }
    void write(unsigned char const *data, size_t len) override
    {
        m_count += len;
        if (m_count <= m_limit)
            m_bytes->insert(m_bytes->end(), data, data + len);
    }
    void finish() override {}
    size_t count() const { return m_count; }

private:
    StreamBytes *m_bytes;
    size_t m_limit;
    size_t m_count = 0;
};

// zlib's deflate into a qpdf pipeline.
class Deflater
{
public:
    Deflater(Pipeline *next, int level) : m_next(next), m_out(64 * 1024)
    {
        m_z.zalloc = Z_NULL;
        m_z.zfree = Z_NULL;
        m_z.opaque = Z_NULL;
        if (deflateInit(&m_z, level) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void write(const unsigned char *data, size_t size) { run(data, size, Z_NO_FLUSH); }
    void finish()
    {
        run(nullptr, 0, Z_FINISH);
        m_next->finish();
    }

private:
    void run(const unsigned char *data, size_t size, int flush)
    {
        m_z.next_in = const_cast<Bytef *>(data);
        m_z.avail_in = uInt(size);
        int rc = Z_OK;
        do {
            m_z.next_out = m_out.data();
            m_z.avail_out = uInt(m_out.size());
            rc = deflate(&m_z, flush);
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            const size_t produced = m_out.size() - m_z.avail_out;
            if (produced > 0)
                m_next->write(m_out.data(), produced);
        } while (m_z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    Pipeline *m_next;
    z_stream m_z{};
    std::vector<unsigned char> m_out;
};

// PNG's prediction of a byte from the one to its left (a), above (b) and
// above left (c).
inline int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// One row after PNG's filter of type `type` (0 none, 1 sub, 2 up, 3 average,
// 4 Paeth): `out` gets the type byte and then the row's n filtered bytes.
// `bpp` is the distance to the byte on the left, `prior` the row above.
void pngFilterRow(int type, const unsigned char *row, const unsigned char *prior, size_t n, size_t bpp,
                  unsigned char *out)
{
    out[0] = static_cast<unsigned char>(type);
    unsigned char *f = out + 1;
    switch (type) {
    case 0:
        std::memcpy(f, row, n);
        break;
    case 1:
        for (size_t i = 0; i < n; ++i)
            f[i] = static_cast<unsigned char>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            f[i] = static_cast<unsigned char>(row[i] - prior[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            f[i] = static_cast<unsigned char>(row[i] - (((i >= bpp ? row[i - bpp] : 0) + prior[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int c = i >= bpp ? prior[i - bpp] : 0;
            f[i] = static_cast<unsigned char>(row[i] - paeth(a, prior[i], c));
        }
        break;
    }
}

// The filter type whose filtered row has the smallest sum of bytes taken as
// signed numbers, the measure PNG encoders choose a row's filter by; all five
// sums in one pass over the row.
int cheapestFilter(const unsigned char *row, const unsigned char *prior, size_t n, size_t bpp)
{
    auto cost = [](int v) { return unsigned(std::abs(int(static_cast<signed char>(v)))); };
    unsigned long sums[5] = { 0, 0, 0, 0, 0 };
    for (size_t i = 0; i < n; ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        sums[0] += cost(x);
        sums[1] += cost(x - a);
        sums[2] += cost(x - b);
        sums[3] += cost(x - ((a + b) >> 1));
        sums[4] += cost(x - paeth(a, b, c));
    }
    int best = 0;
    for (int t = 1; t < 5; ++t)
        if (sums[t] < sums[best])
            best = t;
    return best;
}

// Writes 8-bit rows with PNG's predictors, one filter chosen per row, then
// deflated: PDF's /FlateDecode with /Predictor 15.
class PngPredictorOut
{
public:
    PngPredictorOut(Pipeline *next, size_t rowBytes, size_t bpp)
        : m_deflate(next, kFlateLevel), m_rowBytes(rowBytes), m_bpp(bpp), m_prior(rowBytes, 0),
          m_filtered(rowBytes + 1)
    {
    }

    void writeRow(const unsigned char *row)
    {
        const int type = cheapestFilter(row, m_prior.data(), m_rowBytes, m_bpp);
        pngFilterRow(type, row, m_prior.data(), m_rowBytes, m_bpp, m_filtered.data());
        m_deflate.write(m_filtered.data(), m_filtered.size());
        std::memcpy(m_prior.data(), row, m_rowBytes);
    }

    void finish() { m_deflate.finish(); }

private:
    Deflater m_deflate;
    size_t m_rowBytes;
    size_t m_bpp;
    std::vector<unsigned char> m_prior;
    std::vector<unsigned char> m_filtered;
};

// Room in the writing thread's heap for qpdf's copies of each stream. qpdf's
// writer takes a stream's data into a buffer of its own and copies that once
// more before it writes it out, both allocated and freed per stream. Freed
// at the top of the heap, the two are given back to the system at once
// whenever they come to the allocator's trimming threshold (which it sets
// from the size of the buffers it has seen: for pages of one size, about
// twice one), and the next stream's are faulted in afresh, page by page.
// Here a stretch of the heap is taken in blocks small enough to come from
// the heap, one more block is kept above it, and the stretch is given back:
// it stays free room inside the heap, which qpdf's buffers are then cut
// from and returned to, and never reaches the top. Nothing of the process's
// allocator settings changes, and the room goes with the document.
class HeapRoom
{
public:
    explicit HeapRoom(size_t bytes)
    {
        // Below the smallest threshold at which the allocator maps a block
        // of its own (128 KB), so that every block comes from the heap.
        constexpr size_t kBlock = 64 * 1024;
        std::vector<void *> blocks;
        try {
            blocks.reserve(bytes / kBlock + 1);
        } catch (const std::bad_alloc &) {
            return;
        }
        for (size_t held = 0; held < bytes; held += kBlock) {
            void *block = std::malloc(kBlock);
            if (!block)
                break;
            blocks.push_back(block);
        }
        m_above = std::malloc(kBlock);
        for (void *block : blocks)
            std::free(block);
    }
    ~HeapRoom() { std::free(m_above); }
    HeapRoom(const HeapRoom &) = delete;
    HeapRoom &operator=(const HeapRoom &) = delete;

private:
    void *m_above = nullptr;
};

} // namespace

PdfSize pdfImageSize(int width, int height, double dpiX, double dpiY)
{
    auto usable = [](double dpi) { return std::isfinite(dpi) && dpi > 0.0 ? dpi : 72.0; };
    PdfSize s;
    s.width = std::max(width, 1) * 72.0 / usable(dpiX);
    s.height = std::max(height, 1) * 72.0 / usable(dpiY);
    // Scaled by one factor, so the page keeps the image's shape: up when a
    // side is below the smallest page, then down when a side is above the
    // largest.
    auto scale = [&s](double factor) {
        s.width *= factor;
        s.height *= factor;
    };
    const double shortest = std::min(s.width, s.height);
    if (shortest < kMinPageSide)
        scale(kMinPageSide / shortest);
    const double longest = std::max(s.width, s.height);
    if (longest > kMaxPageSide)
        scale(kMaxPageSide / longest);
    // An image more than 4800 times as long as it is wide fits no page of
    // its shape: its short side is then widened to the smallest page.
    s.width = std::max(s.width, kMinPageSide);
    s.height = std::max(s.height, kMinPageSide);
    return s;
}

struct PDFlib::Impl {
    std::string filename;
    std::FILE *out = nullptr;
    bool inDocument = false;
    bool inPage = false;
    bool failed = false;
    bool wasCancelled = false;
    std::string error;
    int systemError = 0;   // errno of the last failure, 0 when it had none
    int failedPage = -1;   // the page end_document was writing when it failed
    std::vector<int> skipped;
    PageObserver observer;

    std::unique_ptr<QPDF> pdf;
    std::vector<ImageRecord> images;   // handle h is images[h - 1]
    std::vector<PageRecord> pages;
    PageRecord current;

    // While end_document writes.
    int workers = 0;                      // 0: one per core
    int passes = 0;
    std::vector<int> damagedImages;       // images of this pass that cannot be read whole
    std::string damage;                   // why the first of them cannot
    int writingPage = -1;
    bool cancelRequested = false;
    std::string writeError;
    // The pass's images in the order the writer reaches them, prepared ahead
    // of it by a pool of workers.
    struct Prepared {
        bool whole = false;               // false: the image cannot be read whole
        bool noMemory = false;            // not the page's fault: the document fails
        std::string why;
        bool g4 = false;                  // a 1-bit image: CCITT G4 rather than Flate
        StreamBytes bytes;                // the stream as the document stores it
    };
    OrderedPool<Prepared> *pool = nullptr;
    std::map<int, int> orderOf;           // image handle -> its place in the pass
    int nextInOrder = 0;

    void fail(const std::string &why)
    {
        if (error.empty() || !failed)
            error = why;
        failed = true;
    }

    void discardFile()
    {
        // Only a file of its own is removed: a document written straight onto
        // a device (or anything but a plain file) leaves the name as it was.
        struct stat st;
        bool plainFile = false;
        if (out) {
            plainFile = ::fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
            std::fclose(out);
            out = nullptr;
        } else if (!filename.empty()) {
            plainFile = ::lstat(filename.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!filename.empty() && plainFile)
            ::unlink(filename.c_str());
        inDocument = false;
        inPage = false;
    }

    ImageRecord *image(int handle)
    {
        if (handle < 1 || size_t(handle) > images.size())
            return nullptr;
        return &images[size_t(handle) - 1];
    }

    bool describe(ImageRecord &rec, const std::string &type, int defaultDpi, std::string &why);
    void provide(int handle, Pipeline *pipeline);
    Prepared prepare(const ImageRecord &rec);
    void prepareJpeg(const ImageRecord &rec, Prepared &out);
    void prepareDecoded(const ImageRecord &rec, Prepared &out);
    void prepareBilevel(const ImageRecord &rec, Prepared &out);
    StreamBytes spareBuffer();
    void keepSpare(StreamBytes &&buffer);
    void setBilevelFilter(ImageRecord &rec, bool g4);
    bool writeOnce(std::string &why);
};

namespace {

class ImageProvider : public QPDFObjectHandle::StreamDataProvider
{
public:
    ImageProvider(PDFlib::Impl *d, int handle) : m_d(d), m_handle(handle) {}
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        m_d->provide(m_handle, pipeline);
    }

private:
    PDFlib::Impl *m_d;
    int m_handle;
};

// The document's file as the writer's output. qpdf's own file output ignores
// a failed flush, and the C library forgets a failed write once it has
// dropped its buffer, so a document cut short by a full disk would pass for
// written. Here every write and the flush are checked: the first failure
// ends the writing with the system's reason.
class CheckedFileOut : public Pipeline
{
public:
    CheckedFileOut(std::FILE *file, const std::string &name, int *errorNumber)
        : Pipeline("document file", nullptr), m_file(file), m_name(name), m_errorNumber(errorNumber)
    {
    }
    void write(unsigned char const *data, size_t len) override
    {
        errno = 0;
        if (len > 0 && std::fwrite(data, 1, len, m_file) != len)
            fail();
    }
    // qpdf finishes its output pipeline from a destructor, where an exception
    // would end the process: a failed flush is only recorded, and the writer's
    // caller asks for it once the writing has returned.
    void finish() override
    {
        errno = 0;
        if (std::fflush(m_file) != 0) {
            *m_errorNumber = errno != 0 ? errno : EIO;
            m_flushFailed = true;
        }
    }
    bool flushFailed() const { return m_flushFailed; }
    std::string failure() const { return "cannot write " + m_name + ": " + std::strerror(*m_errorNumber); }

private:
    [[noreturn]] void fail()
    {
        *m_errorNumber = errno != 0 ? errno : EIO;
        throw std::runtime_error(failure());
    }

    bool m_flushFailed = false;

    std::FILE *m_file;
    std::string m_name;
    int *m_errorNumber;
};

RasterInfo whiteAsZero(const RasterInfo &info)
{
    RasterInfo rows = info;
    rows.zeroIsLight = true;
    return rows;
}

} // namespace

bool PDFlib::Impl::describe(ImageRecord &rec, const std::string &type, int defaultDpi, std::string &why)
{
    if (!readRasterHeader(rec.path, &rec.info, &why, true)) {
        why += ": " + rec.path;
        return false;
    }
    const std::string actual = rasterTypeName(rec.info.format);
    if (type != "auto" && type != actual) {
        why = "the file holds a " + actual + " image, not " + type + ": " + rec.path;
        return false;
    }
    rec.jpeg = rec.info.format == FIF_JPEG;
    rec.dpiX = rasterDpi(rec.info.dpmX, rec.info.format, defaultDpi);
    rec.dpiY = rasterDpi(rec.info.dpmY, rec.info.format, defaultDpi);
    return true;
}

void PDFlib::Impl::provide(int handle, Pipeline *pipeline)
{
    ImageRecord &rec = images[size_t(handle) - 1];
    writingPage = rec.firstPage;
    if (observer && !observer(rec.firstPage, false)) {
        cancelRequested = true;
        throw std::runtime_error("cancelled");
    }
    Prepared prepared;
    const auto place = orderOf.find(handle);
    if (pool && place != orderOf.end() && place->second >= nextInOrder) {
        nextInOrder = place->second + 1;
        pool->take(place->second, nullptr, &prepared);
    } else {
        // Not where the pass expected it: prepared here and now.
        prepared = prepare(rec);
    }
    if (prepared.noMemory)
        throw std::bad_alloc();
    if (!prepared.whole) {
        // The page is left out. The pass goes on, so that every page that
        // cannot be read is found in one go; the file is then written again
        // without them.
        damagedImages.push_back(handle);
        if (damage.empty())
            damage = prepared.why;
        pipeline->finish();
    } else {
        if (rec.info.kind == RasterKind::Gray1 && !rec.jpeg)
            setBilevelFilter(rec, prepared.g4);
        try {
            pipeline->write(prepared.bytes.data(), prepared.bytes.size());
            pipeline->finish();
        } catch (const std::exception &e) {
            // The writer's own failures (a full disk) are not the page's fault.
            if (writeError.empty())
                writeError = e.what();
            keepSpare(std::move(prepared.bytes));
            throw;
        }
    }
    keepSpare(std::move(prepared.bytes));
    if (observer && !observer(rec.firstPage, true)) {
        cancelRequested = true;
        throw std::runtime_error("cancelled");
    }
}

void PDFlib::Impl::setBilevelFilter(ImageRecord &rec, bool g4)
{
    // qpdf takes a stream's data before it writes the stream's dictionary (it
    // needs the data's length there), so a 1-bit image's filter is set here,
    // from the encoding that came out smaller, and each page is encoded once.
    // The rows are written with 0 as white, whichever index the file's
    // palette makes black. In DeviceGray a 0 sample is black, so Flate rows
    // are read inverted; G4 codes white and black runs, which its decoder
    // gives back with black as 0.
    QPDFObjectHandle dict = rec.stream.getDict();
    if (g4) {
        QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
        parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(rec.info.width));
        parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(rec.info.height));
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/CCITTFaxDecode"));
        dict.replaceKey("/DecodeParms", parameters);
        dict.removeKey("/Decode");
    } else {
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        dict.removeKey("/DecodeParms");
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    }
}

namespace {

// Stream buffers go back here once written and are filled again for a later
// page, of this document or the next: a page's stream is a few hundred KB to
// tens of MB, and a buffer that size, freed and allocated again for every
// page (in a worker that may be new for every document), would be mapped
// afresh and faulted in page by page each time. A few dozen MB at most are
// kept.
constexpr size_t kSpareBytes = size_t(48) << 20;
std::mutex spareLock;
std::vector<StreamBytes> &spares()
{
    static std::vector<StreamBytes> kept;
    return kept;
}
size_t sparesHeld = 0;   // under spareLock

} // namespace

StreamBytes PDFlib::Impl::spareBuffer()
{
    std::lock_guard<std::mutex> lock(spareLock);
    if (spares().empty())
        return {};
    StreamBytes buffer = std::move(spares().back());
    spares().pop_back();
    sparesHeld -= buffer.capacity();
    buffer.clear();
    return buffer;
}

void PDFlib::Impl::keepSpare(StreamBytes &&buffer)
{
    const size_t bytes = buffer.capacity();
    if (bytes == 0)
        return;
    std::lock_guard<std::mutex> lock(spareLock);
    if (sparesHeld + bytes > kSpareBytes)
        return;
    sparesHeld += bytes;
    spares().push_back(std::move(buffer));
}

PDFlib::Impl::Prepared PDFlib::Impl::prepare(const ImageRecord &rec)
{
    Prepared out;
    try {
        out.bytes = spareBuffer();
        if (rec.jpeg)
            prepareJpeg(rec, out);
        else if (rec.info.kind == RasterKind::Gray1)
            prepareBilevel(rec, out);
        else
            prepareDecoded(rec, out);
    } catch (const std::bad_alloc &) {
        out.whole = false;
        out.noMemory = true;
    } catch (const std::exception &e) {
        out.whole = false;
        out.why = std::string(e.what()) + ": " + rec.path;
    }
    if (!out.whole)
        keepSpare(std::move(out.bytes));
    return out;
}

void PDFlib::Impl::prepareJpeg(const ImageRecord &rec, Prepared &out)
{
    const int fd = ::open(rec.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.why = "cannot open " + rec.path + ": " + errnoText();
        return;
    }
    // Only the bytes its header was read from: a file that changed size since
    // then is not the image the page was laid out for.
    const size_t size = size_t(rec.info.fileSize);
    out.bytes.resize(size + 1);
    size_t total = 0;
    ssize_t n = 0;
    while (total <= size && (n = ::read(fd, out.bytes.data() + total, size + 1 - total)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        total += size_t(n);
    }
    ::close(fd);
    if (n < 0 || total != size) {
        out.why = "the file changed while the document was written: " + rec.path;
        return;
    }
    out.bytes.resize(size);
    // The JPEG is copied, not decoded: what decides whether it is whole is
    // its structure, checked on the bytes that go into the document.
    std::string why;
    if (!jpegStructureWhole(out.bytes.data(), out.bytes.size(), &why)) {
        out.why = why + ": " + rec.path;
        return;
    }
    out.whole = true;
}

void PDFlib::Impl::prepareDecoded(const ImageRecord &rec, Prepared &out)
{
    PageRaster raster;
    std::string why;
    if (!raster.load(rec.path, rec.info, &why)) {
        out.why = why + ": " + rec.path;
        return;
    }
    // Room for the stream at Flate's worst (a little over the samples and a
    // filter byte a row), taken at once rather than grown and copied.
    const size_t samples = raster.rowBytes() * size_t(rec.info.height);
    out.bytes.reserve(samples + samples / 64 + size_t(rec.info.height) + 4096);
    VectorOut sink(&out.bytes);
    PngPredictorOut predicted(&sink, raster.rowBytes(), rec.info.kind == RasterKind::Rgb8 ? 3 : 1);
    for (int y = 0; y < rec.info.height; ++y)
        predicted.writeRow(raster.row(y));
    predicted.finish();
    out.whole = true;
}

void PDFlib::Impl::prepareBilevel(const ImageRecord &rec, Prepared &out)
{
    PageRaster raster;
    std::string why;
    if (!raster.load(rec.path, whiteAsZero(rec.info), &why)) {
        out.why = why + ": " + rec.path;
        return;
    }
    // G4 is far smaller for text and line art, Flate for dithered pictures:
    // both are made and the smaller taken. Flate stops as soon as it has grown
    // past G4.
    std::vector<unsigned char> g4;
    if (!encodeG4Image(raster, rec.info.width, rec.info.height, &g4))
        throw std::bad_alloc();
    VectorOut sink(&out.bytes, g4.size());
    {
        Deflater flate(&sink, kFlateLevel);
        for (int y = 0; y < rec.info.height && sink.count() <= g4.size(); ++y)
            flate.write(raster.row(y), raster.rowBytes());
        flate.finish();
    }
    out.g4 = g4.size() < sink.count();
    if (out.g4)
        out.bytes.assign(g4.begin(), g4.end());
    out.whole = true;
}

size_t pdfPagePreparingBytes(const RasterInfo &info)
{
    if (info.format == FIF_JPEG)
        return size_t(info.fileSize);
    // The bitmap, and as much again for the stream at Flate's worst; a
    // 1-bit page's G4 at its worst besides.
    const size_t pixels = size_t(info.width) * size_t(info.height);
    if (info.kind == RasterKind::Gray1)
        return 2 * (pixels / 8) + pixels * 7 / 8;
    return 2 * (info.kind == RasterKind::Gray8 ? pixels : 3 * pixels);
}

bool PDFlib::Impl::writeOnce(std::string &why)
{
    damagedImages.clear();
    damage.clear();
    writingPage = -1;
    cancelRequested = false;
    writeError.clear();
    systemError = 0;
    failedPage = -1;
    // A second pass (without a page that vanished) starts the file afresh.
    if (passes > 0
        && (std::fflush(out) != 0 || ::ftruncate(fileno(out), 0) != 0 || std::fseek(out, 0, SEEK_SET) != 0)) {
        systemError = errno;
        why = "cannot rewrite " + filename + ": " + errnoText();
        return false;
    }
    ++passes;

    // The pass's images in the order the writer reaches them: page by page.
    std::vector<int> order;
    for (size_t h = 0; h < images.size(); ++h) {
        const int first = images[h].firstPage;
        if (first >= 0 && !pages[size_t(first)].removed)
            order.push_back(int(h) + 1);
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return images[size_t(a) - 1].firstPage < images[size_t(b) - 1].firstPage; });
    orderOf.clear();
    for (size_t k = 0; k < order.size(); ++k)
        orderOf[order[k]] = int(k);
    nextInOrder = 0;
    // A JPEG page is only read and looked over, faster than the writer copies
    // it on: one worker keeps ahead of the writer with those, and more would
    // only take the writer's processor. Pages that are decoded share out
    // among all of them.
    const int decoded = int(std::count_if(order.begin(), order.end(),
                                          [this](int handle) { return !images[size_t(handle) - 1].jpeg; }));
    const int threads = std::clamp(workers > 0 ? workers : int(std::thread::hardware_concurrency()), 1,
                                   std::max(decoded, 1));
    OrderedPool<Prepared>::Work work;
    work.estimate = [this, &order](int k) {
        return pdfPagePreparingBytes(images[size_t(order[size_t(k)]) - 1].info);
    };
    work.prepare = [this, &order](int k, const std::atomic<bool> &) {
        return prepare(images[size_t(order[size_t(k)]) - 1]);
    };
    work.held = [](const Prepared &p) { return p.bytes.size(); };
    OrderedPool<Prepared> prepared(int(order.size()), threads, kPreparedPagesBudget, 2 * threads, std::move(work));
    pool = &prepared;
    struct Unset {
        OrderedPool<Prepared> *&pool;
        ~Unset() { pool = nullptr; }
    } unset{ pool };

    // Two copies of a page's stream, with room to spare for the writer's
    // own small allocations that come to lie in it: a larger stream takes
    // long enough to make that its faults hardly count. Only what is used
    // of it is ever resident.
    const HeapRoom room(size_t(8) << 20);
    try {
        CheckedFileOut file(out, filename, &systemError);
        QPDFWriter writer(*pdf);
        writer.setOutputPipeline(&file);
        // The image streams are already encoded as their dictionaries say:
        // nothing is decoded or compressed again, so each is read once.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        // Flushed at the end, not synced to the disk, like the page files it is made of.
        writer.write();
        if (file.flushFailed()) {
            why = file.failure();
            return false;
        }
    } catch (const std::bad_alloc &e) {
        systemError = ENOMEM;
        failedPage = writingPage;
        why = e.what();
        return false;
    } catch (const std::exception &e) {
        failedPage = writingPage;
        why = writeError.empty() ? std::string(e.what()) : writeError;
        return false;
    }
    return true;
}

PDFlib::PDFlib() : d(std::make_unique<Impl>())
{
}

PDFlib::~PDFlib()
{
    if (d->inDocument)
        d->discardFile();
}

void PDFlib::set_parameter(const std::string &key, const std::string &value)
{
    (void)value;
    if (key != "hypertextencoding")
        d->error = "unknown parameter " + key;
}

int PDFlib::begin_document(const std::string &filename, const std::string &optlist)
{
    (void)optlist;
    if (d->inDocument) {
        d->error = "a document is already open";
        return -1;
    }
    d->filename = filename;
    d->systemError = 0;
    d->failedPage = -1;
    d->out = std::fopen(filename.c_str(), "wb");
    if (!d->out) {
        d->systemError = errno;
        d->error = "cannot open " + filename + " for writing: " + errnoText();
        d->filename.clear();
        return -1;
    }
    try {
        d->pdf = std::make_unique<QPDF>();
        d->pdf->emptyPDF();
    } catch (const std::exception &e) {
        d->error = e.what();
        d->discardFile();
        return -1;
    }
    d->inDocument = true;
    d->passes = 0;
    d->failed = false;
    d->wasCancelled = false;
    d->images.clear();
    d->pages.clear();
    d->skipped.clear();
    d->error.clear();
    return 1;
}

int PDFlib::load_image(const std::string &imagetype, const std::string &filename, const std::string &optlist)
{
    if (!d->inDocument || d->failed) {
        d->error = "load_image outside an open document";
        return -1;
    }
    const auto options = parseOptions(optlist);
    int defaultDpi = 0;
    if (auto it = options.find("defaultdpi"); it != options.end())
        defaultDpi = std::atoi(it->second.c_str());

    ImageRecord rec;
    rec.path = filename;
    std::string why;
    if (!d->describe(rec, imagetype, defaultDpi, why)) {
        d->error = why;
        return -1;
    }
    try {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(d->pdf.get());
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rec.info.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rec.info.height));
        switch (rec.info.kind) {
        case RasterKind::Gray1:
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
            // The filter, and with it /Decode, is set when the stream is
            // written (setBilevelFilter).
            break;
        case RasterKind::Gray8:
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            break;
        case RasterKind::Rgb8:
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            break;
        case RasterKind::Cmyk8:
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            // CMYK JPEG files are written inverted (Adobe's convention).
            dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
            break;
        }
        stream.replaceDict(dict);
        d->images.push_back(std::move(rec));
        const int handle = int(d->images.size());
        const ImageRecord &added = d->images.back();
        QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
        const char *filter = added.jpeg ? "/DCTDecode" : "/FlateDecode";
        if (!added.jpeg && added.info.kind != RasterKind::Gray1) {
            parameters = QPDFObjectHandle::newDictionary();
            parameters.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
            parameters.replaceKey("/Colors", QPDFObjectHandle::newInteger(added.info.kind == RasterKind::Rgb8 ? 3 : 1));
            parameters.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(added.info.width));
        }
        stream.replaceStreamData(std::make_shared<ImageProvider>(d.get(), handle), QPDFObjectHandle::newName(filter),
                                 parameters);
        d->images.back().stream = stream;
        return handle;
    } catch (const std::exception &e) {
        d->fail(e.what());
        return -1;
    }
}

void PDFlib::begin_page_ext(double width, double height, const std::string &optlist)
{
    (void)optlist;
    if (!d->inDocument || d->inPage) {
        d->fail("begin_page_ext out of order");
        return;
    }
    if (!(width > 0.0 && height > 0.0 && std::isfinite(width) && std::isfinite(height))) {
        d->fail("invalid page size");
        return;
    }
    d->current = PageRecord();
    d->current.width = width;
    d->current.height = height;
    d->inPage = true;
}

void PDFlib::fit_image(int image, double x, double y, const std::string &optlist)
{
    ImageRecord *rec = d->image(image);
    if (!d->inPage || !rec || !rec->open) {
        d->fail("fit_image with an invalid image handle");
        return;
    }
    const PdfSize size = pdfImageSize(rec->info.width, rec->info.height, rec->dpiX, rec->dpiY);
    Placement p;
    p.image = image;
    p.x = x;
    p.y = y;
    p.width = size.width;
    p.height = size.height;
    d->current.placements.push_back(p);
    if (parseOptions(optlist).count("adjustpage")) {
        d->current.width = x + size.width;
        d->current.height = y + size.height;
    }
    if (rec->firstPage < 0)
        rec->firstPage = int(d->pages.size());
}

void PDFlib::close_image(int image)
{
    ImageRecord *rec = d->image(image);
    if (!rec || !rec->open) {
        d->fail("close_image with an invalid image handle");
        return;
    }
    rec->open = false;
}

void PDFlib::end_page_ext(const std::string &optlist)
{
    (void)optlist;
    if (!d->inPage) {
        d->fail("end_page_ext without a page");
        return;
    }
    d->inPage = false;
    if (d->failed)
        return;
    try {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        std::string content;
        for (size_t i = 0; i < d->current.placements.size(); ++i) {
            const Placement &p = d->current.placements[i];
            const std::string name = "/Im" + std::to_string(i);
            xobjects.replaceKey(name, d->images[size_t(p.image) - 1].stream);
            content += "q " + numberText(p.width) + " 0 0 " + numberText(p.height) + " " + numberText(p.x) + " "
                + numberText(p.y) + " cm " + name + " Do Q\n";
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        resources.replaceKey("/ProcSet", QPDFObjectHandle::newArray({ QPDFObjectHandle::newName("/PDF"),
                                                                       QPDFObjectHandle::newName("/ImageB"),
                                                                       QPDFObjectHandle::newName("/ImageC") }));
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray({ QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                     QPDFObjectHandle::newReal(numberText(d->current.width)),
                                                     QPDFObjectHandle::newReal(numberText(d->current.height)) }));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(d->pdf.get(), content));
        d->current.object = d->pdf->makeIndirectObject(page);
        QPDFPageDocumentHelper(*d->pdf).addPage(QPDFPageObjectHelper(d->current.object), false);
        d->pages.push_back(std::move(d->current));
    } catch (const std::exception &e) {
        d->fail(e.what());
    }
}

int PDFlib::end_document(const std::string &optlist)
{
    (void)optlist;
    if (!d->inDocument) {
        d->error = "end_document without a document";
        return -1;
    }
    if (d->inPage)
        d->fail("end_document inside a page");
    if (!d->failed && d->pages.empty())
        d->fail("the document has no pages");
    if (d->failed) {
        d->discardFile();
        return -1;
    }
    for (;;) {
        std::string why;
        if (!d->writeOnce(why)) {
            d->error = d->cancelRequested ? std::string("cancelled") : why;
            d->wasCancelled = d->cancelRequested;
            d->discardFile();
            return -1;
        }
        if (d->damagedImages.empty())
            break;
        // Leave out every page that shows an image that could not be read
        // whole, and write again: the pages that remain make a complete document.
        d->error = d->damage;
        bool anyLeft = false;
        try {
            QPDFPageDocumentHelper helper(*d->pdf);
            for (size_t i = 0; i < d->pages.size(); ++i) {
                PageRecord &page = d->pages[i];
                if (page.removed)
                    continue;
                const bool shows = std::any_of(page.placements.begin(), page.placements.end(), [&](const Placement &p) {
                    return std::find(d->damagedImages.begin(), d->damagedImages.end(), p.image) != d->damagedImages.end();
                });
                if (shows) {
                    helper.removePage(QPDFPageObjectHelper(page.object));
                    page.removed = true;
                    d->skipped.push_back(int(i));
                } else {
                    anyLeft = true;
                }
            }
        } catch (const std::exception &e) {
            d->error = e.what();
            d->discardFile();
            return -1;
        }
        if (!anyLeft) {
            d->discardFile();
            return -1;
        }
    }
    const int closed = std::fclose(d->out);
    d->out = nullptr;
    if (closed != 0) {
        d->systemError = errno;
        d->failedPage = -1;
        d->error = "cannot write " + d->filename + ": " + errnoText();
        d->discardFile();
        return -1;
    }
    d->inDocument = false;
    std::sort(d->skipped.begin(), d->skipped.end());
    return 1;
}

std::string PDFlib::get_errmsg() const
{
    return d->error;
}

int PDFlib::system_errno() const
{
    return d->systemError;
}

int PDFlib::failed_page() const
{
    return d->failedPage;
}

void PDFlib::set_workers(int workers)
{
    d->workers = std::max(workers, 0);
}

void PDFlib::set_page_observer(PageObserver observer)
{
    d->observer = std::move(observer);
}

std::vector<int> PDFlib::skipped_pages() const
{
    return d->skipped;
}

bool PDFlib::cancelled() const
{
    return d->wasCancelled;
}
