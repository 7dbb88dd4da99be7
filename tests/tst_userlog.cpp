// The user activity log: exact bytes of each line, the cut of long bodies,
// dropped lines when the folder is unusable, and whole lines from two threads.

#include "harness.h"

#include "configdir.h"
#include "userlog.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>

namespace {
// Every line body starts with this after its 19-byte timestamp: eight blanks, then the
// three-character label and colon at 3 + 3 + 3 + 1 bytes, so 18 bytes in all.
const QByteArray kPrefix = QByteArray("        ") + QString::fromUtf8("用户名:").toUtf8();

// Lines of the log file, each with its "\n".
QList<QByteArray> logLines()
{
    // Splits the whole log into lines that keep their "\n"; a tail with no newline is still
    // returned as its own line, and an empty or absent file gives an empty list.
    const QByteArray all = vtest::readFile(userLogPath());
    QList<QByteArray> lines;
    int start = 0;
    while (start < all.size()) {
        const int nl = all.indexOf('\n', start);
        // With no newline left, the piece runs to the end of the file; otherwise nl + 1 keeps the
        // newline in the line.
        const int end = nl < 0 ? all.size() : nl + 1;
        lines.append(all.mid(start, end - start));
        start = end;
    }
    return lines;
}

// True only when the bytes decode without error and encode back to the very same bytes, so a
// multi-byte character cut at the end of the body fails the check.
bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && text.toUtf8() == bytes;
}
} // namespace

