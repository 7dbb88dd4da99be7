// Split and merge through the real main window: the page files they write,
// read back with Qt's readers, the page table read with SQLite itself, and the
// thumbnail list, which must keep ids 1..N = item texts = tool tips = files.

#include "editfixtures.h"
#include "pagewindow.h"
#include "pagedatabase.h"
#include "pagelist.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "velmoramainwindow.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStatusBar>

using namespace editfx;

namespace {

// Smooth colours that every row and column tell apart (lossy formats stay near).
QImage gradient(int width, int height, int seed)
{
    // Builds an RGB32 picture whose red channel follows the column and whose green channel steps
    // every 3 rows. Blue depends only on the seed. At x=10, y=9 with seed 1, red is
    // (30+50)%200+20=100, green is 3%200+20=23 and blue is 70%200+30=100.
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb((x * 3 + seed * 50) % 200 + 20, (y / 3) % 200 + 20, (seed * 70) % 200 + 30));
    return img;
}

QImage inDepth(const QImage &img, int bits)
{
    // The 1-bit form ignores the source pixels and uses only their size. It paints a band pattern
    // where colour index 1 is kBlack. Cells x,y in 0..7 give (0+0)%7=0<3, black. x in 8..15 gives
    // 3, white, and y in 8..15 at x<8 gives 5, white.
    if (bits == 1) {
        // Bands of 8 rows and columns, so that rows and columns stay telling.
        QImage mono(img.size(), QImage::Format_Mono);
        mono.setColorTable({ kWhite, kBlack });
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                mono.setPixel(x, y, ((x / 8) * 3 + (y / 8) * 5) % 7 < 3 ? 1 : 0);
        return mono;
    }
    // 8 bits means Grayscale8. Any other depth returns the picture unchanged as RGB32.
    if (bits == 8)
        return img.convertToFormat(QImage::Format_Grayscale8);
    return img;
}

} // namespace

// The members used here without a declaration of their own, such as w, list, files, boxes, addPage
// and show, come from PageWindow.
class TestSplitMerge : public QObject, public PageWindow
{
    Q_OBJECT

    void select(const QList<int> &pages)
    {
        // Page numbers are one-based, so page k is list item k-1. Pages are selected in the order
        // given, so {2, 1} marks the second item first.
        list->clearSelection();
        for (int k : pages)
            list->item(k - 1)->setSelected(true);
    }

