#include "jpegbands.h"

#include "fanout.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

// libjpeg's header wants the stdio types declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace {

// The tallest MCU the encoder makes: 4:2:0 colour, two blocks high.
constexpr int kMcuRowsAtMost = 16;
// Restart intervals count MCUs in 16 bits.
constexpr long long kMaxRestartInterval = 65535;
// Below this a band's encoder costs more to set up than it saves.
constexpr int kMinBandRows = 64;
// A band's file starts in this much memory and doubles as libjpeg fills it.
constexpr size_t kFirstBandBytes = 16 << 10;

// One band's file as libjpeg wrote it, or why it could not. The reason is
// kept as libjpeg gives it: a band that failed for want of memory must not
// need any to say so.
struct BandFile {
    std::vector<unsigned char> bytes;
    bool encoded = false;
    char why[JMSG_LENGTH_MAX] = "";
};

// Out of memory, in the system's words.
const char *outOfMemory()
{
    return std::strerror(ENOMEM);
}

// libjpeg's own text for one of its messages.
std::string libjpegMessage(int code, int parameter)
{
    jpeg_error_mgr err;
    jpeg_common_struct common{};
    common.err = jpeg_std_error(&err);
    err.msg_code = code;
    err.msg_parm.i[0] = parameter;
    char text[JMSG_LENGTH_MAX];
    (*err.format_message)(&common, text);
    return text;
}

// libjpeg reports a fault by calling error_exit, which must not return: it
// jumps back to the band's encode with the library's message.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int)
{
    // Warnings while encoding say nothing the page needs.
}

// Where libjpeg writes a band: the band's own bytes, grown as it fills them.
// libjpeg's own memory destination cannot serve here: when it grows, it frees
// the buffer it handed out and tells the new one only once the band is
// finished, so a band that fails after a growth would leave its file pointing
// at freed memory. The bytes live outside the band's encode and nothing here
// needs destroying, so libjpeg's error may jump out of these functions.
struct BandDestination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char> *bytes;
};

// Ends the band's encode as libjpeg's own errors do, with `why`.
[[noreturn]] void failBand(j_compress_ptr cinfo, const char *why)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", why);
    std::longjmp(err->jump, 1);
}

