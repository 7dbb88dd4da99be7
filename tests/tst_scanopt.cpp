// The option-lookup library as another program uses it: loaded with dlopen,
// its two functions found by their C++ names and called on a scanner opened
// through the real libsane and the simulated backend; and the shape of the
// built file (no shared-object name, libsane needed, exactly two exports).

#include "harness.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sane/sane.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {
const char kDeviceName[] = "velmora_mfp:libusb:001:004";
const char kLookupSymbol[] = "_Z15GetOptionByNamePvPci";
const char kSerialSymbol[] = "_Z18VQM_Get_Scanner_Snv";

using LookupFn = int (*)(void *, char *, int);
using SerialFn = char *(*)();

QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}
} // namespace

class TestScanopt : public QObject
{
    Q_OBJECT

    void *m_library = nullptr;
    LookupFn m_lookup = nullptr;
    SerialFn m_serial = nullptr;

    int lookup(SANE_Handle h, const char *name, int count)
    {
        QByteArray writable(name);
        return m_lookup(h, writable.data(), count);
    }

private slots:
    void initTestCase()
    {
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
        m_library = dlopen(SCANOPT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(m_library, dlerror());
        m_lookup = reinterpret_cast<LookupFn>(dlsym(m_library, kLookupSymbol));
        m_serial = reinterpret_cast<SerialFn>(dlsym(m_library, kSerialSymbol));
        QVERIFY(m_lookup);
        QVERIFY(m_serial);
    }

    void cleanupTestCase()
    {
        if (m_library)
            dlclose(m_library);
        sane_exit();
    }

    // Only the C++ names are there: a caller using the plain names finds nothing.
    void plainNamesAreNotExported()
    {
        QVERIFY(!dlsym(m_library, "GetOptionByName"));
        QVERIFY(!dlsym(m_library, "VQM_Get_Scanner_Sn"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expectOption"); // the option whose index comes back; "" for 0

        QTest::newRow("upper case, count read from the device") << "" << "RESOLUTION" << 0 << "resolution";
        QTest::newRow("mixed case") << "" << "Paper-Size" << 0 << "paper-size";
        QTest::newRow("options moved up by a missing one") << "no-option mode" << "resolution" << 0
                                                           << "resolution";
        QTest::newRow("no such option") << "" << "nosuch" << 0 << "";
        QTest::newRow("a prefix is no match") << "" << "mod" << 0 << "";
        QTest::newRow("a longer name is no match") << "" << "modes" << 0 << "";
        QTest::newRow("empty name") << "" << "" << 0 << "";
        // With a count of 1 the device is not asked: "mode" is option 1 and
        // would be found if the count were read.
        QTest::newRow("count 1 reads nothing") << "" << "mode" << 1 << "";
        QTest::newRow("negative count") << "" << "mode" << -3 << "";
        QTest::newRow("count below the option's index") << "" << "paper-size" << 5 << "";
        QTest::newRow("count given by the caller") << "" << "source" << 12 << "source";
        QTest::newRow("count beyond the device's options") << "" << "paper-size" << 40 << "paper-size";
        QTest::newRow("count beyond, no such option") << "" << "nosuch" << 40 << "";
    }

    void lookup()
    {
        QFETCH(QString, script);
        QFETCH(QString, name);
        QFETCH(int, count);
        QFETCH(QString, expectOption);

        vtest::loadScript(script);
        SANE_Handle h = nullptr;
        QCOMPARE(sane_open(kDeviceName, &h), SANE_STATUS_GOOD);
        const int expected = expectOption.isEmpty() ? 0 : vtest::optionIndex(h, expectOption.toLatin1().constData());
        QVERIFY(expected >= 0);
        const int got = lookup(h, name.toLatin1().constData(), count);
        sane_close(h);
        QCOMPARE(got, expected);
    }

    void nullArguments()
    {
        vtest::loadScript(QString());
        SANE_Handle h = nullptr;
        QCOMPARE(sane_open(kDeviceName, &h), SANE_STATUS_GOOD);
        // A null handle is never handed to SANE (libsane would follow it).
        QCOMPARE(lookup(nullptr, "mode", 0), -1);
        QCOMPARE(lookup(nullptr, "mode", 12), -1);
        QCOMPARE(m_lookup(h, nullptr, 0), 0);
        QCOMPARE(m_lookup(h, nullptr, 12), 0);
        sane_close(h);
    }

    // Under a Turkish locale the C library does not take "I" for the capital
    // of "i" (so strcasecmp misses "RESOLUTION"); the lookup must still find it.
    // (The sanitizer build's own strcasecmp folds ASCII only, so there only the
    // plain build tells the two apart.)
    void lookupIgnoresTheLocale()
    {
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        QProcess def;
        def.start(QStringLiteral("localedef"),
                  { "-i", "tr_TR", "-f", "UTF-8", locales.filePath(QStringLiteral("tr_TR.UTF-8")) });
        if (!def.waitForFinished(60000) || def.exitCode() != 0)
            QSKIP("the Turkish locale cannot be built here (locales package missing)");

        const QByteArray oldLocPath = qgetenv("LOCPATH");
        const QByteArray oldLocale(setlocale(LC_ALL, nullptr));
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const bool turkish = setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
        const bool foldsDifferently = turkish && std::tolower('I') != 'i';

        vtest::loadScript(QString());
        SANE_Handle h = nullptr;
        int got = -2;
        int expected = -1;
        if (sane_open(kDeviceName, &h) == SANE_STATUS_GOOD) {
            got = lookup(h, "RESOLUTION", 0);
            expected = vtest::optionIndex(h, "resolution");
            sane_close(h);
        }
        setlocale(LC_ALL, oldLocale.constData());
        if (oldLocPath.isEmpty())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", oldLocPath);

        QVERIFY(turkish);
        QVERIFY2(foldsDifferently, "the locale does not show the difference this test is about");
        QVERIFY(expected > 0);
        QCOMPARE(got, expected);
    }

    // Two calls: two blocks of their own (each freed by the caller), one text.
    void serialNumber()
    {
        char *first = m_serial();
        char *second = m_serial();
        QVERIFY(first);
        QVERIFY(second);
        QVERIFY(first != second);
        const QByteArray a(first);
        const QByteArray b(second);
        // Writing into one block leaves the other alone.
        first[0] = '#';
        QCOMPARE(QByteArray(second), b);
        std::free(first);
        std::free(second);
        QCOMPARE(a, b);
        QCOMPARE(a.size(), 22);
        QVERIFY(QRegularExpression(QStringLiteral("^[\\x21-\\x7e]{22}$")).match(QString::fromLatin1(a)).hasMatch());
    }

    // What the dynamic section and symbol table of the built file say.
    void libraryShape()
    {
        const QString dynamic = runTool(QStringLiteral("readelf"), { "-d", SCANOPT_LIBRARY });
        QVERIFY2(!dynamic.isEmpty(), "readelf could not read the library");
        QVERIFY(!dynamic.contains(QStringLiteral("(SONAME)")));
        QVERIFY(dynamic.contains(QStringLiteral("Shared library: [libsane.so.1]")));

        const QString symbols = runTool(QStringLiteral("nm"), { "-D", "--defined-only", SCANOPT_LIBRARY });
        QVERIFY2(!symbols.isEmpty(), "nm could not read the library");
        QStringList names;
        for (const QString &line : symbols.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).last();
        names.sort();
        QCOMPARE(names, QStringList({ kLookupSymbol, kSerialSymbol }));
    }
};

VELMORA_TEST_MAIN(TestScanopt)
#include "tst_scanopt.moc"
