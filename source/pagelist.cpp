#include "pagelist.h"

#include "pagepicture.h"
#include "userlog.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMutexLocker>
#include <QPainter>
#include <QSet>

#include <climits>
#include <cmath>

const char image_info_MB[] = "文件名：%s，宽：%d，高：%d，分辨率：%s，文件大小：%.1f MB（%d字节）";
const char image_info_KB[] = "文件名：%s，宽：%d，高：%d，分辨率：%s，文件大小：%.1f KB（%d字节）";

namespace {
constexpr qint64 kMegabyteBoundary = 1000000;

bool isMissingTable(const QString &error)
{
    return error.contains(QLatin1String("no such table"));
}

// A thumbnail's size: `height` high and trunc(height * width / height) wide.
QSize thumbnailSize(const QSize &full, int height)
{
    return QSize(qMax(1, static_cast<int>(std::trunc(double(height) * full.width() / full.height()))), height);
}

// The rows as the table holds them after a rebuild with `ordered`.
QList<PageRow> renumbered(QList<PageRow> ordered)
{
    for (int i = 0; i < ordered.size(); ++i)
        ordered[i].id = i + 1;
    return ordered;
}
} // namespace

QString pageItemText(int id)
{
    return QString::asprintf("%05d", id);
}

int pageItemNumber(const QListWidgetItem *item)
{
    return item ? item->text().toInt() : 0;
}

QString formatImageInfo(const QString &filePath, int width, int height,
                        const QString &resolution, qint64 bytes)
{
    const QByteArray name = QFileInfo(filePath).fileName().toUtf8();
    const QByteArray res = resolution.toUtf8();
    const int byteCount = static_cast<int>(qMin<qint64>(bytes, INT_MAX));
    if (bytes > kMegabyteBoundary)
        return QString::asprintf(image_info_MB, name.constData(), width, height, res.constData(),
                                 bytes / 1000000.0, byteCount);
    return QString::asprintf(image_info_KB, name.constData(), width, height, res.constData(),
                             bytes / 1000.0, byteCount);
}

QImage loadThumbnail(const QString &file, int height)
{
    QImageReader reader(file);
    QSize full = reader.size();
    const bool jpeg = reader.format() == "jpeg" || reader.format() == "jpg";
    if (jpeg && full.width() > 0 && full.height() > 0) {
        // The JPEG decoder can skip most of the work at a reduced size, which
        // keeps a feeder's worth of thumbnails from stalling the window.
        reader.setScaledSize(thumbnailSize(full, height));
        reader.setQuality(0);
        QImage thumb = reader.read();
        if (!thumb.isNull())
            return thumb;
        // Fall back to a full decode below.
        reader.setFileName(file);
        reader.setScaledSize(QSize());
    }
    return thumbnailOf(reader.read(), height);
}

QImage unreadablePageThumbnail()
{
    static const QImage sheet = [] {
        QImage image(70, 100, QImage::Format_RGB32);
        image.fill(QColor(225, 225, 225));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 120, 120), 2));
        p.drawRect(QRectF(1, 1, 68, 98));
        p.setPen(QPen(QColor(200, 40, 40), 4));
        p.drawLine(QPointF(16, 30), QPointF(54, 70));
        p.drawLine(QPointF(54, 30), QPointF(16, 70));
        return image;
    }();
    return sheet;
}

QListWidgetItem *createPageItem(int id, const QString &file, int side)
{
    auto *item = new QListWidgetItem;
    item->setText(pageItemText(id));
    item->setToolTip(file);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    item->setSizeHint(QSize(side, side));
    return item;
}

