#include "configdir.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

QString velmoraDefaultConfigDir()
{
    return QStringLiteral("/opt/printer/velmorascan/main/velmoraconfig");
}

QString velmoraConfigDir()
{
    const QByteArray overridden = qgetenv("VELMORA_CONFIG_DIR");
    if (!overridden.isEmpty())
        return QString::fromUtf8(overridden);
    return velmoraDefaultConfigDir();
}

QString safePathComponent(const QString &text)
{
    QString part = text;
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    part.replace(QLatin1Char('\0'), QLatin1Char('_'));
    bool onlyDots = !part.isEmpty();
    for (const QChar c : part)
        if (c != QLatin1Char('.')) { onlyDots = false; break; }
    if (onlyDots)
        part.fill(QLatin1Char('_'));
    return part;
}

namespace {
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

OwnFolderCheck ensureOwnFolder(const QString &folder)
{
    OwnFolderCheck check;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) {
        check.created = true;
    } else if (errno != EEXIST) {
        check.problem = QStringLiteral("无法创建文件夹（%1）").arg(systemReason(errno));
        return check;
    }
    // What is there now, whoever made it and whenever: opened without following
    // a link, then asked about the very folder that was opened.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        // A link is refused with ELOOP or, asked for a folder, ENOTDIR.
        if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            check.problem = QStringLiteral("它是一个链接，不是当前用户自己的文件夹");
        else if (error == ENOTDIR)
            check.problem = QStringLiteral("它不是文件夹");
        else
            check.problem = QStringLiteral("无法打开（%1）").arg(systemReason(error));
        return check;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!statted) {
        check.problem = QStringLiteral("无法读取它的属性（%1）").arg(systemReason(error));
        return check;
    }
    if (st.st_uid != ::geteuid()) {
        check.problem = QStringLiteral("它属于另一个用户（uid %1）").arg(st.st_uid);
        return check;
    }
    // Anyone who may write into it may put settings there, the save folder
    // among them. Reading it is no harm: the settings are no secret.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        check.problem =
            QStringLiteral("其他用户可以写入它（权限 %1）").arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
        return check;
    }
    check.usable = true;
    return check;
}
