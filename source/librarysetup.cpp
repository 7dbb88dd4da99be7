#include "librarysetup.h"

#include <tiffio.h>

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

void quietTiffMessages()
{
    static std::once_flag once;
    std::call_once(once, []() {
        TIFFSetWarningHandler(dropWarning);
        TIFFSetErrorHandler(printRealErrors);
    });
}
