/*
 * Carries out splitting, merging and saving from a working copy on page files, using pageedit's
 * pixel work and replacement writes. Each operation loads pages with loadPage, edits them in
 * memory, and writes each result either under a freshly reserved name or beside the original, then
 * moves it over the original as the last step. splitPageFile also checks and updates the page
 * table. Its steps are ordered so that a failure before the table insert removes every file it
 * wrote.
 */
#include "pagefiles.h"

#include "pagedatabase.h"
#include "pageedit.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace pagefiles {

// The pixel work and the safe writes these operations are made of.
using pageedit::alongside;
using pageedit::checkSplit;
using pageedit::loadPage;
using pageedit::mergePages;
using pageedit::PageFlags;
using pageedit::putInPlace;
using pageedit::replacePageFile;
using pageedit::splitPage;
using pageedit::SplitCheck;
using pageedit::SplitParts;
using pageedit::toQImage;
using pageedit::writeBesidePage;
using pageedit::writeNewPageFile;

namespace {

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// Creates an empty file under the first free name of the form stem-001.suffix. O_EXCL makes the
// check and the creation one step, so no existing file is reused. scan.tif gives scan-001.tif,
// then scan-002.tif; past 999 the number simply gets longer.
QString reserveSplitName(const QString &file, const QString &type, QString *error)
{
    const QFileInfo info(file);
    const QString suffix = type.isEmpty() ? info.suffix() : type;
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    for (int n = 1; n < 1000000; ++n) {
        const QString name = stem + QString::asprintf("-%03d.", n) + suffix;
        const int fd = ::open(nativePath(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only an existing name moves on to the next number; any other error stops the search.
        if (errno != EEXIST) {
            fail(error, QStringLiteral("无法创建文件 %1：%2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            return QString();
        }
    }
    fail(error, QStringLiteral("没有可用的文件名：%1").arg(stem));
    return QString();
}

bool splitPageFile(const QString &file, int pos, int option, int pageId, SplitResult *result)
{
    *result = SplitResult();
    // Every message, including those from loadPage and the writes, goes into result->error.
    QString *error = &result->error;
    Dib dib = loadPage(file, error);
    if (!dib)
        return false;
    switch (checkSplit(dib.get(), pos, option)) {
    case SplitCheck::OnEdge:
        result->onEdge = true;
        fail(error, QStringLiteral("拆分线不能画到图像的边界"));
        return false;
    case SplitCheck::BadOption:
        fail(error, QStringLiteral("未知的拆分方式"));
        return false;
    case SplitCheck::Ok:
        break;
    }
    std::optional<PageRow> row;
    {
        PageDatabase db;
        row = db.page(pageId);
        if (!row) {
            fail(error, QStringLiteral("页面表中找不到第%1页：%2").arg(pageId).arg(db.lastError()));
            return false;
        }
    }
    // The id must name this very file, so the new row is never inserted next to a different page.
    if (row->filename != file) {
        fail(error, QStringLiteral("第%1页不是文件 %2").arg(pageId).arg(file));
        return false;
    }
    SplitParts parts;
    if (!splitPage(dib.get(), pos, option, &parts, error))
        return false;
    // The whole page is freed before the parts are written.
    dib.reset();

    // Written first: the new part under its own name, the kept part beside the
    // page. Until the table has the new row, removing both undoes everything.
    const QString newFile = reserveSplitName(file, row->type, error);
    if (newFile.isEmpty())
        return false;
    if (!writeNewPageFile(parts.second.get(), newFile, row->resolution, PageFlags::Plain, error))
        return false;
    const QString kept = writeBesidePage(parts.first.get(), file, row->resolution, PageFlags::Plain, error);
    if (kept.isEmpty()) {
        QFile::remove(newFile);
        return false;
    }
    PageRow added = *row;
    added.filename = newFile;
    std::optional<int> newId;
    {
        PageDatabase db;
        // The new row copies the page's row with the new file name and goes after pageId.
        newId = db.insertPageAfter(pageId, file, added);
        if (!newId)
            fail(error, QStringLiteral("无法在页面表中插入新页：%1").arg(db.lastError()));
    }
    if (!newId) {
        QFile::remove(kept);
        QFile::remove(newFile);
        return false;
    }
    // From here the new page is in the table. A failure below keeps it and leaves the original
    // file whole, and committed and newId let the caller see this.
    result->committed = true;
    result->newFile = newFile;
    result->newId = *newId;
    if (!putInPlace(kept, file, error)) {
        *error += QStringLiteral("；新页已添加，原页保持不变");
        return false;
    }
    return true;
}

bool mergePageFiles(const QString &file1, const QString &file2, int option, int dpi, QString *error,
                    const std::function<void(const QImage &)> &whileWriting)
{
    // The two pages decode side by side.
    QString secondError;
    Dib first;
    Dib second;
    // The second load writes its own error string, so the two loads never write one QString; when
    // both fail, the first page's message is the one reported.
    alongside([&] { second = loadPage(file2, &secondError); }, [&] { first = loadPage(file1, error); });
    if (!first)
        return false;
    if (!second) {
        fail(error, secondError);
        return false;
    }
    Dib merged = mergePages(first.get(), second.get(), option, error);
    if (!merged)
        return false;
    // Both sources are freed before the merged page is written.
    first.reset();
    second.reset();
    // The file is written on a helper thread while the caller shows the
    // picture; both only read the merged bitmap.
    bool ok = false;
    alongside([&] { ok = replacePageFile(merged.get(), file1, dpi, PageFlags::Plain, error); },
              [&] {
                  if (whileWriting)
                      whileWriting(toQImage(merged.get()));
              });
    return ok;
}

bool savePageFromCopy(const QString &copy, const QString &page, int dpi, QString *error)
{
    Dib dib = loadPage(copy, error);
    // Edited flags give the target format its compression settings; the working copy itself is
    // left in place.
    return dib && replacePageFile(dib.get(), page, dpi, PageFlags::Edited, error);
}

} // namespace pagefiles
