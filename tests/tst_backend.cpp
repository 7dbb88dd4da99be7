// The simulated scanner driven through the real libsane, call by call: the
// option table and how values are constrained, frame sizes and page content,
// feeder and flatbed page counting, each scripted fault, the event log, and
// calls with handles that are not (or no longer) valid.
#include "harness.h"

#include <sane/sane.h>

#include <QImage>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The name open() and the "open" step use when none is given. Log lines record opens under this
// full name, even when the backend's own entry point is given only the part after the prefix, as
// in invalidHandles.
const char *const kDefaultDevice = "velmora_mfp:libusb:001:004";
// At this size one frame may take many reads. A colour A4 page at 200 dpi is 4959 × 2338 =
// 11594142 bytes, about 378 calls. The line-art A6 page of logOfASession, 52 × 582 = 30264 bytes,
// fits in one call.
const int kChunk = 30720;   // what the scan worker asks of one sane_read

// Asks for local devices only (SANE_TRUE) and keeps those whose names start with the 12-character
// backend prefix, as "name|model" strings in libsane's order. A failed call or a null list gives
// an empty list. Each call is a real listing, and the "vanish" fault counts listings.
QStringList ourDevices()
{
    const SANE_Device **list = nullptr;
    QStringList names;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
        return names;
    for (int i = 0; list[i]; ++i)
        if (qstrncmp(list[i]->name, "velmora_mfp:", 12) == 0)
            names << QString::fromUtf8(list[i]->name) + QLatin1Char('|') + QString::fromUtf8(list[i]->model);
    return names;
}

// Reads a word option and ignores the status. The sentinel -12345 stays in place if the call
// writes nothing, as for an absent option, so a failure shows as a mismatch rather than as stale
// memory.
SANE_Word getWord(SANE_Handle h, const char *name)
{
    SANE_Word w = -12345;
    sane_control_option(h, vtest::optionIndex(h, name), SANE_ACTION_GET_VALUE, &w, nullptr);
    return w;
}

// Reads a string option into a buffer of the declared size and cuts it at the first NUL, so
// trailing padding never enters a comparison. An option without a descriptor reads as empty.
QByteArray getString(SANE_Handle h, const char *name)
{
    const int i = vtest::optionIndex(h, name);
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
    if (!d)
        return QByteArray();
    QByteArray buf(d->size, '\0');
    sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
    return QByteArray(buf.constData());
}

// The backend may write an adjusted value back into w, but that copy is local and lost here.
// Callers that need it read the option again with getWord; setValue calls sane_control_option
// itself to see the write-back.
SANE_Status setWord(SANE_Handle h, const char *name, SANE_Word w, SANE_Int *info = nullptr)
{
    return sane_control_option(h, vtest::optionIndex(h, name), SANE_ACTION_SET_VALUE, &w, info);
}

// The buffer is the larger of the declared size and the value plus a terminator. "Lineart" (7
// bytes) fits the 8-byte mode option exactly. A value longer than the option is passed whole and
// terminated, so the backend sees its full length and can refuse it.
SANE_Status setString(SANE_Handle h, const char *name, const QByteArray &value, SANE_Int *info = nullptr)
{
    const int i = vtest::optionIndex(h, name);
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
    if (!d)
        return SANE_STATUS_INVAL;
    QByteArray buf(qMax<int>(d->size, value.size() + 1), '\0');
    memcpy(buf.data(), value.constData(), size_t(value.size()));
    return sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), info);
}

// One frame as a client sees it: the parameters fetched after start, every byte delivered, and the
// first status other than GOOD, which ends the reading.
struct Frame {
    SANE_Parameters params{};
    QByteArray bytes;
    // An int, not SANE_Status: the device's own status 100 lies outside the
    // enumeration, and loading it from a SANE_Status object is undefined.
    int end = SANE_STATUS_GOOD;
};

// Reads one frame to its end in the scan worker's chunk size.
Frame readFrame(SANE_Handle h)
{
    Frame f;
    // Taken once, before any read, so a row that reports -1 or implausible lines still records
    // that report as it was.
    sane_get_parameters(h, &f.params);
    QByteArray chunk(kChunk, '\0');
    for (;;) {
        SANE_Int len = 0;
        // Every call asks for a full chunk. A GOOD return appends only len bytes, and the loop
        // stops at the first other status, EOF (5) for a complete frame, so the byte total can be
        // compared with bytes_per_line × lines.
        const int s = sane_read(h, reinterpret_cast<SANE_Byte *>(chunk.data()), kChunk, &len);
        if (s != SANE_STATUS_GOOD) {
            f.end = s;
            break;
        }
        f.bytes.append(chunk.constData(), len);
    }
    return f;
}

// Wraps the bytes by the reported format and depth: RGB as 24-bit colour, 8-bit grey as
// Grayscale8, anything else as 1-bit MSB-first mono. Each wrap is copied, because the QImage would
// otherwise point into f.bytes, which callers such as frameImage(readFrame(h)) drop at once.
QImage frameImage(const Frame &f)
{
    const SANE_Parameters &p = f.params;
    const auto *bits = reinterpret_cast<const uchar *>(f.bytes.constData());
    if (p.format == SANE_FRAME_RGB)
        return QImage(bits, p.pixels_per_line, p.lines, p.bytes_per_line, QImage::Format_RGB888).copy();
    if (p.depth == 8)
        return QImage(bits, p.pixels_per_line, p.lines, p.bytes_per_line, QImage::Format_Grayscale8).copy();
    QImage mono(bits, p.pixels_per_line, p.lines, p.bytes_per_line, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});   // SANE line-art: 1 = black
    return mono.copy();
}

// Turns a constraint into one comparable string: "Color|Gray|Lineart", "words 100,150", "range
// 0..1" with any quantisation left out, or "none".
QString constraintText(const SANE_Option_Descriptor *d)
{
    QStringList parts;
    switch (d->constraint_type) {
    case SANE_CONSTRAINT_STRING_LIST:
        for (int i = 0; d->constraint.string_list[i]; ++i)
            parts << QString::fromUtf8(d->constraint.string_list[i]);
        return parts.join(QLatin1Char('|'));
    case SANE_CONSTRAINT_WORD_LIST:
        // word_list[0] holds the number of entries, so entries run from 1 to that count inclusive.
        // A list {2, 150, 300} prints as "words 150,300".
        for (int i = 1; i <= d->constraint.word_list[0]; ++i)
            parts << QString::number(d->constraint.word_list[i]);
        return QStringLiteral("words ") + parts.join(QLatin1Char(','));
    case SANE_CONSTRAINT_RANGE:
        return QStringLiteral("range %1..%2").arg(d->constraint.range->min).arg(d->constraint.range->max);
    default:
        return QStringLiteral("none");
    }
}

// Lines of `log` must contain `expected` in order; a line starting with "!"
// must appear nowhere.
void verifyLog(const QStringList &log, const QStringList &expected)
{
    // at moves one past each match, so the expected lines must appear in that order but may have
    // other lines between them. A log {a, b, c} satisfies {a, c} but not {c, a}. Forbidden lines
    // are checked against the whole log, not only after the current position.
    int at = 0;
    for (const QString &want : expected) {
        if (want.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!log.contains(want.mid(1)), qPrintable(QStringLiteral("unexpected log line '%1' in:\n%2")
                                                              .arg(want.mid(1), log.join('\n'))));
            continue;
        }
        const int found = log.indexOf(want, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("log lacks '%1' (in order) in:\n%2").arg(want, log.join('\n'))));
        at = found + 1;
    }
}

// The backend's own entry points, from the library libsane has loaded, for
// calls that libsane's dispatch layer would itself crash on.
struct Direct {
    // Filled by invalidHandles from dlopen with RTLD_NOLOAD. fn returns null for a symbol the
    // library lacks, and the caller checks that before making any call.
    void *lib = nullptr;
    template<typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(lib, name)); }
};

} // namespace

// Each slot opens at most one handle, through open() or the "open" step, and records it in
// m_handle so cleanup can close it even when a check returns early.
class BackendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void optionTable_data();
    void optionTable();
    void setValue_data();
    void setValue();
    void overlongStringIsRefusedWithoutReadingPastIt();
    void paperSize_data();
    void paperSize();
    void areaChangeSelectsUserDefine();
    void frames_data();
    void frames();
    void framesFollowPublishedTypes_data();
    void framesFollowPublishedTypes();
    void pageContent_data();
    void pageContent();
    void pageNumbersCountWithinBatch_data();
    void pageNumbersCountWithinBatch();
    void calls_data();
    void calls();
    void logOfASession();
    void deviceList_data();
    void deviceList();
    void listingWhileAnotherThreadReads();
    void invalidHandles();

private:
    SANE_Handle open(const char *name = kDefaultDevice);
    SANE_Handle m_handle = nullptr;
};

// Goes through libsane's sane_open. On failure it returns null and leaves m_handle as it was,
// which is null after init.
SANE_Handle BackendTest::open(const char *name)
{
    SANE_Handle h = nullptr;
    if (sane_open(name, &h) != SANE_STATUS_GOOD)
        return nullptr;
    m_handle = h;
    return h;
}

