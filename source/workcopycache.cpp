#include "workcopycache.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString GetCacheFolderPath()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        // Qt's home path is "/" without HOME; the account's own folder is meant.
        if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
        else
            home = QDir::homePath();
    }
    return home + QStringLiteral("/.velmora_cache");
}

bool ensureCacheFolder(QString *error)
{
    const QString folder = GetCacheFolderPath();
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        if (::mkdir(path.constData(), 0775) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("无法创建缓存文件夹 %1：%2")
                             .arg(folder, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        if (::lstat(path.constData(), &st) != 0) {
            if (error)
                *error = QStringLiteral("无法创建缓存文件夹 %1").arg(folder);
            return false;
        }
    }
    // A symbolic link in its place could lead the copies (and the removal of
    // the folder after a save) somewhere else.
    if (!S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("缓存路径 %1 不是文件夹").arg(folder);
        return false;
    }
    return true;
}

QString reserveCacheFile(QString *error)
{
    if (!ensureCacheFolder(error))
        return QString();
    const QString folder = GetCacheFolderPath();
    // The exclusive create is the test for "free": a name another window or
    // program took a moment ago is skipped, never shared.
    for (int n = 0; n < 1000000; ++n) {
        const QString name = folder + QStringLiteral("/cache_%1.bmp").arg(n);
        const int fd = ::open(QFile::encodeName(name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0664);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("无法在缓存文件夹 %1 中创建文件：%2")
                             .arg(folder, QString::fromLocal8Bit(strerror(errno)));
            return QString();
        }
    }
    if (error)
        *error = QStringLiteral("缓存文件夹 %1 中没有可用的文件名").arg(folder);
    return QString();
}
