#include "workcopycache.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The copies reserved by this process, by path.
QMutex g_ownedLock;
QSet<QString> g_owned;
} // namespace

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
            QMutexLocker locker(&g_ownedLock);
            g_owned.insert(QDir::cleanPath(name));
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

bool ownsCacheFile(const QString &path)
{
    QMutexLocker locker(&g_ownedLock);
    return g_owned.contains(QDir::cleanPath(path));
}

namespace {
// "cache_" followed by a number and ".bmp": the names reserveCacheFile gives.
bool isWorkingCopyName(const char *name)
{
    static const char prefix[] = "cache_";
    static const char suffix[] = ".bmp";
    const size_t length = std::strlen(name);
    const size_t fixed = sizeof prefix - 1 + sizeof suffix - 1;
    if (length <= fixed || std::strncmp(name, prefix, sizeof prefix - 1) != 0
        || std::strcmp(name + length - (sizeof suffix - 1), suffix) != 0)
        return false;
    for (size_t i = sizeof prefix - 1; i < length - (sizeof suffix - 1); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

void forget(const QString &path)
{
    QMutexLocker locker(&g_ownedLock);
    g_owned.remove(QDir::cleanPath(path));
}
} // namespace

int remove_dir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT) {
            forget(path);
            return 0;
        }
        std::perror("get directory stat error");
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        QMutexLocker locker(&g_ownedLock);
        const QString key = QDir::cleanPath(path);
        if (!g_owned.contains(key))
            return 0;
        if (::unlink(native.constData()) != 0 && errno != ENOENT) {
            std::perror("remove working copy error");
            return -1;
        }
        g_owned.remove(key);
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return 0; // a link or anything else: never followed, never removed
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        std::perror("open directory error");
        return -1;
    }
    QStringList copies;
    while (const dirent *entry = ::readdir(dir)) {
        if (isWorkingCopyName(entry->d_name))
            copies.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    int result = 0;
    for (const QString &name : std::as_const(copies)) {
        const QString copy = path + QLatin1Char('/') + name;
        const QByteArray file = QFile::encodeName(copy);
        // Only the file itself: a link of that name stays, and so does what it names.
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(file.constData()) != 0 && errno != ENOENT) {
            std::perror("remove working copy error");
            result = -1;
            continue;
        }
        forget(copy);
    }
    // Only a folder that is now empty goes; one holding other files stays.
    ::rmdir(native.constData());
    return result;
}

int clearCacheFolder()
{
    return remove_dir(GetCacheFolderPath());
}
