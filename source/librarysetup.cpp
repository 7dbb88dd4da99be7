#include "librarysetup.h"

#include <tiffio.h>

#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

void dropWarning(const char *, const char *, va_list)
{
}

void printRealErrors(const char *module, const char *fmt, va_list ap)
{
    // FreeImage's metadata reader asks libtiff for every EXIF and GPS tag it
    // knows, and libtiff calls each one it does not know an internal error.
    if (module && std::strcmp(module, "TIFFFieldWithTag") == 0)
        return;
    if (module)
        std::fprintf(stderr, "%s: ", module);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

} // namespace

void tuneMemoryAllocation()
{
    // The PDF writer copies every image stream through two buffers of its own,
    // allocated and freed per stream. With glibc's default thresholds a buffer
    // of a few hundred KB is mapped afresh for every stream (and the heap top
    // handed back), so each page faults its memory in again, which doubles the
    // time of a JPEG document. Buffers up to 4 MB therefore come from the heap,
    // which keeps 4 MB at its top; page bitmaps, far larger, are still mapped
    // and returned at once.
    static std::once_flag once;
    std::call_once(once, []() {
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TOP_PAD, 4 * 1024 * 1024);
    });
}

void quietTiffMessages()
{
    static std::once_flag once;
    std::call_once(once, []() {
        TIFFSetWarningHandler(dropWarning);
        TIFFSetErrorHandler(printRealErrors);
    });
}