// `bytes` made `size` long: false, and nothing changed, when there is no
// memory for them. No exception may pass through libjpeg, nor leave a task.
bool resizeBytes(std::vector<unsigned char> *bytes, size_t size)
{
    try {
        bytes->resize(size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void startBand(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<BandDestination *>(cinfo->dest);
    if (!resizeBytes(dest->bytes, kFirstBandBytes))
        failBand(cinfo, outOfMemory());
    dest->pub.next_output_byte = dest->bytes->data();
    dest->pub.free_in_buffer = dest->bytes->size();
}

boolean growBand(j_compress_ptr cinfo)
{
    // Called when every byte so far is taken.
    auto *dest = reinterpret_cast<BandDestination *>(cinfo->dest);
    const size_t used = dest->bytes->size();
    if (!resizeBytes(dest->bytes, used * 2))
        failBand(cinfo, outOfMemory());
    dest->pub.next_output_byte = dest->bytes->data() + used;
    dest->pub.free_in_buffer = dest->bytes->size() - used;
    return TRUE;
}

void endBand(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<BandDestination *>(cinfo->dest);
    dest->bytes->resize(dest->bytes->size() - dest->pub.free_in_buffer);
}

void setSampling(jpeg_compress_struct *cinfo, int flags)
{
    // FreeImage's sampling flags; without one, libjpeg's default 4:2:0 stays.
    int h = 0, v = 0;
    if ((flags & JPEG_SUBSAMPLING_411) == JPEG_SUBSAMPLING_411) {
        h = 4;
        v = 1;
    } else if ((flags & JPEG_SUBSAMPLING_420) == JPEG_SUBSAMPLING_420) {
        h = 2;
        v = 2;
    } else if ((flags & JPEG_SUBSAMPLING_422) == JPEG_SUBSAMPLING_422) {
        h = 2;
        v = 1;
    } else if ((flags & JPEG_SUBSAMPLING_444) == JPEG_SUBSAMPLING_444) {
        h = 1;
        v = 1;
    }
    if (h == 0)
        return;
    cinfo->comp_info[0].h_samp_factor = h;
    cinfo->comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
}

// Rows first..end-1 of the page as a JPEG file of their own, in `file`.
// `file` and `scratch` live outside, and nothing in this frame or in the
// functions libjpeg calls back needs destroying, so that nothing is lost or
// left dangling when libjpeg's error jumps back.
void encodeBand(const JpegPageSource &page, int flags, int first, int end, BandFile *file,
                std::vector<unsigned char> *scratch)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    BandDestination dest{};
    dest.pub.init_destination = startBand;
    dest.pub.empty_output_buffer = growBand;
    dest.pub.term_destination = endBand;
    dest.bytes = &file->bytes;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::snprintf(file->why, sizeof file->why, "%s", err.message);
        return;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(page.width);
    cinfo.image_height = JDIMENSION(end - first);
    cinfo.input_components = page.components;
    cinfo.in_color_space = page.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.X_density = UINT16(std::min(page.dpiX, 65535u));
    cinfo.Y_density = UINT16(std::min(page.dpiY, 65535u));
    cinfo.density_unit = 1;   // dots per inch
    if (page.components == 3)
        setSampling(&cinfo, flags);
    jpeg_set_quality(&cinfo, jpegQualityOfFlags(flags), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = first; y < end; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(page.row(y, scratch->data()));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    file->encoded = true;
}

// The parts of a baseline JPEG file this needs: where the header before the
// scan data ends (after the SOS segment), where the frame's height is, and
// the frame's MCU size. False for anything else: no SOF0/SOF1 frame, a
// restart interval of its own, no EOI at the end.
struct JpegLayout {
    size_t sofHeight = 0;   // offset of the frame header's 16-bit height
    size_t sosMarker = 0;   // offset of the SOS marker
    size_t dataStart = 0;   // first byte of the entropy-coded data
    int mcuWidth = 8;
    int mcuHeight = 8;
};

bool readLayout(const unsigned char *p, size_t size, JpegLayout *layout)
{
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[size - 2] != 0xFF || p[size - 1] != 0xD9)
        return false;
    bool frame = false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (p[at] != 0xFF)
            return false;
        const unsigned char marker = p[at + 1];
        if (marker == 0xFF) {   // fill byte before a marker
            ++at;
            continue;
        }
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        const unsigned char *segment = p + at + 4;
        switch (marker) {
        case 0xC0:   // baseline
        case 0xC1: { // extended sequential, Huffman
            if (frame || length < 8)
                return false;
            const int components = segment[5];
            if (components < 1 || length < size_t(8 + 3 * components))
                return false;
            int maxH = 1, maxV = 1;
            for (int c = 0; c < components; ++c) {
                const int hv = segment[6 + 3 * c + 1];
                maxH = std::max(maxH, hv >> 4);
                maxV = std::max(maxV, hv & 0x0F);
            }
            layout->sofHeight = at + 4 + 1;
            layout->mcuWidth = 8 * maxH;
            layout->mcuHeight = 8 * maxV;
            frame = true;
            break;
        }
        case 0xDD:   // a restart interval of its own
            return false;
        case 0xDA:   // SOS: the entropy-coded data follows its header
            if (!frame)
                return false;
            layout->sosMarker = at;
            layout->dataStart = at + 2 + length;
            return layout->dataStart <= size - 2;
        default:
            // Any other frame type (progressive, arithmetic, lossless) cannot be cut.
            if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                return false;
            break;
        }
        at += 2 + length;
    }
    return false;
}

// The header bytes (up to the scan data) of two band files agree but for the
// frame's height: same tables, same sampling, same markers.
bool sameHeader(const BandFile &a, const JpegLayout &la, const BandFile &b, const JpegLayout &lb)
{
    if (la.dataStart != lb.dataStart || la.sofHeight != lb.sofHeight)
        return false;
    const unsigned char *pa = a.bytes.data(), *pb = b.bytes.data();
    return std::memcmp(pa, pb, la.sofHeight) == 0
        && std::memcmp(pa + la.sofHeight + 2, pb + lb.sofHeight + 2, la.dataStart - la.sofHeight - 2) == 0;
}

} // namespace

