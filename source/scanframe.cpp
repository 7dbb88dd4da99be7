#include "scanframe.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// A frame of unknown length starts with room for about 4 MiB of whole lines.
constexpr int64_t kUnknownLengthStart = 4 * 1024 * 1024;

// In 64 bits: a device may announce more pixels than an int can count bytes of.
bool isRgb8(const SANE_Parameters &p)
{
    return p.format == SANE_FRAME_RGB && p.depth == 8 && p.pixels_per_line > 0 && p.lines > 0
        && int64_t(p.bytes_per_line) >= 3 * int64_t(p.pixels_per_line);
}

bool isGray8(const SANE_Parameters &p)
{
    return p.format == SANE_FRAME_GRAY && p.depth == 8 && p.pixels_per_line > 0 && p.lines > 0
        && int64_t(p.bytes_per_line) >= int64_t(p.pixels_per_line);
}

// Bits per pixel of a frame the program takes, 0 for any other.
int pixelBits(const SANE_Parameters &p)
{
    if (p.format == SANE_FRAME_GRAY && (p.depth == 1 || p.depth == 8))
        return p.depth;
    if (p.format == SANE_FRAME_RGB && p.depth == 8)
        return 24;
    return 0;
}

// 1-bit rows are one byte longer than needed when the width is a multiple of 8;
// the writer reads bytes_per_line, so the spare byte does no harm.
int lineartBytesPerLine(int pixels)
{
    return pixels / 8 + 1;
}

bool allocFrame(const SANE_Parameters &p, ScanFrame &out)
{
    const int64_t size = int64_t(p.bytes_per_line) * p.lines;
    if (size <= 0 || size > kMaxFrameBytes)
        return false;
    out.data = static_cast<unsigned char *>(std::calloc(size_t(size), 1));
    if (!out.data)
        return false;
    out.params = p;
    out.totalsize = int(size);
    return true;
}

// Reads and drops whatever a device sends after the buffer is full, so that the
// next sane_start finds the frame finished. Bounded, so that a device that never
// ends its frame cannot hold the job.
void drainFrame(SANE_Handle handle, int64_t limit)
{
    unsigned char scratch[4096];
    int64_t dropped = 0;
    while (dropped <= limit) {
        SANE_Int len = 0;
        const int rs = sane_read(handle, scratch, sizeof scratch, &len);
        if (rs != SANE_STATUS_GOOD || len <= 0)
            return;
        dropped += len;
    }
}
} // namespace

FrameVerdict checkFrameParameters(const SANE_Parameters &p, QString *why)
{
    auto verdict = [why](FrameVerdict v, const QString &text) {
        if (why)
            *why = text;
        return v;
    };
    const int bits = pixelBits(p);
    if (bits == 0) {
        if (p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE)
            return verdict(FrameVerdict::Unsupported, QStringLiteral("不支持单通道（R/G/B 分帧）的扫描数据"));
        if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB)
            return verdict(FrameVerdict::Unsupported, QStringLiteral("不支持%1位的扫描数据").arg(p.depth));
        return verdict(FrameVerdict::Unsupported,
                       QStringLiteral("不支持的扫描数据格式（%1）").arg(int(p.format)));
    }
    if (p.pixels_per_line <= 0)
        return verdict(FrameVerdict::Inconsistent,
                       QStringLiteral("扫描数据的每行像素数无效（%1）").arg(p.pixels_per_line));
    if (p.lines == 0 || p.lines < -1)
        return verdict(FrameVerdict::Inconsistent, QStringLiteral("扫描数据的行数无效（%1）").arg(p.lines));
    const int64_t lineBits = int64_t(p.pixels_per_line) * bits;
    const int64_t lineBytes = (lineBits + 7) / 8;
    if (int64_t(p.bytes_per_line) < lineBytes)
        return verdict(FrameVerdict::Inconsistent,
                       QStringLiteral("扫描数据每行%1字节，不够每行%2像素所需的%3字节")
                           .arg(p.bytes_per_line).arg(p.pixels_per_line).arg(lineBytes));
    // The page bitmap's lines are padded to 4 bytes, and FreeImage works a
    // line's bits out in 32 bits. A frame of unknown length is held to its
    // first line here; the reader stops it growing past the limit.
    const int64_t lines = p.lines > 0 ? p.lines : 1;
    const int64_t bitmapLine = (lineBits + 31) / 32 * 4;
    if (lineBits > INT_MAX || int64_t(p.bytes_per_line) * lines > kMaxFrameBytes
        || bitmapLine * lines > kMaxFrameBytes)
        return verdict(FrameVerdict::TooLarge,
                       QStringLiteral("扫描页面过大（每行%1像素、%2字节，共%3行），无法处理")
                           .arg(p.pixels_per_line).arg(p.bytes_per_line).arg(p.lines));
    return FrameVerdict::Usable;
}

