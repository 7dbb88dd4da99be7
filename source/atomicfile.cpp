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

bool moveIntoPlace(const QString &from, const QString &to, bool replace)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (replace)
        return ::rename(src.constData(), dst.constData()) == 0;
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(src.constData(), dst.constData()) == 0) {
        ::unlink(src.constData());
        return true;
    }
    return false;
}
