// The device options against libsane and the simulated backend: the lists and
// ranges read from a device with a given option profile, the preset areas,
// the text-to-SANE conversions, and what the backend's log shows was set, in
// which order.

#include "harness.h"

#include "deviceoptions.h"
#include "scanframe.h"

#include <limits>

// Registers SetOptionResult with Qt's meta-type system so the setOne data table can hold it in a
// column and QFETCH can take it back out.
Q_DECLARE_METATYPE(SetOptionResult)

namespace {

// The one device name every test opens, through OpenDevice or through reopenAndProgram; the
// simulated backend answers to it with whatever profile the current script gives.
const char kDeviceName[] = "velmora_mfp:libusb:001:004";

// Builds a QString from UTF-8 source text so the display strings in the tables compare equal to
// the QStrings that readDeviceOptions returns.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds an OptionRange that counts as present with the given bounds, e.g. range(0, 254) gives a
// glass that ends at 254 mm; presets uses it to fill AreaLimits.
OptionRange range(double min, double max)
{
    OptionRange r;
    r.present = true;
    r.min = min;
    r.max = max;
    return r;
}

// Opens the default device with the given option profile.
class OpenDevice
{
public:
    // The order matters: the script is written before sane_open so the device opens with that
    // profile, and the log is cleared after the open so backendSetLines shows only what the test
    // itself sets. The open status is kept rather than checked, so each test asserts it itself.
    explicit OpenDevice(const QString &script)
    {
        vtest::writeBackendScript(script);
        status = sane_open(kDeviceName, &handle);
        vtest::clearBackendLog();
    }
    // Closes only a handle the open filled in. findOption closes its first device by hand and sets
    // the handle to null, so the device is not closed twice here.
    ~OpenDevice()
    {
        if (handle)
            sane_close(handle);
    }
    // Null until sane_open succeeds, so a failed open leaves the destructor nothing to close.
    SANE_Handle handle = nullptr;
    SANE_Status status = SANE_STATUS_INVAL;
};

} // namespace

