// Page edits through the real main window: working copies with undo, redo and
// save, the edit commands and the view's selections that reach them, what a
// list click does to the edits, and results of other windows that come back
// too late. Files are read back with Qt's readers, the page table with SQLite.

#include "editfixtures.h"
#include "pagewindow.h"
#include "myscrollarea.h"
#include "pagedatabase.h"
#include "pageedit.h"
#include "pagelist.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "velmoramainwindow.h"
#include "workcopycache.h"
#include "ui_velmoramainwindow.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QSignalSpy>
#include <QStatusBar>

#include <FreeImage.h>

using namespace editfx;

namespace {

QString cacheFile(int n)
{
    return GetCacheFolderPath() + QStringLiteral("/cache_%1.bmp").arg(n);
}

// A small colour page in smooth colours (lossy formats stay close to it), with
// a dark mark in its top-left corner that shows turns.
QImage pagePicture(int width, int height, int seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb((x * 4 + seed * 40) & 255, (y * 5 + 60) & 255, 150));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

// Block pattern of 8 x 8 cells: line-art that survives JPEG's 8 x 8 blocks.
QRgb cells(int x, int y)
{
    return ((x / 8 + y / 8) % 2 == 0 || (x < 8 && y < 16)) ? kBlack : qRgb(235, 235, 235);
}

} // namespace

// One step of an undo/redo sequence and the state it must leave. Files are
// named "P" (the page file) and "cN" (working copy cache_N.bmp).
struct EditStep {
    QString op; // "edit", "undo", "redo" or "save"
    QStringList undo;
    QStringList redo;
    QString current;
    QStringList cache;
    QStringList enabled; // of undo, redo, save, split, merge
};
Q_DECLARE_METATYPE(EditStep)
Q_DECLARE_METATYPE(QList<EditStep>)
Q_DECLARE_METATYPE(editfx::Depth)

class TestPageEditing : public QObject, public PageWindow
{
    Q_OBJECT

    void seed(int count)
    {
        for (int k = 1; k <= count; ++k)
            QVERIFY(!addPage(pagePicture(60 + k, 40, k), QStringLiteral("bmp")).isEmpty());
    }

