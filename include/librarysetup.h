#ifndef LIBRARYSETUP_H
#define LIBRARYSETUP_H

#include <string>

// Process-wide settings of the C libraries the program works through. Each is
// made once per process; the program makes them at the start of main(), the
// benchmarks at the start of theirs, so that what they measure is what runs.

// libtiff's process-wide warning and error handlers, which FreeImage's TIFF
// reader reaches, print a hundred lines or so for every ordinary page (its
// look-ups of tags libtiff does not know, warnings about private tags). Those
// are dropped; other errors still go to stderr, unless an ImageReadWatch of
// the thread takes them. FreeImage's own messages reach such a watch too. The
// user hears of a page that cannot be read from the reader that failed, in
// the program's own words. Safe to call from any thread, any number of times.
void quietTiffMessages();

// Faults in the data of an image read on this thread while the watch lives:
// every libtiff error but the metadata reader's look-ups of unknown tags, and
// the reports of libtiff, libjpeg and FreeImage's JPEG reader that the data
// ends early or is corrupt. The decoders fill what they could not read with
// grey or white and call the image done; a page read under a watch that saw a
// fault is not whole. Watches nest; the innermost one takes the reports.
class ImageReadWatch
{
public:
    ImageReadWatch();
    ~ImageReadWatch();
    ImageReadWatch(const ImageReadWatch &) = delete;
    ImageReadWatch &operator=(const ImageReadWatch &) = delete;

    bool sawFault() const { return !m_fault.empty(); }
    // The first fault, in the library's words.
    const std::string &fault() const { return m_fault; }
    void note(const std::string &fault);

private:
    ImageReadWatch *m_outer;
    std::string m_fault;
};

#endif // LIBRARYSETUP_H