void BackendTest::initTestCase()
{
    SANE_Int version = 0;
    // libsane is initialised once for the whole run. The listing must then hold exactly the one
    // default device, which every later slot assumes.
    QCOMPARE(int(sane_init(&version, nullptr)), int(SANE_STATUS_GOOD));
    QCOMPARE(ourDevices(), QStringList{QStringLiteral("velmora_mfp:libusb:001:004|VM-4000")});
}

void BackendTest::cleanupTestCase()
{
    sane_exit();
}

void BackendTest::init()
{
    m_handle = nullptr;
}

void BackendTest::cleanup()
{
    // Closing here covers slots that failed between their open and their own close. The
    // configuration file is then rewritten with the line the "default" deviceList row also uses,
    // because deviceList overwrites it in each row.
    if (m_handle)
        sane_close(m_handle);
    m_handle = nullptr;
    vtest::writeFile(vtest::env().saneConfigDir + "/velmora_mfp.conf", "tcp RDX-40xx 9102\n");
}

// ---------------------------------------------------------------- options

void BackendTest::optionTable_data()
{
    // A type of -1 marks an option the script removes. size is the descriptor's byte size; for
    // strings that is the longest entry plus its terminator. "ADF Duplex" is 10 bytes, so source
    // is 11, and "business_card" makes paper-size 14.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("constraint");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("defaultValue");

    // The area ranges end at the glass size in raw fixed-point words, 215.9 mm wide and 355.6 mm
    // long. SANE_FIX multiplies by 65536, so the 210 mm default reads back as 13762560.
    const QString fx = QString::number(SANE_FIX(215.9)), fy = QString::number(SANE_FIX(355.6));
    QTest::newRow("mode") << "" << "mode" << int(SANE_TYPE_STRING) << int(SANE_UNIT_NONE)
                          << "Color|Gray|Lineart" << 8 << "Color";
    QTest::newRow("resolution") << "" << "resolution" << int(SANE_TYPE_INT) << int(SANE_UNIT_DPI)
                                << "words 100,150,200,300,400,600" << 4 << "200";
    QTest::newRow("source") << "" << "source" << int(SANE_TYPE_STRING) << int(SANE_UNIT_NONE)
                            << "Automatic|Flatbed|ADF Front|ADF Back|ADF Duplex" << 11 << "Automatic";
    QTest::newRow("tl-x") << "" << "tl-x" << int(SANE_TYPE_FIXED) << int(SANE_UNIT_MM)
                          << "range 0.." + fx << 4 << "0";
    QTest::newRow("tl-y") << "" << "tl-y" << int(SANE_TYPE_FIXED) << int(SANE_UNIT_MM)
                          << "range 0.." + fy << 4 << "0";
    QTest::newRow("br-x") << "" << "br-x" << int(SANE_TYPE_FIXED) << int(SANE_UNIT_MM)
                          << "range 0.." + fx << 4 << QString::number(SANE_FIX(210));
    QTest::newRow("br-y") << "" << "br-y" << int(SANE_TYPE_FIXED) << int(SANE_UNIT_MM)
                          << "range 0.." + fy << 4 << QString::number(SANE_FIX(297));
    QTest::newRow("brightness") << "" << "brightness" << int(SANE_TYPE_INT) << int(SANE_UNIT_NONE)
                                << "range -100..100" << 4 << "0";
    QTest::newRow("contrast") << "" << "contrast" << int(SANE_TYPE_INT) << int(SANE_UNIT_NONE)
                              << "range -100..100" << 4 << "0";
    QTest::newRow("color-register") << "" << "color-register" << int(SANE_TYPE_INT) << int(SANE_UNIT_NONE)
                                    << "range 0..1" << 4 << "0";
    QTest::newRow("paper-size") << "" << "paper-size" << int(SANE_TYPE_STRING) << int(SANE_UNIT_NONE)
                                << "user_define|business_card|Check|A4|A5|A6|Letter|B5|B6" << 14 << "A4";

    // Profiles a script can give the device.
    QTest::newRow("mode list without Color") << "mode-list Gray,Lineart" << "mode" << int(SANE_TYPE_STRING)
                                             << int(SANE_UNIT_NONE) << "Gray|Lineart" << 8 << "Gray";
    // Halftone is accepted into the list and, at 8 letters, raises the size to 9. Color is still
    // listed, so it stays the default; the row before shows the first entry taking over when Color
    // is missing.
    QTest::newRow("mode list with a foreign mode") << "mode-list Halftone,Color,Gray" << "mode"
                                                   << int(SANE_TYPE_STRING) << int(SANE_UNIT_NONE)
                                                   << "Halftone|Color|Gray" << 9 << "Color";
    // The usual default of 200 is not in a one-entry list, so that entry becomes the default.
    QTest::newRow("single resolution") << "resolution-list 300" << "resolution" << int(SANE_TYPE_INT)
                                       << int(SANE_UNIT_DPI) << "words 300" << 4 << "300";
    // 200 lies inside 75..1200 and is kept as the default.
    QTest::newRow("resolution range") << "range resolution 75 1200" << "resolution" << int(SANE_TYPE_INT)
                                      << int(SANE_UNIT_DPI) << "range 75..1200" << 4 << "200";
    QTest::newRow("sources without Automatic") << "source-list Flatbed,ADF Front" << "source"
                                               << int(SANE_TYPE_STRING) << int(SANE_UNIT_NONE)
                                               << "Flatbed|ADF Front" << 10 << "Flatbed";
    // A4's 297 mm exceeds the new 254 mm maximum, so both the range end and the default become
    // 254.
    QTest::newRow("short scanner") << "range br-y 0 254" << "br-y" << int(SANE_TYPE_FIXED) << int(SANE_UNIT_MM)
                                   << "range 0.." + QString::number(SANE_FIX(254)) << 4
                                   << QString::number(SANE_FIX(254));
    QTest::newRow("area without constraint") << "no-constraint br-x" << "br-x" << int(SANE_TYPE_FIXED)
                                             << int(SANE_UNIT_MM) << "none" << 4 << QString::number(SANE_FIX(210));
    // A removed option has no index (-1) and drops out of the order check, while the remaining
    // options keep their sequence.
    QTest::newRow("no paper-size option") << "no-option paper-size" << "paper-size" << -1 << 0 << "" << 0 << "";
    QTest::newRow("no mode option") << "no-option mode" << "mode" << -1 << 0 << "" << 0 << "";
    QTest::newRow("paper sizes as scripted") << "paper-size-list Letter,A4" << "paper-size" << int(SANE_TYPE_STRING)
                                             << int(SANE_UNIT_NONE) << "Letter|A4" << 7 << "A4";
    // Without A4 in the list, the default falls to the first entry.
    QTest::newRow("paper sizes without A4") << "paper-size-list B5,Letter" << "paper-size" << int(SANE_TYPE_STRING)
                                            << int(SANE_UNIT_NONE) << "B5|Letter" << 7 << "B5";
    // A numeric option published with another type: ranges, lists and the
    // default follow it (whole millimetres round to the nearest).
    QTest::newRow("area in whole millimetres") << "type br-x INT" << "br-x" << int(SANE_TYPE_INT)
                                               << int(SANE_UNIT_MM) << "range 0..216" << 4 << "210";
    QTest::newRow("short scanner in whole millimetres") << "type br-y int\nrange br-y 0 254" << "br-y"
                                                        << int(SANE_TYPE_INT) << int(SANE_UNIT_MM) << "range 0..254"
                                                        << 4 << "254";
    // Both the entries and the default are SANE_FIX words. 150 wins as the nearer entry to 200: 50
    // away against 100.
    QTest::newRow("fixed-point resolution list") << "type resolution FIXED\nresolution-list 150,300" << "resolution"
                                                 << int(SANE_TYPE_FIXED) << int(SANE_UNIT_DPI)
                                                 << QStringLiteral("words %1,%2").arg(SANE_FIX(150)).arg(SANE_FIX(300))
                                                 << 4 << QString::number(SANE_FIX(150));
    QTest::newRow("fixed-point resolution range") << "type resolution fixed\nrange resolution 1 1200" << "resolution"
                                                  << int(SANE_TYPE_FIXED) << int(SANE_UNIT_DPI)
                                                  << QStringLiteral("range %1..%2").arg(SANE_FIX(1)).arg(SANE_FIX(1200))
                                                  << 4 << QString::number(SANE_FIX(200));
}