    QStringList names(const QList<QByteArray> &paths, const QString &page) const
    {
        QStringList out;
        for (const QByteArray &p : paths)
            out.append(nameOf(QFile::decodeName(p), page));
        return out;
    }
    QString nameOf(const QString &path, const QString &page) const
    {
        if (path == page)
            return QStringLiteral("P");
        const QFileInfo info(path);
        if (info.absolutePath() == GetCacheFolderPath() && info.fileName().startsWith(QLatin1String("cache_")))
            return QStringLiteral("c") + info.completeBaseName().mid(6);
        return path;
    }
    QStringList cacheNames() const
    {
        QStringList out;
        for (const QString &f : QDir(GetCacheFolderPath()).entryList({ QStringLiteral("cache_*.bmp") }, QDir::Files,
                                                                     QDir::Name))
            out.append(QStringLiteral("c") + QFileInfo(f).completeBaseName().mid(6));
        return out;
    }
    QStringList enabledEditActions() const
    {
        QStringList on;
        for (const char *name : { "undo", "redo", "save" })
            if (action(name)->isEnabled())
                on.append(QLatin1String(name));
        // Each pair goes on and off together.
        if (action("action_split_tb")->isEnabled() != action("action_split_lr")->isEnabled()
            || action("action_merge_lr")->isEnabled() != action("action_merge_tb")->isEnabled())
            on.append(QStringLiteral("pairs differ"));
        if (action("action_split_tb")->isEnabled())
            on.append(QStringLiteral("split"));
        if (action("action_merge_lr")->isEnabled())
            on.append(QStringLiteral("merge"));
        return on;
    }
    // The view shows what `file` holds.
    bool viewShows(const QString &file) const
    {
        const QImage shown = w->picturebox->image().convertToFormat(QImage::Format_RGB32);
        const QImage expected = readPicture(file);
        return !expected.isNull() && shown == expected;
    }
    // What a refused command must leave as it found: working file, lists,
    // actions and the picture the view holds.
    struct EditState {
        QString current;
        QList<QByteArray> undo;
        QList<QByteArray> redo;
        QStringList enabled;
        qint64 view = 0;
    };
    EditState editState() const
    {
        return { w->itemname(), w->undolist(), w->redolist(), enabledEditActions(), w->picturebox->image().cacheKey() };
    }
    // One box has come and has been answered (a box that does not wait is
    // answered after the call that showed it).
    void expectOneAnsweredBox()
    {
        QVERIFY(boxes->waitForBoxes(1));
        QVERIFY(QTest::qWaitFor([]() { return !QGuiApplication::modalWindow(); }));
        QCOMPARE(boxes->boxes().size(), 1);
    }
    void expectRefusedWithError(const EditState &before)
    {
        CHECKED(expectOneAnsweredBox());
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        QCOMPARE(w->itemname(), before.current);
        QCOMPARE(w->undolist(), before.undo);
        QCOMPARE(w->redolist(), before.redo);
        QCOMPARE(enabledEditActions(), before.enabled);
        QCOMPARE(w->picturebox->image().cacheKey(), before.view);
    }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }
    void init() { startCase(); }

    // ---- undo, redo, save --------------------------------------------------

    void undoRedoSequence_data()
    {
        QTest::addColumn<QList<EditStep>>("steps");
        const QStringList editing{ "undo", "save" };
        const QStringList fresh{ "split", "merge" };
        QTest::newRow("edit, edit, undo, undo, redo, redo, save") << QList<EditStep>{
            { "edit", { "P" }, { "c0" }, "c0", { "c0" }, editing },
            { "edit", { "P", "c0" }, { "c1" }, "c1", { "c0", "c1" }, editing },
            { "undo", { "P" }, { "c1", "c0" }, "c0", { "c0", "c1" }, { "undo", "redo", "save" } },
            // Back at the page file split and merge stay off: its edits live on.
            { "undo", {}, { "c1", "c0", "P" }, "P", { "c0", "c1" }, { "redo" } },
            { "redo", { "P" }, { "c1", "c0" }, "c0", { "c0", "c1" }, { "undo", "redo", "save" } },
            { "redo", { "P", "c0" }, { "c1" }, "c1", { "c0", "c1" }, editing },
            { "save", {}, {}, "P", {}, fresh },
        };
        QTest::newRow("edit, undo, edit") << QList<EditStep>{
            { "edit", { "P" }, { "c0" }, "c0", { "c0" }, editing },
            { "undo", {}, { "c0", "P" }, "P", { "c0" }, { "redo" } },
            // The new copy takes the next number; the undone copy, which no
            // step reaches any more, goes after it.
            { "edit", { "P" }, { "c1" }, "c1", { "c1" }, editing },
        };
        QTest::newRow("edit, edit, undo, undo, edit, undo") << QList<EditStep>{
            { "edit", { "P" }, { "c0" }, "c0", { "c0" }, editing },
            { "edit", { "P", "c0" }, { "c1" }, "c1", { "c0", "c1" }, editing },
            { "undo", { "P" }, { "c1", "c0" }, "c0", { "c0", "c1" }, { "undo", "redo", "save" } },
            { "undo", {}, { "c1", "c0", "P" }, "P", { "c0", "c1" }, { "redo" } },
            { "edit", { "P" }, { "c2" }, "c2", { "c2" }, editing },
            // Back at the page the new copy stays for the redo.
            { "undo", {}, { "c2", "P" }, "P", { "c2" }, { "redo" } },
        };
        QTest::newRow("undo and redo on a fresh page") << QList<EditStep>{
            { "undo", {}, {}, "P", {}, fresh },
            { "redo", {}, {}, "P", {}, fresh },
        };
        QTest::newRow("save without an edit") << QList<EditStep>{
            { "save", {}, {}, "P", {}, fresh },
        };
    }

    void undoRedoSequence()
    {
        QFETCH(QList<EditStep>, steps);
        CHECKED(seed(2));
        CHECKED(show(1));
        const QString page = files.at(0);
        const QByteArray pageBefore = vtest::readFile(page);
        QString lastCopy;
        for (int i = 0; i < steps.size(); ++i) {
            const EditStep &s = steps.at(i);
            const QString where = QStringLiteral("step %1 (%2)").arg(i + 1).arg(s.op);
            QImage savedPicture;
            if (s.op == QLatin1String("edit")) {
                // One trigger of the action is one edit (no second connection).
                action("transfer_left")->trigger();
                lastCopy = w->itemname();
            } else if (s.op == QLatin1String("undo")) {
                action("undo")->isEnabled() ? action("undo")->trigger() : w->on_undo_triggered();
            } else if (s.op == QLatin1String("redo")) {
                action("redo")->isEnabled() ? action("redo")->trigger() : w->on_redo_triggered();
            } else {
                savedPicture = w->itemname() == page ? QImage() : readPicture(w->itemname());
                w->on_save_triggered();
            }
            QVERIFY2(boxes->boxes().isEmpty(), qPrintable(where + QStringLiteral(": ") + boxTexts()));
            QCOMPARE(names(w->undolist(), page), s.undo);
            QCOMPARE(names(w->redolist(), page), s.redo);
            QCOMPARE(nameOf(w->itemname(), page), s.current);
            QCOMPARE(cacheNames(), s.cache);
            QCOMPARE(enabledEditActions(), s.enabled);
            QVERIFY2(viewShows(w->itemname()), qPrintable(where));
            if (s.op == QLatin1String("save") && !savedPicture.isNull()) {
                // The page now holds the working copy's picture, and its row's resolution.
                const QImage back(page);
                QCOMPARE(back.convertToFormat(QImage::Format_RGB32), savedPicture);
                QCOMPARE(dpiOf(back), 200);
            }
        }
        if (lastCopy.isEmpty())
            QCOMPARE(vtest::readFile(page), pageBefore);
    }

    void saveRoundTrip_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<Depth>("depth");
        QTest::addColumn<bool>("lossy");
        for (const char *ext : { "jpg", "bmp", "tiff" }) {
            for (Depth d : { Depth::Mono0White, Depth::Grey8, Depth::Rgb24 }) {
                const bool lossy = QLatin1String(ext) == QLatin1String("jpg")
                                   || (QLatin1String(ext) == QLatin1String("tiff") && d != Depth::Mono0White);
                QTest::newRow(qPrintable(QStringLiteral("%1, %2-bit").arg(QLatin1String(ext)).arg(bitsOf(d))))
                    << QString::fromLatin1(ext) << d << lossy;
            }
        }
    }

    void saveRoundTrip()
    {
        QFETCH(QString, ext);
        QFETCH(Depth, depth);
        QFETCH(bool, lossy);

        // The page in the format and depth of the row.
        const QImage base = pagePicture(64, 48, 3);
        const QImage pagePic = bitsOf(depth) == 1 ? base.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                               : bitsOf(depth) == 8 ? base.convertToFormat(QImage::Format_Grayscale8)
                                                    : base;
        const QString page = addPage(pagePic, ext, 200);
        QVERIFY(!page.isEmpty());
        CHECKED(show(1));
        // A working copy of that depth as another window writes one (72 dpi,
        // as the libraries make it), then a real edit on top of it.
        const QString adopted = reserveCacheFile();
        Dib copy = makeBitmap(depth, 64, 48, cells);
        QVERIFY(FreeImage_Save(FIF_BMP, copy.get(), QFile::encodeName(adopted).constData(), 0));
        w->slot_advanceimage_processing(adopted);
        QCOMPARE(w->itemname(), adopted);
        action("transfer_left")->trigger();
        const QString last = w->itemname();
        QVERIFY(last != adopted);
        const QImage expected = readPicture(last);
        QCOMPARE(expected.size(), QSize(48, 64));

        action("save")->trigger();
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));
        const QImage back = readPicture(page);
        QCOMPARE(back.size(), expected.size());
        const Difference d = difference(back, expected);
        if (lossy)
            QVERIFY2(d.mean < 6.0, qPrintable(QString::number(d.mean)));
        else
            QCOMPARE(d.largest, 0);
        const QImage raw(page);
        QCOMPARE(dpiOf(raw), 200);
        if (!lossy && ext != QLatin1String("jpg"))
            QCOMPARE(raw.depth() == 1 ? 1 : (raw.allGray() && raw.depth() <= 8 ? 8 : 24),
                     bitsOf(depth) == 1 ? 1 : (bitsOf(depth) == 8 ? 8 : 24));

        // Every working copy is gone, the edit is over and the icon is the saved page's.
        QVERIFY(!QFileInfo::exists(adopted));
        QVERIFY(!QFileInfo::exists(last));
        QVERIFY(!QFileInfo::exists(GetCacheFolderPath()));
        QCOMPARE(w->itemname(), page);
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        QCOMPARE(list->item(0)->icon().availableSizes(), QList<QSize>{ QSize(75, 100) });
    }

    // After "保存" the status bar tells the page file as it was just written:
    // a turn has swapped its width and height and changed its size on disk.
    // A second click on the page shows that text again.
    void statusTextAfterSave_data()
    {
        QTest::addColumn<QString>("ext");
        for (const char *ext : { "jpg", "bmp", "tiff" })
            QTest::newRow(ext) << QString::fromLatin1(ext);
    }

    void statusTextAfterSave()
    {
        QFETCH(QString, ext);
        const QString page = addPage(pagePicture(61, 40, 1), ext, 200);
        QVERIFY(!page.isEmpty());
        CHECKED(show(1));
        const QString before = w->statusBar()->currentMessage();
        QVERIFY2(before.contains(QStringLiteral("宽：61，高：40")), qPrintable(before));
        action("transfer_left")->trigger();

        // Ctrl+S, as the user saves.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(w->itemname(), page);
        const QImage written(page);
        QCOMPARE(written.size(), QSize(40, 61));
        const qint64 bytes = QFileInfo(page).size();
        const QString expected = QStringLiteral("文件名：%1，宽：%2，高：%3，分辨率：200，文件大小：%4 KB（%5字节）")
                                     .arg(QFileInfo(page).fileName())
                                     .arg(written.width())
                                     .arg(written.height())
                                     .arg(QString::number(bytes / 1000.0, 'f', 1))
                                     .arg(bytes);
        QCOMPARE(w->statusBar()->currentMessage(), expected);
        w->statusBar()->clearMessage();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(w->statusBar()->currentMessage(), expected);
    }

    void saveThatFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a file where the page folder should be") << "folder";
        QTest::newRow("disk full before the first byte") << "limit0";
        QTest::newRow("disk full half-way") << "limit4k";
    }

    void saveThatFails()
    {
        QFETCH(QString, fault);
        CHECKED(seed(1));
        CHECKED(show(1));
        const QString page = files.at(0);
        const QByteArray before = vtest::readFile(page);
        action("transfer_right")->trigger();
        const QString copy = w->itemname();
        QCOMPARE(cacheNames(), QStringList{ "c0" });

        const QString away = pagesDir() + QStringLiteral(".away");
        if (fault == QLatin1String("folder")) {
            QVERIFY(QDir().rename(pagesDir(), away));
            QVERIFY(vtest::writeFile(pagesDir(), "not a folder"));
            w->on_save_triggered();
            QVERIFY(QFile::remove(pagesDir()));
            QVERIFY(QDir().rename(away, pagesDir()));
        } else {
            FileSizeLimit limit(fault == QLatin1String("limit0") ? 0 : 4096);
            w->on_save_triggered();
        }
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("错误"));
        QVERIFY(boxes->boxes().at(0).text.startsWith(QStringLiteral("保存失败，图片未改变")));
        // The page is byte for byte what it was, nothing is left beside it,
        // and the edit waits for another try.
        QCOMPARE(vtest::readFile(page), before);
        QCOMPARE(QDir(pagesDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{ QFileInfo(page).fileName() });
        QCOMPARE(w->itemname(), copy);
        QCOMPARE(cacheNames(), QStringList{ "c0" });
        QCOMPARE(enabledEditActions(), (QStringList{ "undo", "save" }));

        w->on_save_triggered();
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(readPicture(page).size(), QSize(40, 61));
        QCOMPARE(w->itemname(), page);
    }

    void saveClearsEveryCopyAndNothingElse()
    {
        // Beside this run's copies the cache folder holds a copy an earlier
        // run left, a link named like a copy, a link to a folder and files
        // that are no copies.
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        const QString outside = vtest::env().home + QStringLiteral("/precious");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(vtest::writeFile(outside + QStringLiteral("/target.bmp"), "keep me"));
        QVERIFY(vtest::writeFile(outside + QStringLiteral("/cache_3.bmp"), "keep me too"));
        QVERIFY(QFile::link(outside + QStringLiteral("/target.bmp"), cacheFile(0)));
        QVERIFY(QFile::link(outside, GetCacheFolderPath() + QStringLiteral("/folder")));
        QVERIFY(vtest::writeFile(cacheFile(7), "an earlier run's copy"));
        const QStringList others{ "notes.txt", "cache_x.bmp", "cache_7.bmp.part" };
        for (const QString &name : others)
            QVERIFY(vtest::writeFile(GetCacheFolderPath() + QLatin1Char('/') + name, "not a copy"));

        CHECKED(seed(1));
        CHECKED(show(1));
        action("transfer_left")->trigger();
        // The link holds the first name, so the copy takes the next.
        QCOMPARE(w->itemname(), cacheFile(1));
        QCOMPARE(vtest::readFile(outside + QStringLiteral("/target.bmp")), QByteArray("keep me"));
        action("save")->trigger();
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));

        QVERIFY(!QFileInfo::exists(cacheFile(1)));
        QVERIFY(!QFileInfo::exists(cacheFile(7)));
        QVERIFY(QFileInfo(cacheFile(0)).isSymLink());
        QVERIFY(QFileInfo(GetCacheFolderPath() + QStringLiteral("/folder")).isSymLink());
        for (const QString &name : others)
            QVERIFY2(QFileInfo::exists(GetCacheFolderPath() + QLatin1Char('/') + name), qPrintable(name));
        QCOMPARE(vtest::readFile(outside + QStringLiteral("/target.bmp")), QByteArray("keep me"));
        QCOMPARE(vtest::readFile(outside + QStringLiteral("/cache_3.bmp")), QByteArray("keep me too"));
    }

    void aFailedCopyLeavesNothing()
    {
        // The copy of a failed edit goes, and with it this program's claim on
        // the name, which the next edit takes again.
        CHECKED(seed(1));
        CHECKED(show(1));
        {
            FileSizeLimit limit(4096);
            action("transfer_left")->trigger();
        }
        QCOMPARE(boxes->boxes().size(), 1);
        QVERIFY(!QFileInfo::exists(cacheFile(0)));
        QVERIFY(!ownsCacheFile(cacheFile(0)));

        action("transfer_left")->trigger();
        QCOMPARE(w->itemname(), cacheFile(0));
        QVERIFY(ownsCacheFile(cacheFile(0)));
        QCOMPARE(boxes->boxes().size(), 1);
    }

    // ---- the edits and the view's selections ---------------------------------

    void toolsSelectTheView_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("split");
        QTest::newRow("抹白") << "ripewight" << int(RIPEWHITE) << 0;
        QTest::newRow("去黑边") << "clearblackline" << int(REMOVEBL) << 0;
        QTest::newRow("裁剪") << "action_cut" << int(IMAGECUT) << 0;
        QTest::newRow("水平拆分") << "action_split_tb" << int(SPLITIMAGE) << 1;
        QTest::newRow("垂直拆分") << "action_split_lr" << int(SPLITIMAGE) << 2;
    }

    void toolsSelectTheView()
    {
        QFETCH(QString, name);
        QFETCH(int, option);
        QFETCH(int, split);
        CHECKED(seed(1));
        CHECKED(show(1));
        QAction *drag = action("action_2");
        drag->setChecked(true);
        QCOMPARE(w->m_scrollArea->cursor().shape(), Qt::OpenHandCursor);

        // Drag mode ends (its handler runs once) and the tool waits for the drag.
        action(qPrintable(name))->trigger();
        QVERIFY(!drag->isChecked());
        QCOMPARE(w->m_scrollArea->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(int(w->picturebox->imageOption()), option);
        QCOMPARE(w->picturebox->splitImage(), split);

        // Without its working file a tool is not offered.
        w->picturebox->setRipewhiteEnable(NONEOPT);
        drag->setChecked(true);
        QVERIFY(QFile::remove(files.at(0)));
        action(qPrintable(name))->trigger();
        QVERIFY(drag->isChecked());
        QCOMPARE(int(w->picturebox->imageOption()), int(NONEOPT));
        drag->setChecked(false);
    }

    void viewSelectionReachesTheEdit_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("white"); // the pixels that turn white
        QTest::addColumn<bool>("inside"); // white inside the rectangle, or outside it
        // The view's rectangle from (12, 3) to (17, 5): right and bottom lie just past it.
        QTest::newRow("抹白") << int(RIPEWHITE) << QSize(61, 40) << QRect(12, 3, 5, 2) << true;
        QTest::newRow("去黑边") << int(REMOVEBL) << QSize(61, 40) << QRect(12, 3, 5, 2) << false;
        QTest::newRow("裁剪") << int(IMAGECUT) << QSize(5, 2) << QRect() << true;
    }

    void viewSelectionReachesTheEdit()
    {
        QFETCH(int, option);
        QFETCH(QSize, size);
        QFETCH(QRect, white);
        QFETCH(bool, inside);
        // A page with no white pixel at all.
        CHECKED(seed(1));
        CHECKED(show(1));
        const QImage before = readPicture(files.at(0));
        emit w->picturebox->selected(QRect(QPoint(12, 3), QPoint(17, 5)), option);
        QCOMPARE(w->itemname(), cacheFile(0));
        const QImage after = readPicture(w->itemname());
        QCOMPARE(after.size(), size);
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                QRgb expected = option == IMAGECUT ? before.pixel(12 + x, 3 + y) : before.pixel(x, y);
                if (!white.isNull() && white.contains(x, y) == inside)
                    expected = kWhite;
                if (after.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        QCOMPARE(w->undolist().size(), 1);
    }

    void selectionsThatChangeNothing_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("copy");
        QTest::newRow("wipe wholly outside") << int(RIPEWHITE) << QRect(QPoint(70, 0), QPoint(80, 9)) << false;
        QTest::newRow("crop of nothing") << int(IMAGECUT) << QRect(QPoint(61, 5), QPoint(61, 9)) << false;
        QTest::newRow("crop of an empty rectangle") << int(IMAGECUT) << QRect(QPoint(4, 5), QPoint(4, 9)) << false;
        // A click without a drag still wipes (nothing) into a copy of its own.
        QTest::newRow("wipe of a click") << int(RIPEWHITE) << QRect(QPoint(4, 5), QPoint(4, 5)) << true;
        QTest::newRow("no such tool") << 3 << QRect(QPoint(1, 1), QPoint(9, 9)) << false;
    }

    void selectionsThatChangeNothing()
    {
        QFETCH(int, option);
        QFETCH(QRect, rect);
        QFETCH(bool, copy);
        CHECKED(seed(1));
        CHECKED(show(1));
        w->getselectedRect(rect, option);
        QVERIFY(boxes->boxes().isEmpty());
        QCOMPARE(w->itemname() == files.at(0), !copy);
        QCOMPARE(cacheNames().size(), copy ? 1 : 0);
        QCOMPARE(w->undolist().size(), copy ? 1 : 0);
    }

    void deskewFromTheWindow()
    {
        // A black-and-white page stays black-and-white with white corners.
        QVERIFY(!addPage(pagePicture(80, 50, 1).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither),
                         QStringLiteral("bmp")).isEmpty());
        CHECKED(show(1));
        QVERIFY(!action("brightness_set")->isEnabled());
        w->mImagemagick(12);
        QVERIFY(!QApplication::overrideCursor());
        const QImage turned(w->itemname());
        QCOMPARE(turned.depth(), 1);
        QVERIFY(turned.width() > 80 && turned.height() > 50);
        QCOMPARE(turned.pixel(0, 0), kWhite);
        QCOMPARE(turned.pixel(turned.width() - 1, turned.height() - 1), kWhite);

        // The angle 0 still makes an (unturned) copy and an undo step.
        w->mImagemagick(0);
        QCOMPARE(w->undolist().size(), 2);
        QCOMPARE(readPicture(w->itemname()), readPicture(cacheFile(0)));
    }

    void marginTrim()
    {
        CHECKED(seed(1));
        CHECKED(show(1));
        const QString page = files.at(0);
        Dib colour = makeBitmap(Depth::Rgb24, 30, 20, [](int x, int y) {
            return qRgb(x * 8, y * 12, x < 5 ? 0 : 200);
        });
        const QString target = GetCacheFolderPath() + QStringLiteral("/trimmed.png");
        QVERIFY(QDir().mkpath(GetCacheFolderPath()));
        const QImage viewBefore = w->picturebox->image();
        const bool undoBefore = action("undo")->isEnabled();

        // top 2, bottom 3 (stored rows from the picture's bottom), left 4, right 1.
        QCOMPARE(w->vqm_Cut(FIF_PNG, page, target, colour.get(), 2, 3, 4, 1, 24), 1);
        const QImage trimmed = readPicture(target);
        QCOMPARE(trimmed.size(), QSize(25, 15));
        QCOMPARE(QImageReader(target).format(), QByteArray("png"));
        QCOMPARE(trimmed.pixel(0, 0), colourAt(colour.get(), 4, 2));
        QCOMPARE(trimmed.pixel(24, 14), colourAt(colour.get(), 28, 16));
        // Recorded as the working file, but neither shown nor announced.
        QCOMPARE(names(w->undolist(), page), QStringList{ "P" });
        QCOMPARE(w->redolist(), QList<QByteArray>{ QFile::encodeName(target) });
        QCOMPARE(w->itemname(), target);
        QCOMPARE(w->picturebox->image().cacheKey(), viewBefore.cacheKey());
        QCOMPARE(action("undo")->isEnabled(), undoBefore);

        const QString mono = GetCacheFolderPath() + QStringLiteral("/mono.bmp");
        QCOMPARE(w->vqm_Cut(FIF_BMP, target, mono, colour.get(), 0, 0, 0, 0, 1), 1);
        QCOMPARE(QImage(mono).depth(), 1);
        QCOMPARE(w->vqm_Cut(FIF_BMP, mono, mono, colour.get(), 10, 10, 0, 0, 24), 0);
    }

    void turnsMoveTheCorner_data()
    {
        // The page's dark mark sits in its top-left corner (10 x 6 pixels).
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("mark"); // where it lies after the turn
        // A quarter counter-clockwise: the former left column is the bottom row.
        QTest::newRow("左旋") << "transfer_left" << QRect(0, 51, 6, 10);
        // A quarter clockwise: the former top row is the right column.
        QTest::newRow("右旋") << "transfer_right" << QRect(34, 0, 6, 10);
    }

    void turnsMoveTheCorner()
    {
        QFETCH(QString, name);
        QFETCH(QRect, mark);
        CHECKED(seed(1));
        CHECKED(show(1));
        action(qPrintable(name))->trigger();
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));
        // The copy on disk and the view agree, pixel by pixel, on where the mark went.
        for (const QImage &turned : { readPicture(w->itemname()),
                                      w->picturebox->image().convertToFormat(QImage::Format_RGB32) }) {
            QCOMPARE(turned.size(), QSize(40, 61));
            for (int y = 0; y < turned.height(); ++y)
                for (int x = 0; x < turned.width(); ++x)
                    if ((turned.pixel(x, y) == kBlack) != mark.contains(x, y))
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }

    void toolsDisarmedByOtherSteps_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("step"); // what comes between arming and the drag
        for (const char *tool : { "action_split_tb", "action_split_lr", "ripewight", "clearblackline", "action_cut" })
            QTest::newRow(qPrintable(QStringLiteral("%1, 右旋").arg(QLatin1String(tool))))
                << QString::fromLatin1(tool) << "transfer_right";
        QTest::newRow("抹白, 撤销") << "ripewight" << "undo";
        QTest::newRow("裁剪, 恢复") << "action_cut" << "redo";
        QTest::newRow("水平拆分, an adjustment's result") << "action_split_tb" << "adjust";
        QTest::newRow("垂直拆分, a deskew") << "action_split_lr" << "deskew";
    }

    void toolsDisarmedByOtherSteps()
    {
        QFETCH(QString, tool);
        QFETCH(QString, step);
        CHECKED(seed(2));
        CHECKED(show(1));
        if (step == QLatin1String("undo") || step == QLatin1String("redo")) {
            // The page has a step to go to.
            action("transfer_left")->trigger();
            if (step == QLatin1String("redo"))
                action("undo")->trigger();
        }
        action(qPrintable(tool))->trigger();
        QVERIFY(w->picturebox->imageOption() != NONEOPT);

        if (step == QLatin1String("adjust")) {
            const QString copy = reserveCacheFile();
            QVERIFY(readPicture(w->itemname()).save(copy, "BMP"));
            w->slot_advanceimage_processing(copy);
        } else if (step == QLatin1String("deskew")) {
            w->mImagemagick(4);
        } else {
            action(qPrintable(step))->trigger();
        }
        QCOMPARE(int(w->picturebox->imageOption()), int(NONEOPT));
        const QStringList rows = vtest::pageTableRows();
        const QString working = w->itemname();
        const QList<QByteArray> undo = w->undolist();

        // A drag across the view now does nothing but what a drag without a tool does.
        QTRY_VERIFY(w->picturebox->scale() > 0);
        const QPoint centre = w->picturebox->rect().center();
        QTest::mousePress(w->picturebox, Qt::LeftButton, {}, centre);
        QTest::mouseMove(w->picturebox, centre + QPoint(12, 9));
        QTest::mouseRelease(w->picturebox, Qt::LeftButton, {}, centre + QPoint(12, 9));
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(list->count(), 2);
        QCOMPARE(vtest::pageTableRows(), rows);
        QCOMPARE(w->itemname(), working);
        QCOMPARE(w->undolist(), undo);
    }

    // ---- what a list click does to the edits -----------------------------------

    void listClicksAndEdits()
    {
        CHECKED(seed(4));
        CHECKED(show(1));
        action("transfer_left")->trigger();
        QCOMPARE(w->undolist().size(), 1);

        // Another page starts without edits.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(w->mCurrentfile(), files.at(1));
        QCOMPARE(w->itemname(), files.at(1));
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        QCOMPARE(enabledEditActions(), (QStringList{ "split", "merge" }));
        // ... and so does the first page when clicked again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(w->itemname(), files.at(0));
        QVERIFY(viewShows(files.at(0)));

        // The page shown again under the same number after its neighbour went
        // keeps its edits.
        CHECKED(show(2));
        action("transfer_right")->trigger();
        action("transfer_right")->trigger();
        w->on_undo_triggered();
        const QString copy = w->itemname();
        const QList<QByteArray> undo = w->undolist(), redo = w->redolist();
        w->DeleteImage(list->item(2));
        QCOMPARE(w->mCurrentfile(), files.at(1));
        QCOMPARE(w->itemname(), copy);
        QCOMPARE(w->undolist(), undo);
        QCOMPARE(w->redolist(), redo);
        QVERIFY(viewShows(copy));
        QCOMPARE(enabledEditActions(), (QStringList{ "undo", "redo", "save" }));

        // ... and so after being dragged to the end, under a new number.
        list->clearSelection();
        list->item(1)->setSelected(true);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        const QRect last = list->visualItemRect(list->item(2));
        list->dropDraggedItems(QPoint(last.center().x(), last.bottom() + 30));
        list->finishDrag();
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(list->item(2)->toolTip(), files.at(1));
        QCOMPARE(w->mCurrentItem, 3);
        QCOMPARE(w->itemname(), copy);
        QCOMPARE(w->undolist(), undo);

        // Losing the shown page drops them.
        list->clearSelection();
        list->item(2)->setSelected(true);
        list->setCurrentItem(list->item(2), QItemSelectionModel::NoUpdate);
        w->DeleteImage(nullptr);
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        QCOMPARE(w->itemname(), w->mCurrentfile());
        CHECKED(show(1));
        action("transfer_left")->trigger();
        w->ClearList();
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        QVERIFY(w->itemname().isEmpty());
        QVERIFY(!action("undo")->isEnabled() && !action("save")->isEnabled());
    }

    void leavingThePageRemovesItsCopies_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("another page is clicked") << "click";
        QTest::newRow("the page is deleted") << "delete";
        QTest::newRow("the list is cleared") << "clear";
    }

    void leavingThePageRemovesItsCopies()
    {
        QFETCH(QString, how);
        CHECKED(seed(2));
        CHECKED(show(1));
        const QByteArray second = vtest::readFile(files.at(1));
        action("transfer_left")->trigger();
        action("transfer_left")->trigger();
        action("undo")->trigger();
        QCOMPARE(cacheNames(), (QStringList{ "c0", "c1" }));

        if (how == QLatin1String("click")) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
            QCOMPARE(w->mCurrentfile(), files.at(1));
        } else if (how == QLatin1String("delete")) {
            w->DeleteImage(list->item(0));
            QVERIFY(w->mCurrentfile() != files.at(0));
        } else {
            w->ClearList();
            QVERIFY(w->mCurrentfile().isEmpty());
        }
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));
        QCOMPARE(cacheNames(), QStringList());
        QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
        if (how != QLatin1String("clear"))
            QCOMPARE(vtest::readFile(files.at(1)), second);
    }

    // ---- results that must not land anywhere --------------------------------

    void resultForAPageNoLongerShown_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("pageChanges");
        QTest::newRow("adjustment, a job's page came meanwhile") << "adjust" << true;
        QTest::newRow("deskew, a job's page came meanwhile") << "deskew" << true;
        QTest::newRow("adjustment for the page still shown") << "adjust" << false;
        QTest::newRow("deskew for the page still shown") << "deskew" << false;
    }

    void resultForAPageNoLongerShown()
    {
        QFETCH(QString, window);
        QFETCH(bool, pageChanges);
        CHECKED(seed(2));
        CHECKED(show(1));
        QCOMPARE(w->handPageToWindow(), files.at(0));

        // The adjustment dialog's work: an adjusted copy of page 1.
        QString result;
        if (window == QLatin1String("adjust")) {
            result = reserveCacheFile();
            QVERIFY(readPicture(files.at(0)).convertToFormat(QImage::Format_Grayscale8).save(result, "BMP"));
        }
        if (pageChanges) {
            // A repeat scan's first page is saved and shown meanwhile.
            const QString job = addPage(pagePicture(90, 70, 9), QStringLiteral("bmp"));
            w->add_listweight(3, job, true);
            QCOMPARE(w->mCurrentfile(), job);
        }
        const QString shown = w->mCurrentfile();
        const QByteArray shownBefore = vtest::readFile(shown);

        if (window == QLatin1String("adjust"))
            w->slot_advanceimage_processing(result);
        else
            w->mImagemagick(90);

        if (pageChanges) {
            // Told without waiting for the answer, which comes later.
            QVERIFY(QGuiApplication::modalWindow());
            CHECKED(expectOneAnsweredBox());
            QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("提示"));
            QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("显示的图片已经改变，处理结果未应用"));
            QCOMPARE(w->itemname(), shown);
            QVERIFY(w->undolist().isEmpty() && w->redolist().isEmpty());
            QVERIFY(viewShows(shown));
            QCOMPARE(cacheNames(), QStringList());
        } else {
            // A box that does not wait would be up already.
            QVERIFY(!QGuiApplication::modalWindow());
            QVERIFY(boxes->boxes().isEmpty());
            QCOMPARE(names(w->undolist(), shown), QStringList{ "P" });
            if (window == QLatin1String("adjust"))
                QCOMPARE(w->itemname(), result);
            QVERIFY(viewShows(w->itemname()));
        }
        QCOMPARE(vtest::readFile(shown), shownBefore);
    }

    void adoptionRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the copy is missing") << "missing";
        QTest::newRow("the copy is no picture") << "garbage";
        QTest::newRow("the copy is empty") << "empty";
        QTest::newRow("the copy is the working file itself") << "itself";
        QTest::newRow("the copy is an earlier step") << "earlier";
    }

    void adoptionRefused()
    {
        QFETCH(QString, kind);
        CHECKED(seed(1));
        CHECKED(show(1));
        QString copy = reserveCacheFile();
        if (kind == QLatin1String("missing"))
            QVERIFY(QFile::remove(copy));
        else if (kind == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(copy, "BM but nothing else"));
        if (kind == QLatin1String("itself") || kind == QLatin1String("earlier")) {
            action("transfer_left")->trigger();
            action("transfer_left")->trigger();
            copy = kind == QLatin1String("itself") ? w->itemname() : cacheFile(1);
        }
        const EditState before = editState();
        w->slot_advanceimage_processing(copy);
        // The dialog's worker ends in this slot: its box must not wait there.
        QVERIFY(QGuiApplication::modalWindow());
        CHECKED(expectRefusedWithError(before));
    }

    void editsThatCannotHappen_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("the page file became unreadable") << "page";
        QTest::newRow("undo to a page file that went away") << "undo";
        QTest::newRow("redo to a copy that went away") << "redo";
        QTest::newRow("the cache folder is a file") << "cache";
        QTest::newRow("the copy cannot be written (disk full)") << "disk";
    }

    void editsThatCannotHappen()
    {
        QFETCH(QString, fault);
        CHECKED(seed(1));
        CHECKED(show(1));
        const QString page = files.at(0);
        if (fault == QLatin1String("page")) {
            QVERIFY(vtest::writeFile(page, "no longer a picture"));
        } else if (fault == QLatin1String("cache")) {
            QVERIFY(vtest::writeFile(GetCacheFolderPath(), "x"));
        } else if (fault != QLatin1String("disk")) {
            action("transfer_left")->trigger();
            if (fault == QLatin1String("redo"))
                w->on_undo_triggered();
        }
        const EditState before = editState();
        const QString away = pagesDir() + QStringLiteral("/away.bmp");

        if (fault == QLatin1String("page") || fault == QLatin1String("cache")) {
            action("transfer_left")->trigger();
        } else if (fault == QLatin1String("disk")) {
            FileSizeLimit limit(4096);
            action("transfer_left")->trigger();
        } else if (fault == QLatin1String("undo")) {
            QVERIFY(QFile::rename(page, away));
            w->on_undo_triggered();
            QVERIFY(QFile::rename(away, page));
        } else {
            QVERIFY(QFile::remove(cacheFile(0)));
            w->on_redo_triggered();
        }
        CHECKED(expectRefusedWithError(before));
        // A failed edit leaves no copy behind.
        if (fault != QLatin1String("cache"))
            QCOMPARE(cacheNames().size(), fault == QLatin1String("undo") ? 1 : 0);
    }
};

VELMORA_TEST_MAIN(TestPageEditing)
#include "tst_pageediting.moc"