FrameBuffer::~FrameBuffer()
{
    release();
}

unsigned char *FrameBuffer::reserve(size_t bytes, size_t keep)
{
    if (bytes <= m_capacity)
        return m_data;
    // Nothing worth keeping: a fresh block, without realloc copying the old one.
    if (keep == 0) {
        auto *fresh = static_cast<unsigned char *>(std::malloc(bytes));
        if (!fresh)
            return nullptr;
        std::free(m_data);
        m_data = fresh;
    } else {
        auto *grown = static_cast<unsigned char *>(std::realloc(m_data, bytes));
        if (!grown)
            return nullptr;
        m_data = grown;
    }
    m_capacity = bytes;
    return m_data;
}

unsigned char *FrameBuffer::take()
{
    unsigned char *data = m_data;
    m_data = nullptr;
    m_capacity = 0;
    return data;
}

void FrameBuffer::release()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

void freeScanFrame(ScanFrame &frame)
{
    if (!frame.borrowed)
        std::free(frame.data);
    frame.data = nullptr;
    frame.totalsize = 0;
    frame.borrowed = false;
}

int readSaneFrame(SANE_Handle handle, const SANE_Parameters &announced, ScanFrame &frame,
                  int chunk, FrameBuffer *reuse)
{
    frame = ScanFrame();
    if (chunk <= 0)
        return SANE_STATUS_INVAL;
    // Nothing is allocated and nothing read for a frame the program cannot take.
    switch (checkFrameParameters(announced)) {
    case FrameVerdict::Usable:
        break;
    case FrameVerdict::TooLarge:
        return SANE_STATUS_NO_MEM;
    case FrameVerdict::Unsupported:
    case FrameVerdict::Inconsistent:
        return SANE_STATUS_INVAL;
    }
    const int64_t bpl = announced.bytes_per_line;
    const bool knownLength = announced.lines > 0;
    const int64_t mostLines = kMaxFrameBytes / bpl;

    // Either the job's buffer or one of the frame's own.
    FrameBuffer own;
    FrameBuffer &store = reuse ? *reuse : own;
    int64_t capacity;
    if (knownLength) {
        capacity = int64_t(announced.lines) * bpl;
    } else {
        // As much as the buffer already holds, in whole lines, or a start of about 4 MiB.
        const int64_t held = std::min<int64_t>(int64_t(store.capacity()) / bpl, mostLines);
        capacity = std::max<int64_t>({ int64_t(1), held, std::min(kUnknownLengthStart / bpl, mostLines) }) * bpl;
    }
    unsigned char *buffer = store.reserve(size_t(capacity));
    if (!buffer)
        return SANE_STATUS_NO_MEM;

    int64_t pos = 0;
    for (;;) {
        if (pos == capacity) {
            if (knownLength) {
                drainFrame(handle, capacity);
                break;
            }
            // Unknown length: twice the room, in whole lines, within the limit.
            const int64_t grown = std::min<int64_t>(capacity * 2, mostLines * bpl);
            if (grown <= capacity || !(buffer = store.reserve(size_t(grown), size_t(pos))))
                return SANE_STATUS_NO_MEM;
            capacity = grown;
        }
        const int want = int(std::min<int64_t>(capacity - pos, chunk));
        SANE_Int len = 0;
        const int rs = sane_read(handle, buffer + pos, want, &len);
        if (rs == SANE_STATUS_EOF)
            break;
        if (rs != SANE_STATUS_GOOD)
            return rs;
        if (len <= 0)
            break; // a read of nothing ends the page with what it has
        pos += std::min<SANE_Int>(len, want);
    }

    const int lines = int(pos / bpl);
    if (lines == 0)
        return SANE_STATUS_EOF;
    const int64_t used = int64_t(lines) * bpl;
    if (!reuse) {
        // The frame takes the buffer over; the slack of the last growth of a
        // frame of unknown length goes back (a failed shrink keeps the larger buffer).
        buffer = own.take();
        if (!knownLength && used < capacity) {
            if (auto *fitted = static_cast<unsigned char *>(std::realloc(buffer, size_t(used))))
                buffer = fitted;
        }
    }
    frame.params = announced;
    frame.params.lines = lines;
    frame.data = buffer;
    frame.totalsize = int(used);
    frame.borrowed = reuse != nullptr;
    return SANE_STATUS_GOOD;
}

