// The export worker on its own thread, with no window: pages selected in any
// order come out in page order, mixed JPEG, 1-bit BMP (either palette
// polarity) and grey TIFF pages at their resolution's size, in PDF and TIFF,
// in a Chinese folder under a Chinese name; the progress it reports; pages
// and targets that fail; a cancel after the first page and one sent while it
// was idle; a second start while one runs.

#include "harness.h"
#include "documentcheck.h"

#include "output.h"
#include "pagedatabase.h"

#include <QDir>
#include <QSemaphore>
#include <QFile>
#include <QListWidgetItem>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

const QString kPdf = QStringLiteral("pdf多页");
const QString kTiff = QStringLiteral("tiff多页");

struct Fixture {
    int id;
    QString file;
    int width;
    QString pdfSize;      // as pdfinfo prints it
    QString resolution;   // as tiffinfo prints it
    bool jpeg;
};

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

    SelectFromatOutput *out = nullptr;
    QTemporaryDir *dir = nullptr;
    QString folder;

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }

    // Three small JPEG pages 1..3 of different widths.
    QList<DocumentPage> smallPages()
    {
        QList<DocumentPage> pages;
        for (int i = 1; i <= 3; ++i) {
            const QString file = path(QStringLiteral("页%1.jpg").arg(i));
            if (!vtest::writeTestPage(file, FIF_JPEG, 100 + 10 * i, 200, 24, 100))
                return {};
            pages.append({ i, file, 100 });
        }
        return pages;
    }

    // Hands the export over and waits for its end.
    bool exportPages(vtest::ConversionLog &log, const QList<DocumentPage> &pages, const QString &filter,
                     const QString &name, bool replace = false)
    {
        out->setNameFilter(filter);
        out->setFilename(name);
        out->setPages(pages);
        out->setReplaceExisting(replace);
        const int before = log.ends;
        return out->startExport() && log.waitForEnds(before + 1) && QTest::qWaitFor([this]() { return !out->isBusy(); });
    }