int jpegQualityOfFlags(int flags)
{
    // FreeImage's order: the first of these bits that is set counts.
    if ((flags & JPEG_QUALITYBAD) == JPEG_QUALITYBAD)
        return 10;
    if ((flags & JPEG_QUALITYAVERAGE) == JPEG_QUALITYAVERAGE)
        return 25;
    if ((flags & JPEG_QUALITYNORMAL) == JPEG_QUALITYNORMAL)
        return 50;
    if ((flags & JPEG_QUALITYGOOD) == JPEG_QUALITYGOOD)
        return 75;
    if ((flags & JPEG_QUALITYSUPERB) == JPEG_QUALITYSUPERB)
        return 100;
    return (flags & 0x7F) == 0 ? 75 : flags & 0x7F;
}

unsigned jpegDpiOfDotsPerMeter(unsigned dotsPerMeter)
{
    return unsigned(0.5 + 0.0254 * dotsPerMeter) & 0xFFFF;
}

bool jpegFlagsSupported(int flags)
{
    return (flags & (JPEG_PROGRESSIVE | JPEG_OPTIMIZE | JPEG_BASELINE)) == 0;
}

int jpegBandRows(int width, int height, int bands)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (bands < 2)
        return height;
    // Whatever the sampling, an MCU is at least 8 pixels wide and 8 rows
    // high: a band must keep its MCUs within the 16-bit interval.
    const long long mcusPerRowAtMost = (width + 7) / 8;
    const long long mcuRowsFit = kMaxRestartInterval / mcusPerRowAtMost;
    const long long limit = mcuRowsFit * 8 / kMcuRowsAtMost * kMcuRowsAtMost;
    if (limit < kMcuRowsAtMost)
        return height;   // a page too wide for even one MCU row per interval
    long long rows = (static_cast<long long>(height) + bands - 1) / bands;
    rows = (rows + kMcuRowsAtMost - 1) / kMcuRowsAtMost * kMcuRowsAtMost;
    rows = std::max<long long>(rows, kMinBandRows);
    rows = std::min(rows, limit);
    return rows >= height ? height : static_cast<int>(rows);
}