// Loads the row's script and opens the device. It checks the complete option order, then one
// option's descriptor and default value.
void BackendTest::optionTable()
{
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(QString, constraint);
    QFETCH(int, size);
    QFETCH(QString, defaultValue);

    vtest::loadScript(script);
    SANE_Handle h = open();
    QVERIFY(h);

    // Option 0 is the count; options 1.. follow the fixed order, minus absent ones.
    const SANE_Option_Descriptor *d0 = sane_get_option_descriptor(h, 0);
    QVERIFY(d0);
    QCOMPARE(int(d0->type), int(SANE_TYPE_INT));
    QCOMPARE(d0->size, SANE_Int(sizeof(SANE_Word)));
    SANE_Int count = 0;
    QCOMPARE(int(sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr)), int(SANE_STATUS_GOOD));
    QStringList names;
    // Option 0's value counts itself, so a count of 12 means names at 1..11, and the descriptor at
    // index count must already be null.
    for (int i = 1; i < count; ++i)
        names << QString::fromUtf8(sane_get_option_descriptor(h, i)->name);
    QVERIFY(!sane_get_option_descriptor(h, count));
    QStringList order{"mode", "resolution", "source", "tl-x", "tl-y", "br-x", "br-y",
                      "brightness", "contrast", "color-register", "paper-size"};
    // For rows that remove an option, the expected order loses just that name.
    if (type < 0)
        order.removeAll(name);
    QCOMPARE(names, order);

    const int index = vtest::optionIndex(h, name.toUtf8().constData());
    if (type < 0) {
        QCOMPARE(index, -1);
        return;
    }
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, index);
    QVERIFY(d);
    QCOMPARE(int(d->type), type);
    QCOMPARE(int(d->unit), unit);
    QCOMPARE(constraintText(d), constraint);
    QCOMPARE(d->size, size);
    // The cap word must be exactly these two bits. No option here may advertise automatic,
    // inactive, emulated or advanced handling.
    QCOMPARE(d->cap, SANE_Int(SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT));
    const QByteArray n = name.toUtf8();
    // Strings compare as text up to their terminator, and numbers as the raw word, so fixed-point
    // defaults appear as SANE_FIX values.
    const QString value = type == SANE_TYPE_STRING ? QString::fromUtf8(getString(h, n.constData()))
                                                   : QString::number(getWord(h, n.constData()));
    QCOMPARE(value, defaultValue);
}

void BackendTest::setValue_data()
{
    // Each row sets one option once. value is the raw word or text written. stored is what both
    // the write-back and a later read must show. info holds the exact flags, and logLine is the
    // single line logged, if any.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");      // int for numbers (raw SANE word), QByteArray for texts
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("info");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("logLine");     // empty: nothing logged

    const int inexact = SANE_INFO_INEXACT, params = SANE_INFO_RELOAD_PARAMS;
    const int good = SANE_STATUS_GOOD, inval = SANE_STATUS_INVAL;
    auto row = [](const char *tag, const QString &script, const char *name, const QVariant &value, int status,
                  int info, const QVariant &stored, const QString &log) {
        QTest::newRow(tag) << script << QString::fromLatin1(name) << value << status << info << stored << log;
    };
    // Brightness, contrast and colour-register clamp to their range and report INEXACT but never
    // RELOAD_PARAMS. The log line shows the value as written, then "inexact" and the value kept.
    row("brightness in range", "", "brightness", 40, good, 0, 40, "set brightness 40");
    row("brightness above range", "", "brightness", 500, good, inexact, 100, "set brightness 500 inexact 100");
    row("contrast below range", "", "contrast", -101, good, inexact, -100, "set contrast -101 inexact -100");
    row("color-register above range", "", "color-register", 2, good, inexact, 1, "set color-register 2 inexact 1");
    row("brightness in a scripted range", "range brightness -10 10", "brightness", -40, good, inexact, -10,
        "set brightness -40 inexact -10");
    // Resolution always carries RELOAD_PARAMS, even when exact. A value off the list goes to the
    // nearer entry, ties to the lower: 250 is 50 from both 200 and 300 and is stored as 200, while
    // 260 goes to 300.
    row("resolution in list", "", "resolution", 300, good, params, 300, "set resolution 300");
    row("resolution between entries", "", "resolution", 250, good, inexact | params, 200,
        "set resolution 250 inexact 200");
    row("resolution nearer the upper entry", "", "resolution", 260, good, inexact | params, 300,
        "set resolution 260 inexact 300");
    row("resolution above list", "", "resolution", 5000, good, inexact | params, 600,
        "set resolution 5000 inexact 600");
    row("resolution below list", "", "resolution", 1, good, inexact | params, 100, "set resolution 1 inexact 100");
    row("resolution in a scripted list", "resolution-list 300,600", "resolution", 200, good, inexact | params,
        300, "set resolution 200 inexact 300");
    row("resolution in a scripted range", "range resolution 75 1200", "resolution", 1600, good,
        inexact | params, 1200, "set resolution 1600 inexact 1200");
    // 400 mm is clamped to 355.6 mm, which differs from the default 297. So both reloads are asked
    // for, the options too because paper-size turns to user_define.
    row("br-y beyond the glass", "", "br-y", SANE_FIX(400), good, inexact | params | SANE_INFO_RELOAD_OPTIONS,
        SANE_FIX(355.6), QStringLiteral("set br-y %1 inexact %2").arg(SANE_FIX(400)).arg(SANE_FIX(355.6)));
    // The clamped 254 equals the short scanner's default, so only INEXACT is set and nothing is
    // reloaded. tl-x clamped from -5 mm to its current 0 behaves the same way.
    row("br-y on a short scanner", "range br-y 0 254", "br-y", SANE_FIX(297), good, inexact,
        SANE_FIX(254), QStringLiteral("set br-y %1 inexact %2").arg(SANE_FIX(297)).arg(SANE_FIX(254)));
    row("tl-x negative", "", "tl-x", SANE_FIX(-5), good, inexact, 0,
        QStringLiteral("set tl-x %1 inexact 0").arg(SANE_FIX(-5)));
    // 12.5 mm is 12.5 × 65536 = 819200 raw, exact and within range, so there is no INEXACT flag.
    row("br-x 12.5 mm", "", "br-x", SANE_FIX(12.5), good, params | SANE_INFO_RELOAD_OPTIONS, 819200,
        "set br-x 819200");
    row("br-x without constraint", "no-constraint br-x", "br-x", SANE_FIX(400), good,
        params | SANE_INFO_RELOAD_OPTIONS, SANE_FIX(400), QStringLiteral("set br-x %1").arg(SANE_FIX(400)));
    row("mode exact", "", "mode", QByteArray("Lineart"), good, params, QByteArray("Lineart"), "set mode Lineart");
    // The match ignores letter case. The stored text, and the caller's buffer, take the listed
    // spelling.
    row("mode in other letter case", "", "mode", QByteArray("gray"), good, inexact | params, QByteArray("Gray"),
        "set mode gray inexact Gray");
    // A refused value returns INVAL with info 0, keeps the old value and logs nothing.
    row("mode not in list", "", "mode", QByteArray("Photo"), inval, 0, QByteArray("Color"), "");
    // ADF Duplex fills the 11-byte option up to its terminator and must still be accepted.
    row("source with blank, longest entry", "", "source", QByteArray("ADF Duplex"), good, 0,
        QByteArray("ADF Duplex"), "set source ADF Duplex");
    row("source as scripted", "source-list Flatbed,Film", "source", QByteArray("Film"), good, 0,
        QByteArray("Film"), "set source Film");
    row("paper-size user_define", "", "paper-size", QByteArray("user_define"), good, 0,
        QByteArray("user_define"), "set paper-size user_define");
    row("paper-size unknown", "", "paper-size", QByteArray("A3"), inval, 0, QByteArray("A4"), "");
    // With the constraint removed, any text that fits is stored as given.
    row("mode without constraint", "no-constraint mode", "mode", QByteArray("Halftone"), good, params,
        QByteArray("Halftone"), "set mode Halftone");
    row("paper-size not in the scripted list", "paper-size-list A4,Letter", "paper-size", QByteArray("A5"), inval,
        0, QByteArray("A4"), "");
    // The scripted paper-size list has no user_define to switch to, so the change asks for
    // RELOAD_PARAMS only, with no RELOAD_OPTIONS.
    row("area change keeps a paper size list without user_define", "paper-size-list A4,Letter", "br-x",
        SANE_FIX(100), good, params, SANE_FIX(100), QStringLiteral("set br-x %1").arg(SANE_FIX(100)));
    row("fixed-point resolution in list", "type resolution FIXED", "resolution", SANE_FIX(300), good, params,
        SANE_FIX(300), QStringLiteral("set resolution %1").arg(SANE_FIX(300)));
    // What a program that writes the plain number gets: 300/65536 dpi.
    row("plain 300 to a fixed-point resolution", "type resolution FIXED", "resolution", 300, good,
        inexact | params, SANE_FIX(100), QStringLiteral("set resolution 300 inexact %1").arg(SANE_FIX(100)));
    // Whole millimetres clamp like fixed ones and then round: 355.6 mm becomes 356.
    row("integer area beyond the glass", "type br-y INT", "br-y", 400, good,
        inexact | params | SANE_INFO_RELOAD_OPTIONS, 356, "set br-y 400 inexact 356");
    // A SANE_FIX word, 148 × 65536 = 9699328, is read as that many whole millimetres and clamps to
    // 216.
    row("fixed-point millimetres to an integer area", "type br-x INT", "br-x", SANE_FIX(148), good,
        inexact | params | SANE_INFO_RELOAD_OPTIONS, 216,
        QStringLiteral("set br-x %1 inexact 216").arg(SANE_FIX(148)));
}

