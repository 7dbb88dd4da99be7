#ifndef PLAINFILE_H
#define PLAINFILE_H

// Files in a folder other users may write into (the configuration folder is
// shared by every user): whoever wrote there last can leave a link into
// somebody's home, or a pipe that never ends, under a name the program uses.
// Such a file is opened only as a plain file reached without following a
// link, and then used through that descriptor alone.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Opens `path` with `flags` (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added;
// `mode` for O_CREAT) and returns the descriptor when it is a plain file,
// `*st` (when given) describing it. Otherwise -1 with errno set: ELOOP when
// the name is a symbolic link, EINVAL when it is something else that is not a
// plain file (a folder opened for reading, a pipe, a device; `*st` then says
// what), or the open's own error.
int openPlainFile(const QString &path, int flags, struct stat *st = nullptr, mode_t mode = 0666);

// Writes all of `bytes` to `fd`, going on after interrupted and short writes.
// False, errno set, when a write fails.
bool writeFully(int fd, const QByteArray &bytes);

#endif // PLAINFILE_H
