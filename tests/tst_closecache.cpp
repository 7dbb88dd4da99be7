// Closing the main window while a page has working copies: "删除" clears the
// cache (this run's copies and those an earlier run left) before it logs
// "缓存已清除", "不删除" keeps the pages but not the copies of the unsaved
// edit, and "取消" keeps everything. A window of its own for every case.

#include "pagewindow.h"

#include "workcopycache.h"

#include <QFileInfo>

namespace {

QStringList cacheEntries()
{
    return QDir(GetCacheFolderPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                QDir::Name);
}

QStringList userLogLines()
{
    return QString::fromUtf8(vtest::readFile(vtest::env().configDir + QStringLiteral("/USR_LOG.txt")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestCloseCache : public QObject, public PageWindow
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        if (w && w->isVisible()) {
            boxes->answer(QStringLiteral("不删除"));
            QVERIFY(w->close());
        }
        delete w;
        w = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    void closeWithAnEditUnderWay_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("pagesRemoved");
        QTest::addColumn<QStringList>("cacheAfter"); // what stays in the cache folder
        QTest::newRow("删除") << "删除" << true << true << QStringList();
        // The copy left by an earlier run goes at the next start.
        QTest::newRow("不删除") << "不删除" << true << false << QStringList{ "cache_7.bmp" };
        QTest::newRow("取消") << "取消" << false << false
                            << QStringList{ "cache_0.bmp", "cache_1.bmp", "cache_7.bmp" };
    }

    void closeWithAnEditUnderWay()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(bool, pagesRemoved);
        QFETCH(QStringList, cacheAfter);
        openWindow();
        startCase();
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(qRgb(10, 120, 200));
        for (int k = 0; k < 2; ++k)
            QVERIFY(!addPage(picture, QStringLiteral("bmp")).isEmpty());
        show(1);
        // An edit under way (a copy to go back to, one undone) and a copy an
        // earlier run left behind.
        action("transfer_left")->trigger();
        action("transfer_left")->trigger();
        action("undo")->trigger();
        QVERIFY(vtest::writeFile(GetCacheFolderPath() + QStringLiteral("/cache_7.bmp"), "left behind"));
        QCOMPARE(cacheEntries(), (QStringList{ "cache_0.bmp", "cache_1.bmp", "cache_7.bmp" }));
        const int logBefore = int(userLogLines().size());

        boxes->answer(answer);
        QCOMPARE(w->close(), closes);
        QCOMPARE(boxes->boxes().size(), 1);
        QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("是否删除图片并退出"));

        QCOMPARE(cacheEntries(), cacheAfter);
        for (const QString &file : std::as_const(files))
            QCOMPARE(QFileInfo::exists(file), !pagesRemoved);
        const QStringList newLines = userLogLines().mid(logBefore);
        int cleared = -1, lastDeleted = -1;
        for (int i = 0; i < newLines.size(); ++i) {
            if (newLines.at(i).endsWith(QStringLiteral("缓存已清除")))
                cleared = cleared < 0 ? i : -2; // once at most
            if (newLines.at(i).contains(QStringLiteral("删除扫描件：")))
                lastDeleted = i;
        }
        if (pagesRemoved) {
            QVERIFY2(cleared > lastDeleted && lastDeleted >= 0, qPrintable(newLines.join(QLatin1Char('\n'))));
            QVERIFY(!QFileInfo::exists(GetCacheFolderPath()));
        } else {
            QCOMPARE(cleared, -1);
        }
        if (!closes) {
            // The edit goes on: its step back is still there.
            QVERIFY(action("undo")->isEnabled());
            action("undo")->trigger();
            QCOMPARE(w->itemname(), files.at(0));
        }
    }
};

VELMORA_TEST_MAIN(TestCloseCache)
#include "tst_closecache.moc"
