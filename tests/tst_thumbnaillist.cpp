// The thumbnail list and the page table behind it, driven through the real main
// window: adding, showing, deleting, clearing and reordering pages, with the
// table read back through SQLite itself and the files checked on disk. Also the
// About dialog and the busy notice that the list raises while it reorders.

#include "harness.h"

#include <QPointer>
#include "pagewindow.h"

#include "about.h"
#include "pagedatabase.h"
#include "pagelist.h"
#include "pagethumbnails.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "userlog.h"
#include "velmoramainwindow.h"
#include "waitingdialog.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWaitCondition>

#include <memory>

namespace {

enum class Kind { Colour, Grey, Mono };

// A small page whose width tells the pages apart.
QImage pageImage(Kind kind, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    if (kind == Kind::Grey)
        return img.convertToFormat(QImage::Format_Grayscale8);
    if (kind == Kind::Mono)
        return img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return img;
}

// Writes a page file and its row; returns the file.
QString addPage(int n, Kind kind = Kind::Colour, const QString &ext = QStringLiteral("bmp"),
                int resolution = 300)
{
    QDir().mkpath(pagesDir());
    const QString file = pagesDir() + QStringLiteral("/page_%1.%2").arg(n).arg(ext);
    if (!pageImage(kind, 120 + 7 * n, 90).save(file))
        return QString();
    ensurePageFolder();
    PageDatabase db;
    if (!db.createTable() || !db.insertPage(pagesDir(), file, ext, resolution))
        return QString();
    return file;
}

// Holds back the answers to the asks the list makes while it is installed:
// each is the page's picture as it was when the gate closed (`before`), as
// though its decode had read the file then, and comes only once the gate
// opens. The gate opens when it goes, so no decode is left waiting.
class AnswerGate
{
public:
    explicit AnswerGate(PageThumbnails *thumbnails)
        : m_thumbnails(thumbnails)
    {
        auto state = m_state;
        thumbnails->setDecoder([state](const QString &file) {
            QMutexLocker locker(&state->mutex);
            while (!state->open)
                state->opened.wait(&state->mutex);
            return state->before.value(file);
        });
    }
    ~AnswerGate()
    {
        open();
        m_thumbnails->setDecoder({});
    }
    // The pictures of these files, as they are now, are what the held asks get.
    void remember(const QStringList &files)
    {
        QMutexLocker locker(&m_state->mutex);
        for (const QString &file : files)
            m_state->before.insert(file, loadThumbnail(file));
    }
    void open()
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->open = true;
        m_state->opened.wakeAll();
    }

private:
    struct State {
        QMutex mutex;
        QWaitCondition opened;
        bool open = false;
        QHash<QString, QImage> before;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    PageThumbnails *m_thumbnails;
};

// A page of one colour whose proportions and colour tell it apart from
// every other page of a case.
QImage solidPage(int n)
{
    QImage img(60 + 25 * n, 150 - 10 * n, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((70 * n) % 360, 220, 230));
    return img;
}

// The mean channel difference of two pictures of the same size.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    return double(sum) / (3.0 * x.width() * x.height());
}

QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i <= to; ++i)
        r.append(i);
    return r;
}

} // namespace

class TestThumbnailList : public QObject, public ListWindow
{
    Q_OBJECT

private:
    const QList<const char *> pageActions = { "transfer_left", "transfer_right", "action_merge_lr",
                                              "action_merge_tb", "action_split_lr", "action_split_tb",
                                              "ripewight", "action_cut", "correct", "clearblackline" };
    const QList<const char *> adjustActions = { "brightness_set", "contrast_set", "gamma", "sharpen",
                                                "hot_pixel" };

    void checkActions(bool pageOn, bool adjustOn)
    {
        for (const char *name : pageActions)
            QVERIFY2(action(name)->isEnabled() == pageOn, name);
        for (const char *name : adjustActions)
            QVERIFY2(action(name)->isEnabled() == adjustOn, name);
        for (const char *name : { "save", "undo", "redo" })
            QVERIFY2(!action(name)->isEnabled(), name);
    }

    // Seeds `count` colour pages and lists them, showing page `shown` (0: none).
    void seed(int count, int shown)
    {
        for (int k = 1; k <= count; ++k) {
            files.append(addPage(k));
            QVERIFY(!files.last().isEmpty());
        }
        for (int k = 1; k <= count; ++k)
            w->add_listweight(k, files.at(k - 1), k == shown);
        QCOMPARE(list->count(), count);
    }

    QStringList filesOf(const QList<int> &pages) const
    {
        QStringList f;
        for (int k : pages)
            f.append(files.at(k - 1));
        return f;
    }
    QStringList tableFiles() const
    {
        QStringList f;
        const auto rows = vtest::readPageTable();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).id != i + 1)
                return { QStringLiteral("id %1 at row %2").arg(rows.at(i).id).arg(i) };
            f.append(rows.at(i).filename);
        }
        return f;
    }
    QPoint centreOf(int row) const { return list->visualItemRect(list->item(row)).center(); }

    void select(const QList<int> &pages)
    {
        list->clearSelection();
        for (int k : pages)
            list->item(k - 1)->setSelected(true);
        if (!pages.isEmpty())
            list->setCurrentItem(list->item(pages.first() - 1), QItemSelectionModel::NoUpdate);
    }

    QString statusText() const { return w->statusBar()->currentMessage(); }