void BackendTest::setValue()
{
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(int, status);
    QFETCH(int, info);
    QFETCH(QVariant, stored);
    QFETCH(QString, logLine);

    // The log is cleared after open so that only this set's line remains. gotInfo starts at -1, so
    // a row expecting 0 shows that 0 was written.
    vtest::loadScript(script);
    SANE_Handle h = open();
    QVERIFY(h);
    const QByteArray n = name.toUtf8();
    const int index = vtest::optionIndex(h, n.constData());
    QVERIFY(index > 0);
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, index);
    vtest::clearBackendLog();

    SANE_Int gotInfo = -1;
    if (value.typeId() == QMetaType::QByteArray) {
        // The buffer is exactly the declared size: the device may write its
        // adjusted value back into it.
        QByteArray buf(d->size, '\0');
        const QByteArray text = value.toByteArray();
        // The text must leave room for its terminator within the declared size.
        QVERIFY(text.size() < d->size);
        memcpy(buf.data(), text.constData(), size_t(text.size()));
        QCOMPARE(int(sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &gotInfo)), status);
        // Only an accepted value is checked in the caller's buffer. After a refusal, the value
        // read back fresh must still be the old one.
        if (status == SANE_STATUS_GOOD)
            QCOMPARE(QByteArray(buf.constData()), stored.toByteArray());
        QCOMPARE(getString(h, n.constData()), stored.toByteArray());
    } else {
        SANE_Word w = value.toInt();
        QCOMPARE(int(sane_control_option(h, index, SANE_ACTION_SET_VALUE, &w, &gotInfo)), status);
        QCOMPARE(int(w), stored.toInt());   // the adjusted value comes back in the caller's word
        QCOMPARE(int(getWord(h, n.constData())), stored.toInt());
    }
    QCOMPARE(gotInfo, info);
    const QStringList log = vtest::backendLog();
    QCOMPARE(log, logLine.isEmpty() ? QStringList() : QStringList{logLine});
}

void BackendTest::overlongStringIsRefusedWithoutReadingPastIt()
{
    vtest::loadScript(QString());
    SANE_Handle h = open();
    QVERIFY(h);
    vtest::clearBackendLog();
    const char *names[] = {"mode", "source", "paper-size"};
    // The page size comes from sysconf, so the guard is a whole page whatever the platform uses.
    const long page = sysconf(_SC_PAGESIZE);
    // The value fills the declared size without a terminator and ends right
    // at an inaccessible page: reading one byte too far would crash.
    auto *mem = static_cast<char *>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(mem != MAP_FAILED);
    // Only the second page is made inaccessible; the first stays writable for the values.
    QCOMPARE(mprotect(mem + page, size_t(page), PROT_NONE), 0);
    for (const char *name : names) {
        const int index = vtest::optionIndex(h, name);
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, index);
        const QByteArray before = getString(h, name);
        // For mode, with size 8, the value takes the last 8 bytes of the first page.
        char *value = mem + page - d->size;
        memset(value, 'A', size_t(d->size));
        SANE_Int info = -1;
        QCOMPARE(int(sane_control_option(h, index, SANE_ACTION_SET_VALUE, value, &info)), int(SANE_STATUS_INVAL));
        QCOMPARE(getString(h, name), before);
    }
    munmap(mem, size_t(2 * page));
    QCOMPARE(vtest::backendLog(), QStringList());
}

void BackendTest::paperSize_data()
{
    // Sizes are in millimetres. The short-scanner row shows that presets also clamp to the length
    // range: A4's 297 mm becomes 254.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    QTest::newRow("business_card") << "" << "business_card" << 54.0 << 90.0;
    QTest::newRow("Check") << "" << "Check" << 80.0 << 170.0;
    QTest::newRow("A4") << "" << "A4" << 210.0 << 297.0;
    QTest::newRow("A5") << "" << "A5" << 148.0 << 210.0;
    QTest::newRow("A6") << "" << "A6" << 105.0 << 148.0;
    QTest::newRow("Letter") << "" << "Letter" << 215.0 << 280.0;
    QTest::newRow("B5") << "" << "B5" << 176.0 << 250.0;
    QTest::newRow("B6") << "" << "B6" << 125.0 << 176.0;
    QTest::newRow("A4 on a short scanner") << "range br-y 0 254" << "A4" << 210.0 << 254.0;
}

void BackendTest::paperSize()
{
    QFETCH(QString, script);
    QFETCH(QString, preset);
    QFETCH(double, width);
    QFETCH(double, height);

    vtest::loadScript(script);
    SANE_Handle h = open();
    QVERIFY(h);
    // Start from an odd area so that every field must move.
    QCOMPARE(int(setString(h, "paper-size", "user_define")), int(SANE_STATUS_GOOD));
    setWord(h, "tl-x", SANE_FIX(3));
    setWord(h, "tl-y", SANE_FIX(4));
    setWord(h, "br-x", SANE_FIX(33));
    setWord(h, "br-y", SANE_FIX(44));

    SANE_Int info = 0;
    // Choosing a preset asks for RELOAD_OPTIONS, puts the top-left corner at 0 and the
    // bottom-right at the preset's size.
    QCOMPARE(int(setString(h, "paper-size", preset.toUtf8(), &info)), int(SANE_STATUS_GOOD));
    QVERIFY(info & SANE_INFO_RELOAD_OPTIONS);
    QCOMPARE(getString(h, "paper-size"), preset.toUtf8());
    QCOMPARE(getWord(h, "tl-x"), 0);
    QCOMPARE(getWord(h, "tl-y"), 0);
    QCOMPARE(getWord(h, "br-x"), SANE_FIX(width));
    QCOMPARE(getWord(h, "br-y"), SANE_FIX(height));

    // The frame follows the preset: 100 dpi, whole pixels of the area.
    setWord(h, "resolution", 100);
    SANE_Parameters p{};
    QCOMPARE(int(sane_get_parameters(h, &p)), int(SANE_STATUS_GOOD));
    // int() truncates, so A4 at 100 dpi is 210 × 100 / 25.4 = 826.77 → 826 pixels, and 297 mm
    // gives 1169 lines. The backend must round the same way.
    QCOMPARE(p.pixels_per_line, int(width * 100 / 25.4));
    QCOMPARE(p.lines, int(height * 100 / 25.4));
}

void BackendTest::areaChangeSelectsUserDefine()
{
    vtest::loadScript(QString());
    SANE_Handle h = open();
    QVERIFY(h);
    QCOMPARE(getString(h, "paper-size"), QByteArray("A4"));

    // Setting the value the area already has (scanimage does this) keeps the preset.
    SANE_Int info = -1;
    // 210 mm is already A4's width, so info stays 0 and the preset is kept.
    QCOMPARE(int(setWord(h, "br-x", SANE_FIX(210), &info)), int(SANE_STATUS_GOOD));
    QCOMPARE(info, 0);
    QCOMPARE(getString(h, "paper-size"), QByteArray("A4"));

    // A real change, tl-y from 0 to 10 mm, switches the preset to user_define and asks for
    // RELOAD_OPTIONS, while the rest of the area stays put.
    QCOMPARE(int(setWord(h, "tl-y", SANE_FIX(10), &info)), int(SANE_STATUS_GOOD));
    QVERIFY(info & SANE_INFO_RELOAD_OPTIONS);
    QCOMPARE(getString(h, "paper-size"), QByteArray("user_define"));
    QCOMPARE(getWord(h, "br-y"), SANE_FIX(297));

    // user_define leaves the area as it is.
    QCOMPARE(int(setString(h, "paper-size", "user_define", &info)), int(SANE_STATUS_GOOD));
    // paper-size is already user_define after the tl-y change, so this set changes nothing and
    // reports 0.
    QCOMPARE(info, 0);
    QCOMPARE(getWord(h, "tl-y"), SANE_FIX(10));
}

// ---------------------------------------------------------------- frames

void BackendTest::framesFollowPublishedTypes_data()
{
    // Rows publish the area or resolution with another type. Values in that type must read back
    // unchanged and give the same frame: A5, 148 × 210 mm at 100 dpi, is 582.7 → 582 pixels and
    // 826.8 → 826 lines whichever type carries it.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("dpi");           // the raw word written to "resolution"
    QTest::addColumn<QList<int>>("area");   // raw words for tl-x, tl-y, br-x, br-y; empty: keep
    QTest::addColumn<QByteArray>("preset"); // paper-size to set first; empty: none
    QTest::addColumn<QList<int>>("areaRead"); // the raw words read back afterwards
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("lines");

    // These four script lines turn every area option into whole millimetres.
    const QString wholeMm = QStringLiteral("type tl-x INT\ntype tl-y INT\ntype br-x INT\ntype br-y INT");
    QTest::newRow("fixed-point resolution, A5 in fixed millimetres")
        << "type resolution FIXED" << SANE_FIX(100) << QList<int>{0, 0, SANE_FIX(148), SANE_FIX(210)} << QByteArray()
        << QList<int>{0, 0, SANE_FIX(148), SANE_FIX(210)} << 582 << 826;
    QTest::newRow("A5 in whole millimetres") << wholeMm << 100 << QList<int>{0, 0, 148, 210} << QByteArray()
                                             << QList<int>{0, 0, 148, 210} << 582 << 826;
    // At 200 dpi, 148 mm is 1165.35 → 1165 pixels and 210 mm is 1653.5 → 1653 lines. The preset
    // writes whole millimetres into the INT options.
    QTest::newRow("preset on whole millimetres") << wholeMm << 200 << QList<int>{} << QByteArray("A5")
                                                 << QList<int>{0, 0, 148, 210} << 1165 << 1653;
    // A 50 × 25 mm area at 100 dpi is 196.85 → 196 pixels and 98.4 → 98 lines; the offsets do not
    // change the size.
    QTest::newRow("offsets in whole millimetres") << wholeMm << 100 << QList<int>{10, 20, 60, 45} << QByteArray()
                                                  << QList<int>{10, 20, 60, 45} << 196 << 98;
}