    QStringList tableFiles() const
    {
        // File names in the order readPageTable returns the rows, read straight from the database
        // file.
        QStringList f;
        for (const PageRow &r : vtest::readPageTable())
            f.append(r.filename);
        return f;
    }
    QStringList folderFiles() const
    {
        // Bare file names in the pages folder, hidden ones included and sorted by name, so any
        // leftover or temporary file changes the list.
        return QDir(pagesDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // ids 1..N = list texts = tool tips = files on disk.
    void checkInvariant(const QStringList &expectedFiles)
    {
        // Ids must run 1, 2, … N with no gap after any insert or removal.
        const QList<PageRow> rows = vtest::readPageTable();
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).id, i + 1);
        QCOMPARE(tableFiles(), expectedFiles);
        QCOMPARE(toolTips(), expectedFiles);
        QCOMPARE(texts(), numbered(expectedFiles.size()));
        for (const QString &f : expectedFiles)
            QVERIFY2(QFileInfo(f).isFile(), qPrintable(f));
        // The rebuild's copy is gone with it: the page table alone, and its counter.
        QCOMPARE(vtest::pageDatabaseTables(), QStringList({ "scanimage", "sqlite_sequence" }));
    }

private slots:
    // The main window is opened once for the whole class. startCase() then prepares each case in
    // turn.
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }
    void init() { startCase(); }

    // ---- split ---------------------------------------------------------------

    void split_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("at");
        // Eight rows split at row 100, since JPEG has no 1-bit row. Two more split at a column.
        // Direction 1 cuts at a row (top and bottom), and direction 2 cuts at a column.
        for (const char *ext : { "bmp", "tiff", "jpg" })
            for (int bits : { 1, 8, 24 }) {
                if (bits == 1 && QLatin1String(ext) == QLatin1String("jpg"))
                    continue; // a JPEG page has no black-and-white form
                QTest::newRow(qPrintable(QStringLiteral("%1, %2-bit, at row 100").arg(QLatin1String(ext)).arg(bits)))
                    << QString::fromLatin1(ext) << bits << 1 << 100;
            }
        QTest::newRow("bmp, 24-bit, at column 20") << "bmp" << 24 << 2 << 20;
        QTest::newRow("tiff, 1-bit, at column 13") << "tiff" << 1 << 2 << 13;
    }

    void split()
    {
        QFETCH(QString, ext);
        QFETCH(int, bits);
        QFETCH(int, direction);
        QFETCH(int, at);

        // The page to split sits between two 300 dpi BMP pages. This shows where the new page is
        // inserted and that it takes the split page's own 200 dpi.
        QVERIFY(!addPage(gradient(50, 80, 1), QStringLiteral("bmp"), 300).isEmpty());
        const QString page = addPage(inDepth(gradient(64, 600, 2), bits), ext, 200);
        QVERIFY(!page.isEmpty());
        QVERIFY(!addPage(gradient(50, 80, 3), QStringLiteral("bmp"), 300).isEmpty());
        const QImage original = readPicture(page);
        CHECKED(show(2));
        // The tool, then the line drawn in the view.
        action(direction == 1 ? "action_split_tb" : "action_split_lr")->trigger();
        // Triggering the tool puts the picture box into split mode with the same direction number
        // that the split-point signal then carries.
        QCOMPARE(w->picturebox->splitImage(), direction);
        emit w->picturebox->selected_split_point(direction == 1 ? QPoint(5, at) : QPoint(at, 7), direction);
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));

        // The new page is named after the split one with "-001" added before the extension.
        const QString added = pagesDir() + QStringLiteral("/page_2-001.") + ext;
        // With at=100 in direction 1, the kept part is rows 0–99 (64x100) and the moved part is
        // rows 100–599 (64x500). With at=20 in direction 2, they are 20x600 and 44x600.
        const QRect kept = direction == 1 ? QRect(0, 0, 64, at) : QRect(0, 0, at, 600);
        const QRect moved = direction == 1 ? QRect(0, at, 64, 600 - at) : QRect(at, 0, 64 - at, 600);
        for (const auto &part : { qMakePair(page, kept), qMakePair(added, moved) }) {
            const QImage raw(part.first);
            QCOMPARE(raw.size(), part.second.size());
            QCOMPARE(dpiOf(raw), 200);
            if (ext != QLatin1String("jpg"))
                QCOMPARE(raw.depth() == 1 ? 1 : (raw.depth() == 8 ? 8 : 24), bits);
            // Each written part is compared with the same rectangle cut from the original as read
            // back. JPEG only has to stay within a mean difference of 3.
            const Difference d = difference(readPicture(part.first), original.copy(part.second));
            if (ext == QLatin1String("jpg"))
                QVERIFY2(d.mean < 3.0, qPrintable(QString::number(d.mean)));
            else
                QCOMPARE(d.largest, 0); // the split writes the format's lossless default
        }

        // The new page follows the split one, with its folder, type and resolution.
        CHECKED(checkInvariant({ files.at(0), page, added, files.at(2) }));
        // Row index 2, the third row, belongs to the new page, directly after the page it was
        // split from.
        const PageRow row = vtest::readPageTable().at(2);
        QCOMPARE(row.path, pagesDir());
        QCOMPARE(row.type, ext);
        QCOMPARE(row.resolution, 200);
        // The view shows the part that stayed; the page stays the shown one.
        QCOMPARE(w->picturebox->image().size(), kept.size());
        QCOMPARE(w->mCurrentfile(), page);
        QCOMPARE(w->itemname(), page);
        QCOMPARE(list->item(1)->icon().availableSizes().value(0).height(), 200);
        // Four files: the three pages plus the added part, with nothing temporary left over.
        QCOMPARE(folderFiles().size(), 4);
    }

    void splitOnTheEdge_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QPoint>("point");
        // On the 64x600 page, rows 0 and 600 and columns 0 and 64 lie on an edge, and row -1 lies
        // outside. Each must be refused with the same prompt.
        QTest::newRow("row 0") << 1 << QPoint(10, 0);
        QTest::newRow("row H") << 1 << QPoint(10, 600);
        QTest::newRow("row -1") << 1 << QPoint(10, -1);
        QTest::newRow("column 0") << 2 << QPoint(0, 10);
        QTest::newRow("column W") << 2 << QPoint(64, 10);
    }

    void splitOnTheEdge()
    {
        QFETCH(int, direction);
        QFETCH(QPoint, point);
        QVERIFY(!addPage(gradient(64, 600, 1), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        // Byte snapshots taken before the refused split show that neither the table nor the page
        // file was rewritten.
        const QByteArray table = vtest::readFile(GetPageDatabasePath());
        const QByteArray page = vtest::readFile(files.at(0));
        emit w->picturebox->selected_split_point(point, direction);
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("提示"));
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("拆分线不能画到图像的边界"));
        QCOMPARE(boxes->boxes().at(0).buttons, QStringList{ "OK" });
        QCOMPARE(vtest::readFile(GetPageDatabasePath()), table);
        QCOMPARE(vtest::readFile(files.at(0)), page);
        QCOMPARE(folderFiles(), QStringList{ QStringLiteral("page_1.bmp") });
        CHECKED(checkInvariant(files));
    }

    // Page 1 (40x300) is split at row 200, giving 40x200 plus page_1-001 at 40x100. The second
    // call splits the now 40x200 page at row 50, giving 40x50 plus page_1-002 at 40x150. That new
    // page is inserted directly after page 1, ahead of -001.
    void splitTwice()
    {
        QVERIFY(!addPage(gradient(40, 300, 1), QStringLiteral("bmp")).isEmpty());
        QVERIFY(!addPage(gradient(40, 300, 2), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        w->getselectedSplitPoint(QPoint(3, 200), 1);
        w->getselectedSplitPoint(QPoint(3, 50), 1);
        QVERIFY(boxes->boxes().isEmpty());
        const QString first = pagesDir() + QStringLiteral("/page_1-001.bmp");
        const QString second = pagesDir() + QStringLiteral("/page_1-002.bmp");
        CHECKED(checkInvariant({ files.at(0), second, first, files.at(1) }));
        QCOMPARE(QImage(files.at(0)).size(), QSize(40, 50));
        QCOMPARE(QImage(second).size(), QSize(40, 150));
        QCOMPARE(QImage(first).size(), QSize(40, 100));
    }

    void splitThatFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no row for the page") << "norow";
        QTest::newRow("the page's row names another file") << "moved";
        QTest::newRow("the table cannot be rebuilt") << "rebuild";
        QTest::newRow("disk full") << "disk";
    }

    void splitThatFails()
    {
        QFETCH(QString, fault);
        QVERIFY(!addPage(gradient(64, 300, 1), QStringLiteral("bmp")).isEmpty());
        QVERIFY(!addPage(gradient(64, 300, 2), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(2));
        // Each fault is set up in the database directly. "rebuild" leaves a view named tmp in
        // place, which, as its row name says, keeps the table from being rebuilt.
        if (fault == QLatin1String("norow"))
            QVERIFY(vtest::runPageSql("DELETE FROM scanimage WHERE id = 2;"));
        else if (fault == QLatin1String("moved"))
            QVERIFY(vtest::runPageSql("UPDATE scanimage SET filename = '/elsewhere/page.bmp' WHERE id = 2;"));
        else if (fault == QLatin1String("rebuild"))
            QVERIFY(vtest::runPageSql("CREATE VIEW tmp AS SELECT * FROM scanimage;"));
        const QList<PageRow> rowsBefore = vtest::readPageTable();
        const QByteArray page = vtest::readFile(files.at(1));

        // The file size limit holds only inside this block, so the cap of 4096 bytes covers the
        // split's writes alone.
        if (fault == QLatin1String("disk")) {
            FileSizeLimit limit(4096);
            w->getselectedSplitPoint(QPoint(3, 100), 1);
        } else {
            w->getselectedSplitPoint(QPoint(3, 100), 1);
        }
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        QVERIFY(boxes->boxes().at(0).text.startsWith(QStringLiteral("拆分失败")));
        // Nothing written stays behind, and nothing changed.
        QCOMPARE(vtest::readFile(files.at(1)), page);
        // No "-001" file may remain: a split that fails removes what it had written.
        QCOMPARE(folderFiles(), (QStringList{ "page_1.bmp", "page_2.bmp" }));
        QCOMPARE(vtest::readPageTable().size(), rowsBefore.size());
        // The expected file names are built inline from the rows read before the split.
        QCOMPARE(tableFiles(), [&] {
            QStringList f;
            for (const PageRow &r : rowsBefore)
                f.append(r.filename);
            return f;
        }());
        QCOMPARE(toolTips(), files);
        QCOMPARE(texts(), numbered(2));
    }

    // ---- merge ---------------------------------------------------------------

    void merge_data()
    {
        // Option 1 places the pages side by side and option 2 stacks them. 40x100 beside 30x301
        // gives 70x301, with the shorter page 101 rows down. 101x20 over 300x30 gives 300x50, with
        // the narrower page 99 columns in.
        QTest::addColumn<int>("option");
        QTest::addColumn<QSize>("size1");
        QTest::addColumn<QSize>("size2");
        QTest::addColumn<int>("bits1");
        QTest::addColumn<int>("bits2");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QPoint>("at1"); // where each page lands; the rest is white
        QTest::addColumn<QPoint>("at2");
        QTest::newRow("side by side, heights 100 and 301")
            << 1 << QSize(40, 100) << QSize(30, 301) << 24 << 8 << "bmp" << QPoint(0, 101) << QPoint(40, 0);
        QTest::newRow("stacked, widths 101 and 300")
            << 2 << QSize(101, 20) << QSize(300, 30) << 1 << 24 << "bmp" << QPoint(99, 0) << QPoint(0, 20);
        QTest::newRow("side by side, black-and-white and grey TIFF")
            << 1 << QSize(48, 64) << QSize(32, 64) << 1 << 8 << "tiff" << QPoint(0, 0) << QPoint(48, 0);
        QTest::newRow("stacked colour JPEG")
            << 2 << QSize(64, 48) << QSize(64, 32) << 24 << 24 << "jpg" << QPoint(0, 0) << QPoint(0, 48);
    }

    void merge()
    {
        QFETCH(int, option);
        QFETCH(QSize, size1);
        QFETCH(QSize, size2);
        QFETCH(int, bits1);
        QFETCH(int, bits2);
        QFETCH(QString, ext);
        QFETCH(QPoint, at1);
        QFETCH(QPoint, at2);

        // The pages get 200, 100 and 300 dpi, so the merged file's resolution shows which page it
        // was taken from.
        const QString first = addPage(inDepth(gradient(size1.width(), size1.height(), 1), bits1), ext, 200);
        const QString second = addPage(inDepth(gradient(size2.width(), size2.height(), 2), bits2), ext, 100);
        const QString third = addPage(gradient(30, 30, 3), QStringLiteral("bmp"), 300);
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !third.isEmpty());
        const QImage picture1 = readPicture(first);
        const QImage picture2 = readPicture(second);
        CHECKED(show(3));
        // The selection order is reversed, yet the result is written into the upper page, and the
        // lower one is removed.
        select({ 2, 1 });

        action(option == 1 ? "action_merge_lr" : "action_merge_tb")->trigger();
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));

        // The merged picture, drawn independently.
        const QSize size = option == 1 ? QSize(size1.width() + size2.width(), qMax(size1.height(), size2.height()))
                                       : QSize(qMax(size1.width(), size2.width()), size1.height() + size2.height());
        // The expected picture starts white and has each page painted at its offset, so the
        // uncovered area must come out white.
        QImage expected(size, QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            QPainter p(&expected);
            p.drawImage(at1, picture1);
            p.drawImage(at2, picture2);
        }
        const QImage merged(first);
        QCOMPARE(merged.size(), size);
        QCOMPARE(dpiOf(merged), 200); // the first page's resolution
        const Difference d = difference(readPicture(first), expected);
        if (ext == QLatin1String("jpg"))
            QVERIFY2(d.mean < 4.0, qPrintable(QString::number(d.mean)));
        else
            QCOMPARE(d.largest, 0);

        // The second page is gone, the first page is shown (it stood before it).
        QVERIFY(!QFileInfo::exists(second));
        CHECKED(checkInvariant({ first, third }));
        QCOMPARE(w->mCurrentfile(), first);
        QCOMPARE(w->picturebox->image().size(), size);
        // The thumbnail is 100 high, and its width keeps the aspect ratio truncated to an int.
        // 70x301 gives int(23.25…)=23, and 300x50 gives 600.
        const int iconWidth = int(100.0 * size.width() / size.height());
        QCOMPARE(list->item(0)->icon().availableSizes(), QList<QSize>{ QSize(iconWidth, 100) });
    }

    void mergeFarApart()
    {
        // Pages 1 to 6 are 21 to 26 pixels wide and all 30 high.
        for (int k = 1; k <= 6; ++k)
            QVERIFY(!addPage(gradient(20 + k, 30, k), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        // Merging pages 5 and 2 writes into page 2 at 22+25=47 wide and removes page 5, while page
        // 1 is on view.
        select({ 5, 2 });
        w->on_action_merge_lr_triggered();
        QVERIFY(boxes->boxes().isEmpty());
        QVERIFY(!QFileInfo::exists(files.at(4)));
        CHECKED(checkInvariant({ files.at(0), files.at(1), files.at(2), files.at(3), files.at(5) }));
        QCOMPARE(QImage(files.at(1)).size(), QSize(22 + 25, 30));
        // The page shown is the one that stood just before the removed page.
        QCOMPARE(w->mCurrentfile(), files.at(3));
        // The view moves to files.at(3). mCurrentItem 4 is its one-based number in the renumbered
        // list.
        QCOMPARE(w->mCurrentItem, 4);
    }

    // The status bar tells the page on view as its file now is, at once after
    // the split or merge that wrote it, and again when the page is clicked.
    void statusTextOfTheWrittenPage_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("ext");
        QTest::newRow("split top and bottom, BMP") << "action_split_tb" << "bmp";
        QTest::newRow("split left and right, JPEG") << "action_split_lr" << "jpg";
        QTest::newRow("merge side by side, BMP") << "action_merge_lr" << "bmp";
        QTest::newRow("merge stacked, TIFF") << "action_merge_tb" << "tiff";
    }

    void statusTextOfTheWrittenPage()
    {
        QFETCH(QString, command);
        QFETCH(QString, ext);
        const QString first = addPage(gradient(64, 120, 1), ext, 200);
        QVERIFY(!first.isEmpty());
        QVERIFY(!addPage(gradient(48, 90, 2), ext, 150).isEmpty());
        const bool split = command.startsWith(QLatin1String("action_split"));
        // A split works on page 1 (64x120) and a merge is started from page 2 (48x90). The first
        // check confirms which page is on view before the command.
        CHECKED(show(split ? 1 : 2));
        const QString before = w->statusBar()->currentMessage();
        QVERIFY2(before.contains(split ? QStringLiteral("宽：64，高：120") : QStringLiteral("宽：48，高：90")),
                 qPrintable(before));

        if (split) {
            action(qPrintable(command))->trigger();
            const int direction = w->picturebox->splitImage();
            emit w->picturebox->selected_split_point(QPoint(20, 50), direction);
        } else {
            select({ 1, 2 });
            action(qPrintable(command))->trigger();
        }
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));

        // The first page is on view, as its file now is, under its own resolution.
        QCOMPARE(w->mCurrentfile(), first);
        const QImage written(first);
        const qint64 bytes = QFileInfo(first).size();
        // The expected text is built only in the KB form, so the file is first checked to be under
        // a million bytes. For example, 23478 bytes reads "23.5 KB" followed by the exact count.
        QVERIFY(bytes < 1000000);
        const QString expected = QStringLiteral("文件名：%1，宽：%2，高：%3，分辨率：200，文件大小：%4 KB（%5字节）")
                                     .arg(QFileInfo(first).fileName())
                                     .arg(written.width())
                                     .arg(written.height())
                                     .arg(QString::number(bytes / 1000.0, 'f', 1))
                                     .arg(bytes);
        // The written size must differ from the old 64x120, so a status text with stale sizes
        // cannot pass.
        QVERIFY(written.size() != QSize(64, 120));
        QCOMPARE(w->statusBar()->currentMessage(), expected);
        // The message is cleared before the click, so the second comparison sees text set by the
        // click itself.
        w->statusBar()->clearMessage();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(w->mCurrentfile(), first);
        QCOMPARE(w->statusBar()->currentMessage(), expected);
    }

    // A merge on a page table that cannot be read could not remove the second
    // page: nothing is written, and the user hears which file and why. The
    // page on view stays with its picture and its status text.
    void mergeOnAnUnreadableTable_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << "garbage" << "文件不是页面数据库";
        QTest::newRow("its table damaged") << "damaged" << "文件已损坏";
    }

    void mergeOnAnUnreadableTable()
    {
        QFETCH(QString, table);
        QFETCH(QString, reason);
        for (int k = 1; k <= 3; ++k)
            QVERIFY(!addPage(gradient(60, 40 + k, k), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(2));
        select({ 1, 2 });
        // "garbage" replaces the database with 4096 'x' bytes. "damaged" keeps a database file
        // whose table damagePageTable has spoiled.
        if (table == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(GetPageDatabasePath(), QByteArray(4096, 'x')));
        else
            QVERIFY(vtest::damagePageTable());
        const QByteArray tableBefore = vtest::readFile(GetPageDatabasePath());
        QList<QByteArray> pagesBefore;
        for (const QString &file : std::as_const(files))
            pagesBefore.append(vtest::readFile(file));
        const QImage shown = w->picturebox->image();
        const QString status = w->statusBar()->currentMessage();

        action("action_merge_lr")->trigger();
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        // The message names the database path and the reason matching each row.
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("合并失败，图片未改变：无法读取页面数据库 %1：%2")
                                                .arg(GetPageDatabasePath(), reason));
        for (int k = 0; k < files.size(); ++k)
            QCOMPARE(vtest::readFile(files.at(k)), pagesBefore.at(k));
        QCOMPARE(vtest::readFile(GetPageDatabasePath()), tableBefore);
        QCOMPARE(folderFiles(), (QStringList{ "page_1.bmp", "page_2.bmp", "page_3.bmp" }));
        QCOMPARE(toolTips(), files);
        QCOMPARE(texts(), numbered(3));
        QCOMPARE(w->mCurrentfile(), files.at(1));
        // An equal cacheKey shows the view still holds the very same image, not merely equal
        // pixels.
        QCOMPARE(w->picturebox->image().cacheKey(), shown.cacheKey());
        QCOMPARE(w->statusBar()->currentMessage(), status);
    }

    void mergeNeedsTwoPages_data()
    {
        // One page, three pages and no selection all get the same prompt, with nothing written.
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("one page") << QList<int>{ 2 };
        QTest::newRow("three pages") << QList<int>{ 1, 2, 3 };
        QTest::newRow("none") << QList<int>{};
    }

    void mergeNeedsTwoPages()
    {
        QFETCH(QList<int>, selected);
        for (int k = 1; k <= 3; ++k)
            QVERIFY(!addPage(gradient(30, 30, k), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        select(selected);
        const QByteArray table = vtest::readFile(GetPageDatabasePath());
        const QByteArray page = vtest::readFile(files.at(0));
        action("action_merge_tb")->trigger();
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("提示"));
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("请选择两张需要合并的图片"));
        QCOMPARE(vtest::readFile(GetPageDatabasePath()), table);
        QCOMPARE(vtest::readFile(files.at(0)), page);
        CHECKED(checkInvariant(files));
    }

    void mergeThatFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("the first page cannot be written (disk full)") << "disk";
        QTest::newRow("the second page is unreadable") << "garbage";
    }

    void mergeThatFails()
    {
        QFETCH(QString, fault);
        for (int k = 1; k <= 3; ++k)
            QVERIFY(!addPage(gradient(60, 60, k), QStringLiteral("bmp")).isEmpty());
        // The second page's file stops being a picture before it is shown or merged.
        if (fault == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(files.at(1), "not a picture"));
        CHECKED(show(3));
        select({ 1, 2 });
        const QByteArray table = vtest::readFile(GetPageDatabasePath());
        const QByteArray page1 = vtest::readFile(files.at(0));
        const QByteArray page2 = vtest::readFile(files.at(1));
        const QImage shown = w->picturebox->image();
        {
            // The "garbage" row runs with no cap, so only the unreadable page can make its merge
            // fail.
            FileSizeLimit limit(fault == QLatin1String("disk") ? 4096 : RLIM_INFINITY);
            w->on_action_merge_lr_triggered();
        }
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        QVERIFY(boxes->boxes().at(0).text.startsWith(QStringLiteral("合并失败，图片未改变")));
        // Both pages stay, as they were.
        QCOMPARE(vtest::readFile(files.at(0)), page1);
        QCOMPARE(vtest::readFile(files.at(1)), page2);
        QCOMPARE(vtest::readFile(GetPageDatabasePath()), table);
        QCOMPARE(folderFiles(), (QStringList{ "page_1.bmp", "page_2.bmp", "page_3.bmp" }));
        CHECKED(checkInvariant(files));
        // Page 3 was on view and stays on view, with the same image object.
        QCOMPARE(w->mCurrentfile(), files.at(2));
        QCOMPARE(w->picturebox->image().cacheKey(), shown.cacheKey());
    }

    void rememberedPictureOnlyWhileTheFileIsUnchanged()
    {
        // A merge hands its picture over so that showing the page need not
        // decode it; a file changed since must be read afresh.
        const QString page = addPage(gradient(40, 30, 1), QStringLiteral("bmp"));
        QVERIFY(!page.isEmpty());
        QImage stand(40, 30, QImage::Format_RGB32);
        stand.fill(Qt::red);
        // The remembered picture is served for the next load of page 1 instead of decoding the
        // file.
        rememberPagePicture(page, stand);
        QCOMPARE(loadPageForView(1).image, stand);
        // A second load no longer gets it: the remembered picture is handed out once.
        QVERIFY(loadPageForView(1).image != stand); // served once

        rememberPagePicture(page, stand);
        QTest::qWait(20);
        QVERIFY(gradient(40, 31, 2).save(page));
        // The size 40x31 shows that the file was read afresh after it changed, not the remembered
        // 40x30 picture.
        QCOMPARE(loadPageForView(1).image.size(), QSize(40, 31));
    }

    void mergeShownWhileWritingIsTakenBack()
    {
        // Merging pages 1 and 2 while page 1 is shown: the view shows the merged
        // picture while it is written, and the page again when the write fails.
        for (int k = 1; k <= 2; ++k)
            QVERIFY(!addPage(gradient(60, 60, k), QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        select({ 1, 2 });
        const QImage before = w->picturebox->image();
        {
            FileSizeLimit limit(4096);
            // Page 1 is on view while it is merged, and the write is capped so that it fails.
            w->on_action_merge_lr_triggered();
        }
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(w->picturebox->image().size(), QSize(60, 60));
        // After the failure the view holds its original 60x60 image again, the same object as
        // before.
        QCOMPARE(w->picturebox->image().cacheKey(), before.cacheKey());
        CHECKED(checkInvariant(files));
    }
};

VELMORA_TEST_MAIN(TestSplitMerge)
#include "tst_splitmerge.moc"