class TestUserLog : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. Each test starts with no user files, a
    // login of "clerk" (which every expected line assumes, padded to "clerk     ") and the test's
    // own configuration folder.
    void init()
    {
        vtest::resetUserFiles();
        qputenv("LOGNAME", "clerk");
        qputenv("VELMORA_CONFIG_DIR", vtest::env().configDir.toLocal8Bit());
    }

    // Each expected value is the line after its 19-byte timestamp: prefix, login padded with
    // blanks to 10 bytes, event in UTF-8, newline. Padding counts bytes, not characters.
    void lineBytes_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QByteArray>("expectedAfterTime");

        const QString open = QString::fromUtf8("打开扫描仪：VM-4000");
        QTest::newRow("ascii user padded to 10")
            << QByteArray("clerk") << open
            << kPrefix + "clerk     " + open.toUtf8() + "\n";
        // Two characters of three bytes each fill six of the ten columns.
        QTest::newRow("chinese user padded by bytes")
            << QString::fromUtf8("张三").toUtf8() << open
            << kPrefix + QString::fromUtf8("张三").toUtf8() + "    " + open.toUtf8() + "\n";
        // Exactly 10 bytes get no padding and no separator, so the event follows the name
        // directly.
        QTest::newRow("10-byte user, event follows directly")
            << QByteArray("abcdefghij") << open
            << kPrefix + "abcdefghij" + open.toUtf8() + "\n";
        // A login longer than the field is neither cut nor separated from the event.
        QTest::newRow("12-byte user written whole")
            << QByteArray("abcdefghijkl") << open
            << kPrefix + "abcdefghijkl" + open.toUtf8() + "\n";
        // The %s, %n and %d must reach the file literally, with nothing expanded and nothing
        // dropped.
        const QString saved = QString::fromUtf8("扫描件：/home/clerk/100%s%n%d.jpg      状态：已保存");
        QTest::newRow("percent signs kept as they stand")
            << QByteArray("clerk") << saved
            << kPrefix + "clerk     " + saved.toUtf8() + "\n";
        QTest::newRow("event without arguments")
            << QByteArray("clerk") << QString::fromUtf8("缓存已清除")
            << kPrefix + "clerk     " + QString::fromUtf8("缓存已清除").toUtf8() + "\n";
    }

    void lineBytes()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, event);
        QFETCH(QByteArray, expectedAfterTime);

        qputenv("LOGNAME", login);
        // The file must be absent first, so the single line checked below is the one written here.
        QVERIFY(!QFile::exists(userLogPath()));
        const QDateTime before = QDateTime::currentDateTime();
        WriteUserLog(event);
        const QDateTime after = QDateTime::currentDateTime();

        const QList<QByteArray> lines = logLines();
        QCOMPARE(lines.size(), 1);
        const QByteArray line = lines.first();
        QCOMPARE(line.mid(19), expectedAfterTime);

        const QString stamp = QString::fromLatin1(line.left(19));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                     QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))).match(stamp).hasMatch(),
                 qPrintable(stamp));
        const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(when.isValid());
        // The stamp holds whole seconds, so the lower bound drops the milliseconds of before:
        // before at 10:00:00.700 gives a bound of 10:00:00.000, which a stamp of 10:00:00 meets.
        QVERIFY(when >= before.addMSecs(-before.time().msec()));
        // A stamp truncated to the second can never be later than after, so no rounding is needed
        // on this side.
        QVERIFY(when <= after);
    }

    // Existing content stays untouched and new lines follow it in call order.
    void appendsAfterExistingLines()
    {
        QVERIFY(vtest::writeFile(userLogPath(), "earlier line\n"));
        WriteUserLog(QString::fromUtf8("打开扫描仪：A"));
        WriteUserLog(QString::fromUtf8("打开扫描仪：B"));
        const QList<QByteArray> lines = logLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QByteArray("earlier line\n"));
        QVERIFY(lines.at(1).endsWith(QString::fromUtf8("：A\n").toUtf8()));
        QVERIFY(lines.at(2).endsWith(QString::fromUtf8("：B\n").toUtf8()));
    }

    // Formats a fixed moment without writing anything: every field is zero-padded and the hour is
    // on the 24-hour clock.
    void timeFormat()
    {
        const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
        const QByteArray line = formatUserLogLine(when, "clerk", QStringLiteral("x"));
        QCOMPARE(line, QByteArray("2024-03-05 07:08:09") + kPrefix + "clerk     x\n");
    }

    void longBodyCut_data()
    {
        QTest::addColumn<QString>("event");
        // Before the event the body holds 28 bytes (eight blanks, "用户名:" and
        // the padded name), leaving 995 = 3 * 331 + 2: the three rows cut two
        // bytes into, one byte into and exactly after a three-byte character.
        QTest::newRow("ascii") << QString(2000, QLatin1Char('a'));
        // U+56FE takes three bytes in UTF-8. 700 of them make 2100 bytes, and the ASCII row has
        // 2000, so every row passes the limit.
        QTest::newRow("cut inside a character, offset 0") << QString(700, QChar(0x56FE));
        QTest::newRow("cut inside a character, offset 1") << QStringLiteral("a") + QString(700, QChar(0x56FE));
        QTest::newRow("cut inside a character, offset 2") << QStringLiteral("ab") + QString(700, QChar(0x56FE));
    }

    // The body must stay at or under 1023 bytes, lose at most the two bytes of a partial
    // character, remain valid UTF-8, and still match the start of the uncut body.
    void longBodyCut()
    {
        QFETCH(QString, event);
        WriteUserLog(event);
        const QList<QByteArray> lines = logLines();
        QCOMPARE(lines.size(), 1);
        const QByteArray line = lines.first();
        QVERIFY(line.endsWith('\n'));
        // Skips the 19-byte timestamp at the front and the single "\n" at the end, hence the size
        // minus 20.
        const QByteArray body = line.mid(19, line.size() - 20);
        QVERIFY2(body.size() <= 1023, QByteArray::number(body.size()));
        // With offset 0 the cut keeps 28 + 331 * 3 = 1021 bytes, the least allowed: the two stray
        // bytes of the 332nd character are dropped.
        QVERIFY2(body.size() >= 1021, QByteArray::number(body.size()));
        QVERIFY(isValidUtf8(body));
        const QByteArray full = kPrefix + "clerk     " + event.toUtf8();
        QVERIFY(full.startsWith(body));
    }

    void unusableFolderDropsLine_data()
    {
        QTest::addColumn<QString>("folder");
        const QString root = vtest::env().root;
        QTest::newRow("missing parent") << root + "/no-such-parent/config";
        QTest::newRow("file where the folder should be") << root + "/config-is-a-file";
    }

    // The file is written in every row, so the second row's folder path names a regular file. The
    // line must be dropped without creating a folder, overwriting that file or creating the
    // missing parent.
    void unusableFolderDropsLine()
    {
        QFETCH(QString, folder);
        QVERIFY(vtest::writeFile(vtest::env().root + "/config-is-a-file", "x"));
        qputenv("VELMORA_CONFIG_DIR", folder.toLocal8Bit());
        // Confirms the folder in use is exactly the one set, so the drop below comes from this
        // folder and not from some other place.
        QCOMPARE(velmoraConfigDir(), folder);
        WriteUserLog(QString::fromUtf8("打开扫描仪：VM-4000"));
        QVERIFY(!QFile::exists(userLogPath()));
        QCOMPARE(vtest::readFile(vtest::env().root + "/config-is-a-file"), QByteArray("x"));
        QVERIFY(!QDir(vtest::env().root + "/no-such-parent").exists());

        // The next line, with a usable folder again, is written normally.
        qputenv("VELMORA_CONFIG_DIR", vtest::env().configDir.toLocal8Bit());
        WriteUserLog(QStringLiteral("after"));
        // One line only: the dropped line was not held back and written later.
        QCOMPARE(logLines().size(), 1);
    }

    // The log and its folder are shared by every user: whatever someone else
    // put in the log's place, a line never goes anywhere but into a plain
    // file of that name, and no event waits for it.
    void onlyAPlainFileIsWritten_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a link to another file") << "link";
        QTest::newRow("a link to nothing yet") << "dangling";
        QTest::newRow("a pipe nobody reads") << "pipe";
    }

    void onlyAPlainFileIsWritten()
    {
        QFETCH(QString, what);
        const QString target = vtest::env().root + QStringLiteral("/someone-elses-file");
        // Removed first so that the dangling row really points at nothing and every row checks the
        // target from a clean start.
        QFile::remove(target);
        if (what == QLatin1String("link")) {
            QVERIFY(vtest::writeFile(target, "theirs\n"));
            // QFile::link creates a symbolic link at the log's path that points at target.
            QVERIFY(QFile::link(target, userLogPath()));
        } else if (what == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, userLogPath()));
        } else {
            // A FIFO with no reader: opening it for writing blocks until some process opens it for
            // reading.
            QCOMPARE(::mkfifo(QFile::encodeName(userLogPath()).constData(), 0666), 0);
        }

        // The write runs on its own thread, so that a write blocked on the pipe leaves this thread
        // free to time out and release it.
        QThread *writer = QThread::create([] { WriteUserLog(QString::fromUtf8("打开扫描仪：VM-4000")); });
        writer->start();
        const bool ended = writer->wait(10000);
        if (!ended) {
            // Let the writer go before failing: it waits for a reader of the pipe.
            QFile reader(userLogPath());
            QVERIFY(reader.open(QIODevice::ReadOnly));
            writer->wait();
        }
        delete writer;
        QVERIFY2(ended, "the event waited for the log");

        // Their file keeps its bytes, and neither the dangling link nor the pipe led to the target
        // being created.
        QCOMPARE(vtest::readFile(target), what == QLatin1String("link") ? QByteArray("theirs\n") : QByteArray());
        QCOMPARE(QFileInfo::exists(target), what == QLatin1String("link"));
        const QFileInfo log(userLogPath());
        // Links stay in place rather than being replaced by a file; a pipe is not a link.
        QCOMPARE(log.isSymLink(), what != QLatin1String("pipe"));
        QFile::remove(userLogPath());

        // A plain file in its place again gets the next line.
        WriteUserLog(QStringLiteral("after"));
        // Once the odd entry is removed, a plain file is created and receives exactly one line.
        QCOMPARE(logLines().size(), 1);
    }

    // The expected name comes from `id -un` and is padded to 10 bytes like any other login, so it
    // must match what the writer uses once LOGNAME is gone.
    void unsetLognameFallsBackToProcessUser()
    {
        QProcess id;
        id.start(QStringLiteral("id"), { QStringLiteral("-un") });
        QVERIFY(id.waitForFinished());
        QCOMPARE(id.exitCode(), 0);
        const QByteArray user = id.readAllStandardOutput().trimmed();
        QVERIFY(!user.isEmpty());

        qunsetenv("LOGNAME");
        WriteUserLog(QStringLiteral("event"));
        QByteArray field = user;
        // For example, "root" gets six blanks; a name of 10 bytes or more is used as it stands.
        if (field.size() < 10)
            field += QByteArray(10 - field.size(), ' ');
        // value(0) yields an empty array when no line was written, so the comparison fails instead
        // of reading past the list.
        QCOMPARE(logLines().value(0).mid(19), kPrefix + field + "event\n");
    }

    void twoThreadsWriteWholeLines()
    {
        constexpr int kLines = 300;
        // Long lines make a torn write likely if a line took more than one append.
        const QString a = QStringLiteral("A") + QString(900, QLatin1Char('a'));
        const QString b = QStringLiteral("B") + QString(900, QLatin1Char('b'));
        // The lambdas hold a and b by reference; both threads are waited for below, while a and b
        // still exist.
        QThread *ta = QThread::create([&] { for (int i = 0; i < kLines; ++i) WriteUserLog(a); });
        QThread *tb = QThread::create([&] { for (int i = 0; i < kLines; ++i) WriteUserLog(b); });
        ta->start();
        tb->start();
        QVERIFY(ta->wait(60000));
        QVERIFY(tb->wait(60000));
        delete ta;
        delete tb;

        const QList<QByteArray> lines = logLines();
        // 600 lines in all shows no line was lost or merged with another.
        QCOMPARE(lines.size(), 2 * kLines);
        int countA = 0, countB = 0;
        const QByteArray tailA = kPrefix + "clerk     " + a.toUtf8() + "\n";
        const QByteArray tailB = kPrefix + "clerk     " + b.toUtf8() + "\n";
        for (const QByteArray &line : lines) {
            // A line counts only when its whole tail matches one thread's line byte for byte; any
            // interleaving or tear matches neither.
            if (line.mid(19) == tailA)
                ++countA;
            else if (line.mid(19) == tailB)
                ++countB;
            else
                QFAIL("a line was torn or mixed with another");
        }
        QCOMPARE(countA, kLines);
        QCOMPARE(countB, kLines);
    }
};

VELMORA_TEST_MAIN(TestUserLog)
#include "tst_userlog.moc"