void BackendTest::framesFollowPublishedTypes()
{
    QFETCH(QString, script);
    QFETCH(int, dpi);
    QFETCH(QList<int>, area);
    QFETCH(QByteArray, preset);
    QFETCH(QList<int>, areaRead);
    QFETCH(int, pixels);
    QFETCH(int, lines);

    // Appended on its own line, so the row's last script line is not extended.
    vtest::loadScript(script + QStringLiteral("\nfeeder-pages 1"));
    SANE_Handle h = open();
    QVERIFY(h);
    const char *names[] = {"tl-x", "tl-y", "br-x", "br-y"};
    // Gray gives one byte per pixel, so the frame is exactly pixels × lines bytes.
    QCOMPARE(int(setString(h, "mode", "Gray")), int(SANE_STATUS_GOOD));
    // Order matters: resolution, then the preset, then any explicit area, so that a preset never
    // overwrites the area a row sets.
    QCOMPARE(int(setWord(h, "resolution", dpi)), int(SANE_STATUS_GOOD));
    if (!preset.isEmpty())
        QCOMPARE(int(setString(h, "paper-size", preset)), int(SANE_STATUS_GOOD));
    for (int i = 0; i < area.size(); ++i)
        QCOMPARE(int(setWord(h, names[i], area[i])), int(SANE_STATUS_GOOD));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(getWord(h, names[i])), areaRead[i]);
    QCOMPARE(int(getWord(h, "resolution")), dpi);

    QCOMPARE(int(sane_start(h)), int(SANE_STATUS_GOOD));
    const Frame f = readFrame(h);
    QCOMPARE(f.params.pixels_per_line, pixels);
    QCOMPARE(f.params.lines, lines);
    QCOMPARE(int(f.end), int(SANE_STATUS_EOF));
    QCOMPARE(f.bytes.size(), qsizetype(pixels) * lines);
}

void BackendTest::frames_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QList<double>>("area");   // tl-x, tl-y, br-x, br-y in mm; empty: default A4
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<int>("lines");

    // 210 mm at 200 dpi is 1653.5 → 1653 pixels, three bytes each make 4959, and 297 mm gives
    // 2338.6 → 2338 lines.
    QTest::newRow("colour A4 200 dpi") << QByteArray("Color") << 200 << QList<double>{} << int(SANE_FRAME_RGB)
                                       << 8 << 1653 << 4959 << 2338;
    QTest::newRow("grey A4 300 dpi") << QByteArray("Gray") << 300 << QList<double>{} << int(SANE_FRAME_GRAY)
                                     << 8 << 2480 << 2480 << 3507;
    // Line-art packs eight pixels per byte, so 1240 pixels need 155 bytes. 297 mm at 150 dpi is
    // 1753.9 → 1753 lines.
    QTest::newRow("line-art A4 150 dpi") << QByteArray("Lineart") << 150 << QList<double>{}
                                         << int(SANE_FRAME_GRAY) << 1 << 1240 << 155 << 1753;
    // 3.35 mm at 100 dpi is 13.19 → 13 pixels, which need 2 bytes with three padding bits. 20 mm
    // gives 78 lines.
    QTest::newRow("line-art 13 pixels wide") << QByteArray("Lineart") << 100 << QList<double>{0, 0, 3.35, 20}
                                             << int(SANE_FRAME_GRAY) << 1 << 13 << 2 << 78;
    QTest::newRow("colour with offsets") << QByteArray("Color") << 100 << QList<double>{10, 20, 60, 45}
                                         << int(SANE_FRAME_RGB) << 8 << 196 << 588 << 98;
    // 12.5 mm at 600 dpi is 295.3 → 295 pixels, and 3 mm gives 70.9 → 70 lines.
    QTest::newRow("grey odd width 600 dpi") << QByteArray("Gray") << 600 << QList<double>{0, 0, 12.5, 3}
                                            << int(SANE_FRAME_GRAY) << 8 << 295 << 295 << 70;
}

void BackendTest::frames()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, dpi);
    QFETCH(QList<double>, area);
    QFETCH(int, format);
    QFETCH(int, depth);
    QFETCH(int, pixels);
    QFETCH(int, bytesPerLine);
    QFETCH(int, lines);

    vtest::loadScript(QStringLiteral("feeder-pages 1"));
    SANE_Handle h = open();
    QVERIFY(h);
    QCOMPARE(int(setString(h, "mode", mode)), int(SANE_STATUS_GOOD));
    QCOMPARE(int(setWord(h, "resolution", dpi)), int(SANE_STATUS_GOOD));
    if (!area.isEmpty()) {
        const char *names[] = {"tl-x", "tl-y", "br-x", "br-y"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(setWord(h, names[i], SANE_FIX(area[i]))), int(SANE_STATUS_GOOD));
    }
    // The estimate taken before start must already give the lines and bytes per line that the
    // frame then reports.
    SANE_Parameters estimate{};
    QCOMPARE(int(sane_get_parameters(h, &estimate)), int(SANE_STATUS_GOOD));
    // Cleared after setup, so the log holds exactly the start, the parameter report and one read
    // line.
    vtest::clearBackendLog();

    QCOMPARE(int(sane_start(h)), int(SANE_STATUS_GOOD));
    const Frame f = readFrame(h);
    QCOMPARE(int(f.params.format), format);
    QCOMPARE(f.params.depth, depth);
    QCOMPARE(f.params.pixels_per_line, pixels);
    QCOMPARE(f.params.bytes_per_line, bytesPerLine);
    QCOMPARE(f.params.lines, lines);
    // One frame carries the whole page, so every mode is last_frame, RGB included.
    QVERIFY(f.params.last_frame);
    QCOMPARE(estimate.lines, lines);
    QCOMPARE(estimate.bytes_per_line, bytesPerLine);
    QCOMPARE(int(f.end), int(SANE_STATUS_EOF));
    QCOMPARE(f.bytes.size(), qsizetype(bytesPerLine) * lines);
    // After the end of the frame the device keeps saying so.
    SANE_Byte b;
    SANE_Int len = -1;
    QCOMPARE(int(sane_read(h, &b, 1, &len)), int(SANE_STATUS_EOF));
    QCOMPARE(len, 0);
    // The read line sums the whole frame, however many chunked calls it took, and ends with status
    // 5 (EOF). The params line lists format, bytes per line, pixels, lines and depth in that
    // order.
    QCOMPARE(vtest::backendLog(),
             (QStringList{"start 1 0",
                          QStringLiteral("params %1 %2 %3 %4 %5").arg(format).arg(bytesPerLine).arg(pixels)
                              .arg(lines).arg(depth),
                          QStringLiteral("read 1 %1 5").arg(qsizetype(bytesPerLine) * lines)}));
}

void BackendTest::pageContent_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("colour") << QByteArray("Color");
    QTest::newRow("grey") << QByteArray("Gray");
    QTest::newRow("line-art") << QByteArray("Lineart");
}

void BackendTest::pageContent()
{
    QFETCH(QByteArray, mode);
    // The default A4 area at 100 dpi gives 826 × 1169 pixels in each mode.
    vtest::loadScript(QString());
    SANE_Handle h = open();
    QVERIFY(h);
    setString(h, "mode", mode);
    setWord(h, "resolution", 100);
    QCOMPARE(int(sane_start(h)), int(SANE_STATUS_GOOD));
    const Frame f = readFrame(h);
    QCOMPARE(int(f.end), int(SANE_STATUS_EOF));
    const QImage img = frameImage(f);
    QVERIFY(!img.isNull());
    const int w = img.width(), hgt = img.height();
    QCOMPARE(w, 826);   // 826 = 103 bytes and 2 bits of line-art: padding is exercised

    // Black and white are judged by grey level with wide margins, so the same checks hold in
    // colour, grey and line-art.
    const auto isBlack = [&](int x, int y) { return qGray(img.pixel(x, y)) < 64; };
    const auto isWhite = [&](int x, int y) { return qGray(img.pixel(x, y)) > 240; };
    // Corners are paper; the marker sits in the top-left corner, the colour
    // patch in the top-right, so a turned or mirrored page shows.
    QVERIFY(isWhite(1, 1));
    QVERIFY(isWhite(w - 2, hgt - 2));
    QVERIFY(isWhite(1, hgt - 2));
    QVERIFY(isBlack(w / 20 + 5, hgt / 30 + 5));
    QVERIFY(isWhite(w / 20 + 5, hgt - hgt / 30 - 5));
    QVERIFY(isWhite(w - w / 20 - 5, hgt - hgt / 30 - 5));
    // Red is the leftmost of the patch's three blocks.
    const QRgb patchRed = img.pixel(w - w / 25 - int(0.07 * w * 2.5), hgt / 30 + 10);
    if (mode == "Color") {
        QVERIFY2(qRed(patchRed) > 180 && qGreen(patchRed) < 80 && qBlue(patchRed) < 80,
                 qPrintable(QString::number(patchRed, 16)));
    } else {
        QVERIFY(qGray(patchRed) < 140);   // the patch is visible in grey and line-art too
    }
    // Text-like marks in the lower half: some rows carry ink, some do not.
    int inkRows = 0, blankRows = 0;
    // Only every second pixel of the middle 80% of each row is sampled. A row counts as ink at the
    // first sample darker than 100.
    for (int y = hgt / 2; y < hgt * 9 / 10; ++y) {
        bool ink = false;
        for (int x = w / 10; x < w * 9 / 10 && !ink; x += 2)
            ink = qGray(img.pixel(x, y)) < 100;
        (ink ? inkRows : blankRows)++;
    }
    QVERIFY2(inkRows > 50 && blankRows > 50, qPrintable(QStringLiteral("%1 %2").arg(inkRows).arg(blankRows)));

    // Rows follow each other every bytes_per_line bytes. Pixel 826 ends two bits into the 104th
    // byte, so the mask 0x3f covers exactly the six bits after it.
    if (mode == "Lineart") {
        // Padding bits after the last pixel of each row stay 0.
        for (int y = 0; y < hgt; ++y)
            QCOMPARE(uchar(f.bytes[y * f.params.bytes_per_line + f.params.bytes_per_line - 1]) & 0x3f, 0);
    }
}

