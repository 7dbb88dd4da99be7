#include "pdflib.h"

#include "pageraster.h"

// The qpdf 11 headers warn unless told that only std::shared_ptr is used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

constexpr double kMaxPageSide = 14400.0; // PDF's largest page side, in points
constexpr double kMinPageSide = 1.0;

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

} // namespace

PdfSize pdfImageSize(int width, int height, double dpiX, double dpiY)
{
    auto usable = [](double dpi) { return std::isfinite(dpi) && dpi > 0.0 ? dpi : 72.0; };
    PdfSize s;
    s.width = std::max(width, 1) * 72.0 / usable(dpiX);
    s.height = std::max(height, 1) * 72.0 / usable(dpiY);
    const double longest = std::max(s.width, s.height);
    if (longest > kMaxPageSide) {
        s.width *= kMaxPageSide / longest;
        s.height *= kMaxPageSide / longest;
    }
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
    std::vector<int> skipped;
    PageObserver observer;

    std::unique_ptr<QPDF> pdf;
    std::vector<ImageRecord> images;   // handle h is images[h - 1]
    std::vector<PageRecord> pages;
    PageRecord current;

    // While end_document writes.
    std::vector<unsigned char> copyBuffer;   // one JPEG file at a time
    int failedImage = -1;
    bool cancelRequested = false;
    std::string writeError;

    void fail(const std::string &why)
    {
        if (error.empty() || !failed)
            error = why;
        failed = true;
    }

    void discardFile()
    {
        if (out) {
            std::fclose(out);
            out = nullptr;
        }
        if (!filename.empty())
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
    void provideJpeg(const ImageRecord &rec, Pipeline *pipeline);
    void provideDecoded(const ImageRecord &rec, Pipeline *pipeline);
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
    CheckedFileOut(std::FILE *file, const std::string &name)
        : Pipeline("document file", nullptr), m_file(file), m_name(name)
    {
    }
    void write(unsigned char const *data, size_t len) override
    {
        errno = 0;
        if (len > 0 && std::fwrite(data, 1, len, m_file) != len)
            fail();
    }
    void finish() override
    {
        errno = 0;
        if (std::fflush(m_file) != 0)
            fail();
    }

private:
    [[noreturn]] void fail()
    {
        throw std::runtime_error("cannot write " + m_name + ": " + std::strerror(errno != 0 ? errno : EIO));
    }

    std::FILE *m_file;
    std::string m_name;
};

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
    const ImageRecord &rec = images[size_t(handle) - 1];
    if (observer && !observer(rec.firstPage, false)) {
        cancelRequested = true;
        throw std::runtime_error("cancelled");
    }
    try {
        if (rec.jpeg)
            provideJpeg(rec, pipeline);
        else
            provideDecoded(rec, pipeline);
    } catch (const std::exception &e) {
        // The writer's own failures (a full disk) are not the page's fault.
        if (writeError.empty())
            writeError = e.what();
        throw;
    }
    if (observer && !observer(rec.firstPage, true)) {
        cancelRequested = true;
        throw std::runtime_error("cancelled");
    }
}

void PDFlib::Impl::provideJpeg(const ImageRecord &rec, Pipeline *pipeline)
{
    const int handle = int(&rec - images.data()) + 1;
    const int fd = ::open(rec.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failedImage = handle;
        throw std::runtime_error("cannot open " + rec.path + ": " + errnoText());
    }
    // Only the bytes its header was read from: a file that changed size since
    // then is not the image the page was laid out for. The whole file goes in
    // one piece into one buffer kept from page to page, so that the writer's
    // own buffer is filled with a single copy.
    const size_t size = size_t(rec.info.fileSize);
    if (copyBuffer.size() < size + 1)
        copyBuffer.resize(size + 1);
    size_t total = 0;
    ssize_t n = 0;
    while (total <= size && (n = ::read(fd, copyBuffer.data() + total, size + 1 - total)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        total += size_t(n);
    }
    ::close(fd);
    if (n < 0 || total != size) {
        failedImage = handle;
        throw std::runtime_error("the file changed while the document was written: " + rec.path);
    }
    pipeline->write(copyBuffer.data(), size);
    pipeline->finish();
}

void PDFlib::Impl::provideDecoded(const ImageRecord &rec, Pipeline *pipeline)
{
    PageRaster raster;
    std::string why;
    if (!raster.load(rec.path, rec.info, &why)) {
        failedImage = int(&rec - images.data()) + 1;
        throw std::runtime_error(why + ": " + rec.path);
    }
    Pl_Flate flate("image", pipeline, Pl_Flate::a_deflate);
    for (int y = 0; y < rec.info.height; ++y)
        flate.write(raster.row(y), raster.rowBytes());
    flate.finish();
}

bool PDFlib::Impl::writeOnce(std::string &why)
{
    failedImage = -1;
    cancelRequested = false;
    writeError.clear();
    if (std::fflush(out) != 0 || ::ftruncate(fileno(out), 0) != 0 || std::fseek(out, 0, SEEK_SET) != 0) {
        why = "cannot rewrite " + filename + ": " + errnoText();
        return false;
    }
    try {
        CheckedFileOut file(out, filename);
        QPDFWriter writer(*pdf);
        writer.setOutputPipeline(&file);
        // The image streams are already encoded as their dictionaries say:
        // nothing is decoded or compressed again, so each is read once.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        // Flushed at the end, not synced to the disk, like the page files it is made of.
        writer.write();
    } catch (const std::exception &e) {
        why = writeError.empty() ? std::string(e.what()) : writeError;
        return false;
    }
    return true;
}

PDFlib::PDFlib() : d(std::make_unique<Impl>())
{
    // The writer copies every image stream through two buffers of its own,
    // allocated and freed per stream. With glibc's default thresholds a buffer
    // of a few hundred KB is mapped afresh for every stream (and the heap top
    // handed back), so each page faults its memory in again, which doubles the
    // time of a JPEG document. Buffers up to 4 MB therefore come from the heap,
    // which keeps 4 MB at its top; page bitmaps, far larger, are still mapped
    // and returned at once. Set once, for the whole process.
    static std::once_flag once;
    std::call_once(once, []() {
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TOP_PAD, 4 * 1024 * 1024);
    });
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
    d->out = std::fopen(filename.c_str(), "wb");
    if (!d->out) {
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
            // In DeviceGray a 0 sample is black; the file says which index is.
            if (rec.info.zeroIsLight)
                dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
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
        stream.replaceStreamData(std::make_shared<ImageProvider>(d.get(), handle),
                                 QPDFObjectHandle::newName(d->images.back().jpeg ? "/DCTDecode" : "/FlateDecode"),
                                 QPDFObjectHandle::newNull());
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
        if (d->writeOnce(why))
            break;
        if (d->cancelRequested) {
            d->wasCancelled = true;
            d->error = "cancelled";
            d->discardFile();
            return -1;
        }
        if (d->failedImage < 0) {
            d->error = why;
            d->discardFile();
            return -1;
        }
        // Leave out every page that shows the image that could not be read, and
        // write again: the pages that remain make a complete document.
        const int bad = d->failedImage;
        d->error = why;
        bool anyLeft = false;
        try {
            QPDFPageDocumentHelper helper(*d->pdf);
            for (size_t i = 0; i < d->pages.size(); ++i) {
                PageRecord &page = d->pages[i];
                if (page.removed)
                    continue;
                const bool shows = std::any_of(page.placements.begin(), page.placements.end(),
                                               [bad](const Placement &p) { return p.image == bad; });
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