bool syncListWithRows(QListWidget *list, const QList<PageRow> &rows)
{
    bool sameItems = list->count() == rows.size();
    for (int r = 0; sameItems && r < rows.size(); ++r)
        sameItems = list->item(r)->toolTip() == rows[r].filename;
    if (sameItems) {
        for (int r = 0; r < rows.size(); ++r) {
            QListWidgetItem *item = list->item(r);
            const QString text = pageItemText(r + 1);
            if (item->text() != text)
                item->setText(text);
        }
        return true;
    }

    // Take every item out and put back the ones whose file is still a page,
    // so thumbnails are decoded only for files the list did not show.
    QHash<QString, QList<QListWidgetItem *>> byFile;
    for (int r = list->count() - 1; r >= 0; --r) {
        QListWidgetItem *item = list->takeItem(r);
        byFile[item->toolTip()].prepend(item);
    }
    const int side = list->iconSize().width();
    for (int r = 0; r < rows.size(); ++r) {
        QListWidgetItem *item = nullptr;
        auto it = byFile.find(rows[r].filename);
        if (it != byFile.end() && !it->isEmpty())
            item = it->takeFirst();
        if (item) {
            item->setText(pageItemText(r + 1));
        } else {
            item = createPageItem(r + 1, rows[r].filename, side);
        }
        list->addItem(item);
    }
    for (const auto &left : std::as_const(byFile))
        qDeleteAll(left);
    return false;
}

PageTableResult readPages()
{
    PageTableResult res;
    if (!QFile::exists(GetPageDatabasePath())) {
        // Opening would create the file again; no file is simply no pages.
        res.ok = res.tableRead = true;
        return res;
    }
    PageDatabase db;
    const auto all = db.pages(0);
    if (!all) {
        res.error = db.lastError();
        res.ok = res.tableRead = isMissingTable(res.error);
        if (!res.tableRead)
            res.tableError = pageTableUnreadableText(GetPageDatabasePath(), db.reasonForUser());
        return res;
    }
    res.ok = res.tableRead = true;
    res.rows = *all;
    return res;
}

namespace {
// Runs `change` on every row of the table, all under the table lock, so that
// no scan can add a page between the reading and the rewriting.
template <class Change>
PageTableResult changeAllRows(Change change)
{
    QMutexLocker locker(&PageDatabase::tableLock());
    PageTableResult res;
    if (!QFile::exists(GetPageDatabasePath())) {
        res.tableRead = true;
        res.error = QStringLiteral("no page database");
        return res;
    }
    PageDatabase db;
    const auto all = db.pages(0);
    if (!all) {
        res.error = db.lastError();
        res.tableError = pageTableUnreadableText(GetPageDatabasePath(), db.reasonForUser());
        return res;
    }
    res.tableRead = true;
    change(db, *all, res);
    return res;
}
} // namespace

PageTableResult deletePages(const QList<int> &ids)
{
    return changeAllRows([&ids](PageDatabase &db, const QList<PageRow> &all, PageTableResult &res) {
        const QSet<int> gone(ids.cbegin(), ids.cend());
        QList<PageRow> remaining;
        QList<PageRow> removed;
        for (const PageRow &row : all)
            (gone.contains(row.id) ? removed : remaining).append(row);
        if (removed.isEmpty()) {
            res.ok = true;
            res.rows = all;
            return;
        }
        if (!db.rebuild(remaining)) {
            res.error = db.lastError();
            res.rows = all;
            return;
        }
        res.ok = true;
        res.rows = renumbered(remaining);

        // Only now that the rows are gone for good may their files go too; a file
        // that another page still names stays.
        QSet<QString> stillNamed;
        for (const PageRow &row : std::as_const(remaining))
            stillNamed.insert(row.filename);
        for (const PageRow &row : std::as_const(removed))
            if (!stillNamed.contains(row.filename))
                QFile::remove(row.filename);
    });
}

