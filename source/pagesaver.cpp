#include "pagesaver.h"

#include "atomicfile.h"
#include "pagedatabase.h"
#include "pagenaming.h"
#include "tonetable.h"
#include "userlog.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

namespace {

// The stem of a page's private file while it is written (".velmora-page-<hex>.part").
const QString kPageTemporaryStem = QStringLiteral("velmora-page");

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Why the page table refused, in the program's words where it has some: a
// table held by another program, a file that became read-only or something
// else is what the user can do something about.
QString tableReason(const PageDatabase &db)
{
    return db.reasonForUser();
}

} // namespace

QStringList removeStalePageTemporaries(const QString &folder)
{
    return removeStaleTemporaries(folder, kPageTemporaryStem);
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
    const QString temporary = createTemporaryIn(folder, kPageTemporaryStem, &error);
    if (temporary.isEmpty())
        return refuse(error);
    if (!writePageImage(temporary, QStringLiteral("page.") + extension, page, job, pageTones(job), m_background,
                        &error, &m_bitmapCache)) {
        discardTemporary(temporary);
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
            discardTemporary(temporary);
            return refuse(QStringLiteral("无法读取页面数据库：%1").arg(tableReason(db)));
        }
        if (pathName.isEmpty()) {
            discardTemporary(temporary);
            return refuse(QStringLiteral("找不到可用的文件名"));
        }
        const auto inserted = db.insertPage(folder, pathName, extension, job.resolution);
        if (!inserted) {
            discardTemporary(temporary);
            return refuse(QStringLiteral("无法记录页面 %1：%2").arg(pathName, tableReason(db)));
        }
        id = *inserted;
        if (!moveIntoPlace(temporary, pathName, job.naming.cover && QFile::exists(pathName))) {
            const QString reason = systemReason(errno);
            discardTemporary(temporary);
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
