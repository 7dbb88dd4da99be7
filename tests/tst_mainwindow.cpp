// The main window right after construction: its form, the start state of every
// action, the menus and tool bars in order, the File menu and the thumbnail
// context menu.

#include "harness.h"

#include "about.h"
#include "output.h"
#include "progressdialog.h"
#include "scandelay.h"
#include "myscrollarea.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "saveimage.h"
#include "scanThread.h"
#include "scanprogress.h"
#include "scanstate.h"
#include "setparam.h"
#include "velmoramainwindow.h"
#include "advanceimageprocessing.h"
#include "imagemagick.h"
#include "waitingdialog.h"
#include "ui_velmoramainwindow.h"

#include <QDockWidget>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QToolBar>

namespace {
const QString kIconRoot = QStringLiteral(":/velmora/picture/velmora/");

// Entries of a menu or tool bar, "-" for a separator, object names where the
// form gives them, texts otherwise.
QStringList entries(const QWidget *container)
{
    QStringList out;
    for (const QAction *a : container->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("-");
        else if (a->menu())
            out << a->menu()->objectName();
        else if (!a->objectName().isEmpty())
            out << a->objectName();
        else
            out << a->text();
    }
    return out;
}
// The mean chroma (largest minus smallest channel) of an icon's ink: its
// pixels that are mostly opaque and not near white. 0 for a grey icon.
double meanChroma(const QPixmap &icon)
{
    const QImage im = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const QRgb c = im.pixel(x, y);
            const int lo = std::min({ qRed(c), qGreen(c), qBlue(c) });
            if (qAlpha(c) < 128 || lo >= 200)
                continue;
            sum += std::max({ qRed(c), qGreen(c), qBlue(c) }) - lo;
            ++n;
        }
    return n ? sum / n : 0.0;
}

// The mean channel difference of two renderings laid on white, over the
// pixels the first one shows.
double meanDifference(const QPixmap &shown, const QPixmap &other)
{
    auto onWhite = [](const QPixmap &p) {
        QImage im(p.size(), QImage::Format_RGB32);
        im.fill(Qt::white);
        QPainter painter(&im);
        painter.drawPixmap(0, 0, p);
        return im;
    };
    const QImage a = onWhite(shown);
    const QImage b = onWhite(other);
    const QImage mask = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) < 128)
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            n += 3;
        }
    return n ? sum / n : 0.0;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    // Created once: the window starts long-lived workers that, as in the
    // program, are never torn down while the process runs.
    VelmoraMainwindow *w = nullptr;

    QAction *action(const QString &name) const { return w->findChild<QAction *>(name); }

