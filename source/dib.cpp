/*
 * Gives FIBITMAP pointers a deleter that frees them with FreeImage_Unload.
 */
#include "dib.h"

#include <FreeImage.h>

void DibDeleter::operator()(FIBITMAP *dib) const
{
    // A null bitmap is left alone; only a real one is unloaded.
    if (dib)
        FreeImage_Unload(dib);
}
