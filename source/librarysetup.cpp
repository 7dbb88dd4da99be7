#include "librarysetup.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

thread_local ImageReadWatch *currentWatch = nullptr;

std::string formatted(const char *module, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return module && *module ? std::string(module) + ": " + text : std::string(text);
}

// Whether a decoder's warning says that the image data ends early or is
// damaged (libtiff's fax decoders: "Premature EOL", "Premature EOF"; libjpeg,
// through libtiff or FreeImage: "Premature end of JPEG file", "Corrupt JPEG
// data: ..."). A bad colour profile marker spoils no pixel.
bool saysDataDamaged(const std::string &text)
{
    if (text.find("bad ICC marker") != std::string::npos)
        return false;
    return text.find("Premature") != std::string::npos || text.find("Corrupt JPEG data") != std::string::npos;
}

void dropWarning(const char *module, const char *fmt, va_list ap)
{
    if (!currentWatch)
        return;
    const std::string text = formatted(module, fmt, ap);
    if (saysDataDamaged(text))
        currentWatch->note(text);
}

void printRealErrors(const char *module, const char *fmt, va_list ap)
{
    // FreeImage's metadata reader asks libtiff for every EXIF and GPS tag it
    // knows, and libtiff calls each one it does not know an internal error.
    if (module && std::strcmp(module, "TIFFFieldWithTag") == 0)
        return;
    if (currentWatch) {
        currentWatch->note(formatted(module, fmt, ap));
        return;
    }
    if (module)
        std::fprintf(stderr, "%s: ", module);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

// FreeImage's readers report here what their libraries let pass: libjpeg's
// warnings about data that ends early or is corrupt (the rest of the page
// comes out grey), and markers it does not know, which a whole JPEG file
// never has. The TIFF reader's faults come through libtiff's handlers.
void DLL_CALLCONV freeImageMessage(FREE_IMAGE_FORMAT fif, const char *message)
{
    if (!currentWatch || fif != FIF_JPEG || !message)
        return;
    const std::string text(message);
    if (saysDataDamaged(text) || text.rfind("Unsupported marker type", 0) == 0)
        currentWatch->note(text);
}

} // namespace

ImageReadWatch::ImageReadWatch() : m_outer(currentWatch)
{
    quietTiffMessages();
    currentWatch = this;
}

ImageReadWatch::~ImageReadWatch()
{
    currentWatch = m_outer;
}

void ImageReadWatch::note(const std::string &fault)
{
    if (m_fault.empty())
        m_fault = fault.empty() ? std::string("unreadable image data") : fault;
}

void quietTiffMessages()
{
    static std::once_flag once;
    std::call_once(once, []() {
        TIFFSetWarningHandler(dropWarning);
        TIFFSetErrorHandler(printRealErrors);
        FreeImage_SetOutputMessage(freeImageMessage);
    });
}
