// The thumbnail list's selection as the user makes it, with mouse clicks and
// keys on the real main window, and what a scan on the simulated scanner does
// to it: once a job's first page is listed it is the current and the only
// selected page, so "删除图片" from the context menu and "左右合并" right after
// the scan take the page the user sees. Afterwards the page table, the page
// files and the thumbnails agree.

#include "harness.h"
#include "pagewindow.h"

#include "qmylistwidget.h"
#include "scanprogress.h"
#include "scanstate.h"
#include "velmoramainwindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

namespace {
const char *const kDevice = "velmora_mfp:libusb:001:004";

// A small colour page whose width tells the pages apart.
QImage seedPage(int n)
{
    QImage img(90 + 10 * n, 120, QImage::Format_RGB32);
    img.fill(QColor::fromHsv(40 * n, 200, 220));
    return img;
}

// How the selection before the scan is made: "c" click, "s" Shift-click,
// "t" Ctrl-click, each followed by a page number; "D" Shift+Down, "A" Ctrl+A;
// "H" (Ctrl) and "S" (Shift): the key goes down and stays down during the scan.
using Gestures = QStringList;
} // namespace

class TestScanSelection : public QObject, public PageWindow
{
    Q_OBJECT

    QPoint centreOf(int row) const
    {
        list->scrollToItem(list->item(row));
        return list->visualItemRect(list->item(row)).center();
    }

    void perform(const Gestures &gestures)
    {
        for (const QString &g : gestures) {
            const QChar kind = g.at(0);
            if (kind == QLatin1Char('D')) {
                QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
            } else if (kind == QLatin1Char('A')) {
                QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            } else if (kind == QLatin1Char('H')) {
                QTest::keyPress(list, Qt::Key_Control, Qt::ControlModifier);
            } else if (kind == QLatin1Char('S')) {
                QTest::keyPress(list, Qt::Key_Shift, Qt::ShiftModifier);
            } else {
                const Qt::KeyboardModifiers mod = kind == QLatin1Char('s') ? Qt::ShiftModifier
                                                  : kind == QLatin1Char('t') ? Qt::ControlModifier
                                                                             : Qt::NoModifier;
                QTest::mouseClick(list->viewport(), Qt::LeftButton, mod, centreOf(g.mid(1).toInt() - 1));
            }
        }
    }

    QList<int> selectedPages() const
    {
        QList<int> pages;
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->isSelected())
                pages.append(r + 1);
        return pages;
    }

    // "扫描" from the tool bar; returns once the job has ended, its pages are
    // listed and its progress dialog has gone.
    void scan(int pages)
    {
        const int before = list->count();
        action("scan_action")->trigger();
        QVERIFY(QTest::qWaitFor([]() { return !scan_job_busy.load(); }, 60000));
        QTRY_COMPARE(list->count(), before + pages);
        QTRY_VERIFY(!w->m_scanProgress->isVisible());
    }

    // Right-click on page `page` and "删除图片" from the menu that opens,
    // answered with Yes.
    void deleteFromContextMenu(int page)
    {
        boxes->answer(QStringLiteral("&Yes"));
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, centreOf(page - 1));
        QVERIFY(w->m_popMenu->isVisible());
        QVERIFY(w->m_deleteSeeds->isEnabled());
        QTest::mouseClick(w->m_popMenu, Qt::LeftButton, {}, w->m_popMenu->actionGeometry(w->m_deleteSeeds).center());
        QVERIFY(boxes->waitForBoxes(1));
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("是否删除选中的图片"));
        QCOMPARE(boxes->boxes().at(0).pressed, QStringLiteral("&Yes"));
    }

