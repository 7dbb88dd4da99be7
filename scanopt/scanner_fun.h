#ifndef SCANNER_FUN_H
#define SCANNER_FUN_H

// scanopt: option lookup for programs that drive a SANE scanner themselves.
// Both functions keep C++ linkage, so their exported names carry their
// parameter types.

#define SCANOPT_EXPORT __attribute__((visibility("default")))

// The index of the option of the SANE handle `handle` whose name equals `name`
// (ASCII letters compared without regard to case, whatever the locale),
// looking at options 1 .. count-1. `count` is the device's number of options
// (option 0's value), or 0 to have it read from the device. Returns 0 when no
// option matches, the device has no options or `name` is null, and -1 when the
// handle is null or the number of options cannot be read.
SCANOPT_EXPORT int GetOptionByName(void *handle, char *name, int count);

// The scanner's serial-number text, 22 characters, in a block from malloc
// that the caller frees with free(). Null when no memory is left.
SCANOPT_EXPORT char *VQM_Get_Scanner_Sn();

#endif // SCANNER_FUN_H