bool frameLooksColour(const ScanFrame &frame, int sensitivity)
{
    const SANE_Parameters &p = frame.params;
    if (!frame.data || !isRgb8(p) || int64_t(p.lines) * p.bytes_per_line > frame.totalsize)
        return true;
    int64_t count = 0;
    for (int y = 0; y < p.lines; ++y) {
        const unsigned char *row = frame.data + int64_t(p.bytes_per_line) * y;
        for (int x = 0; x < p.pixels_per_line; ++x) {
            const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            const int hi = std::max(r, std::max(g, b));
            const int lo = std::min(r, std::min(g, b));
            if (hi - lo > 10)
                ++count;
        }
    }
    const float share = float(count) / float(int64_t(p.lines) * p.pixels_per_line);
    return share >= float(sensitivity) / 1000.0f;
}

namespace {
// One bit a pixel, set where `isDark(line, x)` says the pixel at x of that
// line of `in` is dark; the thresholds differ between the callers.
template <class IsDark>
bool packLineart(const ScanFrame &in, ScanFrame &out, IsDark isDark)
{
    const SANE_Parameters &p = in.params;
    SANE_Parameters q = p;
    q.format = SANE_FRAME_GRAY;
    q.depth = 1;
    q.bytes_per_line = lineartBytesPerLine(p.pixels_per_line);
    if (!allocFrame(q, out))
        return false;
    for (int y = 0; y < p.lines; ++y) {
        const unsigned char *src = in.data + int64_t(p.bytes_per_line) * y;
        unsigned char *dst = out.data + int64_t(q.bytes_per_line) * y;
        for (int x = 0; x < p.pixels_per_line; ++x)
            if (isDark(src, x))
                dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    return true;
}
} // namespace

bool convertColourToLineart(const ScanFrame &in, ScanFrame &out)
{
    out = ScanFrame();
    const SANE_Parameters &p = in.params;
    if (!in.data || !isRgb8(p) || int64_t(p.lines) * p.bytes_per_line > in.totalsize)
        return false;
    return packLineart(in, out, [](const unsigned char *src, int x) {
        const float lum = 0.3f * src[3 * x] + 0.59f * src[3 * x + 1] + 0.11f * src[3 * x + 2];
        return lum < 196.0f;
    });
}

bool deriveNextStream(const ScanFrame &in, ScanFrame &out)
{
    out = ScanFrame();
    const SANE_Parameters &p = in.params;
    if (!in.data || int64_t(p.lines) * p.bytes_per_line > in.totalsize)
        return false;
    if (isRgb8(p)) {
        SANE_Parameters q = p;
        q.format = SANE_FRAME_GRAY;
        q.depth = 8;
        q.bytes_per_line = p.pixels_per_line;
        if (!allocFrame(q, out))
            return false;
        for (int y = 0; y < p.lines; ++y) {
            const unsigned char *src = in.data + int64_t(p.bytes_per_line) * y;
            unsigned char *dst = out.data + int64_t(q.bytes_per_line) * y;
            for (int x = 0; x < p.pixels_per_line; ++x)
                dst[x] = static_cast<unsigned char>(0.3f * src[3 * x] + 0.59f * src[3 * x + 1]
                                                    + 0.11f * src[3 * x + 2]);
        }
        return true;
    }
    if (isGray8(p))
        return packLineart(in, out, [](const unsigned char *src, int x) { return src[x] < 168; });
    return false;
}