private slots:
    void initTestCase()
    {
        w = new VelmoraMainwindow(nullptr);
        QVERIFY(w->ui);
    }

    void windowAndForm()
    {
        QCOMPARE(w->objectName(), QStringLiteral("VelmoraMainwindow"));
        QCOMPARE(w->windowTitle(), QString::fromUtf8("岚禾扫描处理软件"));
        QVERIFY(!w->isVisible());
        QCOMPARE(w->size(), QSize(1066, 804));
        QCOMPARE(w->minimumSize(), QSize(740, 670));
        QCOMPARE(w->font().pointSize(), 10);
        QVERIFY(!w->windowIcon().isNull());

        QVERIFY(w->statusBar());
        QCOMPARE(w->statusBar()->objectName(), QStringLiteral("statusBar"));
        QCOMPARE(w->statusBar()->styleSheet(), QStringLiteral("background:rgba(97, 189, 255, 168);"));

        QCOMPARE(w->mCurrentItem, 0);
        QVERIFY(!w->m_currentItem);
        QVERIFY(!w->mSplitImage);
    }

    void createdObjects()
    {
        // Everything the constructor creates that is built so far, with its
        // intended parent: dialogs and workers without one, windows of the main
        // window with it. The preferences belong to the window, so that their
        // end comes with the program's.
        QVERIFY(w->setparam);
        QCOMPARE(w->getsetparam(), w->setparam);
        QCOMPARE(w->setparam->parent(), w);
        QVERIFY(w->mAbout);
        QCOMPARE(w->mAbout->parent(), w);
        QVERIFY(w->m_scanProgress);
        QVERIFY(!w->m_scanProgress->parent());
        QVERIFY(w->m_scanThread);
        QVERIFY(!w->m_scanThread->parent());
        QVERIFY(w->m_saveImageThread);
        QVERIFY(!w->m_saveImageThread->parent());
        QVERIFY(w->m_waitingDialog);
        QCOMPARE(w->m_waitingDialog->parent(), w);
        for (QWidget *dialog : std::initializer_list<QWidget *>{ w->setparam, w->mAbout, w->m_scanProgress,
                                                               w->m_waitingDialog })
            QVERIFY2(!dialog->isVisible(), dialog->metaObject()->className());

        // The scroll area fills the central layout beside the form's own
        // "listwidget" layout and holds the image view.
        QVERIFY(w->m_scrollArea);
        QVERIFY(w->picturebox);
        QCOMPARE(w->ui->horizontalLayout->count(), 2);
        QCOMPARE(w->ui->horizontalLayout->itemAt(0)->layout(), w->ui->listwidget);
        QCOMPARE(w->ui->horizontalLayout->itemAt(1)->widget(), w->m_scrollArea);
        QCOMPARE(w->m_scrollArea->widget(), w->picturebox);
        // The view's background is the translucent near-white the style sheet
        // names; a colour Qt cannot parse would leave the default grey.
        QWidget *viewport = w->m_scrollArea->viewport();
        viewport->ensurePolished();
        QCOMPARE(viewport->palette().color(viewport->backgroundRole()), QColor(254, 254, 254, 100));
        QCOMPARE(w->picturebox->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(w->picturebox->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        // The deskew window and the adjustment dialog belong to the window and
        // wait, hidden, for their commands.
        QVERIFY(w->mImgmagick);
        QCOMPARE(w->mImgmagick->parent(), w);
        QVERIFY(!w->mImgmagick->isVisible());
        QVERIFY(w->m_advaceImageProcessing);
        QCOMPARE(w->m_advaceImageProcessing->parent(), w);
        QVERIFY(!w->m_advaceImageProcessing->isVisible());

        // The conversion dialog and the export worker have no parent; the
        // countdown belongs to the window. The export worker runs from here on.
        QVERIFY(w->m_progressdlg);
        QVERIFY(!w->m_progressdlg->parent());
        QVERIFY(!w->m_progressdlg->isVisible());
        QVERIFY(w->m_output);
        QVERIFY(!w->m_output->parent());
        QVERIFY(w->m_output->isRunning());
        QVERIFY(!w->m_output->isBusy());
        QVERIFY(w->m_scanDelay);
        QCOMPARE(w->m_scanDelay->parent(), w);
        QVERIFY(!w->m_scanDelay->isVisible());


        // Both workers run from the constructor on and sleep until woken; the
        // save semaphore exists and holds no page.
        QVERIFY(w->m_scanThread->isRunning());
        QVERIFY(w->m_saveImageThread->isRunning());
        int pending = -1;
        QCOMPARE(sem_getvalue(&mutex_save, &pending), 0);
        QCOMPARE(pending, 0);
    }

    void busyListShowsWaitingDialog()
    {
        // The list's busy signal shows and hides the busy notice.
        emit w->ui->listWidget->isbusiness(true);
        QVERIFY(w->m_waitingDialog->isVisible());
        emit w->ui->listWidget->isbusiness(false);
        QVERIFY(!w->m_waitingDialog->isVisible());
    }

    void programIcon()
    {
        const QIcon icon(kIconRoot + "velmora.ico");
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.availableSizes().isEmpty());
        const QImage image(kIconRoot + "velmora.ico");
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 32);
    }

    void actionTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");   // empty: the form sets none
        QTest::addColumn<QString>("icon");      // empty: no icon
        QTest::addColumn<bool>("enabled");

        auto row = [](const char *name, const char *text, const char *tip, const char *icon, bool on) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text)
                                << QString::fromUtf8(tip) << QString::fromLatin1(icon) << on;
        };
        row("scan_action", "扫描", "", "velmora_scan.png", true);
        row("setting", "设定", "", "velmora-setting.png", true);
        row("transfer_left", "左旋", "", "velmora_leftrotate.png", false);
        row("transfer_right", "右旋", "右旋", "velmora_rightrotate.png", false);
        row("about", "关于", "", "", true);
        row("ripewight", "抹白", "抹白", "velmora_wipe.png", false);
        row("clearblackline", "去黑边", "去黑边", "velmora_rewipe.png", false);
        row("correct", "纠偏", "", "velmora_drag.png", false);
        row("action_2", "拖拽", "拖拽", "hand.png", true);
        row("autosize", "自适应", "自适应窗口", "velmora_autozoom.png", true);
        // zoomout enlarges, zoomin reduces: the texts follow what they do.
        row("zoomout", "放大", "放大", "velmora_zoomout.png", true);
        row("zoomin", "缩小", "缩小", "velmora_zoomin.png", true);
        row("undo", "撤销", "撤销", "velmora_undo.png", false);
        row("redo", "恢复", "恢复", "velmora_redo.png", false);
        row("save", "保存(S)", "保存", "velmora_save.png", false);
        row("brightness_set", "亮度", "亮度", "velmora_brightness.png", false);
        row("contrast_set", "对比度", "对比度", "velmora_contrast.png", false);
        row("action_cut", "裁剪", "", "velmora_cut.png", false);
        row("sharpen", "锐化", "模糊锐化", "mohu.png", false);
        row("gamma", "Gamma", "色调调整", "gamma.png", false);
        row("hot_pixel", "噪点优化", "", "zaodian.png", false);
        row("action_split_tb", "水平拆分", "水平拆分", "chaifen_tb.png", false);
        row("action_split_lr", "垂直拆分", "垂直拆分", "chaifen_lr.png", false);
        row("action_merge_lr", "左右合并", "左右合并", "merge_lr.png", false);
        row("action_merge_tb", "上下合并", "上下合并", "merge_tb.png", false);
        row("zoom_in", "缩小", "", "", false);
        row("action", "红黑处理", "", "", true);
        row("help", "帮助", "", "", true);
    }

    void actionTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(QString, icon);
        QFETCH(bool, enabled);

        QAction *a = action(name);
        QVERIFY(a);
        QCOMPARE(a->parent(), w);
        QCOMPARE(a->text(), text);
        // Without a tool tip of its own an action shows its text.
        QCOMPARE(a->toolTip(), toolTip.isEmpty() ? text : toolTip);
        QCOMPARE(a->isEnabled(), enabled);
        QCOMPARE(a->isCheckable(), name == QLatin1String("action_2"));
        QVERIFY(!a->isChecked());
        if (icon.isEmpty()) {
            QVERIFY(a->icon().isNull());
        } else {
            QVERIFY(!a->icon().isNull());
            const QImage image(kIconRoot + icon);
            QVERIFY2(!image.isNull(), qPrintable(icon));
            QVERIFY(image.width() >= 32 && image.height() >= 32);
        }
        QCOMPARE(a->shortcut(), name == QLatin1String("save") ? QKeySequence(QStringLiteral("Ctrl+S"))
                                                              : QKeySequence());
    }

    void exactlyTheNineteenAreDisabled()
    {
        const QSet<QString> expected{
            "zoom_in", "transfer_left", "transfer_right", "brightness_set", "contrast_set",
            "action_merge_lr", "action_merge_tb", "action_split_lr", "action_split_tb",
            "gamma", "sharpen", "hot_pixel", "ripewight", "action_cut", "correct",
            "clearblackline", "save", "undo", "redo" };
        QSet<QString> disabled;
        // The window's own actions; the dock's and tool bars' view toggles are theirs.
        for (QAction *a : w->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
            if (!a->isEnabled() && !a->isSeparator())
                disabled << a->objectName();
        QCOMPARE(disabled, expected);
        QCOMPARE(expected.size(), 19);
        for (QAction *a : { w->pScan, w->pActionA, w->pQuit, w->m_deleteSeeds, w->m_clearSeeds,
                            w->m_saveimageas })
            QVERIFY(a && a->isEnabled());
    }

    void menusInOrder()
    {
        QMenuBar *bar = w->menuBar();
        QCOMPARE(bar->objectName(), QStringLiteral("menuBar"));
        QCOMPARE(bar->font().pointSize(), 12);
        QStringList titles;
        for (const QAction *a : bar->actions())
            titles << (a->menu() ? a->menu()->title() : a->text());
        QCOMPARE(titles, QStringList({ "文件", "编辑", "视图", "帮助" }));
        QCOMPARE(entries(bar), QStringList({ "menu_file", "menu_edit", "menu_view", "menu_help" }));

        QCOMPARE(entries(w->ui->menu_file), QStringList({ "扫描", "首选项", "退出" }));
        QCOMPARE(w->ui->menu_file->actions(), QList<QAction *>({ w->pScan, w->pActionA, w->pQuit }));
        for (QAction *a : { w->pScan, w->pActionA, w->pQuit }) {
            QCOMPARE(a->parent(), w);
            QVERIFY(a->icon().isNull());
        }
        QCOMPARE(entries(w->ui->menu_edit),
                 QStringList({ "brightness_set", "contrast_set", "gamma", "sharpen", "hot_pixel",
                               "action_split_tb", "action_split_lr", "action_merge_lr",
                               "action_merge_tb", "transfer_left", "transfer_right", "action_cut",
                               "ripewight", "clearblackline", "correct", "-", "undo", "redo" }));
        QCOMPARE(entries(w->ui->menu_view), QStringList({ "action_2", "zoomout", "zoomin", "autosize" }));
        QCOMPARE(entries(w->ui->menu_help), QStringList({ "about" }));
        for (QMenu *m : { w->ui->menu_file, w->ui->menu_edit, w->ui->menu_view, w->ui->menu_help }) {
            QCOMPARE(m->font().pointSize(), 11);
            QVERIFY(m->styleSheet().startsWith("background-color: qlineargradient("));
        }
    }

    void toolBarsInOrder()
    {
        QCOMPARE(w->ui->toolBar->windowTitle(), QString::fromUtf8("设置栏"));
        QCOMPARE(w->ui->view_edit->windowTitle(), QString::fromUtf8("视图栏"));
        QCOMPARE(entries(w->ui->toolBar),
                 QStringList({ "setting", "scan_action", "action_2", "zoomout", "zoomin", "autosize", "-" }));
        QCOMPARE(entries(w->ui->view_edit),
                 QStringList({ "save", "undo", "redo", "brightness_set", "contrast_set", "gamma",
                               "sharpen", "hot_pixel", "action_split_lr", "action_split_tb",
                               "action_merge_lr", "action_merge_tb", "transfer_left",
                               "transfer_right", "action_cut", "ripewight", "clearblackline",
                               "correct" }));
        QCOMPARE(w->ui->toolBar->font().pointSize(), 9);
        QCOMPARE(w->ui->view_edit->font().pointSize(), 11);
        for (QToolBar *t : { w->ui->toolBar, w->ui->view_edit }) {
            QVERIFY(!t->isMovable());
            QCOMPARE(t->iconSize(), QSize(32, 32));
            QCOMPARE(t->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QCOMPARE(w->toolBarArea(t), Qt::TopToolBarArea);
        }
    }

    void saveOnlyInViewBarWithShortcut()
    {
        QAction *save = action("save");
        QVERIFY(save);
        QList<QWidget *> holders;
        for (QObject *o : save->associatedObjects())
            if (auto *wd = qobject_cast<QWidget *>(o))
                if (qobject_cast<QMenu *>(wd) || qobject_cast<QToolBar *>(wd) || qobject_cast<QMenuBar *>(wd))
                    holders << wd;
        QCOMPARE(holders, QList<QWidget *>({ w->ui->view_edit }));
        for (QMenu *m : w->findChildren<QMenu *>())
            QVERIFY2(!m->actions().contains(save), qPrintable(m->title()));

        // Ctrl+S reaches the action while the window is active (once a page
        // edit has enabled it).
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QSignalSpy triggered(save, &QAction::triggered);
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(triggered.size(), 0); // disabled at start
        save->setEnabled(true);
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(triggered.size(), 1);
        save->setEnabled(false);
        w->hide();
    }

    void contextMenu()
    {
        QVERIFY(w->m_popMenu);
        QCOMPARE(w->m_popMenu->parent(), w);
        const QList<QAction *> acts = w->m_popMenu->actions();
        QCOMPARE(acts.size(), 4);
        QVERIFY(acts.at(0)->isSeparator());
        QCOMPARE(acts.mid(1), QList<QAction *>({ w->m_deleteSeeds, w->m_clearSeeds, w->m_saveimageas }));
        QCOMPARE(w->m_deleteSeeds->text(), QString::fromUtf8("删除图片"));
        QCOMPARE(w->m_deleteSeeds->toolTip(), QString::fromUtf8("删除选中图片"));
        QCOMPARE(w->m_clearSeeds->text(), QString::fromUtf8("清空图片"));
        QCOMPARE(w->m_clearSeeds->toolTip(), QString::fromUtf8("删除列表中的所有图片"));
        QCOMPARE(w->m_saveimageas->text(), QString::fromUtf8("导出图片"));
        QCOMPARE(w->m_saveimageas->toolTip(), QString::fromUtf8("导出选中图片"));
        for (QAction *a : acts.mid(1)) {
            QCOMPARE(a->parent(), w);
            QVERIFY(a->icon().isNull());
        }
    }

    void dockAndThumbnailList()
    {
        QDockWidget *dock = w->ui->dockWidget;
        QCOMPARE(dock->windowTitle(), QString::fromUtf8("预览"));
        QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        QCOMPARE(dock->allowedAreas(), Qt::LeftDockWidgetArea);
        QCOMPARE(w->dockWidgetArea(dock), Qt::LeftDockWidgetArea);

        QMyListWidget *list = w->ui->listWidget;
        QVERIFY(qobject_cast<QMyListWidget *>(w->findChild<QListWidget *>("listWidget")));
        QCOMPARE(list->parentWidget(), w->ui->dockWidgetContents);
        QCOMPARE(list->count(), 0);
        QCOMPARE(list->viewMode(), QListView::IconMode);
        QCOMPARE(list->iconSize(), QSize(100, 70));
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(list->acceptDrops());
        QVERIFY(list->dragDropOverwriteMode());
        QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(list->minimumWidth(), 150);
        QCOMPARE(list->movement(), QListView::Static);
        QCOMPARE(list->resizeMode(), QListView::Adjust);
        QCOMPARE(list->spacing(), 1);
        QCOMPARE(list->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(list->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(list->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }

    // These icons were grey glyphs, so that Qt's greyed disabled rendering
    // looked almost like the enabled one: enabled they are coloured now, and
    // their disabled partners grey, so the two states tell apart at a glance.
    void enabledIconsStandOut_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "contrast_set", "hot_pixel", "action_merge_lr", "action_merge_tb",
                                  "clearblackline", "correct" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void enabledIconsStandOut()
    {
        QFETCH(QString, name);
        const QIcon icon = action(name)->icon();
        const QPixmap on = icon.pixmap(QSize(32, 32), QIcon::Normal);
        const QPixmap off = icon.pixmap(QSize(32, 32), QIcon::Disabled);
        QCOMPARE(on.size(), QSize(32, 32));
        QCOMPARE(off.size(), QSize(32, 32));
        QVERIFY2(meanChroma(on) >= 60, qPrintable(QString::number(meanChroma(on))));
        QVERIFY2(meanChroma(off) <= 10, qPrintable(QString::number(meanChroma(off))));
        QVERIFY2(meanDifference(on, off) >= 20, qPrintable(QString::number(meanDifference(on, off))));
    }

    // The tool bars draw their style sheet's white-to-blue gradient over their
    // whole band: between and beside the buttons, where the two bars meet, and
    // across the width the window is widened to. Last: it shows the window.
    void toolBarsShowTheirGradient_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("the form's width") << 1066;
        QTest::newRow("widened") << 1500;
    }
    void toolBarsShowTheirGradient()
    {
        QFETCH(int, width);
        w->resize(width, 804);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_COMPARE(w->width(), width);
        const QImage shot = w->grab().toImage();

        QToolBar *bars[] = { w->ui->toolBar, w->ui->view_edit };
        const int top = bars[0]->geometry().top();
        const int bottom = bars[0]->geometry().bottom();
        QCOMPARE(bars[1]->geometry().top(), top);
        QCOMPARE(bars[1]->geometry().bottom(), bottom);
        QRegion band(0, top, width, bottom - top + 1);
        QRegion buttons;
        QRegion separators;
        for (QToolBar *bar : bars) {
            band -= bar->geometry();
            for (QAction *a : bar->actions()) {
                QWidget *item = bar->widgetForAction(a);
                if (!item || !item->isVisible())
                    continue;
                const QRect at(item->mapTo(w, QPoint(0, 0)), item->size());
                (a->isSeparator() ? separators : buttons) += at;
            }
        }
        // The two bars fill the band from the left edge to the right one.
        QVERIFY2(band.isEmpty(), "part of the tool bar band is no tool bar's");

        const QRegion background = QRegion(0, top, width, bottom - top + 1) - buttons;
        int black = 0;
        QPoint firstBlack;
        for (const QRect &r : background)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (qGray(shot.pixel(x, y)) < 80 && black++ == 0)
                        firstBlack = QPoint(x, y);
        QVERIFY2(black == 0, qPrintable(QStringLiteral("%1 dark pixels, the first at (%2, %3)")
                                            .arg(black).arg(firstBlack.x()).arg(firstBlack.y())));

        // White at the top of the band, blue at its bottom, wherever no
        // button or separator stands on it.
        const QRegion open = background - separators;
        for (const QRect &r : open) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (r.top() == top) {
                    const QColor c = shot.pixelColor(x, top);
                    QVERIFY2(c.red() > 225 && c.green() > 225 && c.blue() > 235, qPrintable(c.name()));
                }
                if (r.bottom() == bottom) {
                    const QColor c = shot.pixelColor(x, bottom);
                    QVERIFY2(c.red() < 130 && c.green() > 170 && c.blue() > 235, qPrintable(c.name()));
                }
            }
        }
    }
};

VELMORA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
