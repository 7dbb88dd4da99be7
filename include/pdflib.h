#ifndef PDFLIB_H
#define PDFLIB_H

// A PDF document of page images, written through qpdf, with the calls and the
// -1 results of the PDF library interface the documents are built with.
//
// Nothing is held in memory but the page descriptions: load_image reads a
// file's header only, and each image stream gets a data provider that hands
// the writer its stream while the writer writes it (in end_document). A JPEG
// file is copied byte for byte as DCTDecode, once its structure shows it is
// whole; BMP and TIFF files are decoded with FreeImage: grey and colour ones
// Flate-compressed after PNG's row predictors, 1-bit ones as CCITT G4 or
// Flate, whichever is smaller. A pool of workers prepares the streams a few
// pages ahead of the writer, in page order, within a budget of memory: the
// pages in memory at once do not grow with the number of pages.
//
// No call throws. A call that cannot do its work returns -1 (begin_document,
// load_image, end_document) or puts the document into a failed state, in which
// end_document returns -1; get_errmsg() says why. A document that is abandoned
// or fails takes its partly written file away.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PDFlib
{
public:
    PDFlib();
    ~PDFlib();
    PDFlib(const PDFlib &) = delete;
    PDFlib &operator=(const PDFlib &) = delete;

    // Accepted: "hypertextencoding" (file names are taken as UTF-8 bytes in any case).
    void set_parameter(const std::string &key, const std::string &value);

    // Creates (or empties) the output file. 1, or -1 when it cannot be written.
    int begin_document(const std::string &filename, const std::string &optlist);

    // Describes a page image from its file's header; the pixels are read only when
    // the document is written. `imagetype` is "jpeg", "bmp", "tiff" or "auto" and
    // must match the file's content. Options: "defaultdpi=N", the resolution to
    // take when the file states none (else 72). A handle >= 1, or -1 when the file
    // cannot be read, is truncated, is of another type, or has a pixel format no
    // PDF image can carry.
    int load_image(const std::string &imagetype, const std::string &filename, const std::string &optlist);

    // A new page of width x height points.
    void begin_page_ext(double width, double height, const std::string &optlist);

    // Places the image with its lower left corner at (x, y), at the size its pixels
    // and resolution give (within PDF's page size limits). "adjustpage" makes the
    // page that size (plus x and y).
    void fit_image(int image, double x, double y, const std::string &optlist);

    // The handle can no longer be placed; pages that show the image keep it.
    void close_image(int image);

    void end_page_ext(const std::string &optlist);

    // Writes the document. 1, or -1 when it could not be written, has no pages, or
    // was cancelled through the page observer; the file is then removed. A page
    // whose image cannot be read whole when the writer reaches it (gone, cut
    // short, damaged) is left out (skipped_pages() names it) and the document
    // written again without it.
    int end_document(const std::string &optlist);

    // Threads that prepare page images while end_document writes; 0 (the
    // default): one per core.
    void set_workers(int workers);

    std::string get_errmsg() const;
    // The system's error (errno) behind the last failure of begin_document or
    // end_document, 0 when it had none.
    int system_errno() const;
    // The page (0-based, in end_page_ext order) whose image end_document had
    // reached last when writing failed, -1 when it failed before the first.
    int failed_page() const;

    // Called while end_document writes: before (done false) and after (done true)
    // the image of page `page` (0-based, in end_page_ext order) is written.
    // Returning false cancels the document.
    using PageObserver = std::function<bool(int page, bool done)>;
    void set_page_observer(PageObserver observer);

    // Pages left out by end_document, 0-based, ascending.
    std::vector<int> skipped_pages() const;
    // end_document stopped because the page observer said so.
    bool cancelled() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

struct RasterInfo;

// A page image's share of the document's memory budget while its stream is
// prepared, from its file's header: a JPEG file as it is read; else the
// decoded bitmap and its stream at worst besides.
size_t pdfPagePreparingBytes(const RasterInfo &info);

// The size in points of an image of `width` x `height` pixels at the given
// resolution (dots per inch): pixels * 72 / dpi. A resolution that is not a
// positive finite number counts as 72 dpi. The size is scaled, keeping the
// shape, up so that no side is below PDF's 3 points and down so that none
// exceeds its 14400 points; a shape that fits neither way (one side more than
// 4800 times the other) keeps its long side and gets a short side of 3 points.
struct PdfSize {
    double width = 0.0;
    double height = 0.0;
};
PdfSize pdfImageSize(int width, int height, double dpiX, double dpiY);

#endif // PDFLIB_H
