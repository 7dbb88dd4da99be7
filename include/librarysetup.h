#ifndef LIBRARYSETUP_H
#define LIBRARYSETUP_H

// Process-wide settings of the C libraries the program works through. Each is
// made once per process; the program makes them at the start of main(), the
// benchmarks at the start of theirs, so that what they measure is what runs.

// libtiff's process-wide warning and error handlers, which FreeImage's TIFF
// reader reaches, print a hundred lines or so for every ordinary page (its
// look-ups of tags libtiff does not know, warnings about private tags). Those
// are dropped; other errors still go to stderr. The user hears of a page that
// cannot be read from the reader that failed, in the program's own words. Safe
// to call from any thread, any number of times.
void quietTiffMessages();

#endif // LIBRARYSETUP_H
