#ifndef VELMORA_DIB_H
#define VELMORA_DIB_H

// The one owner of a FreeImage bitmap: unloads it when it goes, so that no
// early return of the pixel code, the page writers or the document readers
// leaks a page-sized bitmap. A function that only looks at a bitmap takes a
// plain FIBITMAP*, borrowed from its owner with get().

#include <memory>

struct FIBITMAP;

struct DibDeleter {
    void operator()(FIBITMAP *dib) const;
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

#endif // VELMORA_DIB_H