void BackendTest::pageNumbersCountWithinBatch_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QList<int>>("numbers");   // page numbers seen; 0 = no documents; -1 = cancel here

    // The script holds three sheets. After NO_DOCS, the next start finds sheets again and counts
    // from 1.
    QTest::newRow("feeder, refilled after no documents") << QByteArray("ADF Front") << QList<int>{1, 2, 3, 0, 1, 2};
    // A cancel between pages neither restarts the count nor returns a sheet, so after page 3 the
    // feeder is empty.
    QTest::newRow("feeder keeps its place over a cancel") << QByteArray("ADF Back") << QList<int>{1, -1, 2, 3, 0};
    // The flatbed never runs out; only a cancel restarts its count at 1.
    QTest::newRow("flatbed counts from the last cancel") << QByteArray("Flatbed") << QList<int>{1, 2, 3, 4, -1, 1};
}

void BackendTest::pageNumbersCountWithinBatch()
{
    QFETCH(QByteArray, source);
    QFETCH(QList<int>, numbers);
    vtest::loadScript(QStringLiteral("feeder-pages 3"));
    SANE_Handle h = open();
    QVERIFY(h);
    setString(h, "source", source);
    setString(h, "mode", "Gray");
    setWord(h, "resolution", 100);

    // The number is drawn in seven-segment digits: 30% of the page high from
    // 11% down, each digit 0.55 of its height wide, centred.
    for (int expected : numbers) {
        // A cancel step starts no page and checks nothing.
        if (expected < 0) {
            sane_cancel(h);
            continue;
        }
        const int s = sane_start(h);
        // A 0 expects NO_DOCS and reads nothing.
        if (expected == 0) {
            QCOMPARE(int(s), int(SANE_STATUS_NO_DOCS));
            continue;
        }
        QCOMPARE(int(s), int(SANE_STATUS_GOOD));
        const QImage img = frameImage(readFrame(h));
        const double H = img.height();
        const int cx = img.width() / 2;
        // dw = 0.165 H is 0.55 of the digit height 0.3 H. Side segments are sampled 0.05 of the
        // height inside each edge, three quarters down; the bars are sampled on the centre column.
        const double top = 0.11 * H, dh = 0.3 * H, dw = 0.165 * H;
        const auto ink = [&](double x, double y) { return qGray(img.pixel(int(x), int(y))) < 64; };
        const bool a = ink(cx, top + 0.03 * dh);                        // top bar
        const bool c = ink(cx + dw / 2 - 0.05 * dh, top + 0.75 * dh);   // lower right
        const bool e = ink(cx - dw / 2 + 0.05 * dh, top + 0.75 * dh);   // lower left
        const bool g = ink(cx, top + 0.5 * dh);                         // middle bar
        const QList<bool> seen{a, c, e, g};
        // Which of the four sampled segments each digit lights. 1 lights the lower right only. 2
        // lights top, lower left and middle. 3 lights top, lower right and middle. 4 lights lower
        // right and middle. Entry 0 is never compared, because a 0 is handled above.
        const QList<bool> digits[] = {{}, {false, true, false, false}, {true, false, true, true},
                                      {true, true, false, true}, {false, true, false, true}};
        // Keeps the index inside digits, which ends at 4.
        QVERIFY(expected <= 4);
        QCOMPARE(seen, digits[expected]);
    }
}

// ---------------------------------------------------------------- calls and faults