private slots:
    void initTestCase()
    {
        openWindow();
    }

    void cleanupTestCase()
    {
        // Closing an empty window asks once, then stops the workers it started.
        init();
        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        QVERIFY(w->close());
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("是否确认关闭"));
        delete w;
        w = nullptr;
    }

    void init()
    {
        // The pictures the previous case asked for are in; none arrives later.
        QVERIFY(waitForThumbnails());
        list->clearSelection();
        list->clear();
        // No page shown, and no edits with it.
        w->setListWidgetCurrentIndex(nullptr);
        w->mCurrentItem = 0;
        w->m_imageinfo.clear();
        w->m_resolution_img.clear();
        w->mSplitImage = false;
        w->statusBar()->clearMessage();
        files.clear();
        vtest::resetUserFiles();
    }

    // ---- items -----------------------------------------------------------

    void thumbnailItem_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSize>("icon");
        QTest::newRow("A4 colour JPEG") << int(Kind::Colour) << "jpg" << QSize(2480, 3508) << QSize(70, 100);
        QTest::newRow("grey TIFF") << int(Kind::Grey) << "tiff" << QSize(300, 400) << QSize(75, 100);
        QTest::newRow("wide 1-bit BMP, 13 x 7") << int(Kind::Mono) << "bmp" << QSize(13, 7) << QSize(185, 100);
        // Shown crossed out, so that the page is seen to be there but broken.
        QTest::newRow("unreadable file") << -1 << "jpg" << QSize() << QSize(70, 100);
        QTest::newRow("missing file") << -2 << "jpg" << QSize() << QSize(70, 100);
    }

    void thumbnailItem()
    {
        QFETCH(int, kind);
        QFETCH(QString, ext);
        QFETCH(QSize, pixels);
        QFETCH(QSize, icon);

        QDir().mkpath(pagesDir());
        const QString file = pagesDir() + QStringLiteral("/thumb.") + ext;
        if (kind >= 0)
            QVERIFY(pageImage(Kind(kind), pixels.width(), pixels.height()).save(file));
        else if (kind == -1)
            QVERIFY(vtest::writeFile(file, QByteArray("\xff\xd8\xff not really a JPEG")));

        const QImage thumb = loadThumbnail(file);
        if (pixels.isValid())
            QCOMPARE(thumb.size(), icon);
        else
            QVERIFY(thumb.isNull());

        // The item is listed at once, its picture follows.
        w->add_listweight(1, file, false);
        QCOMPARE(list->count(), 1);
        QListWidgetItem *item = list->item(0);
        QCOMPARE(item->text(), QStringLiteral("00001"));
        QCOMPARE(item->toolTip(), file);
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
        QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
        QCOMPARE(item->sizeHint(), QSize(100, 100));
        QVERIFY(waitForThumbnails());
        QCOMPARE(item->icon().availableSizes(), QList<QSize>{ icon });
        const QImage shown = item->icon().pixmap(icon).toImage().convertToFormat(QImage::Format_RGB32);
        if (pixels.isValid())
            QCOMPARE(shown, thumb.convertToFormat(QImage::Format_RGB32));
        else
            QCOMPARE(shown, unreadablePageThumbnail().convertToFormat(QImage::Format_RGB32));
    }

    void pagesOfAJob()
    {
        CHECKED(seed(2, 1));
        QCOMPARE(w->mCurrentItem, 1);

        // A later page of the job leaves the shown page alone.
        files.append(addPage(3));
        w->add_listweight(3, files.at(2), false);
        QCOMPARE(w->mCurrentItem, 1);
        QCOMPARE(w->mCurrentfile(), files.at(0));
        QVERIFY(!list->item(2)->isSelected());

        // The first page of the next job becomes current, selected and shown.
        files.append(addPage(4));
        w->add_listweight(4, files.at(3), true);
        QCOMPARE(list->currentRow(), 3);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{ list->item(3) });
        QCOMPARE(w->mCurrentItem, 4);
        QCOMPARE(w->mCurrentfile(), files.at(3));
        QCOMPARE(w->m_currentItem, list->item(3));
        QVERIFY(statusText().contains(QStringLiteral("page_4.bmp")));
        QCOMPARE(texts(), numbered(4));
        QCOMPARE(toolTips(), files);

        // Whatever the user had selected, the next job's first page is the
        // whole selection.
        select({ 4, 2 });
        files.append(addPage(5));
        w->add_listweight(5, files.at(4), true);
        QCOMPARE(list->currentRow(), 4);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{ list->item(4) });
        QCOMPARE(w->mCurrentfile(), files.at(4));

        // A split inserts in the middle and every item is numbered afresh.
        w->mSplitImage = true;
        w->add_listweight(1, files.at(0), false);
        w->mSplitImage = false;
        QCOMPARE(texts(), numbered(6));
    }

    // ---- showing a page --------------------------------------------------

    void clickShowsPage_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("adjustable");
        QTest::addColumn<QString>("why"); // what the user is told, the file's name in place of %1
        QTest::newRow("grey TIFF page") << "grey" << true << true << "";
        QTest::newRow("1-bit page after a colour page") << "mono" << true << false << "";
        QTest::newRow("colour JPEG page") << "colour" << true << true << "";
        QTest::newRow("no row for the number") << "norow" << false << false << "";
        QTest::newRow("file gone") << "nofile" << false << false << "图片文件不存在：%1";
        QTest::newRow("file unreadable") << "garbage" << false << false << "无法读取图片 %1：";
    }

    void clickShowsPage()
    {
        QFETCH(QString, target);
        QFETCH(bool, shown);
        QFETCH(bool, adjustable);
        QFETCH(QString, why);

        CHECKED(seed(1, 1));
        QCOMPARE(w->mCurrentfile(), files.at(0));
        CHECKED(checkActions(true, true));
        QString file;
        if (target == QLatin1String("grey"))
            file = addPage(2, Kind::Grey, QStringLiteral("tiff"), 200);
        else if (target == QLatin1String("mono"))
            file = addPage(2, Kind::Mono, QStringLiteral("bmp"), 200);
        else if (target == QLatin1String("colour"))
            file = addPage(2, Kind::Colour, QStringLiteral("jpg"), 200);
        else if (target == QLatin1String("norow")) {
            // A readable page file whose item's number has no row.
            file = pagesDir() + QStringLiteral("/no_row.bmp");
            QVERIFY(pageImage(Kind::Colour, 50, 40).save(file));
        }
        else {
            file = addPage(2, Kind::Colour, QStringLiteral("jpg"), 200);
            if (target == QLatin1String("nofile"))
                QVERIFY(QFile::remove(file));
            else
                QVERIFY(vtest::writeFile(file, "garbage"));
        }
        QVERIFY(!file.isEmpty());
        w->add_listweight(2, file, false);

        vtest::ModalBoxRecorder boxes;
        QSignalSpy clicked(list, &QListWidget::itemClicked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
        QCOMPARE(clicked.count(), 1);

        if (!shown) {
            QCOMPARE(w->mCurrentItem, 0);
            QVERIFY(w->mCurrentfile().isEmpty());
            QVERIFY(w->itemname().isEmpty());
            QVERIFY(w->m_imageinfo.isEmpty());
            CHECKED(checkActions(false, false));
            if (why.isEmpty()) {
                QVERIFY(statusText().isEmpty());
                QVERIFY(boxes.boxes().isEmpty());
                return;
            }
            // A page whose row stands but whose picture cannot be shown says why.
            const QString text = why.arg(file);
            QVERIFY2(statusText().startsWith(text), qPrintable(statusText()));
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes().at(0).text, statusText());
            return;
        }
        QVERIFY(boxes.boxes().isEmpty());
        const QImage independent(file);
        QCOMPARE(w->mCurrentItem, 2);
        QCOMPARE(w->mCurrentfile(), file);
        QCOMPARE(w->itemname(), file);
        QCOMPARE(w->m_resolution_img, QStringLiteral("200"));
        QCOMPARE(w->m_currentItem, list->item(1));
        const qint64 bytes = QFileInfo(file).size();
        const QString expected = QStringLiteral("文件名：%1，宽：%2，高：%3，分辨率：200，文件大小：%4 KB（%5字节）")
                                     .arg(QFileInfo(file).fileName())
                                     .arg(independent.width())
                                     .arg(independent.height())
                                     .arg(QString::number(bytes / 1000.0, 'f', 1))
                                     .arg(bytes);
        QCOMPARE(statusText(), expected);
        CHECKED(checkActions(true, adjustable));
        // The page already shown only shows its text again.
        w->statusBar()->clearMessage();
        w->on_listWidget_itemClicked(list->item(1));
        QCOMPARE(statusText(), expected);
    }

    // A click while another program holds the page table: the window is held
    // up far less than a job's wait, the user is told, and the page shown
    // stays with its text and actions. Once the table is free the click shows
    // the page.
    void clickWhileTheTableIsHeld()
    {
        CHECKED(seed(2, 1));
        const QString shownText = statusText();
        QVERIFY(!shownText.isEmpty());
        vtest::PageTableHolder holder;
        QVERIFY(holder.hold());
        vtest::ModalBoxRecorder boxes;

        QElapsedTimer held;
        held.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
        QVERIFY2(held.elapsed() < 2000, qPrintable(QString::number(held.elapsed())));
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("页面数据库正被其他程序使用，暂时无法显示该页"));
        QCOMPARE(w->mCurrentItem, 1);
        QCOMPARE(w->mCurrentfile(), files.at(0));
        QCOMPARE(statusText(), shownText);
        QVERIFY(!w->picturebox->image().isNull());
        CHECKED(checkActions(true, true));
        QVERIFY(holder.letGo());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
        QCOMPARE(w->mCurrentItem, 2);
        QCOMPARE(w->mCurrentfile(), files.at(1));
        QCOMPARE(boxes.boxes().size(), 1);
    }

    // A click the page table refuses leaves the page shown on view, and with
    // it the current item and the selection: a delete, merge or export right
    // after takes the page the user sees, not the one clicked.
    void refusedClickKeepsTheShownPageCurrent_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("shown"); // the page shown before the click, 0: none
        QTest::addColumn<bool>("ctrl"); // the click adds to the selection
        QTest::addColumn<QString>("told");
        QTest::addColumn<int>("key"); // the page is reached by this key instead of a click on page 2
        const QString notADatabase = QStringLiteral("无法读取页面数据库 %1：文件不是页面数据库");
        const QString damaged = QStringLiteral("无法读取页面数据库 %1：文件已损坏");
        const QString held = QStringLiteral("页面数据库正被其他程序使用，暂时无法显示该页");
        QTest::newRow("not a database") << "garbage" << 1 << false << notADatabase << 0;
        QTest::newRow("not a database, Ctrl held") << "garbage" << 1 << true << notADatabase << 0;
        QTest::newRow("its table damaged") << "damaged" << 1 << false << damaged << 0;
        QTest::newRow("held by another program") << "held" << 1 << false << held << 0;
        QTest::newRow("not a database, no page shown") << "garbage" << 0 << false << notADatabase << 0;
        // A key that moves to another page is refused as a click on it is.
        QTest::newRow("Right key, not a database") << "garbage" << 1 << false << notADatabase << int(Qt::Key_Right);
        QTest::newRow("End key, its table damaged") << "damaged" << 1 << false << damaged << int(Qt::Key_End);
        QTest::newRow("Down key, held by another program") << "held" << 1 << false << held << int(Qt::Key_Down);
        QTest::newRow("Right key, no page shown") << "garbage" << 0 << false << notADatabase << int(Qt::Key_Right);
    }

    void refusedClickKeepsTheShownPageCurrent()
    {
        QFETCH(QString, table);
        QFETCH(int, shown);
        QFETCH(bool, ctrl);
        QFETCH(QString, told);
        QFETCH(int, key);

        CHECKED(seed(3, shown));
        vtest::PageTableHolder holder;
        if (table == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(GetPageDatabasePath(), QByteArray(4096, 'x')));
        else if (table == QLatin1String("damaged"))
            QVERIFY(vtest::damagePageTable());
        else
            QVERIFY(holder.hold());
        vtest::ModalBoxRecorder boxes;

        if (key)
            QTest::keyClick(list, Qt::Key(key));
        else
            QTest::mouseClick(list->viewport(), Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier,
                              centreOf(2));
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().text, QString(told).replace(QLatin1String("%1"), GetPageDatabasePath()));
        if (shown) {
            QCOMPARE(w->mCurrentfile(), files.at(shown - 1));
            QCOMPARE(list->currentItem(), list->item(shown - 1));
            QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{ list->item(shown - 1) });
            QCOMPARE(w->m_currentItem, list->item(shown - 1));
            CHECKED(checkActions(true, true));
        } else {
            QVERIFY(w->mCurrentfile().isEmpty());
            QVERIFY(!list->currentItem());
            QVERIFY(list->selectedItems().isEmpty());
        }
        // The page shown is what the next command takes.
        if (table == QLatin1String("held"))
            QVERIFY(holder.letGo());
        boxes.answer(QStringLiteral("&No"));
        w->deleteImage();
        QVERIFY(boxes.waitForBoxes(2));
        QCOMPARE(boxes.boxes().at(1).text, shown ? QStringLiteral("是否删除选中的图片")
                                                 : QStringLiteral("请选择需要删除的图片"));
        QCOMPARE(toolTips(), files);
    }

    // A key that moves the current page shows it, as a click on it would:
    // the page on view is always one that delete, export and merge take.
    void keyMoveShowsThePage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("from");         // the page shown before the key
        // The list's current page after it; 0 where the rows and columns the
        // list lays out decide (a page further on, or back): that page is
        // then the one shown and selected.
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("shown");        // the page on view after it
        QTest::addColumn<QList<int>>("selected");
        const int none = Qt::NoModifier;
        QTest::newRow("Right") << int(Qt::Key_Right) << none << 1 << 2 << 2 << QList<int>{ 2 };
        QTest::newRow("Left") << int(Qt::Key_Left) << none << 3 << 2 << 2 << QList<int>{ 2 };
        QTest::newRow("Home") << int(Qt::Key_Home) << none << 5 << 1 << 1 << QList<int>{ 1 };
        QTest::newRow("End") << int(Qt::Key_End) << none << 2 << 12 << 12 << QList<int>{ 12 };
        QTest::newRow("Down") << int(Qt::Key_Down) << none << 3 << 0 << 0 << QList<int>{};
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << 1 << 0 << 0 << QList<int>{};
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << 12 << 0 << 0 << QList<int>{};
        QTest::newRow("Shift+Right adds the next page") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 1 << 2
                                                        << 2 << QList<int>{ 1, 2 };
        // Only the focus moves; the selection, and so the page on view, stay.
        QTest::newRow("Ctrl+Right moves only the focus") << int(Qt::Key_Right) << int(Qt::ControlModifier) << 1
                                                         << 2 << 1 << QList<int>{ 1 };
    }

    void keyMoveShowsThePage()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, from);
        QFETCH(int, current);
        QFETCH(int, shown);
        QFETCH(QList<int>, selected);

        CHECKED(seed(12, from));
        QCOMPARE(w->mCurrentItem, from);
        vtest::ModalBoxRecorder boxes;
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        if (current == 0) {
            current = shown = list->currentRow() + 1;
            selected = { current };
            const bool forward = key == Qt::Key_Down || key == Qt::Key_PageDown;
            QVERIFY2(forward ? current > from : (current > 0 && current < from), qPrintable(QString::number(current)));
        }
        QCOMPARE(list->currentRow(), current - 1);
        QList<int> selectedPages;
        for (const QListWidgetItem *item : list->selectedItems())
            selectedPages.append(pageItemNumber(item));
        std::sort(selectedPages.begin(), selectedPages.end());
        QCOMPARE(selectedPages, selected);
        QVERIFY(boxes.boxes().isEmpty());

        const QString file = files.at(shown - 1);
        const QImage independent(file);
        const qint64 bytes = QFileInfo(file).size();
        QCOMPARE(w->mCurrentItem, shown);
        QCOMPARE(w->mCurrentfile(), file);
        QCOMPARE(w->m_currentItem, list->item(shown - 1));
        QCOMPARE(w->picturebox->image().size(), independent.size());
        QCOMPARE(statusText(), QStringLiteral("文件名：%1，宽：%2，高：%3，分辨率：300，文件大小：%4 KB（%5字节）")
                                   .arg(QFileInfo(file).fileName())
                                   .arg(independent.width())
                                   .arg(independent.height())
                                   .arg(QString::number(bytes / 1000.0, 'f', 1))
                                   .arg(bytes));
        CHECKED(checkActions(true, true));

        // "删除图片" takes the page on view (with the rest of the selection).
        QVERIFY(selectedPages.contains(w->mCurrentItem));
        boxes.answer(QStringLiteral("&Yes"));
        w->deleteImage();
        QVERIFY(boxes.waitForBoxes(1));
        QStringList remaining = files;
        for (int k : selected)
            remaining.removeOne(files.at(k - 1));
        QCOMPARE(tableFiles(), remaining);
        QVERIFY(!QFileInfo::exists(file));
    }

    void statusSizeBoundary_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("size");
        QTest::newRow("54321 bytes") << qint64(54321) << "54.3 KB（54321字节）";
        QTest::newRow("exactly 1000000 bytes stays in KB") << qint64(1000000) << "1000.0 KB（1000000字节）";
        QTest::newRow("1000001 bytes is in MB") << qint64(1000001) << "1.0 MB（1000001字节）";
        QTest::newRow("2550000 bytes") << qint64(2550000) << "2.5 MB（2550000字节）";
    }

    void statusSizeBoundary()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, size);

        // A BMP page padded to the exact size; the padding is never read.
        const QString file = addPage(1);
        QVERIFY(!file.isEmpty());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() < bytes);
        QVERIFY(f.resize(bytes));
        f.close();
        const QImage independent(file);
        QVERIFY(!independent.isNull());

        w->add_listweight(1, file, true);
        const QString expected = QStringLiteral("文件名：page_1.bmp，宽：%1，高：%2，分辨率：300，文件大小：")
                                     .arg(independent.width())
                                     .arg(independent.height())
                                 + size;
        QCOMPARE(statusText(), expected);
        QCOMPARE(formatImageInfo(file, independent.width(), independent.height(),
                                 QStringLiteral("300"), bytes),
                 expected);
    }

    // ---- deleting --------------------------------------------------------

    void deletePages_data()
    {
        QTest::addColumn<int>("shownBefore");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QList<int>>("remaining");
        QTest::newRow("pages 2 and 4 of 5") << 3 << QList<int>{ 4, 2 } << QList<int>{ 1, 3, 5 };
        QTest::newRow("all five") << 2 << range(1, 5) << QList<int>{};
        QTest::newRow("the shown page") << 3 << QList<int>{ 3 } << QList<int>{ 1, 2, 4, 5 };
        QTest::newRow("the first page, shown") << 1 << QList<int>{ 1 } << QList<int>{ 2, 3, 4, 5 };
    }

    void deletePages()
    {
        QFETCH(int, shownBefore);
        QFETCH(QList<int>, selected);
        QFETCH(QList<int>, remaining);

        CHECKED(seed(5, shownBefore));
        QCOMPARE(w->mCurrentItem, shownBefore);
        select(selected);

        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        w->deleteImage();
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("删除提示"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("是否删除选中的图片"));
        QCOMPARE(boxes.boxes().at(0).pressed, QStringLiteral("&Yes"));

        const int n = remaining.size();
        QCOMPARE(texts(), numbered(n));
        QCOMPARE(toolTips(), filesOf(remaining));
        QCOMPARE(tableFiles(), filesOf(remaining));
        for (int k = 1; k <= 5; ++k)
            QCOMPARE(QFile::exists(files.at(k - 1)), remaining.contains(k));

        if (n > 0) {
            // Page 1 is shown afterwards, selected and current.
            QCOMPARE(w->mCurrentItem, 1);
            QCOMPARE(w->mCurrentfile(), files.at(remaining.first() - 1));
            QCOMPARE(list->currentRow(), 0);
            QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{ list->item(0) });
            QCOMPARE(w->m_currentItem, list->item(0));
            QVERIFY(statusText().contains(QFileInfo(w->mCurrentfile()).fileName()));
            CHECKED(checkActions(true, true));
        } else {
            QCOMPARE(w->mCurrentItem, 0);
            QVERIFY(w->mCurrentfile().isEmpty());
            QVERIFY(w->itemname().isEmpty());
            QVERIFY(!w->m_currentItem);
            QVERIFY(statusText().isEmpty());
            CHECKED(checkActions(false, false));
        }

        // The next scanned page gets the next id and lands last.
        const QString next = addPage(6);
        QCOMPARE(vtest::readPageTable().size(), n + 1);
        QCOMPARE(vtest::readPageTable().last().id, n + 1);
        w->add_listweight(n + 1, next, false);
        QCOMPARE(texts(), numbered(n + 1));
        QCOMPARE(list->item(n)->toolTip(), next);
    }

    void deleteThatDoesNotHappen_data()
    {
        QTest::addColumn<bool>("selectPage");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("told"); // after the question; %1 the page table's file
        QTest::newRow("nothing selected") << false << QString() << QString() << "提示" << QString();
        QTest::newRow("answered No") << true << "&No" << QString() << "删除提示" << QString();
        QTest::newRow("table cannot be rebuilt") << true << "&Yes" << "rebuild" << "删除提示"
                                                 << "删除图片失败，图片未删除";
        // A table that cannot be read is named, with why, as a scan or a click names it.
        QTest::newRow("table is not a database") << true << "&Yes" << "read" << "删除提示"
                                                 << "无法读取页面数据库 %1：文件不是页面数据库，图片未删除";
        QTest::newRow("table damaged") << true << "&Yes" << "damaged" << "删除提示"
                                       << "无法读取页面数据库 %1：文件已损坏，图片未删除";
    }

    void deleteThatDoesNotHappen()
    {
        QFETCH(bool, selectPage);
        QFETCH(QString, answer);
        QFETCH(QString, fault);
        QFETCH(QString, title);
        QFETCH(QString, told);

        CHECKED(seed(3, 2));
        if (selectPage)
            select({ 2, 3 });
        else
            list->clearSelection();
        // A view named like the rebuild's work table makes the rebuild fail
        // half-way, after its first statements have run.
        if (fault == QLatin1String("rebuild"))
            QVERIFY(vtest::runPageSql("CREATE VIEW tmp AS SELECT * FROM scanimage;"));
        if (fault == QLatin1String("read"))
            QVERIFY(vtest::writeFile(GetPageDatabasePath(), QByteArray(4096, 'x')));
        if (fault == QLatin1String("damaged"))
            QVERIFY(vtest::damagePageTable());
        const QByteArray tableBefore = vtest::readFile(GetPageDatabasePath());

        vtest::ModalBoxRecorder boxes;
        if (!answer.isEmpty())
            boxes.answer(answer);
        w->deleteImage();
        QCOMPARE(boxes.boxes().size(), fault.isEmpty() ? 1 : 2);
        QCOMPARE(boxes.boxes().at(0).title, title);
        if (!selectPage)
            QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("请选择需要删除的图片"));
        if (!fault.isEmpty()) {
            // The user hears that the pages are still there.
            QCOMPARE(boxes.boxes().at(1).title, QStringLiteral("错误"));
            QCOMPARE(boxes.boxes().at(1).text, QString(told).replace(QLatin1String("%1"), GetPageDatabasePath()));
        }

        QCOMPARE(texts(), numbered(3));
        QCOMPARE(toolTips(), files);
        if (fault == QLatin1String("read") || fault == QLatin1String("damaged"))
            QCOMPARE(vtest::readFile(GetPageDatabasePath()), tableBefore);
        else
            QCOMPARE(tableFiles(), files);
        for (const QString &f : std::as_const(files))
            QVERIFY2(QFile::exists(f), qPrintable(f));
        QCOMPARE(w->mCurrentItem, 2);
        QCOMPARE(w->mCurrentfile(), files.at(1));
        QCOMPARE(w->m_currentItem, list->currentItem());
        CHECKED(checkActions(true, true));
    }

    void deleteForMerge()
    {
        // The merge removes its second page and shows the one before it.
        CHECKED(seed(4, 3));
        w->DeleteImage(list->item(2));
        QCOMPARE(toolTips(), filesOf({ 1, 2, 4 }));
        QCOMPARE(tableFiles(), filesOf({ 1, 2, 4 }));
        QCOMPARE(w->mCurrentItem, 2);
        QCOMPARE(w->mCurrentfile(), files.at(1));
        QVERIFY(!QFile::exists(files.at(2)));
    }

    // ---- pictures that come after the list changed -------------------------

    // The item shows its page file as the file is now: the same proportions,
    // the same colours.
    void expectCurrentPicture(const QListWidgetItem *item)
    {
        const QString file = item->toolTip();
        const QImage expected = loadThumbnail(file);
        QVERIFY2(!expected.isNull(), qPrintable(file));
        const QList<QSize> sizes = item->icon().availableSizes();
        QVERIFY2(sizes.size() == 1, qPrintable(file));
        const QImage shown = item->icon().pixmap(sizes.first()).toImage();
        const double shownRatio = double(shown.width()) / shown.height();
        const double expectedRatio = double(expected.width()) / expected.height();
        QVERIFY2(qAbs(shownRatio - expectedRatio) < 0.03,
                 qPrintable(QStringLiteral("%1: %2 against %3").arg(file).arg(shownRatio).arg(expectedRatio)));
        const double d = meanDifference(shown.scaled(expected.size()), expected);
        QVERIFY2(d < 4.0, qPrintable(QStringLiteral("%1: colours differ by %2").arg(file).arg(d)));
    }

    void picturesThatComeAfterAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<int>>("order"); // the former pages, row by row, afterwards
        QTest::newRow("nothing: every page gets its picture") << "none" << range(1, 5);
        QTest::newRow("page 2 deleted") << "delete" << QList<int>{ 1, 3, 4, 5 };
        QTest::newRow("page 5 dragged before page 1") << "drag" << QList<int>{ 5, 1, 2, 3, 4 };
        QTest::newRow("page 3 split in two") << "split" << QList<int>{ 1, 2, 3, 0, 4, 5 };
        QTest::newRow("pages 1 and 2 merged") << "merge" << QList<int>{ 1, 3, 4, 5 };
        QTest::newRow("page 1 turned and saved") << "save" << range(1, 5);
        QTest::newRow("the list cleared") << "clear" << QList<int>{};
    }

    // Five pages are listed while their pictures are held back; the list
    // changes; then the pictures come, as decoded before the change. Each
    // goes to its page wherever that now stands, or nowhere, and never over
    // a newer picture of a rewritten page file.
    void picturesThatComeAfterAChange()
    {
        QFETCH(QString, change);
        QFETCH(QList<int>, order);
        vtest::ModalBoxRecorder boxes;
        AnswerGate gate(list->thumbnails());
        for (int k = 1; k <= 5; ++k) {
            QDir().mkpath(pagesDir());
            const QString file = pagesDir() + QStringLiteral("/solid_%1.bmp").arg(k);
            QVERIFY(solidPage(k).save(file) && ensurePageFolder());
            PageDatabase db;
            QVERIFY(db.createTable() && db.insertPage(pagesDir(), file, "bmp", 300));
            files.append(file);
            w->add_listweight(k, file, false);
        }
        gate.remember(files);
        QCOMPARE(list->thumbnails()->pending(), 5);
        for (int r = 0; r < list->count(); ++r)
            QVERIFY(list->item(r)->icon().isNull());
        // Asks made from here on are answered as the files are.
        list->thumbnails()->setDecoder({});

        if (change == QLatin1String("delete")) {
            select({ 2 });
            w->DeleteImage(nullptr);
        } else if (change == QLatin1String("drag")) {
            select({ 5 });
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(4));
            list->dropDraggedItems(centreOf(0));
            list->finishDrag();
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
        } else if (change == QLatin1String("split")) {
            w->setListWidgetCurrentIndex(list->item(2));
            w->getselectedSplitPoint(QPoint(0, solidPage(3).height() / 2), 1);
        } else if (change == QLatin1String("merge")) {
            select({ 1, 2 });
            w->on_action_merge_lr_triggered();
        } else if (change == QLatin1String("save")) {
            w->setListWidgetCurrentIndex(list->item(0));
            action("transfer_left")->trigger();
            w->on_save_triggered();
        } else if (change == QLatin1String("clear")) {
            w->ClearList();
        }
        QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.boxes().value(0).text));

        gate.open();
        QVERIFY(waitForThumbnails());
        QCOMPARE(list->thumbnails()->pending(), 0);

        // Rows, files and pictures agree, in the order the change left.
        QStringList expectedFiles;
        for (int k : std::as_const(order))
            expectedFiles.append(k > 0 ? files.at(k - 1) : list->item(3)->toolTip());
        QCOMPARE(toolTips(), expectedFiles);
        QCOMPARE(tableFiles(), expectedFiles);
        QCOMPARE(texts(), numbered(order.size()));
        for (int r = 0; r < list->count(); ++r)
            CHECKED(expectCurrentPicture(list->item(r)));
    }

    // ---- clearing --------------------------------------------------------

    void clearWithOneFileGone()
    {
        CHECKED(seed(3, 1));
        QVERIFY(QFile::remove(files.at(1)));
        QVERIFY(!QFile::exists(userLogPath()));

        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        w->clearImageList();
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("清空提示"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("是否清空列表"));

        const QStringList lines = QString::fromUtf8(vtest::readFile(userLogPath()))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("用户名:clerk     删除扫描件：") + files.at(0)),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("用户名:clerk     删除扫描件：") + files.at(2)),
                 qPrintable(lines.at(1)));
        for (const QString &f : std::as_const(files))
            QVERIFY(!QFile::exists(f));
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        QCOMPARE(list->count(), 0);
        QCOMPARE(w->mCurrentItem, 0);
        QVERIFY(w->mCurrentfile().isEmpty());
        QVERIFY(w->itemname().isEmpty());
        QVERIFY(!w->m_currentItem);
        QVERIFY(statusText().isEmpty());
        CHECKED(checkActions(false, false));
        // Nothing that the empty window still offers brings the database back.
        boxes.clear();
        w->clearImageList();
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().at(0).title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes().at(0).text, QStringLiteral("列表已为空"));
        w->deleteImage();
        QCOMPARE(boxes.boxes().size(), 2);
        w->setListWidgetCurrentIndex(nullptr);
        w->on_listWidget_itemClicked(nullptr);
        list->successToChangeOrder();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, QPoint(20, 20));
        QVERIFY(w->m_popMenu->isVisible());
        QVERIFY(!w->m_deleteSeeds->isEnabled());
        w->m_popMenu->hide();
        QCoreApplication::processEvents();
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        QCOMPARE(QString::fromUtf8(vtest::readFile(userLogPath())).count(QLatin1Char('\n')), 2);

        // The next job starts again at page 1.
        const QString first = addPage(7);
        QCOMPARE(vtest::readPageTable().first().id, 1);
        w->add_listweight(1, first, true);
        QCOMPARE(texts(), numbered(1));
        QCOMPARE(w->mCurrentfile(), first);
    }

    void clearThatCannotRemoveTheTable()
    {
        CHECKED(seed(2, 1));
        // A folder where the database file should be cannot be removed as a file.
        QVERIFY(QFile::remove(GetPageDatabasePath()));
        QVERIFY(QDir().mkpath(GetPageDatabasePath() + QStringLiteral("/keep")));

        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        w->clearImageList();
        QCOMPARE(boxes.boxes().size(), 2);
        QCOMPARE(boxes.boxes().at(1).title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes().at(1).text, QStringLiteral("清空图片失败，图片未删除"));

        for (const QString &f : std::as_const(files))
            QVERIFY2(QFile::exists(f), qPrintable(f));
        QVERIFY(!QFile::exists(userLogPath()));
        // Nothing can be read from the table, so nothing is listed or shown.
        QCOMPARE(list->count(), 0);
        QCOMPARE(w->mCurrentItem, 0);
        CHECKED(checkActions(false, false));
    }

    void clearWithAnUnreadableTable()
    {
        CHECKED(seed(3, 1));
        // A database that is no database: its rows cannot tell which files to delete.
        QVERIFY(vtest::writeFile(GetPageDatabasePath(), QByteArray(4096, 'x')));

        vtest::ModalBoxRecorder boxes;
        boxes.answer(QStringLiteral("&Yes"));
        w->clearImageList();
        QCOMPARE(boxes.boxes().size(), 1);

        // The pages the list showed go with it, each logged, in list order.
        const QStringList lines = QString::fromUtf8(vtest::readFile(userLogPath()))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY2(lines.at(i).endsWith(QStringLiteral("删除扫描件：") + files.at(i)),
                     qPrintable(lines.at(i)));
            QVERIFY2(!QFile::exists(files.at(i)), qPrintable(files.at(i)));
        }
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        QCOMPARE(list->count(), 0);
        CHECKED(checkActions(false, false));
    }

    // ---- context menu ----------------------------------------------------

    void contextMenu_data()
    {
        QTest::addColumn<bool>("onItem");
        QTest::addColumn<bool>("pageShown");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("over a page, none shown") << true << false << true;
        QTest::newRow("empty space, a page shown") << false << true << true;
        QTest::newRow("empty space, none shown") << false << false << false;
    }

    void contextMenu()
    {
        QFETCH(bool, onItem);
        QFETCH(bool, pageShown);
        QFETCH(bool, enabled);

        CHECKED(seed(2, pageShown ? 1 : 0));
        const QRect last = list->visualItemRect(list->item(1));
        const QPoint empty(last.center().x(), last.bottom() + 40);
        QVERIFY(list->viewport()->rect().contains(empty));
        QVERIFY(!list->itemAt(empty));

        QSignalSpy released(list, &QMyListWidget::myMouseReleaseEvent);
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onItem ? centreOf(1) : empty);
        QCOMPARE(released.count(), 1);
        QVERIFY(w->m_popMenu->isVisible());
        for (QAction *a : { w->m_deleteSeeds, w->m_clearSeeds, w->m_saveimageas })
            QCOMPARE(a->isEnabled(), enabled);
        const QList<QAction *> entries = w->m_popMenu->actions();
        QCOMPARE(entries.size(), 4);
        QVERIFY(entries.at(0)->isSeparator());
        w->m_popMenu->hide();
    }

    // A list that goes while a press has armed a drag: its own destructor
    // has run when the item view empties the model, whose removal signal
    // must then no longer reach the list's drag state (the sanitizer build
    // reads freed memory otherwise).
    void listGoesWithADragArmed()
    {
        QPointer<QMyListWidget> own = new QMyListWidget;
        own->setViewMode(QListView::IconMode);
        own->resize(400, 300);
        for (int i = 1; i <= 3; ++i)
            own->addItem(new QListWidgetItem(pageItemText(i)));
        own->show();
        QVERIFY(QTest::qWaitForWindowExposed(own));
        const QPoint at = own->visualItemRect(own->item(1)).center();
        QTest::mousePress(own->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(own->currentItem(), own->item(1));
        delete own.data();
        QVERIFY(own.isNull());
    }

    // ---- reordering ------------------------------------------------------

    void reorder_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("dropOn"); // 0: the empty space after the last page
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("3 before 1") << QList<int>{ 3 } << 3 << 1 << QList<int>{ 3, 1, 2, 4, 5 };
        QTest::newRow("1 and 2 to the end") << QList<int>{ 1, 2 } << 2 << 0 << QList<int>{ 3, 4, 5, 1, 2 };
        QTest::newRow("a drop on empty space") << QList<int>{ 4 } << 4 << 0 << QList<int>{ 1, 2, 3, 5, 4 };
        QTest::newRow("5 and 2 before 4, ascending") << QList<int>{ 5, 2 } << 5 << 4
                                                     << QList<int>{ 1, 3, 2, 5, 4 };
        QTest::newRow("press outside a multiple selection arms nothing")
            << QList<int>{ 1, 2 } << 4 << 1 << range(1, 5);
    }

    void reorder()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, pressed);
        QFETCH(int, dropOn);
        QFETCH(QList<int>, order);

        CHECKED(seed(5, 1));
        select(selected);
        const bool moves = order != range(1, 5);
        QPoint dropAt;
        if (dropOn > 0) {
            dropAt = centreOf(dropOn - 1);
        } else {
            const QRect last = list->visualItemRect(list->item(4));
            dropAt = QPoint(last.center().x(), last.bottom() + 30);
            QVERIFY(list->viewport()->rect().contains(dropAt));
            QVERIFY(!list->itemAt(dropAt));
        }
        const QByteArray tableBefore = vtest::readFile(GetPageDatabasePath());

        QSignalSpy busy(list, &QMyListWidget::isbusiness);
        QSignalSpy announced(list, &QMyListWidget::setMyCurrentIndex);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(pressed - 1));
        list->dropDraggedItems(dropAt);
        QCOMPARE(w->m_waitingDialog->isVisible(), moves);
        list->finishDrag();
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(1, 1));

        QCOMPARE(texts(), numbered(5));
        QCOMPARE(toolTips(), filesOf(order));
        QCOMPARE(tableFiles(), filesOf(order));
        QVERIFY(!w->m_waitingDialog->isVisible());
        if (!moves) {
            QCOMPARE(busy.count(), 0);
            QCOMPARE(announced.count(), 0);
            QCOMPARE(vtest::readFile(GetPageDatabasePath()), tableBefore);
            return;
        }
        QCOMPARE(busy.count(), 2);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        QCOMPARE(announced.count(), 1);
        // The pressed page is shown under its new number.
        const int newNumber = order.indexOf(pressed) + 1;
        QCOMPARE(w->mCurrentItem, newNumber);
        QCOMPARE(w->mCurrentfile(), files.at(pressed - 1));
        QCOMPARE(list->currentRow(), newNumber - 1);
        QCOMPARE(w->m_currentItem, list->item(newNumber - 1));
        QVERIFY(statusText().contains(QFileInfo(files.at(pressed - 1)).fileName()));
    }

    void dragsFromElsewhere_data()
    {
        QTest::addColumn<bool>("external");
        QTest::newRow("a drop from outside while a press armed the list") << true;
        QTest::newRow("our drag ending outside the list") << false;
    }

    void dragsFromElsewhere()
    {
        QFETCH(bool, external);

        CHECKED(seed(5, 2));
        select({ 3 });
        const QByteArray tableBefore = vtest::readFile(GetPageDatabasePath());
        QSignalSpy busy(list, &QMyListWidget::isbusiness);
        QSignalSpy announced(list, &QMyListWidget::setMyCurrentIndex);

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(2));
        if (external) {
            QMimeData mime;
            mime.setText(QStringLiteral("/etc/passwd"));
            const QPoint at = centreOf(0);
            QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(list->viewport(), &enter);
            QVERIFY(!enter.isAccepted());
            QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(list->viewport(), &move);
            QVERIFY(!move.isAccepted());
            QDropEvent drop(at, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(list->viewport(), &drop);
            QVERIFY(!drop.isAccepted());
            // Released away from the pressed page, so this is no click on it.
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(0));
        } else {
            // The offscreen platform ends every drag at once, with no drop.
            const QPoint far = centreOf(2) + QPoint(0, 80);
            QMouseEvent move(QEvent::MouseMove, far, list->viewport()->mapToGlobal(far),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list->viewport(), &move);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, far);
        }

        QCOMPARE(busy.count(), 0);
        QCOMPARE(announced.count(), 0);
        QVERIFY(!w->m_waitingDialog->isVisible());
        QCOMPARE(texts(), numbered(5));
        QCOMPARE(toolTips(), files);
        QCOMPARE(vtest::readFile(GetPageDatabasePath()), tableBefore);
        QCOMPARE(w->mCurrentfile(), files.at(1));
    }

    void reorderFailureKeepsTheOrder_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("told"); // %1 the page table's file
        QTest::newRow("table cannot be rebuilt") << "rebuild" << "调整图片顺序失败，顺序未改变";
        // A table that cannot be read is named, with why, as a delete names it.
        QTest::newRow("table is not a database") << "garbage"
                                                 << "无法读取页面数据库 %1：文件不是页面数据库，顺序未改变";
        QTest::newRow("table damaged") << "damaged" << "无法读取页面数据库 %1：文件已损坏，顺序未改变";
    }

    void reorderFailureKeepsTheOrder()
    {
        QFETCH(QString, fault);
        QFETCH(QString, told);
        const bool readable = fault == QLatin1String("rebuild");

        CHECKED(seed(4, 1));
        select({ 4 });
        if (readable)
            QVERIFY(vtest::runPageSql("CREATE VIEW tmp AS SELECT * FROM scanimage;"));
        else if (fault == QLatin1String("garbage"))
            QVERIFY(vtest::writeFile(GetPageDatabasePath(), QByteArray(4096, 'x')));
        else
            QVERIFY(vtest::damagePageTable());
        const QByteArray tableBefore = vtest::readFile(GetPageDatabasePath());
        QSignalSpy busy(list, &QMyListWidget::isbusiness);
        vtest::ModalBoxRecorder boxes;

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(3));
        list->dropDraggedItems(centreOf(0));
        list->finishDrag();
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(1, 1));

        // The table kept its order, and so does the list.
        if (readable)
            QCOMPARE(tableFiles(), files);
        else
            QCOMPARE(vtest::readFile(GetPageDatabasePath()), tableBefore);
        QCOMPARE(toolTips(), files);
        QCOMPARE(texts(), numbered(4));
        QCOMPARE(busy.count(), 2);
        QVERIFY(!w->m_waitingDialog->isVisible());
        QStringList said;
        for (const auto &box : boxes.boxes())
            said << box.title + QLatin1Char(':') + box.text;
        const QString named = QString(told).replace(QLatin1String("%1"), GetPageDatabasePath());
        QStringList expected{ QStringLiteral("错误:") + named };
        // An unreadable table is named when the dragged page is to be shown again.
        if (!readable)
            expected << QStringLiteral("提示:") + QString(named).remove(QStringLiteral("，顺序未改变"));
        said.sort();
        expected.sort();
        QCOMPARE(said, expected);
        if (readable) {
            // The dragged page is shown under the number it still has.
            QCOMPARE(w->mCurrentItem, 4);
            QCOMPARE(w->mCurrentfile(), files.at(3));
        } else {
            // Its row cannot be read: the page shown before stays, and the
            // next click on any page loads it afresh.
            QCOMPARE(w->mCurrentItem, 0);
            QCOMPARE(w->mCurrentfile(), files.at(0));
            QVERIFY(!w->picturebox->image().isNull());
            CHECKED(checkActions(true, true));
        }
    }

    void pageSavedDuringARebuild_data()
    {
        QTest::addColumn<bool>("reorder");
        QTest::addColumn<bool>("firstOfJob");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("reorder, later page of a job") << true << false << QList<int>{ 3, 1, 2, 4 };
        QTest::newRow("reorder, first page of a job") << true << true << QList<int>{ 3, 1, 2, 4 };
        QTest::newRow("delete, later page of a job") << false << false << QList<int>{ 1, 3, 4 };
        QTest::newRow("delete, first page of a job") << false << true << QList<int>{ 1, 3, 4 };
    }

    void pageSavedDuringARebuild()
    {
        QFETCH(bool, reorder);
        QFETCH(bool, firstOfJob);
        QFETCH(QList<int>, order);

        // The saver has inserted page 4's row, but its announcement is still
        // queued when the table is rebuilt.
        CHECKED(seed(3, 1));
        if (reorder) {
            select({ 3 });
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(2));
            files.append(addPage(4));
            list->dropDraggedItems(centreOf(0));
            list->finishDrag();
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
        } else {
            select({ 2 });
            files.append(addPage(4));
            w->DeleteImage(nullptr);
        }
        QCOMPARE(tableFiles(), filesOf(order));
        QCOMPARE(toolTips(), filesOf(order));
        QCOMPARE(texts(), numbered(order.size()));

        // The announcement comes with the id the page had when it was saved.
        w->add_listweight(4, files.at(3), firstOfJob);
        QCOMPARE(toolTips(), filesOf(order));
        QCOMPARE(texts(), numbered(order.size()));
        if (firstOfJob) {
            QCOMPARE(w->mCurrentfile(), files.at(3));
            QCOMPARE(w->mCurrentItem, order.size());
            QCOMPARE(list->currentRow(), order.size() - 1);
        } else {
            QVERIFY(w->mCurrentfile() != files.at(3));
        }
    }

    // ---- the two small dialogs -------------------------------------------

    void aboutDialog()
    {
        about *dlg = w->mAbout;
        QVERIFY(dlg);
        QCOMPARE(dlg->parentWidget(), w);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("关于"));
        QCOMPARE(dlg->minimumSize(), QSize(362, 235));
        QCOMPARE(dlg->maximumSize(), QSize(362, 235));
        QVERIFY(!dlg->isModal());
        QVERIFY(!dlg->windowIcon().isNull());
        QCOMPARE(dlg->findChild<QLabel *>(QStringLiteral("label_6"))->text(), QStringLiteral("velmoraScan"));
        QCOMPARE(dlg->findChild<QLabel *>(QStringLiteral("label_4"))->text(),
                 QStringLiteral("软件版本   2.0"));
        auto *ok = dlg->findChild<QPushButton *>(QStringLiteral("pushButton"));
        QCOMPARE(ok->text(), QStringLiteral("确定"));

        for (int round = 0; round < 2; ++round) {
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg));
            QCOMPARE(w->mAbout, dlg);
            dlg->resize(500, 400);
            QCOMPARE(dlg->size(), QSize(362, 235));
            QTest::mouseClick(ok, Qt::LeftButton);
            QVERIFY(dlg->isHidden());
        }
    }

    void busyNotice()
    {
        WaitingDialog *dlg = w->m_waitingDialog;
        QVERIFY(dlg);
        QCOMPARE(dlg->parentWidget(), w);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("正在操作..."));
        QCOMPARE(dlg->windowModality(), Qt::ApplicationModal);
        QVERIFY(!(dlg->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dlg->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("正在操作..."));

        const QList<bool> steps = { false, true, true, false, false };
        for (bool b : steps) {
            emit list->isbusiness(b);
            QCOMPARE(dlg->isVisible(), b);
        }
    }
};

VELMORA_TEST_MAIN(TestThumbnailList)
#include "tst_thumbnaillist.moc"
