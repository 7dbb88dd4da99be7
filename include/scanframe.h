#ifndef SCANFRAME_H
#define SCANFRAME_H

#include <sane/sane.h>

// One page as the scan worker hands it to the saver: `data` holds
// params.lines rows of params.bytes_per_line bytes, totalsize bytes in all.
// The buffer comes from malloc and is freed with free() by its owner.
struct ScanFrame {
    SANE_Parameters params{};
    unsigned char *data = nullptr;
    int totalsize = 0;
};

void freeScanFrame(ScanFrame &frame);

// Reads the frame that sane_start began on `handle`, announced by `announced`,
// in reads of at most `chunk` bytes.
//
// A frame of known length is read into one buffer of lines x bytes_per_line
// bytes; filling stops when the buffer is full (whatever the device sends
// after that is read and dropped, so that it reaches the end of its frame). A
// frame of unknown length (lines = -1) grows its buffer as it goes. A frame that
// ends short keeps only its whole lines, and `frame.params.lines` and
// `frame.totalsize` say what was really read: no byte of the page is left
// uninitialised.
//
// Returns SANE_STATUS_GOOD with the page in `frame`; SANE_STATUS_NO_MEM when the
// buffer cannot be had; SANE_STATUS_INVAL for parameters no page can have;
// SANE_STATUS_EOF when the frame ended before its first whole line; otherwise
// the failing status of sane_read, kept in an int because a backend's own
// statuses (100 for a paper-length fault) lie outside SANE_Status. On every
// status but GOOD `frame` holds no buffer.
int readSaneFrame(SANE_Handle handle, const SANE_Parameters &announced, ScanFrame &frame,
                  int chunk);

// Colour detection: true when more than sensitivity/1000 of the pixels of an
// 8-bit RGB frame have channels that differ by more than 10. Frames of any
// other kind count as colour, so that they are never converted.
bool frameLooksColour(const ScanFrame &frame, int sensitivity);

// An 8-bit RGB frame made 1-bit black and white (a set bit is black, the first
// pixel of a byte its most significant bit; black where 0.3R + 0.59G + 0.11B <
// 196). False when the frame is not 8-bit RGB or no memory is left; `out` then
// holds nothing.
bool convertColourToLineart(const ScanFrame &in, ScanFrame &out);

// The next stream of a multi-stream page: colour becomes 8-bit grey, 8-bit grey
// becomes 1-bit (black below 168); a 1-bit frame has no next stream. False when
// there is none or no memory is left; `out` then holds nothing.
bool deriveNextStream(const ScanFrame &in, ScanFrame &out);

#endif // SCANFRAME_H
