/*
 * Opens a path only when it names a regular file, and writes a whole buffer to a descriptor.
 * openPlainFile returns a descriptor, or -1 with errno set; writeFully keeps writing until every
 * byte is out.
 */
#include "plainfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int openPlainFile(const QString &path, int flags, struct stat *st, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat found {};
    if (::fstat(fd, &found) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // The stat is handed back even when the file is then refused, so a caller can see what was
    // found there.
    if (st)
        *st = found;
    if (!S_ISREG(found.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool writeFully(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}