PageTableResult reorderPages(const QList<int> &idsInListOrder)
{
    return changeAllRows([&idsInListOrder](PageDatabase &db, const QList<PageRow> &all, PageTableResult &res) {
        QHash<int, int> indexOfId;
        for (int i = 0; i < all.size(); ++i)
            indexOfId.insert(all.at(i).id, i);
        QList<PageRow> ordered;
        QSet<int> placed;
        for (int id : idsInListOrder) {
            const auto it = indexOfId.constFind(id);
            if (it == indexOfId.cend() || placed.contains(id))
                continue;
            placed.insert(id);
            ordered.append(all.at(*it));
        }
        for (const PageRow &row : all)
            if (!placed.contains(row.id))
                ordered.append(row);

        bool unchanged = true;
        for (int i = 0; unchanged && i < ordered.size(); ++i)
            unchanged = ordered[i].id == i + 1;
        if (unchanged) {
            res.ok = true;
            res.rows = all;
            return;
        }
        if (!db.rebuild(ordered)) {
            res.error = db.lastError();
            res.rows = all;
            return;
        }
        res.ok = true;
        res.rows = renumbered(ordered);
    });
}

bool clearPages(const QStringList &listedFiles)
{
    QMutexLocker locker(&PageDatabase::tableLock());
    const PageTableResult pages = readPages();
    QStringList files;
    if (pages.tableRead) {
        for (const PageRow &row : pages.rows)
            files.append(row.filename);
    } else {
        // A table that cannot be read still goes, so the list can start afresh;
        // its pages are then the ones the list showed, which would otherwise
        // stay on disk while the user is told they were cleared.
        for (const QString &file : listedFiles)
            if (!files.contains(file))
                files.append(file);
    }
    // The table goes first: a table that stays keeps every page it lists.
    if (!PageDatabase::removeDatabaseFile())
        return false;
    for (const QString &file : files) {
        if (!QFile::exists(file))
            continue;
        WriteUserLog(QStringLiteral("删除扫描件：") + file);
        QFile::remove(file);
    }
    return true;
}

namespace {
struct RememberedPicture {
    QString file;
    qint64 size = -1;
    QDateTime modified;
    QImage picture;
};
RememberedPicture g_remembered;

QImage takeRememberedPicture(const QString &file)
{
    RememberedPicture taken;
    std::swap(taken, g_remembered);
    const QFileInfo info(file);
    if (taken.file != file || info.size() != taken.size || info.lastModified() != taken.modified)
        return QImage();
    return taken.picture;
}
} // namespace

QString pageViewBusyText()
{
    return QStringLiteral("页面数据库正被其他程序使用，暂时无法显示该页");
}

void rememberPagePicture(const QString &file, const QImage &picture)
{
    const QFileInfo info(file);
    g_remembered = RememberedPicture{ picture.isNull() ? QString() : file, info.size(),
                                      info.lastModified(), picture };
}

QImage thumbnailOf(const QImage &picture, int height)
{
    if (picture.isNull() || picture.height() <= 0)
        return QImage();
    return picture.scaled(thumbnailSize(picture.size(), height), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

ShownPage loadPageForView(int id, int busyWaitMs)
{
    ShownPage page;
    if (!QFile::exists(GetPageDatabasePath()))
        return page;
    std::optional<PageRow> row;
    {
        PageDatabase db;
        db.setBusyTimeout(busyWaitMs);
        row = db.page(id);
        page.tableBusy = !row && db.busy();
        // A table that is there but cannot be read is the user's to rescue:
        // it is left as it is and named.
        if (!row && !page.tableBusy && db.failure() != PageDatabase::Failure::None)
            page.tableError = pageTableUnreadableText(GetPageDatabasePath(), db.reasonForUser());
    }
    if (!row)
        return page;
    page.row = *row;
    page.resolutionText = QString::number(row->resolution);
    page.image = takeRememberedPicture(row->filename);
    if (page.image.isNull())
        page.image = readPagePicture(row->filename, &page.why);
    if (page.image.isNull())
        return page;
    page.bytes = QFileInfo(row->filename).size();
    page.info = formatImageInfo(row->filename, page.image.width(), page.image.height(),
                                page.resolutionText, page.bytes);
    page.found = true;
    return page;
}