class TestDeviceOptions : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test in the class, so every OpenDevice works inside one SANE session;
    // the returned version is not checked.
    void initTestCase()
    {
        SANE_Int version = 0;
        QCOMPARE(sane_init(&version, nullptr), SANE_STATUS_GOOD);
    }

    void cleanupTestCase()
    {
        // Ends the session after the last test; any handle still open by then belongs to no test.
        sane_exit();
    }

    // Each row gives a backend script (empty for the default device) and what readDeviceOptions
    // must show. The shown lists keep the device's own order, drop entries with no display text,
    // and select by preference: colour for mode, and for source automatic, then ADF front, then
    // flatbed.
    void readLists_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("hasMode");
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<int>("modeSelected");
        QTest::addColumn<bool>("hasResolution");
        QTest::addColumn<QStringList>("resolutions");
        QTest::addColumn<QByteArray>("currentResolution");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<int>("sourceSelected");

        // The full lists of the default device, in the order that device reports them.
        const QStringList allModes{u("彩色"), u("灰度"), u("黑白")};
        const QStringList allResolutions{"100", "150", "200", "300", "400", "600"};
        const QStringList allSources{u("自动"), u("平板"), u("正面"), u("反面"), u("双面")};

        // Default device: colour selected at index 0, and 200 is the current resolution.
        QTest::newRow("default device") << "" << true << allModes << 0 << true << allResolutions
                                        << QByteArray("200") << allSources << 0;
        // Halftone has no display text and is dropped, so the three known modes are shown in the
        // device's order, and colour is selected at its own index, 2.
        QTest::newRow("unknown mode first")
            << "mode-list Halftone,Lineart,Gray,Color\n" << true << QStringList{u("黑白"), u("灰度"), u("彩色")} << 2
            << true << allResolutions << QByteArray("200") << allSources << 0;
        // With no colour mode, the selection falls to the first entry shown, index 0.
        QTest::newRow("no colour mode") << "mode-list Gray,Lineart\n" << true << QStringList{u("灰度"), u("黑白")} << 0
                                        << true << allResolutions << QByteArray("200") << allSources << 0;
        // The option exists but none of its values is known: hasMode stays true with an empty list
        // and no selection (-1).
        QTest::newRow("only unknown modes") << "mode-list Halftone\n" << true << QStringList() << -1 << true
                                            << allResolutions << QByteArray("200") << allSources << 0;
        // A missing option and an option without a list give the same result: hasMode false,
        // nothing listed.
        QTest::newRow("no mode option") << "no-option mode\n" << false << QStringList() << -1 << true
                                        << allResolutions << QByteArray("200") << allSources << 0;
        // An unconstrained mode is treated as absent because there is no list of values to offer.
        QTest::newRow("mode without a list") << "no-constraint mode\n" << false << QStringList() << -1 << true
                                             << allResolutions << QByteArray("200") << allSources << 0;
        // The word list {1, 300}: one entry, not two.
        QTest::newRow("single-entry resolution list")
            << "resolution-list 300\n" << true << allModes << 0 << true << QStringList{"300"} << QByteArray("300")
            << allSources << 0;
        // With no list there are no resolutions to offer, and the current resolution stays empty
        // instead of being read.
        QTest::newRow("resolution without a list") << "no-constraint resolution\n" << true << allModes << 0 << false
                                                   << QStringList() << QByteArray() << allSources << 0;
        // Flatbed comes first, but ADF front is preferred over it, so index 1 is selected.
        QTest::newRow("flatbed and ADF front") << "source-list Flatbed,ADF Front\n" << true << allModes << 0 << true
                                               << allResolutions << QByteArray("200")
                                               << QStringList{u("平板"), u("正面")} << 1;
        QTest::newRow("flatbed alone") << "source-list Flatbed\n" << true << allModes << 0 << true << allResolutions
                                       << QByteArray("200") << QStringList{u("平板")} << 0;
        // Automatic is preferred even in last place, index 2.
        QTest::newRow("automatic wins wherever it stands")
            << "source-list Flatbed,ADF Front,Automatic\n" << true << allModes << 0 << true << allResolutions
            << QByteArray("200") << QStringList{u("平板"), u("正面"), u("自动")} << 2;
        // Neither entry is one of the preferred three, so sourceSelected is -1 even though both
        // have display texts.
        QTest::newRow("neither automatic, front nor flatbed: none selected")
            << "source-list ADF Back,ADF Duplex\n" << true << allModes << 0 << true << allResolutions
            << QByteArray("200") << QStringList{u("反面"), u("双面")} << -1;
        // An unknown source keeps its slot as an empty text, so the flatbed entry stays at index 1
        // and shown and device lists keep the same length.
        QTest::newRow("unknown source shown empty")
            << "source-list Film,Flatbed\n" << true << allModes << 0 << true << allResolutions << QByteArray("200")
            << QStringList{QString(), u("平板")} << 1;
        // Matching the device's texts ignores ASCII case, in both the mode and the source lists.
        QTest::newRow("case of the device's texts ignored")
            << "mode-list color,GRAY\nsource-list adf front,FLATBED\n" << true << QStringList{u("彩色"), u("灰度")}
            << 0 << true << allResolutions << QByteArray("200") << QStringList{u("正面"), u("平板")} << 0;
    }
    // Checks each field of DeviceOptionLists against the row. The size check on sourceDevice ties
    // each shown source to a device value at the same index, and the last check proves that
    // readDeviceOptions only reads.
    void readLists()
    {
        QFETCH(QString, script);
        QFETCH(bool, hasMode);
        QFETCH(QStringList, modes);
        QFETCH(int, modeSelected);
        QFETCH(bool, hasResolution);
        QFETCH(QStringList, resolutions);
        QFETCH(QByteArray, currentResolution);
        QFETCH(QStringList, sources);
        QFETCH(int, sourceSelected);

        OpenDevice dev(script);
        // A failed open would leave a null handle, and reading it would give empty lists; the
        // check keeps that from passing as a device with no options.
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        const DeviceOptionLists lists = readDeviceOptions(dev.handle);
        QCOMPARE(lists.hasMode, hasMode);
        QCOMPARE(lists.modeView, modes);
        QCOMPARE(lists.modeSelected, modeSelected);
        QCOMPARE(lists.hasResolution, hasResolution);
        QCOMPARE(lists.resolutions, resolutions);
        QCOMPARE(lists.currentResolution, currentResolution);
        QVERIFY(lists.hasSource);
        QCOMPARE(lists.sourceView, sources);
        QCOMPARE(lists.sourceSelected, sourceSelected);
        QCOMPARE(lists.sourceDevice.size(), sources.size());
        // Reading programs nothing.
        QCOMPARE(vtest::backendSetLines(), QStringList());
    }

    // present is checked on all four area options together, and xMax on both tl-x and br-x. The
    // default glass is 215.9 × 355.6 mm.
    void readRanges_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("present");   // for all four
        QTest::addColumn<double>("xMax");
        QTest::addColumn<double>("yMin");
        QTest::addColumn<double>("yMax");
        QTest::newRow("default ranges") << "" << true << 215.9 << 0.0 << 355.6;
        QTest::newRow("br-y ends at 254") << "range br-y 0 254\n" << true << 215.9 << 0.0 << 254.0;
        QTest::newRow("offset range") << "range tl-y 5 100\nrange br-y 5 100\n" << true << 215.9 << 5.0 << 100.0;
        QTest::newRow("no area options")
            << "no-option tl-x\nno-option tl-y\nno-option br-x\nno-option br-y\n" << false << 0.0 << 0.0 << 0.0;
    }
    // Only the bounds the rows set are compared: the left edge, the right edge through both tl-x
    // and br-x, the top edge, and the bottom through br-y.
    void readRanges()
    {
        QFETCH(QString, script);
        QFETCH(bool, present);
        QFETCH(double, xMax);
        QFETCH(double, yMin);
        QFETCH(double, yMax);

        OpenDevice dev(script);
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        const DeviceOptionLists lists = readDeviceOptions(dev.handle);
        for (const OptionRange *r : {&lists.tlx, &lists.tly, &lists.brx, &lists.bry})
            QCOMPARE(r->present, present);
        // Without area options the bounds carry nothing to compare.
        if (!present)
            return;
        // Fixed-point bounds come back to within 1/65536 mm.
        QVERIFY(qAbs(lists.tlx.min) < 1e-4);
        QVERIFY(qAbs(lists.brx.max - xMax) < 1e-4);
        QVERIFY(qAbs(lists.tlx.max - xMax) < 1e-4);
        QVERIFY(qAbs(lists.tly.min - yMin) < 1e-4);
        QVERIFY(qAbs(lists.bry.max - yMax) < 1e-4);
    }

    // Lookup by name is ASCII case-insensitive and follows the device's own
    // numbering, which changes when an option is missing.
    void findOption()
    {
        // The default profile. The mode index must be above 0 because SANE reserves option 0 for
        // the option count.
        OpenDevice full{QString()};
        const int modeIndex = findDeviceOption(full.handle, "mode");
        QVERIFY(modeIndex > 0);
        QCOMPARE(findDeviceOption(full.handle, "MODE"), modeIndex);
        QCOMPARE(findDeviceOption(full.handle, "Paper-Size"), findDeviceOption(full.handle, "paper-size"));
        // An unknown name and a null name both give -1 rather than an index.
        QCOMPARE(findDeviceOption(full.handle, "no-such-option"), -1);
        QCOMPARE(findDeviceOption(full.handle, nullptr), -1);
        const int count = deviceOptionCount(full.handle);
        QVERIFY(count > 11);
        const int resolution = findDeviceOption(full.handle, "resolution");
        // Closed and nulled by hand before the second open, so the destructor skips it; the
        // indexes found above are kept for comparison.
        sane_close(full.handle);
        full.handle = nullptr;

        OpenDevice fewer(QStringLiteral("no-option mode\n"));
        QCOMPARE(findDeviceOption(fewer.handle, "mode"), -1);
        QCOMPARE(deviceOptionCount(fewer.handle), count - 1);
        // Dropping mode shifts resolution down by one, so mode comes before resolution in the
        // device's numbering and indexes must be looked up per handle, never cached across
        // profiles.
        QCOMPARE(findDeviceOption(fewer.handle, "resolution"), resolution - 1);
    }

    // Every entry point takes a null handle: counts are 0, lookups give -1, reads give empty
    // lists, a set reports NoDevice, and programDevice sends nothing. The log is cleared first so
    // that any line it sent would show.
    void nullHandle()
    {
        QCOMPARE(deviceOptionCount(nullptr), 0);
        QCOMPARE(findDeviceOption(nullptr, "mode"), -1);
        const DeviceOptionLists lists = readDeviceOptions(nullptr);
        QVERIFY(!lists.hasMode && !lists.hasResolution && !lists.hasSource && !lists.bry.present);
        QCOMPARE(setDeviceOption(nullptr, "mode", "Color").result, SetOptionResult::NoDevice);
        vtest::clearBackendLog();
        programDevice(nullptr, DeviceSettings());
        QCOMPARE(vtest::backendLog(), QStringList());
    }

    // asInt is the SANE word parse and asFixed the SANE fixed-point parse, i.e. the value times
    // 65536: 12.5 gives 819200 and -0.5 gives -32768. The integer parse stops at '.' or 'e', so
    // "1e2" is 1 as a word but 100 × 65536 as a fixed value. Both ignore leading blanks and
    // trailing text, saturate at the int limits, and give 0 for text with no digits.
    void conversions_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<int>("asFixed");
        QTest::newRow("12.5") << QByteArray("12.5") << 12 << 819200;
        QTest::newRow("whole") << QByteArray("210") << 210 << 210 * 65536;
        QTest::newRow("negative") << QByteArray("-0.5") << 0 << -32768;
        QTest::newRow("leading blanks and sign") << QByteArray("  +7xyz") << 7 << 7 * 65536;
        QTest::newRow("no digits") << QByteArray("abc") << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("exponent") << QByteArray("1e2") << 1 << 100 * 65536;
        // -0.00001 × 65536 is about -0.66, and truncation toward zero makes it 0 rather than -1.
        QTest::newRow("truncated toward zero") << QByteArray("-0.00001") << 0 << 0;
        QTest::newRow("int overflow saturates") << QByteArray("99999999999") << std::numeric_limits<int>::max()
                                                << std::numeric_limits<int>::max();
        QTest::newRow("int underflow saturates") << QByteArray("-99999999999") << std::numeric_limits<int>::min()
                                                 << std::numeric_limits<int>::min();
        QTest::newRow("smallest int") << QByteArray("-2147483648") << std::numeric_limits<int>::min()
                                      << std::numeric_limits<int>::min();
        QTest::newRow("not a number") << QByteArray("nan") << 0 << 0;
    }
    void conversions()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, asInt);
        QFETCH(int, asFixed);
        QCOMPARE(saneWordFromText(text), asInt);
        QCOMPARE(saneFixedFromText(text), asFixed);
    }

    // Millimetres go to the device as the shortest text: 210.0 becomes "210", and a one-decimal
    // value such as 355.6 comes out exactly as typed.
    void areaText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 210.0 << QByteArray("210");
        QTest::newRow("half") << 12.5 << QByteArray("12.5");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("spin box tenth") << 355.6 << QByteArray("355.6");
    }
    void areaText()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(areaValueText(value), text);
    }

    // shown is an exact display text from the paper table; the centimetre sizes in it become
    // millimetres, e.g. "14.8 x 21.0" gives 148 × 210. Index 3 of the table is A4. A yMax of 254
    // limits the height, so A4 becomes 210 × 254, while 210 is still inside the 215.9 width.
    void presets_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("yMax");   // 0: no limits
        QTest::addColumn<bool>("preset");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("A4") << u(paper_size_list[3]) << 0.0 << true << 210.0 << 297.0;
        QTest::newRow("A4, br-y ends at 254") << u(paper_size_list[3]) << 254.0 << true << 210.0 << 254.0;
        QTest::newRow("business card") << u("商务卡片 - 5.4 x 9.0 厘米") << 0.0 << true << 54.0 << 90.0;
        QTest::newRow("chinese business card") << u("中国商务卡 - 8.0 x 17.0 厘米") << 0.0 << true << 80.0 << 170.0;
        QTest::newRow("A5") << u("ISO A5 - 14.8 x 21.0 厘米") << 0.0 << true << 148.0 << 210.0;
        QTest::newRow("A6") << u("ISO A6 - 10.5 x 14.8 厘米") << 0.0 << true << 105.0 << 148.0;
        QTest::newRow("letter") << u("信函 - 21.5 x 28.0 厘米") << 0.0 << true << 215.0 << 280.0;
        QTest::newRow("B5") << u("ISO B5 - 17.6 x 25.0 厘米") << 0.0 << true << 176.0 << 250.0;
        QTest::newRow("B6") << u("ISO B6 - 12.5 x 17.6 厘米") << 0.0 << true << 125.0 << 176.0;
        // The custom entry has no fixed size, so it is not a preset.
        QTest::newRow("custom") << u("自定义") << 0.0 << false << 0.0 << 0.0;
        // A text is matched only in full; a prefix of a table entry is not a preset.
        QTest::newRow("not exactly a table text") << u("ISO A4") << 0.0 << false << 0.0 << 0.0;
    }
    void presets()
    {
        QFETCH(QString, shown);
        QFETCH(double, yMax);
        QFETCH(bool, preset);
        QFETCH(double, width);
        QFETCH(double, height);
        // Left default when yMax is 0, which the rows treat as no limits; otherwise all four
        // options get the same glass.
        AreaLimits limits;
        if (yMax > 0) {
            limits.tlx = range(0, 215.9);
            limits.tly = range(0, yMax);
            limits.brx = range(0, 215.9);
            limits.bry = range(0, yMax);
        }
        // Every field starts at -1, so a false return can be seen to leave the area untouched.
        ScanArea area;
        area.tlx = area.tly = area.brx = area.bry = -1;
        QCOMPARE(paperPresetArea(shown, limits, &area), preset);
        if (!preset) {
            QCOMPARE(area.brx, -1.0);   // the fields keep their values
            return;
        }
        QCOMPARE(area.tlx, 0.0);
        QCOMPARE(area.tly, 0.0);
        QCOMPARE(area.brx, width);
        QCOMPARE(area.bry, height);
    }

    // logged is what the backend records. Integers are parsed as saneWordFromText ("-7abc" gives
    // -7, "x" gives 0), fixed options as 65536ths ("12.5" gives 819200, "1" gives 65536), and
    // strings are sent as given. Names match in any ASCII case. An empty value, a missing or
    // unknown option, or a string too long for the option is refused before anything reaches the
    // device.
    void setOne_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<SetOptionResult>("result");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("integer") << "" << QByteArray("brightness") << QByteArray("-7abc") << SetOptionResult::Set
                                 << QStringList{"set brightness -7"};
        QTest::newRow("integer without digits") << "" << QByteArray("contrast") << QByteArray("x")
                                                << SetOptionResult::Set << QStringList{"set contrast 0"};
        QTest::newRow("fixed millimetres") << "" << QByteArray("tl-x") << QByteArray("12.5") << SetOptionResult::Set
                                           << QStringList{"set tl-x 819200"};
        QTest::newRow("name in other case") << "" << QByteArray("TL-Y") << QByteArray("1") << SetOptionResult::Set
                                            << QStringList{"set tl-y 65536"};
        QTest::newRow("string") << "" << QByteArray("source") << QByteArray("ADF Front") << SetOptionResult::Set
                                << QStringList{"set source ADF Front"};
        QTest::newRow("empty value") << "" << QByteArray("mode") << QByteArray() << SetOptionResult::EmptyValue
                                     << QStringList();
        QTest::newRow("missing option") << "no-option mode\n" << QByteArray("mode") << QByteArray("Color")
                                        << SetOptionResult::NoSuchOption << QStringList();
        QTest::newRow("unknown name") << "" << QByteArray("gamma") << QByteArray("1") << SetOptionResult::NoSuchOption
                                      << QStringList();
        // Refused whole, never cut down or written past the option's size.
        QTest::newRow("string longer than the option")
            << "" << QByteArray("paper-size") << QByteArray(4096, 'A') << SetOptionResult::TooLong << QStringList();
    }
    // The SANE status is only defined when the option was set; for the refusals the empty log is
    // what shows that nothing was sent.
    void setOne()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(SetOptionResult, result);
        QFETCH(QStringList, logged);
        OpenDevice dev(script);
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        const SetOptionOutcome got = setDeviceOption(dev.handle, name.constData(), value);
        QCOMPARE(got.result, result);
        if (result == SetOptionResult::Set)
            QCOMPARE(got.status, SANE_STATUS_GOOD);
        QCOMPARE(vtest::backendSetLines(), logged);
    }

    // The backend logs the asked value, 297 × 65536 = 19464192, and the held one, 254 × 65536 =
    // 16646144, and sets SANE_INFO_INEXACT. A clamp still counts as Set, and the flag reaches the
    // caller in info. startsWith allows more text after the two numbers.
    void outOfRangeIsClamped()
    {
        OpenDevice dev(QStringLiteral("range br-y 0 254\n"));
        const SetOptionOutcome got = setDeviceOption(dev.handle, "br-y", "297");
        QCOMPARE(got.result, SetOptionResult::Set);
        QVERIFY(got.info & SANE_INFO_INEXACT);
        const QStringList lines = vtest::backendSetLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("set br-y %1 inexact %2").arg(297 * 65536).arg(254 * 65536)),
                 qPrintable(lines.first()));
    }

    // Every row expects the same order: source, mode, brightness, contrast, color-register, then
    // paper-size or the area, then resolution. Display texts become device words (e.g. colour to
    // Color, flatbed to Flatbed), and paper index 0 is custom, 2 is Check, 3 is A4 and 4 is A5.
    void programAll_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("paper");
        QTest::addColumn<double>("brx");
        QTest::addColumn<QByteArray>("resolution");
        QTest::addColumn<QStringList>("logged");

        // A preset the paper-size option takes is sent by name, and the area fields in the
        // settings are not sent.
        QTest::newRow("A4: paper size, no area")
            << "" << u("自动") << u("彩色") << 3 << 210.0 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set paper-size A4", "set resolution 300"};
        // Custom sends user_define and then the area in 65536ths: tl-y 1 gives 65536, br-x 12.5
        // gives 819200, br-y 100 gives 6553600.
        QTest::newRow("custom area: 12.5 sent as 819200")
            << "" << u("平板") << u("黑白") << 0 << 12.5 << QByteArray("600")
            << QStringList{"set source Flatbed", "set mode Lineart", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set paper-size user_define", "set tl-x 0", "set tl-y 65536",
                           "set br-x 819200", "set br-y 6553600", "set resolution 600"};
        QTest::newRow("chinese business card is Check")
            << "" << u("正面") << u("灰度") << 2 << 80.0 << QByteArray("150")
            << QStringList{"set source ADF Front", "set mode Gray", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set paper-size Check", "set resolution 150"};
        // A setting for an option the device lacks is skipped, and the rest follows in the same
        // order.
        QTest::newRow("no mode option: mode never sent")
            << "no-option mode\n" << u("双面") << u("彩色") << 3 << 210.0 << QByteArray("300")
            << QStringList{"set source ADF Duplex", "set brightness 10", "set contrast -20", "set color-register 0",
                           "set paper-size A4", "set resolution 300"};
        // Empty source and mode texts and an empty resolution are not sent at all, even though the
        // device has those options.
        QTest::newRow("nothing selected: source, mode and resolution skipped")
            << "resolution-list 300\nsource-list Film\n" << QString() << QString() << 3 << 210.0 << QByteArray()
            << QStringList{"set brightness 10", "set contrast -20", "set color-register 0", "set paper-size A4"};
        // Display texts outside the table have no device word, so source and mode are left out.
        QTest::newRow("text not in the table: not sent")
            << "" << u("胶片") << u("半色调") << 3 << 210.0 << QByteArray("300")
            << QStringList{"set brightness 10", "set contrast -20", "set color-register 0", "set paper-size A4",
                           "set resolution 300"};
        // Index -1 sends neither a paper size nor an area.
        QTest::newRow("no paper size selected: neither size nor area")
            << "" << u("反面") << u("彩色") << -1 << 210.0 << QByteArray("300")
            << QStringList{"set source ADF Back", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set resolution 300"};
        // Most SANE devices: the preset goes as its area, in the options' own types.
        QTest::newRow("no paper-size option: A4 as its area")
            << "no-option paper-size\n" << u("自动") << u("彩色") << 3 << 12.5 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set tl-x 0", "set tl-y 0", "set br-x 13762560",
                           "set br-y 19464192", "set resolution 300"};
        // The paper-size list lacks A5, so A5 goes as its area instead: 148 × 65536 = 9699328 and
        // 210 × 65536 = 13762560. The 12.5 in the settings is ignored because the area comes from
        // the preset.
        QTest::newRow("paper size refused: A5 as its area")
            << "paper-size-list A4,Letter\n" << u("自动") << u("彩色") << 4 << 12.5 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set tl-x 0", "set tl-y 0", "set br-x 9699328",
                           "set br-y 13762560", "set resolution 300"};
        // A4 (210 × 297) is clamped to the 0–200 and 0–254 ranges before sending and goes in whole
        // millimetres, so the log shows exact values with no inexact mark.
        QTest::newRow("whole millimetres, A4 cut to a short glass")
            << "no-option paper-size\ntype br-x INT\ntype br-y INT\nrange br-x 0 200\nrange br-y 0 254\n"
            << u("自动") << u("彩色") << 3 << 12.5 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set tl-x 0", "set tl-y 0", "set br-x 200", "set br-y 254",
                           "set resolution 300"};
        // br-x and br-y as INT receive 12.5 cut to 12 and 100, while tl-y stays fixed at 65536.
        QTest::newRow("custom area in whole millimetres")
            << "type br-x INT\ntype br-y INT\n" << u("自动") << u("彩色") << 0 << 12.5 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set paper-size user_define", "set tl-x 0", "set tl-y 65536",
                           "set br-x 12", "set br-y 100", "set resolution 300"};
        // A fixed-point resolution is sent as 300 × 65536 = 19660800.
        QTest::newRow("fixed-point resolution")
            << "type resolution FIXED\n" << u("自动") << u("彩色") << 3 << 12.5 << QByteArray("300")
            << QStringList{"set source Automatic", "set mode Color", "set brightness 10", "set contrast -20",
                           "set color-register 0", "set paper-size A4", "set resolution 19660800"};
    }
    // Brightness and contrast are the same in every row; tlx, tly and bry reach the device only
    // when an area is sent.
    void programAll()
    {
        QFETCH(QString, script);
        QFETCH(QString, source);
        QFETCH(QString, mode);
        QFETCH(int, paper);
        QFETCH(double, brx);
        QFETCH(QByteArray, resolution);
        QFETCH(QStringList, logged);

        OpenDevice dev(script);
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        DeviceSettings s;
        s.sourceText = source;
        s.modeText = mode;
        s.brightness = 10;
        s.contrast = -20;
        s.paperSizeIndex = paper;
        s.tlx = 0;
        s.tly = 1;
        s.brx = brx;
        s.bry = 100;
        s.resolution = resolution;
        programDevice(dev.handle, s);
        QCOMPARE(vtest::backendSetLines(), logged);
    }

    // A preset scans the page it names, whether the device takes it as
    // "paper-size" or only as an area; a device that takes it gets nothing else.
    void presetPagePixels_data()
    {
        // Each preset and resolution is tried on three devices: one that takes paper-size, one
        // without it and with fixed-point options, and one with whole-millimetre area options. The
        // expected sizes are millimetres / 25.4 × dpi, truncated: A4 at 100 dpi gives 210 / 25.4 ×
        // 100 = 826.8, so 826, and 297 gives 1169.3, so 1169.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("paper");
        QTest::addColumn<QByteArray>("resolution");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("lines");

        // The first profile is the default device, which takes paper-size, so an empty script
        // marks it below.
        const QString standard = QStringLiteral("no-option paper-size\ntype resolution FIXED\n");
        const QString wholeMm = QStringLiteral("no-option paper-size\ntype tl-x INT\ntype tl-y INT\n"
                                               "type br-x INT\ntype br-y INT\n");
        for (const auto &device : { qMakePair(QByteArray("paper-size option"), QString()),
                                    qMakePair(QByteArray("standard device"), standard),
                                    qMakePair(QByteArray("whole millimetres"), wholeMm) }) {
            QTest::newRow(device.first + ", A4 at 100 dpi") << device.second << 3 << QByteArray("100") << 826 << 1169;
            QTest::newRow(device.first + ", A4 at 200 dpi") << device.second << 3 << QByteArray("200") << 1653 << 2338;
            QTest::newRow(device.first + ", A5 at 100 dpi") << device.second << 4 << QByteArray("100") << 582 << 826;
            QTest::newRow(device.first + ", A5 at 200 dpi") << device.second << 4 << QByteArray("200") << 1165 << 1653;
        }
    }
    void presetPagePixels()
    {
        QFETCH(QString, script);
        QFETCH(int, paper);
        QFETCH(QByteArray, resolution);
        QFETCH(int, pixels);
        QFETCH(int, lines);

        // A script of its own per row: the backend starts with a full feeder.
        OpenDevice dev(script + QStringLiteral("# %1\n").arg(QString::fromUtf8(QTest::currentDataTag())));
        // An open that failed would make every check after it fail for the wrong reason.
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        DeviceSettings s;
        s.modeText = u("灰度");
        s.resolution = resolution;
        // The area a custom choice left on the device, which the preset must replace.
        s.paperSizeIndex = kPaperSizeCustom;
        // Non-zero corners that no preset starts from, so a stale custom area would change the
        // scanned size.
        s.tlx = 5;
        s.tly = 7;
        s.brx = 80;
        s.bry = 100;
        programDevice(dev.handle, s);
        // Only the second programming, the switch from custom to the preset, is examined.
        vtest::clearBackendLog();
        s.paperSizeIndex = paper;
        programDevice(dev.handle, s);
        const QStringList sets = vtest::backendSetLines();
        // Only the device with paper-size takes the preset by name; it then gets no area option,
        // and the other two get all four.
        const bool sentAsPaper = sets.contains(QStringLiteral("set paper-size ") + paper_size[paper]);
        QCOMPARE(sentAsPaper, script.isEmpty());
        QCOMPARE(sets.filter(QRegularExpression(QStringLiteral("^set (tl|br)-"))).size(), sentAsPaper ? 0 : 4);

        // Reads one frame at the announced parameters, then cancels before comparing, so the scan
        // is ended before the size checks.
        QCOMPARE(int(sane_start(dev.handle)), int(SANE_STATUS_GOOD));
        SANE_Parameters announced{};
        QCOMPARE(int(sane_get_parameters(dev.handle, &announced)), int(SANE_STATUS_GOOD));
        ScanFrame frame;
        QCOMPARE(readSaneFrame(dev.handle, announced, frame, 30720), int(SANE_STATUS_GOOD));
        sane_cancel(dev.handle);
        QCOMPARE(frame.params.pixels_per_line, pixels);
        QCOMPARE(frame.params.lines, lines);
        // In grey mode the frame's total size equals pixels × lines.
        QCOMPARE(frame.totalsize, pixels * lines);
        freeScanFrame(frame);
    }

    // asAsked is false when the device holds a different value: 250 snaps to the list entry 200,
    // br-y 400 is clamped to the default glass end 355.6, and an unknown mode leaves Color. A mode
    // asked in another case reads back in the device's spelling and still counts as asked.
    void readBack_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("asAsked");
        QTest::addColumn<QByteArray>("held");

        QTest::newRow("resolution in the list") << "" << QByteArray("resolution") << QByteArray("300") << true
                                                << QByteArray("300");
        QTest::newRow("resolution snapped to another entry") << "" << QByteArray("resolution") << QByteArray("250")
                                                             << false << QByteArray("200");
        QTest::newRow("fixed-point resolution") << "type resolution FIXED\n" << QByteArray("resolution")
                                                << QByteArray("300") << true << QByteArray("300");
        QTest::newRow("area clamped to the glass") << "" << QByteArray("br-y") << QByteArray("400") << false
                                                   << QByteArray("355.6");
        QTest::newRow("area in millimetres") << "" << QByteArray("br-x") << QByteArray("200") << true
                                             << QByteArray("200");
        QTest::newRow("area in whole millimetres") << "type br-x INT\n" << QByteArray("br-x") << QByteArray("200")
                                                   << true << QByteArray("200");
        QTest::newRow("mode in the device's spelling") << "" << QByteArray("mode") << QByteArray("gray") << true
                                                       << QByteArray("Gray");
        QTest::newRow("mode refused") << "" << QByteArray("mode") << QByteArray("Photo") << false
                                      << QByteArray("Color");
    }
    // The set result is ignored on purpose: snapped, clamped and refused values are what the
    // read-back must report.
    void readBack()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, asAsked);
        QFETCH(QByteArray, held);

        OpenDevice dev(script);
        QCOMPARE(dev.status, SANE_STATUS_GOOD);
        setDeviceOption(dev.handle, name.constData(), value);
        const OptionReadBack back = readBackDeviceOption(dev.handle, name.constData(), value);
        QVERIFY(back.read);
        QCOMPARE(back.asAsked, asAsked);
        QCOMPARE(back.value, held);
        // An option the device lacks cannot be read back.
        QVERIFY(!readBackDeviceOption(dev.handle, "gamma", value).read);
    }

    // The fail line makes the simulated sane_open return the given status.
    void reopen_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::newRow("open succeeds") << "" << int(SANE_STATUS_GOOD);
        QTest::newRow("device busy") << "fail open SANE_STATUS_DEVICE_BUSY\n" << int(SANE_STATUS_DEVICE_BUSY);
    }
    // reopenAndProgram opens the device itself, so the script and the cleared log are set up here
    // instead of through OpenDevice.
    void reopen()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        vtest::writeBackendScript(script);
        vtest::clearBackendLog();
        SANE_Handle handle = reinterpret_cast<SANE_Handle>(0x1);   // stale: must be forgotten, not used
        DeviceSettings s;
        s.modeText = u("灰度");
        s.resolution = "200";
        QCOMPARE(int(reopenAndProgram(&handle, QByteArray(kDeviceName), s)), status);
        // On success the default settings show: no source text, so source is not sent; brightness
        // and contrast 0; and the default paper index sends A4.
        if (status == SANE_STATUS_GOOD) {
            QVERIFY(handle != nullptr);
            QCOMPARE(vtest::backendSetLines(), (QStringList{"set mode Gray", "set brightness 0", "set contrast 0",
                                              "set color-register 0", "set paper-size A4", "set resolution 200"}));
            sane_close(handle);
        } else {
            // A failed open must not leave the old handle in place.
            QCOMPARE(handle, nullptr);
            QCOMPARE(vtest::backendSetLines(), QStringList());
        }
    }
};

VELMORA_TEST_MAIN(TestDeviceOptions)
#include "tst_deviceoptions.moc"