void BackendTest::calls_data()
{
    // Statuses are SANE_Status numbers: 0 GOOD, 2 CANCELLED, 3 DEVICE_BUSY, 4 INVAL, 5 EOF, 6
    // JAMMED, 7 NO_DOCS, 9 IO_ERROR, 11 ACCESS_DENIED; 100 is the device's own. Log lines must
    // appear in order, and "full" stands for the default frame's byte count.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("steps");
    // In the first row the start count runs on across close and open: starts 3 and 4 on the new
    // handle succeed and start 5 finds no documents. "!start 6 0" forbids any sixth successful
    // start.
    QTest::addColumn<QStringList>("log");

    // Steps: "open STATUS [NAME]", "close", "start STATUS", "read STATUS BYTES|full",
    // "readsome BYTES", "params LINES", "list COUNT", "cancel".
    QTest::newRow("start fault fires once, even over a re-open")
        << "fail start 2 100"
        << QStringList{"open 0", "start 0", "read 5 full", "start 100", "close", "open 0", "start 0",
                       "read 5 full", "start 0", "read 5 full", "start 7"}
        << QStringList{"start 1 0", "start 2 100", "close", "open velmora_mfp:libusb:001:004 0", "start 3 0",
                       "start 4 0", "start 5 7", "!start 6 0"};
    // The jam counts as start 1 without using the sheet. Start 2 feeds the one scripted sheet, and
    // start 3 finds the feeder empty.
    QTest::newRow("jam on the first sheet, retry feeds it")
        << "fail start 1 SANE_STATUS_JAMMED\nfeeder-pages 1"
        << QStringList{"open 0", "start 6", "start 0", "read 5 full", "start 7"}
        << QStringList{"start 1 6", "start 2 0", "start 3 7"};
    // Start 3 fails with IO_ERROR. After cancel, close and a new open, the count goes on at 4, and
    // start 5 reports NO_DOCS.
    QTest::newRow("I/O error at start; feeder remembers its sheets over a re-open")
        << "fail start 3 9"
        << QStringList{"open 0", "start 0", "read 5 full", "start 0", "read 5 full", "start 9", "cancel", "close",
                       "open 0", "start 0", "read 5 full", "start 7"}
        << QStringList{"start 3 9", "cancel", "close", "start 4 0", "start 5 7"};
    // From byte 40000 on, reads return IO_ERROR with no more data. Only cancel ends this; reads
    // then give CANCELLED, and the next start, numbered 2, delivers a full page.
    QTest::newRow("read fails at a byte and keeps failing until cancelled")
        << "fail read 1 40000 SANE_STATUS_IO_ERROR"
        << QStringList{"open 0", "start 0", "read 9 40000", "read 9 0", "cancel", "read 2 0", "start 0",
                       "read 5 full"}
        << QStringList{"read 1 40000 9", "cancel", "start 2 0", "read 2 full 5"};
    // Status 100 reaches the caller unchanged through libsane, which is why Frame::end is an int.
    QTest::newRow("read fails with the device's own status")
        << "fail read 2 0 100"
        << QStringList{"open 0", "start 0", "read 5 full", "start 0", "read 100 0", "start 0", "read 5 full"}
        << QStringList{"read 2 0 100", "start 3 0"};
    // The second frame ends with EOF after 100 bytes, and the third is complete again.
    QTest::newRow("short frame ends with end of file")
        << "short-frame 2 100"
        << QStringList{"open 0", "start 0", "read 5 full", "start 0", "read 5 100", "start 0", "read 5 full"}
        << QStringList{"read 1 full 5", "read 2 100 5", "read 3 full 5"};
    // Only the second page reports -1 lines. It still delivers the full frame, and the third
    // page's report is normal again.
    QTest::newRow("unknown line count for one page")
        << "unknown-lines 2"
        << QStringList{"open 0", "start 0", "params 2338", "read 5 full", "start 0", "params -1", "read 5 full",
                       "start 0", "params 2338"}
        << QStringList{"params 1 4959 1653 2338 8", "params 1 4959 1653 -1 8", "read 2 full 5"};
    // Only the report changes: the frame still delivers the page the options give.
    QTest::newRow("impossible parameters reported for one page")
        << "params 2 1 3 800000000 10 8"
        << QStringList{"open 0", "start 0", "params 2338", "read 5 full", "start 0", "params 10", "read 5 full",
                       "cancel", "params 2338", "start 0", "params 2338"}
        << QStringList{"params 1 4959 1653 2338 8", "params 1 3 800000000 10 8", "read 2 full 5", "cancel",
                       "params 1 4959 1653 2338 8", "start 3 0", "params 1 4959 1653 2338 8"};
    // A script for one device leaves the other untouched. The default device reports normal
    // parameters, and the second reports its scripted ones.
    QTest::newRow("parameters for one device of two")
        << "devices 2\non velmora_mfp:libusb:001:005 params 1 0 -1 0 -5 16"
        << QStringList{"open 0", "start 0", "params 2338", "close", "open 0 velmora_mfp:libusb:001:005",
                       "start 0", "params -5"}
        << QStringList{"params 1 4959 1653 2338 8", "params 0 -1 0 -5 16"};
    // After start 2 fails with IO_ERROR, the device is missing from two listings. An open between
    // them fails with INVAL, and the third listing shows the device again.
    QTest::newRow("vanish for two listings, then back")
        << "vanish 1 2"
        << QStringList{"open 0", "start 0", "read 5 full", "start 9", "close", "list 0", "open 4", "list 0",
                       "list 1", "open 0", "start 0", "read 5 full"}
        << QStringList{"start 1 0", "start 2 9", "open velmora_mfp:libusb:001:004 4", "start 3 0"};
    // Gone after page 2, the device comes back in none of the listings that follow.
    QTest::newRow("vanish for ever")
        << "vanish 2 0"
        << QStringList{"open 0", "start 0", "read 5 full", "start 0", "read 5 full", "start 9", "close", "list 0",
                       "list 0", "list 0", "open 4"}
        << QStringList{"start 3 9", "open velmora_mfp:libusb:001:004 4"};
    // The first open is refused with DEVICE_BUSY, the second succeeds, and both are logged.
    QTest::newRow("open refused once")
        << "fail open SANE_STATUS_DEVICE_BUSY"
        << QStringList{"open 3", "open 0"}
        << QStringList{"open velmora_mfp:libusb:001:004 3", "open velmora_mfp:libusb:001:004 0"};
    // Every open is refused with ACCESS_DENIED, yet the device stays listed.
    QTest::newRow("open refused always")
        << "fail open 11 always"
        << QStringList{"open 11", "open 11", "list 1"}
        << QStringList{"open velmora_mfp:libusb:001:004 11", "open velmora_mfp:libusb:001:004 11"};
    // Only the named second device fails, and only on its first open.
    QTest::newRow("open refused for one named device")
        << "devices 2\non velmora_mfp:libusb:001:005 fail open 9"
        << QStringList{"list 2", "open 0", "close", "open 9 velmora_mfp:libusb:001:005",
                       "open 0 velmora_mfp:libusb:001:005"}
        << QStringList{"open velmora_mfp:libusb:001:004 0", "open velmora_mfp:libusb:001:005 9",
                       "open velmora_mfp:libusb:001:005 0"};
    // Each device counts its starts on its own, so both log lines show start 1.
    QTest::newRow("start fault for one of two devices")
        << "devices 2\non velmora_mfp:libusb:001:005 fail start 1 JAMMED"
        << QStringList{"open 0", "start 0", "read 5 full", "close", "open 0 velmora_mfp:libusb:001:005", "start 6"}
        << QStringList{"start 1 0", "start 1 6"};
    // A name no device has is refused with INVAL and still logged.
    QTest::newRow("unknown device")
        << ""
        << QStringList{"open 4 velmora_mfp:libusb:009:009"}
        << QStringList{"open velmora_mfp:libusb:009:009 4"};
    // A read before any start gives INVAL, and every read after cancel gives CANCELLED. The partly
    // read page is logged as 1000 bytes ending in CANCELLED.
    QTest::newRow("read before any start, and after cancel")
        << ""
        << QStringList{"open 0", "read 4 0", "start 0", "readsome 1000", "cancel", "read 2 0", "read 2 0"}
        << QStringList{"start 1 0", "read 1 1000 2", "cancel"};
    // A second start abandons the 30720 bytes read so far; the first page is logged as cancelled
    // at that count.
    QTest::newRow("start in the middle of a frame drops its rest")
        << ""
        << QStringList{"open 0", "start 0", "readsome 30720", "start 0", "read 5 full"}
        << QStringList{"read 1 30720 2", "start 2 0", "read 2 full 5"};
    // Closing a started device logs a cancel before the close.
    QTest::newRow("close while started cancels first")
        << ""
        << QStringList{"open 0", "start 0", "readsome 10", "close"}
        << QStringList{"read 1 10 2", "cancel", "close"};
    // With no sheets, every start gives NO_DOCS, and each is still logged with its number.
    QTest::newRow("empty feeder")
        << "feeder-pages 0"
        << QStringList{"open 0", "start 7", "start 7"}
        << QStringList{"start 1 7", "start 2 7"};
}

void BackendTest::calls()
{
    QFETCH(QString, script);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, log);

    vtest::loadScript(script);
    // The handle the steps work on. It is also stored in m_handle, so cleanup closes it if a check
    // fails partway through a row.
    SANE_Handle h = nullptr;
    qsizetype full = 0;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString what = w[0];
        const QString context = QStringLiteral("step '%1'").arg(step);
        if (what == "open") {
            // Without a third word, the step opens the default device.
            const QByteArray name = w.size() > 2 ? w[2].toUtf8() : QByteArray(kDefaultDevice);
            SANE_Handle opened = nullptr;
            const int status = sane_open(name.constData(), &opened);
            QVERIFY2(status == w[1].toInt(), qPrintable(context + " returned " + QString::number(status)));
            // A refused open leaves h as it was. A successful one sets "full" from the parameters
            // right after open, at default options, which no step changes.
            if (opened) {
                QVERIFY2(!h, "the steps open a second handle without closing the first");
                h = m_handle = opened;
                SANE_Parameters p{};
                sane_get_parameters(h, &p);
                full = qsizetype(p.bytes_per_line) * p.lines;
            }
        } else if (what == "close") {
            // Closes h and forgets it, so a later open step is allowed.
            sane_close(h);
            h = m_handle = nullptr;
        } else if (what == "start") {
            QVERIFY2(int(sane_start(h)) == w[1].toInt(), qPrintable(context));
        } else if (what == "cancel") {
            sane_cancel(h);
        } else if (what == "params") {
            SANE_Parameters p{};
            QCOMPARE(int(sane_get_parameters(h, &p)), int(SANE_STATUS_GOOD));
            QVERIFY2(p.lines == w[1].toInt(), qPrintable(context + " lines " + QString::number(p.lines)));
        } else if (what == "readsome") {
            QByteArray buf(w[1].toInt(), '\0');
            SANE_Int len = 0;
            QCOMPARE(int(sane_read(h, reinterpret_cast<SANE_Byte *>(buf.data()), buf.size(), &len)),
                     int(SANE_STATUS_GOOD));
            QCOMPARE(len, buf.size());
        } else if (what == "read") {
            const Frame f = readFrame(h);
            // "full" is the byte count taken at the last open; any other word is read as a number.
            const qsizetype want = w[2] == "full" ? full : w[2].toLongLong();
            QVERIFY2(int(f.end) == w[1].toInt(), qPrintable(context + " ended with " + QString::number(f.end)));
            QVERIFY2(f.bytes.size() == want, qPrintable(context + " read " + QString::number(f.bytes.size())));
        } else if (what == "list") {
            const QStringList listed = ourDevices();   // each listing counts for a vanished device
            QVERIFY2(listed.size() == w[1].toInt(), qPrintable(context + " " + listed.join(',')));
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QStringList expected;
    // Only " full " with spaces on both sides is replaced, as in "read 1 full 5"; a "full" at the
    // end of a log line would stay as it is.
    for (QString line : log)
        expected << line.replace(QLatin1String(" full "), QStringLiteral(" %1 ").arg(full));
    verifyLog(vtest::backendLog(), expected);
}

void BackendTest::logOfASession()
{
    // The full log of one page taken through the usual calls. The comparison is exact, so any
    // extra line fails.
    vtest::loadScript(QString());
    SANE_Handle h = open();
    QVERIFY(h);
    setString(h, "source", "ADF Front");
    setString(h, "mode", "lineart");
    setWord(h, "resolution", 100);
    setString(h, "paper-size", "A6");
    setWord(h, "brightness", -250);
    QCOMPARE(int(sane_start(h)), int(SANE_STATUS_GOOD));
    QCOMPARE(int(readFrame(h).end), int(SANE_STATUS_EOF));
    sane_cancel(h);
    sane_close(h);
    m_handle = nullptr;
    // A6 is 105 × 148 mm. At 100 dpi that is 413 pixels in 52 bytes and 582 lines, so the single
    // read line carries 52 × 582 = 30264 bytes. Mode and brightness are logged as written and then
    // as kept.
    QCOMPARE(vtest::backendLog(), (QStringList{"open velmora_mfp:libusb:001:004 0",
                                               "set source ADF Front",
                                               "set mode lineart inexact Lineart",
                                               "set resolution 100",
                                               "set paper-size A6",
                                               "set brightness -250 inexact -100",
                                               "start 1 0",
                                               "params 0 52 413 582 1",
                                               "read 1 30264 5",
                                               "cancel",
                                               "close"}));
}

