#include "pagesaver.h"

#include "pagedatabase.h"
#include "pagenaming.h"
#include "tonetable.h"
#include "userlog.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Why the page table refused: a table held by another program says so, since
// the user can do something about that.
QString tableReason(const PageDatabase &db)
{
    return db.busy() ? QStringLiteral("页面数据库正被其他程序使用") : db.lastError();
}

// A private, empty file in `folder` that the page is written to before it gets
// its name. Created with O_EXCL so no other file is ever taken over, and with
// the usual 0666 & ~umask permissions, which the final file keeps.
QString createTemporaryIn(const QString &folder, QString *error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QDir(folder).filePath(
            QStringLiteral(".velmora-page-%1.part")
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            *error = QStringLiteral("无法在保存路径 %1 中写入文件：%2").arg(folder, systemReason(errno));
            return QString();
        }
    }
    *error = QStringLiteral("无法在保存路径 %1 中创建临时文件").arg(folder);
    return QString();
}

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

bool movePageFile(const QString &from, const QString &to, bool replace, NoReplaceMove first)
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

PageSaveOutcome PageSaver::save(const ScanFrame &frame, const JobSettings &job, const QDateTime &now)
{
    PageSaveOutcome outcome;
    auto refuse = [&outcome](const QString &why) {
        outcome.error = why;
        return outcome;
    };

    PageImage page;
    QString error;
    if (!pageImageFromFrame(frame.params, frame.data, frame.totalsize, &page, &error))
        return refuse(error);

    ensurePageFolder();
    PageDatabase db;
    if (!db.isOpen() || !db.createTable())
        return refuse(QStringLiteral("无法打开页面数据库：%1").arg(tableReason(db)));

    const QString extension = job.fileExtension();
    const QString &folder = job.folder;

    // The image goes to a private file first; it gets its name only once its
    // row is in the table, so a page is never listed without its file and a
    // failed page never replaces anything.
    const QString temporary = createTemporaryIn(folder, &error);
    if (temporary.isEmpty())
        return refuse(error);
    if (!writePageImage(temporary, QStringLiteral("page.") + extension, page, job, pageTones(job), m_background,
                        &error, &m_bitmapCache)) {
        QFile::remove(temporary);
        // The private file's name means nothing to the user; the folder does.
        return refuse(error.replace(temporary, folder));
    }

    QString pathName;
    int id = 0;
    {
        // The page number in the name is the id the insert will give, as long as
        // no other insert or rebuild comes in between.
        QMutexLocker tableLock(&PageDatabase::tableLock());
        const auto last = db.lastId();
        bool readFailed = !last;
        PathChecks checks;
        checks.exists = [](const QString &p) { return QFile::exists(p); };
        // A table that cannot be read refuses the page; the search for a name
        // then ends at its first candidate, which is never used.
        checks.referenced = [&db, &readFailed](const QString &p) {
            const auto referenced = db.referencesFile(p);
            readFailed = readFailed || !referenced;
            return referenced.value_or(false);
        };
        if (last)
            pathName = pagePath(job.naming, folder, extension, *last + 1, now, checks);
        if (readFailed) {
            QFile::remove(temporary);
            return refuse(QStringLiteral("无法读取页面数据库：%1").arg(tableReason(db)));
        }
        if (pathName.isEmpty()) {
            QFile::remove(temporary);
            return refuse(QStringLiteral("找不到可用的文件名"));
        }
        const auto inserted = db.insertPage(folder, pathName, extension, job.resolution);
        if (!inserted) {
            QFile::remove(temporary);
            return refuse(QStringLiteral("无法记录页面 %1：%2").arg(pathName, tableReason(db)));
        }
        id = *inserted;
        if (!movePageFile(temporary, pathName, job.naming.cover && QFile::exists(pathName))) {
            const QString reason = systemReason(errno);
            QFile::remove(temporary);
            // Take the row back so the table lists only pages with files; the
            // table lock has kept every other row as it was.
            bool takenBack = false;
            if (auto rows = db.pages(0)) {
                rows->removeIf([id](const PageRow &r) { return r.id == id; });
                takenBack = db.rebuild(*rows);
            }
            QString message = QStringLiteral("无法写入文件 %1：%2").arg(pathName, reason);
            if (!takenBack)
                message += QStringLiteral("（页面记录 %1 未能撤回）").arg(id);
            return refuse(message);
        }
    }

    WriteUserLog(QStringLiteral("扫描件：") + pathName + QStringLiteral("      状态：已保存"));
    outcome.saved = true;
    outcome.id = id;
    outcome.file = pathName;
    return outcome;
}