private slots:
    void initTestCase()
    {
        out = new SelectFromatOutput;
        out->start(QThread::InheritPriority);
    }

    void cleanupTestCase()
    {
        out->stop();
        QVERIFY(out->wait(10000));
        delete out;
    }

    void init()
    {
        vtest::resetUserFiles();
        dir = new QTemporaryDir(vtest::env().home + QStringLiteral("/扫描 页面-XXXXXX"));
        QVERIFY(dir->isValid());
        folder = dir->path();
    }

    void cleanup()
    {
        QTRY_VERIFY(!out->isBusy());
        delete dir;
        dir = nullptr;
    }

    void targetName_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("target");
        QTest::newRow("pdf, no extension") << "/a/x" << kPdf << "/a/x.pdf";
        QTest::newRow("pdf, extension given") << "/a/x.pdf" << kPdf << "/a/x.pdf";
        QTest::newRow("pdf, extension in capitals") << "/a/x.PDF" << kPdf << "/a/x.PDF";
        QTest::newRow("tiff, no extension") << "/a/x" << kTiff << "/a/x.tiff";
        QTest::newRow("tiff, a pdf name") << "/a/x.pdf" << kTiff << "/a/x.pdf.tiff";
        QTest::newRow("tiff, the short extension") << "/a/x.tif" << kTiff << "/a/x.tif";
        QTest::newRow("tiff, the short extension in capitals") << "/a/x.TIF" << kTiff << "/a/x.TIF";
        QTest::newRow("tiff, a name ending in tif without a dot") << "/a/motif" << kTiff << "/a/motif.tiff";
        QTest::newRow("pdf, a tif name") << "/a/x.tif" << kPdf << "/a/x.tif.pdf";
        QTest::newRow("ofd") << "/a/x" << QStringLiteral("ofd多页") << "/a/x.ofd";
        QTest::newRow("another filter") << "/a/x" << QStringLiteral("pdf") << "";
    }

    void targetName()
    {
        QFETCH(QString, filename);
        QFETCH(QString, filter);
        QFETCH(QString, target);
        QCOMPARE(SelectFromatOutput::targetPath(filename, filter), target);
    }

    void mixedPagesInPageOrder_data()
    {
        vtest::documentFormatRows();
    }

    void mixedPagesInPageOrder()
    {
        QFETCH(bool, pdf);
        // Page 4 states no resolution; its row in the page table says 200 dpi.
        const QList<Fixture> fixtures{
            { 7, path("七.jpg"), 2480, "595.2 x 841.68", "300, 300 pixels/inch", true },
            { 2, path("二.bmp"), 813, "292.68 x 360", "200, 200 pixels/inch", false },
            { 5, path("五.tif"), 600, "288 x 432", "150, 150 pixels/inch", false },
            { 9, path("九.bmp"), 640, "460.8 x 345.6", "100, 100 pixels/inch", false },
            { 4, path("四.jpg"), 500, "180 x 252", "200, 200 pixels/inch", true },
        };
        QVERIFY(vtest::writeTestPage(fixtures[0].file, FIF_JPEG, 2480, 3507, 24, 300, true, JPEG_QUALITYNORMAL));
        QVERIFY(vtest::writeTestPage(fixtures[1].file, FIF_BMP, 813, 1000, 1, 200, true));
        QVERIFY(vtest::writeTestPage(fixtures[2].file, FIF_TIFF, 600, 900, 8, 150));
        QVERIFY(vtest::writeTestPage(fixtures[3].file, FIF_BMP, 640, 480, 1, 100, false));
        QVERIFY(vtest::writeTestPage(fixtures[4].file, FIF_JPEG, 500, 700, 24, 0));
        {
            ensurePageFolder();
            PageDatabase db;
            QVERIFY(db.createTable());
            QVERIFY(db.insertPage(folder, fixtures[4].file, "jpg", 200));
        }

        // Selected as 7, 2, 5, 9, 4; the thumbnails give copies before the export.
        QList<QListWidgetItem *> items;
        for (const Fixture &f : fixtures) {
            auto *item = new QListWidgetItem(QStringLiteral("%1").arg(f.id, 5, 10, QLatin1Char('0')));
            item->setToolTip(f.file);
            items << item;
        }
        vtest::ConversionLog log(out);
        out->setNameFilter(pdf ? kPdf : kTiff);
        out->setFilename(path("导出 文档"));
        out->setWidgetItem(items);
        out->setReplaceExisting(false);
        qDeleteAll(items); // the worker holds copies, not the items
        QVERIFY(out->startExport());
        QVERIFY(log.waitForEnds(1));

        const QList<int> order{ 1, 4, 2, 0, 3 }; // pages 2, 4, 5, 7, 9
        const QString target = path(pdf ? "导出 文档.pdf" : "导出 文档.tiff");
        QVERIFY2(QFile::exists(target), qPrintable(log.events.join("\n")));
        QCOMPARE(log.failures(), QString());
        QCOMPARE(log.events.first(), QStringLiteral("show 1 5"));
        QCOMPARE(log.events.at(1), QStringLiteral("opt 准备中…"));
        QCOMPARE(log.events.at(2), QStringLiteral("opt 正在合成 ") + QFileInfo(target).fileName());
        QCOMPARE(log.events.last(), QStringLiteral("show 0 0"));
        QStringList names;
        for (int k : order)
            names << QStringLiteral("name ") + QFileInfo(fixtures[k].file).fileName();
        QCOMPARE(log.only("name "), names);
        QVERIFY(!log.remaining.isEmpty());
        QCOMPARE(log.remaining.last(), qint64(0));
        for (qint64 us : std::as_const(log.remaining))
            QVERIFY(us >= 0);

        if (pdf) {
            // Once through the pages, as the file is written.
            QCOMPARE(log.only("index "),
                     QStringList({ "index 0", "index 1", "index 1", "index 2", "index 2", "index 3", "index 3",
                                   "index 4", "index 4", "index 5" }));
            QStringList sizes;
            for (int k : order)
                sizes << fixtures[k].pdfSize;
            QCOMPARE(vtest::pdfinfoPageSizes(target), sizes);
            QCOMPARE(vtest::pdfimagesJpegs(target),
                     QList<QByteArray>({ vtest::readFile(fixtures[4].file), vtest::readFile(fixtures[0].file) }));
            for (int page = 1; page <= 5; ++page) {
                const QImage shown = vtest::renderPdfPage(target, page, 30);
                QVERIFY2(vtest::greyAt(shown, 0.03, 0.03) < 64, qPrintable(QString::number(page)));
                QVERIFY2(vtest::greyAt(shown, 0.5, 0.5) > 192, qPrintable(QString::number(page)));
            }
        } else {
            QCOMPARE(log.only("index "), QStringList({ "index 1", "index 2", "index 3", "index 4", "index 5" }));
            const auto seen = vtest::tiffinfoPages(target);
            QCOMPARE(seen.size(), 5);
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(seen.at(i).width, fixtures[order[i]].width);
                QCOMPARE(seen.at(i).resolution, fixtures[order[i]].resolution);
                const QImage page = vtest::tiffPage(target, i);
                QVERIFY2(vtest::greyAt(page, 0.03, 0.03) < 64, qPrintable(QString::number(i)));
                QVERIFY2(vtest::greyAt(page, 0.5, 0.5) > 192, qPrintable(QString::number(i)));
            }
        }
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void faults_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("pages");      // in the document; -1: no document
        QTest::addColumn<QString>("told");   // a text the user is told, with the file names
        for (const bool pdf : { true, false }) {
            const char *f = pdf ? "pdf: " : "tiff: ";
            QTest::newRow(qPrintable(f + QStringLiteral("one page missing"))) << pdf << "missing" << 2 << "页2.jpg";
            QTest::newRow(qPrintable(f + QStringLiteral("the last page missing"))) << pdf << "last missing" << 2 << "页3.jpg";
            QTest::newRow(qPrintable(f + QStringLiteral("one page truncated"))) << pdf << "truncated" << 2 << "页2.jpg";
            QTest::newRow(qPrintable(f + QStringLiteral("all pages missing"))) << pdf << "all missing" << -1 << "页3.jpg";
            QTest::newRow(qPrintable(f + QStringLiteral("folder cannot be written"))) << pdf << "no folder" << -1 << "nowhere";
            QTest::newRow(qPrintable(f + QStringLiteral("target exists"))) << pdf << "exists" << -1 << "已存在";
        }
    }

    void faults()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, fault);
        QFETCH(int, pages);
        QFETCH(QString, told);
        QList<DocumentPage> list = smallPages();
        QCOMPARE(list.size(), 3);
        QString name = path("结果");
        const QString target = name + (pdf ? ".pdf" : ".tiff");
        if (fault == "missing") {
            QVERIFY(QFile::remove(list[1].path));
        } else if (fault == "last missing") {
            QVERIFY(QFile::remove(list[2].path));
        } else if (fault == "truncated") {
            const QByteArray bytes = vtest::readFile(list[1].path);
            QVERIFY(vtest::writeFile(list[1].path, bytes.left(bytes.size() - 40)));
        } else if (fault == "all missing") {
            for (const DocumentPage &p : list)
                QVERIFY(QFile::remove(p.path));
        } else if (fault == "no folder") {
            name = path("nowhere/deeper/结果");
        } else if (fault == "exists") {
            QVERIFY(vtest::writeFile(target, "the user's own file"));
        }
        vtest::ConversionLog log(out);
        QVERIFY(exportPages(log, list, pdf ? kPdf : kTiff, name));
        QCOMPARE(log.events.last(), QStringLiteral("show 0 0"));
        QVERIFY2(log.failures().contains(told), qPrintable(log.failures()));
        // The dialog counts every page it went through, read or not.
        if (fault != "no folder")
            QCOMPARE(log.only("index ").last(), QStringLiteral("index 3"));
        const QString written = pdf ? name + ".pdf" : name + ".tiff";
        if (pages < 0) {
            if (fault == "exists")
                QCOMPARE(vtest::readFile(target), QByteArray("the user's own file"));
            else
                QVERIFY(!QFile::exists(written));
        } else if (pdf) {
            QCOMPARE(vtest::pdfinfoPages(written), pages);
        } else {
            QCOMPARE(vtest::tiffinfoPages(written).size(), pages);
        }
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
    }

    void cancelAfterTheFirstPage_data()
    {
        vtest::documentFormatRows();
    }

    void cancelAfterTheFirstPage()
    {
        QFETCH(bool, pdf);
        const QList<DocumentPage> list = smallPages();
        vtest::ConversionLog log(out);
        // Pressed as the first page is reported, from the worker's own thread,
        // so that it lands between the first and the second page.
        auto pressed = connect(out, &SelectFromatOutput::progress_convert_index, out, [this](int index) {
            if (index == 1)
                out->cancel_convert();
        }, Qt::DirectConnection);
        QVERIFY(exportPages(log, list, pdf ? kPdf : kTiff, path("取消")));
        disconnect(pressed);
        QVERIFY(!QFile::exists(path(pdf ? "取消.pdf" : "取消.tiff")));
        QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
        QCOMPARE(log.failures(), QString()); // a cancel is no fault
        QVERIFY(!log.only("name ").contains(QStringLiteral("name 页3.jpg")));

        // The next export, of either format, runs in full.
        vtest::ConversionLog next(out);
        QVERIFY(exportPages(next, list, pdf ? kTiff : kPdf, path("之后")));
        if (pdf)
            QCOMPARE(vtest::tiffinfoPages(path("之后.tiff")).size(), 3);
        else
            QCOMPARE(vtest::pdfinfoPages(path("之后.pdf")), 3);
    }

    void aTiffCarriedOverIntoABigTiff_data()
    {
        QTest::addColumn<int>("cancelAt");   // the share copied when cancel is pressed; -1: never
        QTest::newRow("carried over") << -1;
        QTest::newRow("cancelled as it begins") << 0;
        QTest::newRow("cancelled as it ends") << 100;
    }

    void aTiffCarriedOverIntoABigTiff()
    {
        QFETCH(int, cancelAt);
        const QList<DocumentPage> list = smallPages();
        QCOMPARE(list.size(), 3);
        // A limit that the third page passes: the two before it are copied
        // into a BigTIFF first. (A page of one strip takes its data and 528
        // bytes for its directory at most.)
        const QString before = path("前两页.tiff");
        QCOMPARE(writeTiffDocument(list.mid(0, 2), before, TargetPolicy::KeepExisting, DocumentHooks()).outcome,
                 DocumentResult::Outcome::Written);
        out->setClassicLimit(quint64(QFileInfo(before).size()) + 528);
        const auto ordinaryLimit = qScopeGuard([this]() { out->setClassicLimit(0); });

        vtest::ConversionLog log(out);
        connect(out, &SelectFromatOutput::progress_convert_share, &log,
                [&log](int percent) { log.events << QStringLiteral("share %1").arg(percent); });
        // Pressed on the worker's own thread, as the copy gets that far.
        auto pressed = connect(out, &SelectFromatOutput::progress_convert_share, out, [this, cancelAt](int percent) {
            if (percent == cancelAt)
                out->cancel_convert();
        }, Qt::DirectConnection);
        QVERIFY(exportPages(log, list, kTiff, path("转存")));
        disconnect(pressed);
        QCOMPARE(log.failures(), QString());
        QCOMPARE(log.events.last(), QStringLiteral("show 0 0"));

        // The third page is reported, then the copy under a title of its own,
        // its share on the bar from nothing on.
        const QString title = QStringLiteral("opt 正在合成 转存.tiff");
        const QString copying = QStringLiteral("opt 文件将超过 4 GB，正在转为 BigTIFF");
        const qsizetype from = log.events.indexOf(copying);
        QVERIFY2(from > 0, qPrintable(log.events.join("\n")));
        QCOMPARE(log.events.mid(from - 2, 2), QStringList({ "index 3", "name 页3.jpg" }));
        QCOMPARE(log.events.at(from + 1), QStringLiteral("share 0"));
        if (cancelAt == 0) {
            // Stopped within the copy: no file.
            QVERIFY(!QFile::exists(path("转存.tiff")));
            QVERIFY(vtest::leftoverTemporaries(folder).isEmpty());
            QCOMPARE(log.only("share "), QStringList({ "share 0" }));
        }
        if (cancelAt >= 0) {
            // The dialog's "正在取消..." is not undone by the run's title.
            QCOMPARE(log.only("opt ").last(), copying);
            QCOMPARE(log.only("index ").last(), QStringLiteral("index 3"));
            QCOMPARE(log.only("index ").size(), 3);
            return;
        }
        // All of it copied, the remaining time counting the copy, then back
        // to the pages and the run's title.
        const qsizetype to = log.events.indexOf(title, from);
        QVERIFY2(to > from, qPrintable(log.events.join("\n")));
        const QStringList copy = log.events.mid(from + 1, to - from - 1);
        QCOMPARE(copy.last(), QStringLiteral("remain"));
        QVERIFY2(copy.contains(QStringLiteral("share 100")), qPrintable(copy.join("\n")));
        int share = -1;
        for (const QString &e : copy) {
            QVERIFY2(e == QStringLiteral("remain") || e.startsWith(QStringLiteral("share ")), qPrintable(e));
            if (e.startsWith(QStringLiteral("share "))) {
                QVERIFY2(e.mid(6).toInt() >= share, qPrintable(copy.join("\n")));
                share = e.mid(6).toInt();
            }
        }
        QCOMPARE(log.events.at(to + 1), QStringLiteral("index 3"));
        QCOMPARE(log.events.mid(to + 2), QStringList({ "remain", "show 0 0" }));
        QCOMPARE(vtest::readFile(path("转存.tiff")).left(4), QByteArray("II+\0", 4));
        QCOMPARE(vtest::tiffinfoPages(path("转存.tiff")).size(), 3);
    }

    void cancelWhileIdleIsNotTheNextExports()
    {
        // The progress dialog's cancel reaches every converter, running or not.
        out->cancel_convert();
        const QList<DocumentPage> list = smallPages();
        vtest::ConversionLog log(out);
        QVERIFY(exportPages(log, list, kPdf, path("完整")));
        QCOMPARE(vtest::pdfinfoPages(path("完整.pdf")), 3);
    }

    void oneExportAtATime()
    {
        const QList<DocumentPage> list = smallPages();
        vtest::ConversionLog log(out);
        out->setNameFilter(kPdf);
        out->setFilename(path("一"));
        out->setPages(list);
        // The first run is held at its start until the second start was tried,
        // however fast three small pages are written.
        QSemaphore held;
        auto hold = connect(out, &SelectFromatOutput::progress_convert_show, out, [&held](bool show, int) {
            if (show)
                held.acquire();
        }, Qt::DirectConnection);
        QVERIFY(out->startExport());
        // Refused, not queued and lost: the caller hears of it at once.
        out->setFilename(path("二"));
        QVERIFY(!out->startExport());
        held.release();
        QVERIFY(log.waitForEnds(1));
        disconnect(hold);
        QTRY_VERIFY(!out->isBusy());
        QCOMPARE(vtest::pdfinfoPages(path("一.pdf")), 3);
        QVERIFY(!QFile::exists(path("二.pdf")));
        QVERIFY(out->startExport());
        QVERIFY(log.waitForEnds(2));
        QCOMPARE(vtest::pdfinfoPages(path("二.pdf")), 3);

        // Nothing to export: nothing starts, no dialog opens.
        out->setPages({});
        QVERIFY(!out->startExport());
    }

    void ofdWritesNothing()
    {
        const QList<DocumentPage> list = smallPages();
        vtest::ConversionLog log(out);
        QVERIFY(exportPages(log, list, QStringLiteral("ofd多页"), path("版式")));
        QCOMPARE(log.events, QStringList({ "show 1 3", "opt 准备中…", "opt 正在合成 版式.ofd", "show 0 0" }));
        QVERIFY(!QFile::exists(path("版式.ofd")));
    }
};

VELMORA_TEST_MAIN(TestExport)
#include "tst_export.moc"