private slots:
    void initTestCase()
    {
        vtest::resetUserFiles();
        openScannerWindow(w, kDevice);
        if (QTest::currentTestFailed())
            return;
        list = w->findChild<QMyListWidget *>(QStringLiteral("listWidget"));
        QVERIFY(list);
        w->resize(1066, 804);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    void cleanupTestCase() { closeWindow(); }
    void init()
    {
        startCase();
        vtest::loadScript(QString()); // a full feeder of three sheets
    }

    void firstPageOfAJobIsTheSelection_data()
    {
        QTest::addColumn<Gestures>("gestures");
        QTest::addColumn<QList<int>>("before"); // the selection the gestures make
        QTest::addColumn<QString>("then");      // what the user does right after the scan
        QTest::addColumn<QList<int>>("remaining");

        const QList<int> all{ 1, 2, 3, 4, 5, 6 };
        const QList<int> withoutFour{ 1, 2, 3, 5, 6 };
        struct Way {
            const char *name;
            Gestures gestures;
            QList<int> before;
        };
        const QList<Way> ways = {
            { "a click on page 1", { "c1" }, { 1 } },
            { "click page 1, Shift-click page 3", { "c1", "s3" }, { 1, 2, 3 } },
            { "click page 1, Ctrl-click page 3", { "c1", "t3" }, { 1, 3 } },
            { "click page 1, Shift+Down twice", { "c1", "D", "D" }, { 1, 2, 3 } },
            { "Ctrl+A", { "c2", "A" }, { 1, 2, 3 } },
            { "a Shift range with page 2 Ctrl-clicked out", { "c1", "s3", "t2" }, { 1, 3 } },
        };
        for (const Way &way : ways)
            QTest::newRow(qPrintable(QStringLiteral("%1; 删除图片 on the new page").arg(QLatin1String(way.name))))
                << way.gestures << way.before << "delete" << withoutFour;
        for (const Way &way : { ways.at(1), ways.at(4) })
            QTest::newRow(qPrintable(QStringLiteral("%1; 左右合并").arg(QLatin1String(way.name))))
                << way.gestures << way.before << "merge" << all;
        // A key still held while the page arrives changes nothing either.
        QTest::newRow("click page 1, Ctrl-click page 3, Ctrl still held; 删除图片 on the new page")
            << ways.at(2).gestures + Gestures{ "H" } << ways.at(2).before << "delete" << withoutFour;
        QTest::newRow("click page 1, Shift-click page 3, Shift still held; 删除图片 on the new page")
            << ways.at(1).gestures + Gestures{ "S" } << ways.at(1).before << "delete" << withoutFour;
    }

    void firstPageOfAJobIsTheSelection()
    {
        QFETCH(Gestures, gestures);
        QFETCH(QList<int>, before);
        QFETCH(QString, then);
        QFETCH(QList<int>, remaining);

        for (int n = 1; n <= 3; ++n)
            QVERIFY(!addPage(seedPage(n), QStringLiteral("bmp")).isEmpty());
        perform(gestures);
        QCOMPARE(selectedPages(), before);

        // The keys are up again, unless the case holds one down.
        const Qt::KeyboardModifiers held = gestures.contains(QStringLiteral("H")) ? Qt::ControlModifier
                                           : gestures.contains(QStringLiteral("S")) ? Qt::ShiftModifier
                                                                                     : Qt::NoModifier;
        if (held == Qt::NoModifier)
            QTest::keyRelease(list, Qt::Key_Shift, Qt::NoModifier);
        QCOMPARE(QGuiApplication::keyboardModifiers(), held);

        scan(3);
        if (held == Qt::ControlModifier)
            QTest::keyRelease(list, Qt::Key_Control, Qt::NoModifier);
        if (held == Qt::ShiftModifier)
            QTest::keyRelease(list, Qt::Key_Shift, Qt::NoModifier);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(list->currentRow(), 3);
        QCOMPARE(selectedPages(), QList<int>{ 4 });
        QCOMPARE(w->mCurrentItem, 4);
        QCOMPARE(w->mCurrentfile(), list->item(3)->toolTip());
        QStringList pages = toolTips();
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxTexts()));

        if (then == QLatin1String("merge")) {
            action("action_merge_lr")->trigger();
            QVERIFY(boxes->waitForBoxes(1));
            QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("请选择两张需要合并的图片"));
        } else {
            CHECKED(deleteFromContextMenu(4));
        }
        QStringList kept;
        for (int page : std::as_const(remaining))
            kept.append(pages.at(page - 1));
        CHECKED(expectPagesInStep(kept));
        for (const QString &file : std::as_const(pages))
            QVERIFY2(QFileInfo::exists(file) == kept.contains(file), qPrintable(file));
    }
};

VELMORA_TEST_MAIN(TestScanSelection)
#include "tst_scanselection.moc"
