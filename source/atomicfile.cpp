#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString createTemporaryIn(const QString &folder, const QString &stem, QString *error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QDir(folder).filePath(
            QStringLiteral(".%1-%2.part")
                .arg(stem)
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            *error = QStringLiteral("无法在保存路径 %1 中写入文件：%2")
                         .arg(folder, QString::fromLocal8Bit(strerror(errno)));
            return QString();
        }
    }
    *error = QStringLiteral("无法在保存路径 %1 中创建临时文件").arg(folder);
    return QString();
}

namespace {

bool tryMove(NoReplaceMove method, const QByteArray &src, const QByteArray &dst)
{
    switch (method) {
    case NoReplaceMove::Rename:
        return ::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0;
    case NoReplaceMove::Link:
        // A hard link fails on an existing name as well.
        if (::link(src.constData(), dst.constData()) != 0)
            return false;
        ::unlink(src.constData());
        return true;
    case NoReplaceMove::ReserveAndRename: {
        // The name is taken for this page alone by an exclusive create; the
        // rename then replaces only that empty file of our own.
        const int fd = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
        if (::rename(src.constData(), dst.constData()) == 0)
            return true;
        const int err = errno;
        ::unlink(dst.constData());
        errno = err;
        return false;
    }
    }
    return false;
}

} // namespace

std::optional<NoReplaceMove> nextMoveAfter(NoReplaceMove method, int err)
{
    // Only "this file system cannot do it that way" leads on; any other error
    // (a name taken, a folder gone, no room) is the move's answer.
    const bool unsupported = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
    if (!unsupported)
        return std::nullopt;
    switch (method) {
    case NoReplaceMove::Rename:
        return NoReplaceMove::Link;
    case NoReplaceMove::Link:
        return NoReplaceMove::ReserveAndRename;
    case NoReplaceMove::ReserveAndRename:
        return std::nullopt;
    }
    return std::nullopt;
}

bool moveIntoPlace(const QString &from, const QString &to, bool replace, NoReplaceMove first)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (replace)
        return ::rename(src.constData(), dst.constData()) == 0;
    for (std::optional<NoReplaceMove> method = first; method;) {
        if (tryMove(*method, src, dst))
            return true;
        const int err = errno;
        method = nextMoveAfter(*method, err);
        errno = err;
    }
    return false;
}
