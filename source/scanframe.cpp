#include "scanframe.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// A frame of unknown length starts with room for about 4 MiB of whole lines.
constexpr int64_t kUnknownLengthStart = 4 * 1024 * 1024;

bool isRgb8(const SANE_Parameters &p)
{
    return p.format == SANE_FRAME_RGB && p.depth == 8 && p.pixels_per_line > 0 && p.lines > 0
        && p.bytes_per_line >= 3 * p.pixels_per_line;
}

bool isGray8(const SANE_Parameters &p)
{
    return p.format == SANE_FRAME_GRAY && p.depth == 8 && p.pixels_per_line > 0 && p.lines > 0
        && p.bytes_per_line >= p.pixels_per_line;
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
    if (size <= 0 || size > INT_MAX)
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

void freeScanFrame(ScanFrame &frame)
{
    std::free(frame.data);
    frame.data = nullptr;
    frame.totalsize = 0;
}

int readSaneFrame(SANE_Handle handle, const SANE_Parameters &announced, ScanFrame &frame,
                  int chunk)
{
    frame = ScanFrame();
    const int bpl = announced.bytes_per_line;
    if (bpl <= 0 || chunk <= 0)
        return SANE_STATUS_INVAL;
    const bool knownLength = announced.lines > 0;

    int64_t capacity;
    if (knownLength) {
        capacity = int64_t(announced.lines) * bpl;
        if (capacity > INT_MAX)
            return SANE_STATUS_NO_MEM;
    } else {
        capacity = std::max<int64_t>(1, kUnknownLengthStart / bpl) * bpl;
        if (capacity > INT_MAX)
            capacity = int64_t(INT_MAX / bpl) * bpl;
        if (capacity <= 0)
            return SANE_STATUS_NO_MEM;
    }
    auto *buffer = static_cast<unsigned char *>(std::malloc(size_t(capacity)));
    if (!buffer)
        return SANE_STATUS_NO_MEM;

    int64_t pos = 0;
    for (;;) {
        if (pos == capacity) {
            if (knownLength) {
                drainFrame(handle, capacity);
                break;
            }
            // Unknown length: twice the room, in whole lines, within an int.
            int64_t grown = std::min<int64_t>(capacity * 2, int64_t(INT_MAX / bpl) * bpl);
            if (grown <= capacity) {
                std::free(buffer);
                return SANE_STATUS_NO_MEM;
            }
            auto *bigger = static_cast<unsigned char *>(std::realloc(buffer, size_t(grown)));
            if (!bigger) {
                std::free(buffer);
                return SANE_STATUS_NO_MEM;
            }
            buffer = bigger;
            capacity = grown;
        }
        const int want = int(std::min<int64_t>(capacity - pos, chunk));
        SANE_Int len = 0;
        const int rs = sane_read(handle, buffer + pos, want, &len);
        if (rs == SANE_STATUS_EOF)
            break;
        if (rs != SANE_STATUS_GOOD) {
            std::free(buffer);
            return rs;
        }
        if (len <= 0)
            break; // a read of nothing ends the page with what it has
        pos += std::min<SANE_Int>(len, want);
    }

    const int lines = int(pos / bpl);
    if (lines == 0) {
        std::free(buffer);
        return SANE_STATUS_EOF;
    }
    const int64_t used = int64_t(lines) * bpl;
    if (!knownLength && used < capacity) {
        // Give back the slack of the last growth; a failed shrink keeps the larger buffer.
        if (auto *fitted = static_cast<unsigned char *>(std::realloc(buffer, size_t(used))))
            buffer = fitted;
    }
    frame.params = announced;
    frame.params.lines = lines;
    frame.data = buffer;
    frame.totalsize = int(used);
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
