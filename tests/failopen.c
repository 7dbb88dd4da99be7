/* A library the shell tests preload into a program so that writing a chosen
 * file fails as on a full disk: fopen of a path that contains
 * VELMORA_FAIL_OPEN, for writing, fails with ENOSPC, after the first
 * VELMORA_FAIL_OPEN_SKIP such opens (none by default) have gone through.
 * Every other open is the C library's own. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static atomic_long matched;

static int shouldFail(const char *path, const char *mode)
{
    const char *pattern = getenv("VELMORA_FAIL_OPEN");
    if (!pattern || !*pattern || !path || !mode || !strchr(mode, 'w') || !strstr(path, pattern))
        return 0;
    const char *skip = getenv("VELMORA_FAIL_OPEN_SKIP");
    return atomic_fetch_add(&matched, 1) >= (skip ? atol(skip) : 0);
}

typedef FILE *(*OpenFunction)(const char *, const char *);

static FILE *openThrough(const char *name, const char *path, const char *mode)
{
    if (shouldFail(path, mode)) {
        errno = ENOSPC;
        return NULL;
    }
    OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, name);
    if (!real) {
        errno = ENOSYS;
        return NULL;
    }
    return real(path, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    return openThrough("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    return openThrough("fopen64", path, mode);
}
