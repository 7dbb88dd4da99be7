// The save worker driven through the real hand-off (params, data, totalsize,
// firstImage, mutex_save, mutex_scan) in a private HOME: the file, the row with
// the id announced, the log line, and what happens to a page that cannot be
// saved. The page table is read back with the sqlite3 program, images with QImage.

#include "harness.h"

#include "pagedatabase.h"
#include "saveimage.h"
#include "scanstate.h"
#include "tonetable.h"
#include "userlog.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct Frame {
    SANE_Parameters params{};
    std::vector<unsigned char> bytes;
};

// A page with a dark block in its top-left corner.
Frame page(int bpp, int width = 13, int height = 20)
{
    Frame f;
    f.params.last_frame = SANE_TRUE;
    f.params.format = bpp == 24 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    f.params.depth = bpp == 24 ? 8 : bpp;
    f.params.pixels_per_line = width;
    f.params.bytes_per_line = (width * bpp + 7) / 8;
    f.params.lines = height;
    f.bytes.assign(static_cast<size_t>(f.params.bytes_per_line) * height, bpp == 1 ? 0x00 : 0xff);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            unsigned char *line = f.bytes.data() + static_cast<size_t>(y) * f.params.bytes_per_line;
            if (bpp == 1)
                line[0] |= static_cast<unsigned char>(0x80 >> x);
            else if (bpp == 8)
                line[x] = 0;
            else
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = 0;
        }
    return f;
}

Frame greyRamp()
{
    Frame f;
    f.params.last_frame = SANE_TRUE;
    f.params.format = SANE_FRAME_GRAY;
    f.params.depth = 8;
    f.params.pixels_per_line = 256;
    f.params.bytes_per_line = 256;
    f.params.lines = 2;
    f.bytes.resize(512);
    for (int i = 0; i < 512; ++i)
        f.bytes[i] = static_cast<unsigned char>(i % 256);
    return f;
}

QString saveFolder()
{
    return vtest::env().home + QStringLiteral("/velmora-scan-image");
}

