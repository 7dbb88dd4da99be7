#ifndef SCANFRAME_H
#define SCANFRAME_H

#include <QString>

#include <sane/sane.h>

#include <cstddef>

// One page as the scan worker hands it to the saver: `data` holds
// params.lines rows of params.bytes_per_line bytes, totalsize bytes in all.
// The buffer comes from malloc and is freed with free() by its owner.
struct ScanFrame {
    SANE_Parameters params{};
    unsigned char *data = nullptr;
    int totalsize = 0;
    // The buffer belongs to a FrameBuffer, which frees it: freeScanFrame only
    // lets go of it.
    bool borrowed = false;
};

void freeScanFrame(ScanFrame &frame);

// What a frame's parameters say about it, before a byte of it is read.
enum class FrameVerdict {
    Usable,
    Unsupported,   // a format or depth the program does not handle
    Inconsistent,  // sizes that contradict each other or no page can have
    TooLarge,      // more than the page buffer or the page bitmap can hold
};

// Whether the program can take a frame announced with `p`: grey of 1 or 8
// bits or 8-bit RGB; at least one pixel a line and enough bytes a line for
// them; a positive line count, or -1 for a frame of unknown length; a page
// buffer (bytes_per_line x lines) and a page bitmap within kMaxFrameBytes.
// Every size is worked out in 64 bits, whatever the device says. Anything
// else comes back with the reason for the user in *why.
FrameVerdict checkFrameParameters(const SANE_Parameters &p, QString *why = nullptr);

// The most bytes a page may take, as read and as the page bitmap built from
// it: the hand-off counts a page's bytes in an int.
constexpr long long kMaxFrameBytes = 0x7fffffff;

// One page buffer for a whole job: each frame is read into it when it fits,
// so that the pages of a job do not each map, fault in and give back a
// buffer of many megabytes. A frame read into it borrows the memory (see
// ScanFrame::borrowed) and must be done with before the next one is read.
class FrameBuffer
{
public:
    FrameBuffer() = default;
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;

    // Room for at least `bytes`, keeping what the first `keep` bytes hold;
    // null when there is no memory (the buffer is then as it was).
    unsigned char *reserve(size_t bytes, size_t keep = 0);
    // Gives the memory back.
    void release();
    // Hands the memory over to the caller, who frees it with free().
    unsigned char *take();
    size_t capacity() const { return m_capacity; }

private:
    unsigned char *m_data = nullptr;
    size_t m_capacity = 0;
};

// Reads the frame that sane_start began on `handle`, announced by `announced`,
// in reads of at most `chunk` bytes. With a `reuse` buffer the frame is read
// into it (grown when the frame needs more) and borrows it.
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
// buffer cannot be had or the frame is too large (checkFrameParameters);
// SANE_STATUS_INVAL for parameters of any other kind it refuses, before a
// byte is asked of the device;
// SANE_STATUS_EOF when the frame ended before its first whole line; otherwise
// the failing status of sane_read, kept in an int because a backend's own
// statuses (100 for a paper-length fault) lie outside SANE_Status. On every
// status but GOOD `frame` holds no buffer.
int readSaneFrame(SANE_Handle handle, const SANE_Parameters &announced, ScanFrame &frame,
                  int chunk, FrameBuffer *reuse = nullptr);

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