namespace {

// encodeJpegPage's work, on a page it has checked: false with the reason when
// a band failed or the bands do not fit together. Memory running out outside
// libjpeg throws std::bad_alloc, and only once every band's encode has ended.
bool encodeInBands(const JpegPageSource &page, int flags, int bandRows, std::vector<unsigned char> *out,
                   std::string *reason)
{
    const int count = (page.height + bandRows - 1) / bandRows;
    std::vector<BandFile> files(static_cast<size_t>(count));
    std::vector<std::vector<unsigned char>> scratch(files.size());
    std::vector<std::function<void()>> tasks;
    tasks.reserve(files.size());
    for (int k = 0; k < count; ++k) {
        // Runs on a pool thread: nothing may leave it, a band without memory
        // for its line fails as any other band does.
        tasks.emplace_back([&, k]() {
            BandFile &file = files[size_t(k)];
            if (!resizeBytes(&scratch[size_t(k)], size_t(page.width) * size_t(page.components))) {
                std::snprintf(file.why, sizeof file.why, "%s", outOfMemory());
                return;
            }
            const int first = k * bandRows;
            const int end = std::min(first + bandRows, page.height);
            encodeBand(page, flags, first, end, &file, &scratch[size_t(k)]);
        });
    }
    runTogether(tasks);
    scratch = {};

    for (const BandFile &f : files) {
        if (!f.encoded) {
            *reason = f.why[0] != '\0' ? f.why : "JPEG encoding failed";
            return false;
        }
    }
    if (count == 1) {
        *out = std::move(files[0].bytes);
        return true;
    }

    std::vector<JpegLayout> layouts(files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        if (!readLayout(files[k].bytes.data(), files[k].bytes.size(), &layouts[k])
            || (k > 0 && !sameHeader(files[0], layouts[0], files[k], layouts[k]))) {
            *reason = "the bands' JPEG headers differ";
            return false;
        }
    }
    const JpegLayout &head = layouts[0];
    const long long interval = static_cast<long long>((page.width + head.mcuWidth - 1) / head.mcuWidth)
        * (bandRows / head.mcuHeight);
    if (bandRows % head.mcuHeight != 0 || interval < 1 || interval > kMaxRestartInterval) {
        *reason = "the bands do not make whole restart intervals";
        return false;
    }

    size_t total = head.dataStart + 6;
    for (size_t k = 0; k < files.size(); ++k)
        total += files[k].bytes.size() - layouts[k].dataStart + 2;
    out->reserve(total);
    // The first band's header, with the page's height and a restart interval
    // of one band just before the scan.
    const unsigned char *h = files[0].bytes.data();
    out->insert(out->end(), h, h + head.sosMarker);
    (*out)[head.sofHeight] = static_cast<unsigned char>(page.height >> 8);
    (*out)[head.sofHeight + 1] = static_cast<unsigned char>(page.height & 0xFF);
    const unsigned char dri[6] = { 0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(interval >> 8),
                                   static_cast<unsigned char>(interval & 0xFF) };
    out->insert(out->end(), dri, dri + 6);
    out->insert(out->end(), h + head.sosMarker, h + head.dataStart);
    for (size_t k = 0; k < files.size(); ++k) {
        if (k > 0) {
            // RST0..RST7 in turn between the intervals.
            out->push_back(0xFF);
            out->push_back(static_cast<unsigned char>(0xD0 + (k - 1) % 8));
        }
        const unsigned char *b = files[k].bytes.data();
        out->insert(out->end(), b + layouts[k].dataStart, b + files[k].bytes.size() - 2);
    }
    out->push_back(0xFF);
    out->push_back(0xD9);
    return true;
}

} // namespace

bool encodeJpegPage(const JpegPageSource &page, int flags, int bandRows, std::vector<unsigned char> *out,
                    std::string *why)
{
    out->clear();
    auto refuse = [why, out](const std::string &text) {
        // Whatever the bands left goes at once: the page may have failed for
        // want of memory.
        std::vector<unsigned char>().swap(*out);
        if (why)
            *why = text;
        return false;
    };
    if (page.width <= 0 || page.height <= 0 || (page.components != 1 && page.components != 3) || !page.row)
        return refuse("page size or layout a JPEG file cannot hold");
    // Each band is short enough for libjpeg, so only the page as a whole shows
    // a side past its limit, which no decoder takes.
    if (page.width > JPEG_MAX_DIMENSION || page.height > JPEG_MAX_DIMENSION)
        return refuse(libjpegMessage(JERR_IMAGE_TOO_BIG, int(JPEG_MAX_DIMENSION)));
    if (!jpegFlagsSupported(flags))
        return refuse("JPEG flags this encoder does not write");
    if (bandRows <= 0 || bandRows >= page.height)
        bandRows = page.height;
    else if (bandRows % kMcuRowsAtMost != 0)
        return refuse("band height not a multiple of the MCU height");

    std::string reason;
    bool noMemory = false;
    bool encoded = false;
    try {
        encoded = encodeInBands(page, flags, bandRows, out, &reason);
    } catch (const std::bad_alloc &) {
        noMemory = true;
    }
    if (!encoded)
        return refuse(noMemory ? std::string(outOfMemory()) : reason);
    return true;
}
