#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The temporary files this process is writing, by name: the names are
// random and unique to their run, and a folder reached by two spellings (a
// link, "a//b") is still recognised. A clean-up of a folder must not take the
// file of a page or document that is still being written there (a per-job
// PDF and an export may run into one folder at once).
QMutex liveLock;
QSet<QString> &liveTemporaries()
{
    static QSet<QString> live;
    return live;
}

QString liveKey(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

void setLive(const QString &path, bool live)
{
    QMutexLocker locker(&liveLock);
    if (live)
        liveTemporaries().insert(liveKey(path));
    else
        liveTemporaries().remove(liveKey(path));
}

bool isLive(const QString &name)
{
    QMutexLocker locker(&liveLock);
    return liveTemporaries().contains(name);
}
} // namespace

QString temporaryFileName(const QString &stem)
{
    return QStringLiteral(".%1-%2.part")
        .arg(stem)
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString createTemporaryIn(const QString &folder, const QString &stem, QString *error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QDir(folder).filePath(temporaryFileName(stem));
        // Counted as being written before it exists: a clean-up running in
        // another thread never finds it unclaimed.
        setLive(name, true);
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        const int err = errno;
        setLive(name, false);
        errno = err;
        if (errno != EEXIST) {
            *error = QStringLiteral("无法在保存路径 %1 中写入文件：%2")
                         .arg(folder, QString::fromLocal8Bit(strerror(errno)));
            return QString();
        }
    }
    *error = QStringLiteral("无法在保存路径 %1 中创建临时文件").arg(folder);
    return QString();
}

void discardTemporary(const QString &path)
{
    QFile::remove(path);
    setLive(path, false);
}

QStringList removeStaleTemporaries(const QString &folder, const QString &stem)
{
    QStringList removed;
    const QRegularExpression own(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.%1-[0-9a-f]{16}\\.part").arg(QRegularExpression::escape(stem))));
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return removed;
    const int dirFd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!own.match(name).hasMatch())
            continue;
        if (isLive(name))
            continue;
        struct stat st;
        // Never through a link, and only the user's own plain files: another
        // user's file in a shared folder is theirs to clean.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != me)
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0)
            removed.append(name);
    }
    ::closedir(dir);
    return removed;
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
    if (replace) {
        if (::rename(src.constData(), dst.constData()) != 0)
            return false;
        setLive(from, false);
        return true;
    }
    for (std::optional<NoReplaceMove> method = first; method;) {
        if (tryMove(*method, src, dst)) {
            setLive(from, false);
            return true;
        }
        const int err = errno;
        method = nextMoveAfter(*method, err);
        errno = err;
    }
    return false;
}