QStringList logLines()
{
    return QString::fromUtf8(vtest::readFile(userLogPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString savedLine(const QString &path)
{
    return QStringLiteral("扫描件：") + path + QStringLiteral("      状态：已保存");
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestSaveImage : public QObject
{
    Q_OBJECT

private:
    CSaveImageThread *m_saver = nullptr;

    void configure(int filetype = 0, const QString &folder = saveFolder(), int serial = 4, bool cover = false,
                   bool imprevention = false, float gamma = 1.0f, int rotate = 0, int resolution = 300)
    {
        int bgProcessing = 0, bgSensitivity = 0, bgSetting = 0;
        m_saver->SetImageConfig(true, gamma, filetype, folder, 4, resolution, rotate, imprevention,
                                bgProcessing, bgSensitivity, bgSetting);
        m_saver->SetFilenameFormat(QStringLiteral("IMAGE"), QStringLiteral("yyyyMMdd"), false, false, serial, cover);
    }

    // One page through the hand-off, as the scan worker does it. True when the
    // saver answered with mutex_scan.
    bool handOver(Frame &f, int total = -1)
    {
        params = f.params;
        data = f.bytes.data();
        totalsize = total < 0 ? int(f.bytes.size()) : total;
        sem_post(&mutex_save);
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 60;
        int rc;
        while ((rc = sem_timedwait(&mutex_scan, &deadline)) != 0 && errno == EINTR) {
        }
        data = nullptr;
        return rc == 0;
    }

private slots:
    void init()
    {
        // The last case's saver is gone (cleanup), so these semaphores are nobody's.
        QVERIFY(!m_saver);
        vtest::resetUserFiles();
        QVERIFY(QDir().mkpath(saveFolder()));
        QCOMPARE(sem_init(&mutex_save, 0, 0), 0);
        QCOMPARE(sem_init(&mutex_scan, 0, 0), 0);
        firstImage = true;
        m_saver = new CSaveImageThread;
        m_saver->start();
    }

    // Whatever the case's checks did, its saver is stopped and joined before
    // the next case initialises the semaphores again; one that does not stop
    // ends the test program, since it would wait on the next case's.
    void cleanup()
    {
        m_saver->stop();
        if (!m_saver->wait(30000))
            qFatal("the saver did not stop");
        delete m_saver;
        m_saver = nullptr;
        sem_destroy(&mutex_scan);
        firstImage = false;
    }

    void savesOnePage_data()
    {
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("filetype");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("rotate");
        for (int bpp : { 1, 8, 24 }) {
            QTest::addRow("%d-bit jpg", bpp) << bpp << 0 << "jpg" << 0;
            QTest::addRow("%d-bit bmp", bpp) << bpp << 1 << "bmp" << 0;
            QTest::addRow("%d-bit tiff turned clockwise", bpp) << bpp << 2 << "tiff" << 1;
        }
        QTest::newRow("pdf job keeps a jpg page") << 24 << 3 << "jpg" << 0;
        QTest::newRow("双层ofd job keeps a tif page") << 8 << 5 << "tif" << 0;
    }

    void savesOnePage()
    {
        QFETCH(int, bpp);
        QFETCH(int, filetype);
        QFETCH(QString, ext);
        QFETCH(int, rotate);
        configure(filetype, saveFolder(), 4, false, false, 1.0f, rotate, 300);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        QSignalSpy progress(m_saver, &CSaveImageThread::sign_scanProgress);

        Frame f = page(bpp);
        QVERIFY(handOver(f));

        const QString expected = saveFolder() + QStringLiteral("/IMAGE-0001.") + ext;
        QCOMPARE(page_save_error, QString());
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toInt(), 1);
        QCOMPARE(announced.at(0).at(1).toString(), expected);
        QCOMPARE(announced.at(0).at(2).toBool(), true);
        QVERIFY(!firstImage);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), -1);
        QCOMPARE(progress.at(0).at(1).toInt(), 100);

        QCOMPARE(vtest::pageTableRows(), QStringList{ QStringLiteral("1|%1|%2|%3|300").arg(saveFolder(), expected, ext) });
        QCOMPARE(filesIn(saveFolder()), QStringList{ QFileInfo(expected).fileName() });
        const QImage img(expected);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), rotate ? QSize(20, 13) : QSize(13, 20));
        QCOMPARE(img.dotsPerMeterX(), 11811);
        QVERIFY(qGray(img.pixel(rotate ? img.width() - 2 : 1, 1)) < 60);
        QVERIFY(qGray(img.pixel(rotate ? 1 : img.width() - 2, 1)) > 195);

        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.last().endsWith(savedLine(expected)), qPrintable(lines.last()));
        QVERIFY(lines.last().contains(QStringLiteral("用户名:clerk     ")));
    }

    // Three pages of one job: ids 1..3, only the first announced as first, and
    // 防渗透's gamma rise the same on every page.
    void batchOfThree()
    {
        configure(1, saveFolder(), 4, false, /*imprevention*/ true, 1.0f);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        for (int i = 0; i < 3; ++i) {
            Frame f = greyRamp();
            QVERIFY(handOver(f));
        }
        QCOMPARE(announced.count(), 3);
        const ToneTable tone = colorToneTable(1.3f);
        QByteArray firstBytes;
        for (int i = 0; i < 3; ++i) {
            const QString path = saveFolder() + QStringLiteral("/IMAGE-%1.bmp").arg(i + 1, 4, 10, QLatin1Char('0'));
            QCOMPARE(announced.at(i).at(0).toInt(), i + 1);
            QCOMPARE(announced.at(i).at(1).toString(), path);
            QCOMPARE(announced.at(i).at(2).toBool(), i == 0);
            const QImage img = QImage(path).convertToFormat(QImage::Format_Grayscale8);
            for (int x : { 0, 50, 100, 150, 200, 255 })
                QCOMPARE(int(img.constScanLine(0)[x]), tone[x]);
            if (i == 0)
                firstBytes = vtest::readFile(path);
            else
                QCOMPARE(vtest::readFile(path), firstBytes);
        }
        QCOMPARE(vtest::pageTableRows().size(), 3);
        QCOMPARE(logLines().size(), 3);
    }

    // A file where the save folder should be: nothing is recorded, logged or
    // announced, the scan worker is answered with the reason, and the next
    // page saves normally.
    void unwritableFolder()
    {
        const QString blocker = vtest::env().home + QStringLiteral("/not-a-folder");
        QVERIFY(vtest::writeFile(blocker, "keep me"));
        configure(0, blocker);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(24);
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 0);
        QVERIFY(!page_save_error.isEmpty());
        QCOMPARE(vtest::pageTableRows(), QStringList());
        QVERIFY(logLines().isEmpty());
        QCOMPARE(vtest::readFile(blocker), QByteArray("keep me"));
        QVERIFY(firstImage);
        // The scan worker learns of it with the answer, and why.
        QVERIFY2(page_save_error.contains(QString::fromLocal8Bit(strerror(ENOTDIR))), qPrintable(page_save_error));

        configure(0, saveFolder());
        QVERIFY(handOver(f));
        QCOMPARE(page_save_error, QString());
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toInt(), 1);
        // The first page saved is the one shown first.
        QCOMPARE(announced.at(0).at(2).toBool(), true);
        QCOMPARE(vtest::pageTableRows().size(), 1);
    }

    // No page table (a file where the page folder should be): the page is
    // refused with a reason and the worker stays for the next page.
    void pageTableFails()
    {
        QVERIFY(vtest::writeFile(GetPageFolderPath(), "not a folder"));
        configure();
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(8);
        QVERIFY(handOver(f));
        QVERIFY(!page_save_error.isEmpty());
        QCOMPARE(announced.count(), 0);
        QCOMPARE(filesIn(saveFolder()), QStringList());
        QVERIFY(logLines().isEmpty());

        QVERIFY(QFile::remove(GetPageFolderPath()));
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(vtest::pageTableRows().size(), 1);
    }

    // An insert the database refuses: the written image is taken back (no file,
    // no temporary left), no line, no announcement, a reason; the next page,
    // once the database takes rows again, is saved.
    void insertFails()
    {
        QVERIFY(ensurePageFolder());
        {
            PageDatabase db;
            QVERIFY(db.createTable());
        }
        QProcess p;
        p.start(QStringLiteral("sqlite3"), { GetPageDatabasePath(),
                 QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scanimage BEGIN SELECT RAISE(ABORT, 'refused'); END;") });
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);

        configure(2);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(24);
        QVERIFY(handOver(f));
        QVERIFY(!page_save_error.isEmpty());
        QCOMPARE(announced.count(), 0);
        QCOMPARE(filesIn(saveFolder()), QStringList());
        QVERIFY(logLines().isEmpty());

        p.start(QStringLiteral("sqlite3"), { GetPageDatabasePath(), QStringLiteral("DROP TRIGGER refuse;") });
        QVERIFY(p.waitForFinished(30000));
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(1).toString(), saveFolder() + QStringLiteral("/IMAGE-0001.tiff"));
        QCOMPARE(filesIn(saveFolder()), QStringList{ QStringLiteral("IMAGE-0001.tiff") });
    }

    // Frames the saver refuses itself, whatever reached it: of a kind it does
    // not write, or with sizes that contradict each other (each page's bytes
    // are what the frame says, so nothing past them is read).
    void unsupportedFrames_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("pixels");        // pixels a line
        QTest::addColumn<int>("bytesPerLine");  // -1: as the pixels need
        QTest::addColumn<QString>("reason");    // a part of what the saver answers
        QTest::newRow("16-bit grey") << int(SANE_FRAME_GRAY) << 16 << 7 << -1 << "不支持16位";
        QTest::newRow("16-bit colour") << int(SANE_FRAME_RGB) << 16 << 7 << -1 << "不支持16位";
        QTest::newRow("red channel") << int(SANE_FRAME_RED) << 8 << 7 << -1 << "单通道";
        QTest::newRow("blue channel") << int(SANE_FRAME_BLUE) << 8 << 7 << -1 << "单通道";
        QTest::newRow("800 000 000 pixels in 3 bytes a line")
            << int(SANE_FRAME_RGB) << 8 << 800000000 << 3 << "不够每行800000000像素";
        QTest::newRow("a grey line a byte short") << int(SANE_FRAME_GRAY) << 8 << 100 << 99 << "所需的100字节";
        QTest::newRow("line-art of more pixels than an int counts bytes of")
            << int(SANE_FRAME_GRAY) << 1 << 2147483647 << 3 << "所需的268435456字节";
    }

    void unsupportedFrames()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(int, pixels);
        QFETCH(int, bytesPerLine);
        QFETCH(QString, reason);
        configure();
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f;
        f.params.format = static_cast<SANE_Frame>(format);
        f.params.depth = depth;
        f.params.pixels_per_line = pixels;
        f.params.bytes_per_line = bytesPerLine >= 0 ? bytesPerLine
                                                    : 7 * depth / 8 * (format == SANE_FRAME_RGB ? 3 : 1);
        f.params.lines = 3;
        f.bytes.assign(static_cast<size_t>(f.params.bytes_per_line) * 3, 0x40);
        QVERIFY(handOver(f));
        QVERIFY2(page_save_error.contains(reason), qPrintable(page_save_error));
        QCOMPARE(announced.count(), 0);
        QCOMPARE(vtest::pageTableRows(), QStringList());
        QCOMPARE(filesIn(saveFolder()), QStringList());
    }

    // A frame that ended short gives the lines it has.
    void shortFrame()
    {
        configure(1);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(24, 13, 20);
        QVERIFY(handOver(f, f.params.bytes_per_line * 7 + 5));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(QImage(announced.at(0).at(1).toString()).size(), QSize(13, 7));
    }

    void existingFiles_data()
    {
        QTest::addColumn<bool>("cover");
        QTest::addColumn<bool>("otherRowUsesIt");
        QTest::addColumn<QString>("listedAs");   // how the other row spells the file after the folder
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("oldFileKept");
        QTest::newRow("no overwrite: next counter") << false << false << "/IMAGE-0002.jpg" << "IMAGE-0002-001.jpg" << true;
        QTest::newRow("overwrite: replaced") << true << false << "/IMAGE-0002.jpg" << "IMAGE-0002.jpg" << false;
        QTest::newRow("overwrite never takes another page's file") << true << true << "/IMAGE-0002.jpg" << "IMAGE-0002-001.jpg" << true;
        QTest::newRow("nor when that row spells it otherwise") << true << true << "//./IMAGE-0002.jpg" << "IMAGE-0002-001.jpg" << true;
    }

    void existingFiles()
    {
        QFETCH(bool, cover);
        QFETCH(bool, otherRowUsesIt);
        QFETCH(QString, listedAs);
        QFETCH(QString, expectedName);
        QFETCH(bool, oldFileKept);

        // One page already listed; the next page's number is 2.
        const QString taken = saveFolder() + QStringLiteral("/IMAGE-0002.jpg");
        QVERIFY(vtest::writeFile(taken, "older scan"));
        {
            QVERIFY(ensurePageFolder());
            PageDatabase db;
            QVERIFY(db.createTable());
            const QString listed = otherRowUsesIt ? saveFolder() + listedAs : saveFolder() + QStringLiteral("/elsewhere.jpg");
            QCOMPARE(db.insertPage(saveFolder(), listed, QStringLiteral("jpg"), 300), std::optional<int>(1));
        }
        configure(0, saveFolder(), 4, cover);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(24);
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 1);
        const QString expected = saveFolder() + QLatin1Char('/') + expectedName;
        QCOMPARE(announced.at(0).at(0).toInt(), 2);
        QCOMPARE(announced.at(0).at(1).toString(), expected);
        QCOMPARE(vtest::readFile(taken) == "older scan", oldFileKept);
        QVERIFY(!QImage(expected).isNull());
        QCOMPARE(vtest::pageTableRows().size(), 2);
        QVERIFY(vtest::pageTableRows().at(1).startsWith(QStringLiteral("2|%1|%2|jpg|").arg(saveFolder(), expected)));
    }

    // The file cannot be moved to its name (with overwrite on, a folder holds
    // the name): the row just inserted is taken back, the rows before it stay,
    // no file is left, the reason names the file, and the next page gets the next id.
    void moveFailsTakesRowBack()
    {
        QVERIFY(ensurePageFolder());
        {
            PageDatabase db;
            QVERIFY(db.createTable());
            QCOMPARE(db.insertPage(saveFolder(), saveFolder() + QStringLiteral("/first.jpg"), QStringLiteral("jpg"), 300),
                     std::optional<int>(1));
        }
        const QString blocked = saveFolder() + QStringLiteral("/IMAGE-0002.jpg");
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        configure(0, saveFolder(), 4, /*cover*/ true);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(24);
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 0);
        QVERIFY2(page_save_error.contains(blocked), qPrintable(page_save_error));
        QCOMPARE(vtest::pageTableRows(), QStringList{ QStringLiteral("1|%1|%1/first.jpg|jpg|300").arg(saveFolder()) });
        QCOMPARE(filesIn(saveFolder()), QStringList());
        QVERIFY(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
        QVERIFY(logLines().isEmpty());

        QVERIFY(QDir(blocked).removeRecursively());
        QVERIFY(handOver(f));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toInt(), 2);
        QCOMPARE(announced.at(0).at(1).toString(), blocked);
        QCOMPARE(vtest::pageTableRows().size(), 2);
    }

    // The named setters fill the job's settings field by field; the value handed
    // over whole replaces them and names the job's save folder. Each argument is
    // distinct, so two that change places show.
    void settersFillTheJobSettings()
    {
        int bgProcessing = 1, bgSensitivity = 2, bgFill = 1;
        m_saver->SetImageConfig(true, 0.8f, 2, QStringLiteral("/s/one"), 1, 600, 3, true, bgProcessing, bgSensitivity,
                                bgFill);
        m_saver->SetFilenameFormat(QStringLiteral("DOC"), QStringLiteral("MM-dd-yyyy"), true, true, 7, true);
        JobSettings job = m_saver->jobSettings();
        QCOMPARE(job.gamma, 0.8f);
        QVERIFY(!job.autoRemoveGray);
        QCOMPARE(job.fileTypeIndex, 2);
        QCOMPARE(job.folder, QStringLiteral("/s/one"));
        QCOMPARE(m_file_path, QStringLiteral("/s/one"));
        QCOMPARE(job.jpegFlags(), 0x400);
        QCOMPARE(job.resolution, 600);
        QCOMPARE(job.rotationDegrees(), -270);
        QVERIFY(job.imprevention);
        QCOMPARE(job.backgroundProcessing, 1);
        QCOMPARE(job.backgroundSensitivity, 2);
        QCOMPARE(job.backgroundFill, 1);
        QCOMPARE(job.naming.prefix, QStringLiteral("DOC"));
        QCOMPARE(job.naming.dateFormat, QStringLiteral("MM-dd-yyyy"));
        QVERIFY(job.naming.date);
        QVERIFY(job.naming.time);
        QCOMPARE(job.naming.serial, 7);
        QVERIFY(job.naming.cover);
        QCOMPARE(m_saver->fileType(), QByteArray("tiff"));

        job.folder = QStringLiteral("/s/two");
        job.naming.prefix.clear();
        m_saver->setJobSettings(job);
        QCOMPARE(m_saver->jobSettings().folder, QStringLiteral("/s/two"));
        QCOMPARE(m_saver->jobSettings().naming.prefix, QString());
        QCOMPARE(m_file_path, QStringLiteral("/s/two"));
    }

    void randomNames()
    {
        configure(2, saveFolder(), 0);
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        for (int i = 0; i < 3; ++i) {
            Frame f = page(1);
            QVERIFY(handOver(f));
        }
        QCOMPARE(announced.count(), 3);
        const QRegularExpression shape(QStringLiteral("^%1/IMAGE--\\d{8}\\.tiff$")
                                           .arg(QRegularExpression::escape(saveFolder())));
        QSet<QString> names;
        for (const auto &a : announced) {
            QVERIFY2(shape.match(a.at(1).toString()).hasMatch(), qPrintable(a.at(1).toString()));
            names.insert(a.at(1).toString());
        }
        QCOMPARE(names.size(), 3);
        QCOMPARE(filesIn(saveFolder()).size(), 3);
    }

    void stopWhileIdle()
    {
        m_saver->stop();
        QVERIFY(m_saver->wait(30000));
        QVERIFY(!QFile::exists(GetPageDatabasePath()));
        // Stopping again does not post to the destroyed semaphore.
        m_saver->stop();
        // cleanup() needs a live semaphore to stop a thread; this one has ended.
        QCOMPARE(sem_init(&mutex_save, 0, 0), 0);
    }

    // A page handed over at the moment of the stop is still saved and answered.
    void pageAtStop()
    {
        configure();
        QSignalSpy announced(m_saver, &CSaveImageThread::scanAPage);
        Frame f = page(8);
        params = f.params;
        data = f.bytes.data();
        totalsize = int(f.bytes.size());
        sem_post(&mutex_save);
        m_saver->stop();
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 60;
        QCOMPARE(sem_timedwait(&mutex_scan, &deadline), 0);
        QVERIFY(m_saver->wait(30000));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(vtest::pageTableRows().size(), 1);
        QCOMPARE(sem_init(&mutex_save, 0, 0), 0);
    }
};

VELMORA_TEST_MAIN(TestSaveImage)
#include "tst_saveimage.moc"