void BackendTest::deviceList_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QStringList>("devices");

    // The conf line that cleanup writes adds no entry to the list.
    QTest::newRow("default") << "" << QByteArray("tcp RDX-40xx 9102\n")
                             << QStringList{"velmora_mfp:libusb:001:004|VM-4000"};
    // The comment line is skipped, and the network line adds a device named after its host. The
    // file is read when the list is taken.
    QTest::newRow("network line read while running")
        << "" << QByteArray("# office\ntcp 192.168.10.3 9102\n")
        << QStringList{"velmora_mfp:libusb:001:004|VM-4000", "velmora_mfp:net:192.168.10.3|VM-4000"};
    // The 12-character name is the prefix alone, the shortest name ourDevices' 12-byte comparison
    // still keeps. Model names may contain blanks.
    QTest::newRow("12- and 14-character names")
        << "devices 2\ndevice 0 velmora_mfp: VM-4100\ndevice 1 velmora_mfp:xy VM-4200 Plus"
        << QByteArray("tcp RDX-40xx 9102\n")
        << QStringList{"velmora_mfp:|VM-4100", "velmora_mfp:xy|VM-4200 Plus"};
    // With an empty conf, three local devices appear in order.
    QTest::newRow("three local devices, no conf lines")
        << "devices 3" << QByteArray()
        << QStringList{"velmora_mfp:libusb:001:004|VM-4000", "velmora_mfp:libusb:001:005|VM-4000",
                       "velmora_mfp:libusb:001:006|VM-4000"};
}

void BackendTest::deviceList()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, conf);
    QFETCH(QStringList, devices);
    // The conf is written before the script is loaded, and each row replaces it.
    QVERIFY(vtest::writeFile(vtest::env().saneConfigDir + "/velmora_mfp.conf", conf));
    vtest::loadScript(script);
    QCOMPARE(ourDevices(), devices);
    // Every listed device opens under the name the list gives.
    for (const QString &entry : devices) {
        const QByteArray name = entry.section(QLatin1Char('|'), 0, 0).toUtf8();
        SANE_Handle h = nullptr;
        QCOMPARE(int(sane_open(name.constData(), &h)), int(SANE_STATUS_GOOD));
        sane_close(h);
    }
    // The log must contain a successful open of the last listed device; other opens may appear
    // around it.
    verifyLog(vtest::backendLog(), {QStringLiteral("open %1 0").arg(devices.last().section('|', 0, 0))});
}

void BackendTest::listingWhileAnotherThreadReads()
{
    vtest::loadScript(QStringLiteral("feeder-pages 2"));
    SANE_Handle h = open();
    QVERIFY(h);
    setWord(h, "resolution", 300);
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    // The device list is rebuilt (and the script re-read) while the other
    // thread reads pages: shared backend state is guarded.
    std::thread lister([&] {
        int round = 0;
        while (!stop.load()) {
            // Every tenth round rewrites the script with a changed comment line, so its content
            // differs from the last one read.
            if (++round % 10 == 0)
                vtest::writeBackendScript(QStringLiteral("feeder-pages 2\n# round %1\n").arg(round));
            const SANE_Device **list = nullptr;
            // Counts only the listings that returned at least one device.
            if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list && list[0])
                listings.fetch_add(1);
        }
    });
    // Failures are collected in ok instead of being checked at once. A check that returned early
    // would leave the thread joinable, and destroying a joinable std::thread ends the program.
    bool ok = true;
    for (int page = 0; page < 2 && ok; ++page) {
        ok = sane_start(h) == SANE_STATUS_GOOD;
        const Frame f = ok ? readFrame(h) : Frame{};
        // A4 at 300 dpi is 210 × 300 / 25.4 = 2480.3 → 2480 pixels. Each page must end with EOF
        // after exactly bytes_per_line × lines bytes.
        ok = ok && f.end == SANE_STATUS_EOF && f.bytes.size() == qsizetype(f.params.bytes_per_line) * f.params.lines
             && f.params.pixels_per_line == 2480;
    }
    // The lister is stopped and joined before any check can return.
    stop = true;
    lister.join();
    QVERIFY(ok);
    QVERIFY(listings.load() > 0);
}

void BackendTest::invalidHandles()
{
    vtest::loadScript(QString());
    Direct be;
    // RTLD_NOLOAD returns a handle only if the library is already loaded, here by libsane. It adds
    // a reference, which the dlclose at the end gives back.
    be.lib = dlopen(VELMORA_SANE_LIBDIR "/libsane-velmora_mfp.so.1", RTLD_NOW | RTLD_NOLOAD);
    QVERIFY2(be.lib, "libsane has not loaded the backend from the build folder");
    // Each entry point is looked up by its backend-prefixed name, and all eight must resolve
    // before any call.
    auto read = be.fn<SANE_Status (*)(SANE_Handle, SANE_Byte *, SANE_Int, SANE_Int *)>("sane_velmora_mfp_read");
    auto start = be.fn<SANE_Status (*)(SANE_Handle)>("sane_velmora_mfp_start");
    auto params = be.fn<SANE_Status (*)(SANE_Handle, SANE_Parameters *)>("sane_velmora_mfp_get_parameters");
    auto control = be.fn<SANE_Status (*)(SANE_Handle, SANE_Int, SANE_Action, void *, SANE_Int *)>(
        "sane_velmora_mfp_control_option");
    auto descriptor = be.fn<const SANE_Option_Descriptor *(*)(SANE_Handle, SANE_Int)>(
        "sane_velmora_mfp_get_option_descriptor");
    auto cancel = be.fn<void (*)(SANE_Handle)>("sane_velmora_mfp_cancel");
    auto close = be.fn<void (*)(SANE_Handle)>("sane_velmora_mfp_close");
    auto open = be.fn<SANE_Status (*)(SANE_String_Const, SANE_Handle *)>("sane_velmora_mfp_open");
    QVERIFY(read && start && params && control && descriptor && cancel && close && open);

    SANE_Handle stale = nullptr;
    // The backend's own open takes the device name without the prefix, yet the log shows the full
    // name.
    QCOMPARE(int(open("libusb:001:004", &stale)), int(SANE_STATUS_GOOD));
    close(stale);
    // bogusStorage gives a pointer that was never a handle. For it, for null and for the closed
    // handle, each call must return INVAL with len set to 0 or no descriptor, and cancel and close
    // must add no log line.
    int bogusStorage = 0;
    const SANE_Handle handles[] = {nullptr, stale, &bogusStorage};
    for (SANE_Handle bad : handles) {
        SANE_Byte buf[16];
        SANE_Int len = 99;
        QCOMPARE(int(read(bad, buf, sizeof buf, &len)), int(SANE_STATUS_INVAL));
        QCOMPARE(len, 0);
        QCOMPARE(int(start(bad)), int(SANE_STATUS_INVAL));
        SANE_Parameters p{};
        QCOMPARE(int(params(bad, &p)), int(SANE_STATUS_INVAL));
        SANE_Int count = 0;
        QCOMPARE(int(control(bad, 0, SANE_ACTION_GET_VALUE, &count, nullptr)), int(SANE_STATUS_INVAL));
        QVERIFY(!descriptor(bad, 0));
        cancel(bad);
        close(bad);
    }

    // A live handle with bad arguments.
    SANE_Handle h = nullptr;
    QCOMPARE(int(open("", &h)), int(SANE_STATUS_GOOD));   // empty name: the first device
    SANE_Byte buf[16];
    // A missing length pointer or buffer is refused even on a live handle.
    QCOMPARE(int(read(h, buf, sizeof buf, nullptr)), int(SANE_STATUS_INVAL));
    SANE_Int len = 0;
    QCOMPARE(int(read(h, nullptr, 16, &len)), int(SANE_STATUS_INVAL));
    // Option 0, the count, cannot be set. Index 99 lies past the table, a GET needs a value
    // pointer, and option 2 does not accept SET_AUTO.
    QCOMPARE(int(control(h, 0, SANE_ACTION_SET_VALUE, &len, nullptr)), int(SANE_STATUS_INVAL));
    QCOMPARE(int(control(h, 99, SANE_ACTION_GET_VALUE, &len, nullptr)), int(SANE_STATUS_INVAL));
    QCOMPARE(int(control(h, 1, SANE_ACTION_GET_VALUE, nullptr, nullptr)), int(SANE_STATUS_INVAL));
    QCOMPARE(int(control(h, 2, SANE_ACTION_SET_AUTO, nullptr, nullptr)), int(SANE_STATUS_INVAL));
    // Index -1 has no descriptor.
    QVERIFY(!descriptor(h, -1));
    close(h);
    dlclose(be.lib);
    // Only the two real open and close pairs are logged; none of the refused calls adds a line.
    QCOMPARE(vtest::backendLog(), (QStringList{"open velmora_mfp:libusb:001:004 0", "close",
                                               "open velmora_mfp:libusb:001:004 0", "close"}));
}

VELMORA_TEST_MAIN(BackendTest)
#include "tst_backend.moc"
