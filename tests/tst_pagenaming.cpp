// The file-type table and the page file-name rules: prefix, date, time, page
// number width, existing files, overwriting, pages other rows use, and random
// digits when no width is set.

#include "harness.h"

#include "pagenaming.h"

#include <QRegularExpression>
#include <QSet>

namespace {
const QDateTime kWhen(QDate(2024, 3, 5), QTime(14, 7, 9));

// The lambdas capture both sets by value, so the returned checks hold their own copies and stay
// valid after the caller's sets are gone; exists answers for files on disk, referenced for paths
// that rows use.
PathChecks checksFor(const QSet<QString> &onDisk, const QSet<QString> &inRows)
{
    PathChecks c;
    c.exists = [onDisk](const QString &p) { return onDisk.contains(p); };
    c.referenced = [inRows](const QString &p) { return inRows.contains(p); };
    return c;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot named X_data supplies the rows that X reads
// back with QFETCH.
class TestPageNaming : public QObject
{
    Q_OBJECT

private slots:
    // Indexes 3 and 4 name pdf and ofd, but their pages are written as jpg, and index 5 as tif;
    // the out-of-range indexes 6 and -1 fall back to the jpg name and extension.
    void fileTypeTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("0 jpg") << 0 << QByteArray("jpg") << "jpg";
        QTest::newRow("1 bmp") << 1 << QByteArray("bmp") << "bmp";
        QTest::newRow("2 tiff") << 2 << QByteArray("tiff") << "tiff";
        QTest::newRow("3 pdf keeps jpg pages") << 3 << QByteArray("pdf") << "jpg";
        QTest::newRow("4 ofd keeps jpg pages") << 4 << QByteArray("ofd") << "jpg";
        QTest::newRow("5 双层ofd keeps tif pages") << 5 << QString::fromUtf8("双层ofd").toUtf8() << "tif";
        QTest::newRow("6 unknown") << 6 << QByteArray("jpg") << "jpg";
        QTest::newRow("-1 unknown") << -1 << QByteArray("jpg") << "jpg";
    }

    void fileTypeTable()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, name);
        QFETCH(QString, extension);
        QCOMPARE(pageFileTypeName(index), name);
        QCOMPARE(pageFileExtension(index), extension);
    }

    // Each row must stream its values in the order of these columns: folder, prefix, dateFormat,
    // date, time, serial, cover, id, onDisk, inRows, expected. Rows with cover set are the ones
    // that overwrite.
    void numberedNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("dateFormat");
        QTest::addColumn<bool>("date");
        QTest::addColumn<bool>("time");
        QTest::addColumn<int>("serial");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<int>("id");
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QStringList>("inRows");
        QTest::addColumn<QString>("expected");

        const QStringList none;
        // Worked case: prefix IMAGE, the MMdd date of kWhen gives 0305, and id 7 padded to width 4
        // gives 0007; the parts are joined with hyphens, giving IMAGE-0305-0007.
        QTest::newRow("prefix, date MMdd, width 4")
            << "/home/u/scans" << "IMAGE" << "MMdd" << true << false << 4 << false << 7 << none << none
            << "/home/u/scans/IMAGE-0305-0007.jpg";
        // The time part, 140709 for 14:07:09, comes after the date and before the number.
        QTest::newRow("date yyyy-MM-dd and time")
            << "/s" << "IMAGE" << "yyyy-MM-dd" << true << true << 4 << false << 1 << none << none
            << "/s/IMAGE-2024-03-05-140709-0001.jpg";
        QTest::newRow("time without date")
            << "/s" << "IMAGE" << "yyyyMMdd" << false << true << 2 << false << 3 << none << none
            << "/s/IMAGE-140709-03.jpg";
        // With no prefix, date or time, nothing comes before the number, so the name has no
        // leading hyphen.
        QTest::newRow("no prefix, date or time, width 3")
            << "/home/u/scans" << "" << "yyyyMMdd" << false << false << 3 << false << 7 << none << none
            << "/home/u/scans/007.jpg";
        QTest::newRow("width 1")
            << "/s" << "A" << "" << false << false << 1 << false << 5 << none << none << "/s/A-5.jpg";
        QTest::newRow("width 10")
            << "/s" << "A" << "" << false << false << 10 << false << 5 << none << none << "/s/A-0000000005.jpg";
        // The width is only a minimum: 12345 is longer than 4 digits and is written in full, not
        // cut.
        QTest::newRow("longer number written whole")
            << "/s" << "IMAGE" << "" << false << false << 4 << false << 12345 << none << none
            << "/s/IMAGE-12345.jpg";
        // Characters such as %1 and a backslash in the prefix are copied as they are, not read as
        // format codes.
        QTest::newRow("prefix taken literally")
            << "/s" << "a%1%s\\n" << "" << false << false << 4 << false << 1 << none << none
            << "/s/a%1%s\\n-0001.jpg";
        // The folder is joined with a slash without trimming its own slash, which gives the double
        // slash.
        QTest::newRow("folder with trailing slash")
            << "/s/" << "IMAGE" << "" << false << false << 4 << false << 1 << none << none
            << "/s//IMAGE-0001.jpg";
        // When the base name exists and cover is false, a three-digit counter is added, starting
        // at 001.
        QTest::newRow("existing file, no overwrite")
            << "/home/u/scans" << "" << "" << false << false << 3 << false << 7
            << QStringList{ "/home/u/scans/007.jpg" } << none << "/home/u/scans/007-001.jpg";
        // The counter steps past every taken name: 001 is on disk, so 002 is chosen.
        QTest::newRow("two existing files, no overwrite")
            << "/s" << "IMAGE" << "" << false << false << 4 << false << 3
            << QStringList{ "/s/IMAGE-0003.jpg", "/s/IMAGE-0003-001.jpg" } << none << "/s/IMAGE-0003-002.jpg";
        // With cover set, a file on disk does not block its name, so the base name itself is
        // returned.
        QTest::newRow("existing file, overwrite")
            << "/s" << "IMAGE" << "" << false << false << 4 << true << 3
            << QStringList{ "/s/IMAGE-0003.jpg", "/s/IMAGE-0003-001.jpg" } << none << "/s/IMAGE-0003.jpg";
        // Even with cover set, a path that a row references is skipped, and the first counter name
        // is used.
        QTest::newRow("overwrite never takes a file a row uses")
            << "/s" << "IMAGE" << "" << false << false << 4 << true << 3
            << QStringList{ "/s/IMAGE-0003.jpg" } << QStringList{ "/s/IMAGE-0003.jpg" } << "/s/IMAGE-0003-001.jpg";
        // The file -001 exists on disk, but no row uses it, so with cover set it may be
        // overwritten.
        QTest::newRow("overwrite takes an unused counter name")
            << "/s" << "IMAGE" << "" << false << false << 4 << true << 3
            << QStringList{ "/s/IMAGE-0003.jpg", "/s/IMAGE-0003-001.jpg" } << QStringList{ "/s/IMAGE-0003.jpg" }
            << "/s/IMAGE-0003-001.jpg";
        // A path in inRows alone blocks the name even though no file for it exists.
        QTest::newRow("a row's file gone from disk is not reused")
            << "/s" << "IMAGE" << "" << false << false << 4 << false << 3
            << none << QStringList{ "/s/IMAGE-0003.jpg" } << "/s/IMAGE-0003-001.jpg";
        // The base name and every counter from 001 to 999 are on disk, so the counter has to reach
        // 1000; the padding to 3 digits is only a minimum, so it is written with four digits.
        QStringList many{ "/s/P-01.jpg" };
        for (int i = 1; i <= 999; ++i)
            many << QStringLiteral("/s/P-01-%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        QTest::newRow("counter beyond 999 has more digits")
            << "/s" << "P" << "" << false << false << 2 << false << 1 << many << none << "/s/P-01-1000.jpg";
    }

    // The rules are built from the row and the extension is always jpg; the lists are turned into
    // sets for checksFor.
    void numberedNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        QFETCH(QString, dateFormat);
        QFETCH(bool, date);
        QFETCH(bool, time);
        QFETCH(int, serial);
        QFETCH(bool, cover);
        QFETCH(int, id);
        QFETCH(QStringList, onDisk);
        QFETCH(QStringList, inRows);
        QFETCH(QString, expected);

        PageNameRules rules;
        rules.prefix = prefix;
        rules.dateFormat = dateFormat;
        rules.date = date;
        rules.time = time;
        rules.serial = serial;
        rules.cover = cover;
        const QString got = pagePath(rules, folder, QStringLiteral("jpg"), id, kWhen,
                                     checksFor(QSet<QString>(onDisk.begin(), onDisk.end()),
                                               QSet<QString>(inRows.begin(), inRows.end())));
        QCOMPARE(got, expected);
    }

    // serial 0 in randomNames selects eight random digits in place of the page number. Each
    // pattern is anchored at both ends, so stray text around the name would fail it.
    void randomNames_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("date");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<QString>("pattern");
        // The prefix part ends in a hyphen and the digits are joined with another, so two hyphens
        // appear in a row.
        QTest::newRow("prefix: two hyphens before the digits") << "IMAGE" << false << false << "^/s/IMAGE--\\d{8}\\.tiff$";
        QTest::newRow("prefix and date") << "IMAGE" << true << false << "^/s/IMAGE-20240305--\\d{8}\\.tiff$";
        QTest::newRow("no prefix: name begins with a hyphen") << "" << false << false << "^/s/-\\d{8}\\.tiff$";
        QTest::newRow("overwrite plays no part") << "IMAGE" << false << true << "^/s/IMAGE--\\d{8}\\.tiff$";
    }

    // The digits are random; what is fixed is the shape of the name and that a
    // taken name is never chosen again.
    void randomNames()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, date);
        QFETCH(bool, cover);
        QFETCH(QString, pattern);
        const QRegularExpression re(pattern);

        PageNameRules rules;
        rules.prefix = prefix;
        rules.dateFormat = QStringLiteral("yyyyMMdd");
        rules.date = date;
        // A width of 0 selects random digits, so the id passed below does not show in the name.
        rules.serial = 0;
        rules.cover = cover;
        // One fixed value is passed to every call, so the names in the loop cannot differ because
        // of a changing clock.
        const std::time_t now = 1709647629;

        // onDisk grows with each name, so every later call sees the earlier names as existing
        // files.
        QSet<QString> onDisk;
        QStringList names;
        for (int page = 0; page < 5; ++page) {
            // Same second for every page, as in a fast feeder batch.
            const QString name = pagePath(rules, QStringLiteral("/s"), QStringLiteral("tiff"), page + 1, kWhen,
                                          checksFor(onDisk, {}), now);
            QVERIFY2(re.match(name).hasMatch(), qPrintable(name));
            QVERIFY2(!onDisk.contains(name), qPrintable(name));
            onDisk.insert(name);
            names << name;
        }
        // A name a row uses is not chosen even when its file is gone.
        const QString first = pagePath(rules, QStringLiteral("/s"), QStringLiteral("tiff"), 1, kWhen,
                                       checksFor({}, { names.first() }), now);
        QVERIFY(re.match(first).hasMatch());
        QVERIFY(first != names.first());
    }

    // Rnd8 should give eight decimal digits, the same digits for the same arguments, and mostly
    // different digits for different k.
    void rnd8Shape()
    {
        const QRegularExpression digits(QStringLiteral("^\\d{8}$"));
        QSet<QByteArray> seen;
        for (int k = 0; k < 20; ++k) {
            const QByteArray d = Rnd8(k, 1709647629);
            QVERIFY2(digits.match(QString::fromLatin1(d)).hasMatch(), d.constData());
            // The same seed gives the same digits, the next one others.
            QCOMPARE(Rnd8(k, 1709647629), d);
            seen.insert(d);
        }
        // More than 15 distinct values out of 20 allows up to four repeats among the random
        // results.
        QVERIFY(seen.size() > 15);
    }

    // Default rules give an empty prefix. With every part set, each part is followed by a hyphen,
    // including the last one, and the MM-dd-yyyy format turns kWhen into 03-05-2024.
    void prefixParts()
    {
        PageNameRules rules;
        QCOMPARE(pageNamePrefix(rules, kWhen), QString());
        rules.prefix = QStringLiteral("扫描");
        rules.date = true;
        rules.dateFormat = QStringLiteral("MM-dd-yyyy");
        rules.time = true;
        QCOMPARE(pageNamePrefix(rules, kWhen), QString::fromUtf8("扫描-03-05-2024-140709-"));
    }
};

// The generated .moc file is included after this line because the Q_OBJECT class is declared in
// this .cpp file.
VELMORA_TEST_MAIN(TestPageNaming)
#include "tst_pagenaming.moc"
