// Working-copy names: the first free number, never a name taken by someone
// else, the folder made on demand and refused when it is not a folder.

#include "harness.h"
#include "workcopycache.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <thread>

#include <pwd.h>
#include <unistd.h>

class TestWorkCopyCache : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(GetCacheFolderPath()).removeRecursively();
        QFile::remove(GetCacheFolderPath());
    }

    void folderUnderHome()
    {
        QCOMPARE(GetCacheFolderPath(), vtest::env().home + "/.velmora_cache");
    }

    void firstFreeNumbers()
    {
        // The first copy creates the folder; numbers go up while files exist
        // and a freed number is taken again.
        QString error;
        QCOMPARE(reserveCacheFile(&error), GetCacheFolderPath() + "/cache_0.bmp");
        QVERIFY(QFileInfo(GetCacheFolderPath()).isDir());
        QCOMPARE(reserveCacheFile(), GetCacheFolderPath() + "/cache_1.bmp");
        QCOMPARE(reserveCacheFile(), GetCacheFolderPath() + "/cache_2.bmp");
        QVERIFY(QFile::remove(GetCacheFolderPath() + "/cache_1.bmp"));
        QCOMPARE(reserveCacheFile(), GetCacheFolderPath() + "/cache_1.bmp");
        // A reserved name is an empty file, so the next caller passes it by.
        QCOMPARE(QFileInfo(GetCacheFolderPath() + "/cache_0.bmp").size(), 0);
    }

    void concurrentCallersNeverShare()
    {
        QStringList a, b;
        std::thread t1([&a]() { for (int i = 0; i < 200; ++i) a << reserveCacheFile(); });
        std::thread t2([&b]() { for (int i = 0; i < 200; ++i) b << reserveCacheFile(); });
        t1.join();
        t2.join();
        const QStringList all = a + b;
        QVERIFY(!all.contains(QString()));
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 400);
    }

    void notAFolder_data()
    {
        QTest::addColumn<bool>("symlink");
        QTest::newRow("a plain file has its name") << false;
        QTest::newRow("a symbolic link to a folder") << true;
    }

    void notAFolder()
    {
        QFETCH(bool, symlink);
        const QString elsewhere = vtest::env().root + "/elsewhere";
        QDir().mkpath(elsewhere);
        if (symlink)
            QVERIFY(QFile::link(elsewhere, GetCacheFolderPath()));
        else
            QVERIFY(vtest::writeFile(GetCacheFolderPath(), "x"));
        QString error;
        QVERIFY(reserveCacheFile(&error).isEmpty());
        QVERIFY(error.contains(GetCacheFolderPath()));
        QVERIFY(QDir(elsewhere).entryList(QDir::Files).isEmpty());
        QFile::remove(GetCacheFolderPath());
    }

    void unsetHomeFallsBack()
    {
        const QByteArray saved = qgetenv("HOME");
        qunsetenv("HOME");
        const QString folder = GetCacheFolderPath();
        qputenv("HOME", saved);
        const passwd *pw = getpwuid(getuid());
        QVERIFY(pw && pw->pw_dir);
        QCOMPARE(folder, QFile::decodeName(pw->pw_dir) + "/.velmora_cache");
    }
};

VELMORA_TEST_MAIN(TestWorkCopyCache)
#include "tst_workcopycache.moc"
