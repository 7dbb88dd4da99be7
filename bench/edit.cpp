// Page editing on A4 300 dpi colour JPEG pages, through the main window's own
// commands, each timed from the command to the view painted (the GUI thread's
// whole cost). Every sample works on a page file of its own.
//
//   rotate_ms   左旋 of a freshly shown page (reads the JPEG page)
//   deskew_ms   a 7 degree deskew of a freshly shown page, busy cursor included
//   wipe_ms     抹白 of a 900 x 600 rectangle
//   crop_ms     裁剪 to a 1800 x 2500 rectangle
//   undo_ms     撤销 after one edit (back to the page file)
//   redo_ms     恢复 after that undo (the working copy again)
//   save_ms     保存 of one rotation over the JPEG page
//   split_ms    水平拆分 in the middle: two page files, table and list
//   merge_ms    左右合并 of two pages: merged file, table, list, page shown
// Each figure is the median of the samples.

#include "benchenv.h"
#include "scannedletter.h"
#include "pagedatabase.h"
#include "picturebox.h"
#include "qmylistwidget.h"
#include "velmoramainwindow.h"
#include "ui_velmoramainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
constexpr int kSamples = 5;

// A letter whose text and noise differ from page to page.
QImage a4Page(int seed)
{
    return scannedLetter(QSize(kA4Width, kA4Height), seed);
}

double timed(const std::function<void()> &command)
{
    QElapsedTimer t;
    t.start();
    command();
    QCoreApplication::processEvents(); // the view paints the result
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QString home = setUpBenchUser(root);
    if (home.isEmpty())
        return 1;

    QApplication app(argc, argv);

    // Five pages for the plain edits and the save, five to split, ten to merge.
    constexpr int kPages = 4 * kSamples;
    const QString folder = home + QStringLiteral("/pages");
    QDir().mkpath(folder);
    QStringList files;
    {
        const auto db = newPageTable();
        if (!db)
            return 1;
        for (int i = 1; i <= kPages; ++i) {
            const QString file = folder + QStringLiteral("/page_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            QImageWriter writer(file, "jpeg");
            writer.setQuality(85);
            QImage page = a4Page(i);
            page.setDotsPerMeterX(11811);
            page.setDotsPerMeterY(11811);
            if (!writer.write(page) || !db->insertPage(folder, file, QStringLiteral("jpg"), 300)) {
                std::fprintf(stderr, "cannot write page %d\n", i);
                return 1;
            }
            files.append(file);
        }
    }

    VelmoraMainwindow w(nullptr);
    QMyListWidget *list = showMainWindow(w);
    if (!list)
        return 1;
    for (int i = 1; i <= kPages; ++i)
        w.add_listweight(i, files.at(i - 1), false);

    auto rowOf = [list](const QString &file) {
        for (int r = 0; r < list->count(); ++r)
            if (list->item(r)->toolTip() == file)
                return r;
        return -1;
    };
    // Shows the page afresh: another page first, so that its edits are dropped.
    auto show = [&](const QString &file) {
        const int r = rowOf(file);
        if (r < 0) {
            std::fprintf(stderr, "page %s is not listed\n", qPrintable(file));
            std::_Exit(1);
        }
        list->clearSelection();
        w.setListWidgetCurrentIndex(list->item(r == 0 ? 1 : 0));
        w.setListWidgetCurrentIndex(list->item(r));
        QCoreApplication::processEvents();
        if (w.itemname != file) {
            std::fprintf(stderr, "page %s is not shown afresh\n", qPrintable(file));
            std::_Exit(1);
        }
    };
    auto expectCopy = [&](const char *what) {
        if (w.itemname == w.mCurrentfile) {
            std::fprintf(stderr, "%s made no working copy\n", what);
            std::_Exit(1);
        }
    };

    std::vector<double> rotate, deskew, wipe, crop, undo, redo, save, split, merge;
    for (int s = 0; s < kSamples; ++s) {
        const QString page = files.at(s);
        show(page);
        rotate.push_back(timed([&] { w.on_transfer_left_triggered(); }));
        expectCopy("rotate");
        show(page);
        deskew.push_back(timed([&] { w.mImagemagick(7); }));
        expectCopy("deskew");
        show(page);
        wipe.push_back(timed([&] { w.getselectedRect(QRect(QPoint(300, 300), QPoint(1200, 900)), RIPEWHITE); }));
        expectCopy("wipe");
        show(page);
        crop.push_back(timed([&] { w.getselectedRect(QRect(QPoint(200, 200), QPoint(2000, 2700)), IMAGECUT); }));
        expectCopy("crop");
        show(page);
        w.on_transfer_right_triggered();
        undo.push_back(timed([&] { w.on_undo_triggered(); }));
        redo.push_back(timed([&] { w.on_redo_triggered(); }));
        expectCopy("redo");
        save.push_back(timed([&] { w.on_save_triggered(); }));
        if (w.itemname != w.mCurrentfile || w.ui->save->isEnabled()) {
            std::fprintf(stderr, "the save did not end the edit\n");
            return 1;
        }
    }
    for (int s = 0; s < kSamples; ++s) {
        const int before = list->count();
        show(files.at(kSamples + s));
        split.push_back(timed([&] { w.getselectedSplitPoint(QPoint(kA4Width / 2, kA4Height / 2), 1); }));
        if (list->count() != before + 1) {
            std::fprintf(stderr, "the split added no page\n");
            return 1;
        }
    }
    for (int s = 0; s < kSamples; ++s) {
        const int before = list->count();
        const QString a = files.at(2 * kSamples + 2 * s);
        const QString b = files.at(2 * kSamples + 2 * s + 1);
        show(a);
        list->clearSelection();
        list->item(rowOf(a))->setSelected(true);
        list->item(rowOf(b))->setSelected(true);
        merge.push_back(timed([&] { w.on_action_merge_lr_triggered(); }));
        if (list->count() != before - 1) {
            std::fprintf(stderr, "the merge removed no page\n");
            return 1;
        }
    }

    std::printf("rotate_ms: %.1f\n", median(rotate));
    std::printf("deskew_ms: %.1f\n", median(deskew));
    std::printf("wipe_ms: %.1f\n", median(wipe));
    std::printf("crop_ms: %.1f\n", median(crop));
    std::printf("split_ms: %.1f\n", median(split));
    std::printf("merge_ms: %.1f\n", median(merge));
    std::printf("undo_ms: %.1f\n", median(undo));
    std::printf("redo_ms: %.1f\n", median(redo));
    std::printf("save_ms: %.1f\n", median(save));
    std::fflush(stdout);
    // The workers the window started sleep until shut-down; nothing else is left to do.
    std::_Exit(0);
}
