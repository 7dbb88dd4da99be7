/*
 * Translates between the form's Chinese labels and texts and the options of a SANE device. Options
 * are looked up by name through findDeviceOption, which takes the option count from option 0.
 * readDeviceOptions gathers the mode, resolution, source and scan-area choices the device offers.
 * setDeviceOption parses a text by the option's type into a buffer of the declared size, and
 * readBackDeviceOption compares what the device then holds with what was asked. programDevice
 * sends a whole set of settings, resolution last, and reopenAndProgram opens a device by name and
 * programs it.
 */
#include "deviceoptions.h"

#include <QDebug>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <locale.h>

// source_param and source_view are parallel, so index k names the same source in both;
// readDeviceOptions relies on 0 being automatic, 1 flatbed and 2 the front of the feeder.
const char *const source_param[5] = {"Automatic", "Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
const char *const source_view[5] = {"自动", "平板", "正面", "反面", "双面"};
// Parallel like the source tables; index 2 is the colour mode that readDeviceOptions prefers.
const char *const mode_param[3] = {"Lineart", "Gray", "Color"};
const char *const mode_view[3] = {"黑白", "灰度", "彩色"};
// paper_size_list, paper_size and kPaperPresets share their index: the label shown, the device's
// name for it, and its size.
const char *const paper_size_list[9] = {
    "自定义",
    "商务卡片 - 5.4 x 9.0 厘米",
    "中国商务卡 - 8.0 x 17.0 厘米",
    "ISO A4 - 21.0 x 29.7 厘米",
    "ISO A5 - 14.8 x 21.0 厘米",
    "ISO A6 - 10.5 x 14.8 厘米",
    "信函 - 21.5 x 28.0 厘米",
    "ISO B5 - 17.6 x 25.0 厘米",
    "ISO B6 - 12.5 x 17.6 厘米",
};
// The Chinese business card really is "Check" on the device side.
const char *const paper_size[9] = {"user_define", "business_card", "Check", "A4", "A5",
                                   "A6", "Letter", "B5", "B6"};

namespace {

// Millimetres, the unit the area options take; A4 is 210 by 297.
struct PresetSize {
    double width;
    double height;
};
// Entry 0 (自定义) has no preset.
const PresetSize kPaperPresets[9] = {
    {0, 0}, {54, 90}, {80, 170}, {210, 297}, {148, 210}, {105, 148}, {215, 280}, {176, 250}, {125, 176},
};

// A null on either side never matches, so a descriptor without a name is passed over.
bool sameAsciiNoCase(const char *a, const char *b)
{
    return a && b && qstricmp(a, b) == 0;
}

// The option-name texts of a string-list constraint; the list ends at a null
// entry, and a null list is no list.
QList<const char *> stringListEntries(const SANE_Option_Descriptor *desc)
{
    QList<const char *> entries;
    if (desc->constraint.string_list == nullptr)
        return entries;
    for (const SANE_String_Const *p = desc->constraint.string_list; *p != nullptr; ++p)
        entries.append(*p);
    return entries;
}

// Area bounds: fixed-point options carry millimetres times 65536; an integer
// option already holds whole millimetres.
double areaValue(const SANE_Option_Descriptor *desc, SANE_Word raw)
{
    // For example, a fixed raw value of 13762560 (210 × 65536) gives 210.0 mm.
    return desc->type == SANE_TYPE_FIXED ? SANE_UNFIX(raw) : double(raw);
}

// NaN gives 0 and values past the word's limits stop at those limits, so 1e12 becomes the largest
// SANE_Word instead of overflowing.
SANE_Word saturatedWord(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<SANE_Word>::max()))
        return std::numeric_limits<SANE_Word>::max();
    if (v <= double(std::numeric_limits<SANE_Word>::min()))
        return std::numeric_limits<SANE_Word>::min();
    return SANE_Word(v);   // truncates toward zero
}

double clampTo(double v, const OptionRange &range)
{
    if (!range.present)
        return v;
    // For example, 297 with a range of 0 to 290 gives 290.
    return std::max(range.min, std::min(v, range.max));
}

// The millimetre range of an area option, when it has one.
OptionRange areaRangeOf(const SANE_Option_Descriptor *desc)
{
    // An option without a range constraint, or without a range to read, comes back as the
    // default-built range.
    OptionRange range;
    if (desc == nullptr || desc->constraint_type != SANE_CONSTRAINT_RANGE || desc->constraint.range == nullptr)
        return range;
    range.present = true;
    range.min = areaValue(desc, desc->constraint.range->min);
    range.max = areaValue(desc, desc->constraint.range->max);
    return range;
}

OptionRange deviceAreaRange(SANE_Handle handle, const char *name)
{
    const int index = findDeviceOption(handle, name);
    return index < 0 ? OptionRange() : areaRangeOf(sane_get_option_descriptor(handle, index));
}

} // namespace

// In SANE, option 0 holds the number of options, itself included. A null handle, a missing
// descriptor, a failed read or a count that is not positive all give 0, and then no lookup runs.
int deviceOptionCount(SANE_Handle handle)
{
    if (handle == nullptr)
        return 0;
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, 0);
    if (desc == nullptr)
        return 0;
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return count > 0 ? count : 0;
}

// A linear, case-insensitive scan from option 1 in which the first match wins; -1 means no such
// option.
int findDeviceOption(SANE_Handle handle, const char *name)
{
    if (name == nullptr)
        return -1;
    const int count = deviceOptionCount(handle);
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, i);
        if (desc != nullptr && sameAsciiNoCase(desc->name, name))
            return i;
    }
    return -1;
}

// An option whose constraint is not of the expected kind is skipped and leaves its defaults. A
// later option of the same name clears and refills what an earlier one gave.
DeviceOptionLists readDeviceOptions(SANE_Handle handle)
{
    DeviceOptionLists lists;
    const int count = deviceOptionCount(handle);
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, i);
        if (desc == nullptr || desc->name == nullptr)
            continue;
        const char *name = desc->name;

        if (sameAsciiNoCase(name, "mode")) {
            if (desc->constraint_type != SANE_CONSTRAINT_STRING_LIST)
                continue;
            lists.hasMode = true;
            lists.modeView.clear();
            lists.modeSelected = -1;
            // Only the three known modes are listed, and others are dropped; for the device list
            // Lineart, Gray, Color, the view is 黑白, 灰度, 彩色 and the selection is 2.
            for (const char *entry : stringListEntries(desc)) {
                if (sameAsciiNoCase(entry, "Color")) {
                    lists.modeView.append(QString::fromUtf8(mode_view[2]));
                    if (lists.modeSelected < 0)
                        lists.modeSelected = int(lists.modeView.size()) - 1;
                } else if (sameAsciiNoCase(entry, "Gray")) {
                    lists.modeView.append(QString::fromUtf8(mode_view[1]));
                } else if (sameAsciiNoCase(entry, "Lineart")) {
                    lists.modeView.append(QString::fromUtf8(mode_view[0]));
                }
            }
            // Without 彩色 the list shows its first entry, as a list box filled from empty does.
            if (lists.modeSelected < 0 && !lists.modeView.isEmpty())
                lists.modeSelected = 0;
        } else if (sameAsciiNoCase(name, "resolution")) {
            if (desc->constraint_type != SANE_CONSTRAINT_WORD_LIST || desc->constraint.word_list == nullptr)
                continue;
            lists.hasResolution = true;
            lists.resolutions.clear();
            // The first word is the number of entries that follow, not an entry.
            const SANE_Word *words = desc->constraint.word_list;
            // A negative count is read as none. For the words {3, 150, 300, 600}, the list becomes
            // "150", "300", "600".
            const int n = std::max(0, int(words[0]));
            for (int k = 1; k <= n; ++k) {
                const SANE_Word w = words[k];
                lists.resolutions.append(desc->type == SANE_TYPE_FIXED
                                             ? QString::number(SANE_UNFIX(w), 'g', 6)
                                             : QString::number(w));
            }
            if (desc->type == SANE_TYPE_INT || desc->type == SANE_TYPE_FIXED) {
                // The buffer holds all the words of the declared size, at least one, because the
                // device writes the whole value; only the first is used.
                std::vector<SANE_Word> value(std::max<size_t>(1, size_t(std::max(0, int(desc->size))) / sizeof(SANE_Word)), 0);
                if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD) {
                    // Set only when the read succeeds; otherwise the earlier text stays.
                    lists.currentResolution = desc->type == SANE_TYPE_FIXED
                                                  ? QByteArray::number(SANE_UNFIX(value[0]), 'g', 6)
                                                  : QByteArray::number(value[0]);
                }
            }
        } else if (sameAsciiNoCase(name, "source")) {
            if (desc->constraint_type != SANE_CONSTRAINT_STRING_LIST)
                continue;
            lists.hasSource = true;
            lists.sourceView.clear();
            lists.sourceDevice.clear();
            // Each index keeps the first entry of its kind only.
            int automatic = -1, adfFront = -1, flatbed = -1;
            for (const char *entry : stringListEntries(desc)) {
                QString shown;
                for (int k = 0; k < 5; ++k) {
                    if (sameAsciiNoCase(entry, source_param[k])) {
                        shown = QString::fromUtf8(source_view[k]);
                        const int at = int(lists.sourceView.size());
                        if (k == 0 && automatic < 0)
                            automatic = at;
                        else if (k == 1 && flatbed < 0)
                            flatbed = at;
                        else if (k == 2 && adfFront < 0)
                            adfFront = at;
                        break;
                    }
                }
                // An unknown entry gets an empty label but stays in both lists, so sourceView and
                // sourceDevice keep the same length and index.
                lists.sourceView.append(shown);
                lists.sourceDevice.append(QString::fromUtf8(entry));
            }
            // Automatic is preferred, then the front of the feeder, then the flatbed; for the
            // device list Flatbed, ADF Front, the selection is 1.
            if (automatic >= 0)
                lists.sourceSelected = automatic;
            else if (adfFront >= 0)
                lists.sourceSelected = adfFront;
            else if (flatbed >= 0)
                lists.sourceSelected = flatbed;
            else
                lists.sourceSelected = -1;   // the device keeps its own source
        } else {
            OptionRange *range = nullptr;
            if (sameAsciiNoCase(name, "tl-x"))
                range = &lists.tlx;
            else if (sameAsciiNoCase(name, "tl-y"))
                range = &lists.tly;
            else if (sameAsciiNoCase(name, "br-x"))
                range = &lists.brx;
            else if (sameAsciiNoCase(name, "br-y"))
                range = &lists.bry;
            if (range == nullptr)
                continue;
            // An area option without a range leaves the earlier value in place.
            const OptionRange read = areaRangeOf(desc);
            if (read.present)
                *range = read;
        }
    }
    return lists;
}

// The shown label is matched from entry 1 on, so the custom entry never counts as a preset. The
// top left becomes 0 and the bottom right the preset's size, each clamped to the device; A4 with a
// br-y maximum of 290 gets a bry of 290. It returns true even when area is null, so it can also
// test a label.
bool paperPresetArea(const QString &shownText, const AreaLimits &limits, ScanArea *area)
{
    for (int k = 1; k < kPaperSizeCount; ++k) {
        if (shownText != QString::fromUtf8(paper_size_list[k]))
            continue;
        if (area != nullptr) {
            area->tlx = clampTo(0.0, limits.tlx);
            area->tly = clampTo(0.0, limits.tly);
            area->brx = clampTo(kPaperPresets[k].width, limits.brx);
            area->bry = clampTo(kPaperPresets[k].height, limits.bry);
        }
        return true;
    }
    return false;
}

// Leading blanks and one sign are skipped, then digits are read up to the first non-digit.
// "300dpi" gives 300, and text without digits gives 0. The limit for a negative number is one
// larger, so "-99999999999" gives exactly the smallest SANE_Word.
SANE_Word saneWordFromText(const QByteArray &text)
{
    const char *p = text.constData();
    const char *end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<SANE_Word>::min())
                                     : std::numeric_limits<SANE_Word>::max();
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;   // saturate; keep consuming digits
    }
    return SANE_Word(negative ? -value : value);
}

SANE_Word saneFixedFromText(const QByteArray &text)
{
    // atof follows the process locale, and a decimal comma would turn "12.5"
    // into 12; the form always writes a full stop.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const QByteArray terminated(text.constData(), text.size()); // raw data need not end in a terminator
    const double v = cLocale ? strtod_l(terminated.constData(), nullptr, cLocale)
                             : std::strtod(terminated.constData(), nullptr);
    // For example, "12.5" becomes 12.5 × 65536 = 819200.
    return saturatedWord(v * 65536.0);
}

QByteArray areaValueText(double millimetres)
{
    // Six significant digits: 215.9 gives "215.9".
    return QByteArray::number(millimetres, 'g', 6);
}

QByteArray sourceParamForView(const QString &shown)
{
    // An empty or unknown label gives an empty value, which setDeviceOption refuses as EmptyValue,
    // so the device keeps its own setting.
    if (shown.isEmpty())
        return {};
    for (int k = 0; k < 5; ++k)
        if (shown == QString::fromUtf8(source_view[k]))
            return QByteArray(source_param[k]);
    return {};
}

QByteArray modeParamForView(const QString &shown)
{
    if (shown.isEmpty())
        return {};
    for (int k = 0; k < 3; ++k)
        if (shown == QString::fromUtf8(mode_view[k]))
            return QByteArray(mode_param[k]);
    return {};
}

// Checks run in order, with no handle, an empty value, then an unknown option. Set means only that
// the call was made, and outcome.status holds what the device answered.
SetOptionOutcome setDeviceOption(SANE_Handle handle, const char *name, const QByteArray &value)
{
    SetOptionOutcome outcome;
    if (handle == nullptr) {
        outcome.result = SetOptionResult::NoDevice;
        return outcome;
    }
    if (value.isEmpty()) {
        outcome.result = SetOptionResult::EmptyValue;
        return outcome;
    }
    const int index = findDeviceOption(handle, name);
    if (index < 0) {
        outcome.result = SetOptionResult::NoSuchOption;
        return outcome;
    }
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, index);
    if (desc == nullptr) {
        outcome.result = SetOptionResult::NoSuchOption;
        return outcome;
    }

    // A negative declared size is taken as 0.
    const size_t declared = size_t(std::max(0, int(desc->size)));
    switch (desc->type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        // The device reads `size` bytes; for an array option keep the other
        // elements as they are and change the first one.
        const size_t words = std::max<size_t>(1, declared / sizeof(SANE_Word));
        std::vector<SANE_Word> buffer(words, 0);
        // The read's status is not checked; if it fails, the other elements are sent as zeros.
        if (words > 1)
            sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
        // A bool is parsed as an integer, like an int option.
        buffer[0] = desc->type == SANE_TYPE_FIXED ? saneFixedFromText(value) : saneWordFromText(value);
        outcome.status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), &outcome.info);
        outcome.result = SetOptionResult::Set;
        return outcome;
    }
    case SANE_TYPE_STRING: {
        // The value and its terminator must fit the declared size; the device
        // may write its adjusted value back into the same buffer.
        const size_t needed = size_t(value.size()) + 1;
        // A declared size of 32 takes at most 31 characters.
        if (needed > declared) {
            qWarning() << "option" << name << "takes at most" << (declared ? declared - 1 : 0)
                       << "characters, refused a text of" << value.size();
            outcome.result = SetOptionResult::TooLong;
            return outcome;
        }
        // Filled with zeros, so the rest of the buffer ends the text.
        QByteArray buffer(qsizetype(declared), '\0');
        std::memcpy(buffer.data(), value.constData(), size_t(value.size()));
        outcome.status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), &outcome.info);
        outcome.result = SetOptionResult::Set;
        return outcome;
    }
    default:
        outcome.result = SetOptionResult::NotSettable;
        return outcome;
    }
}

// read stays false when the option is unknown or cannot be read, and asAsked is then false as
// well.
OptionReadBack readBackDeviceOption(SANE_Handle handle, const char *name, const QByteArray &asked)
{
    OptionReadBack back;
    const int index = findDeviceOption(handle, name);
    const SANE_Option_Descriptor *desc = index < 0 ? nullptr : sane_get_option_descriptor(handle, index);
    if (desc == nullptr)
        return back;
    const size_t declared = size_t(std::max(0, int(desc->size)));
    switch (desc->type) {
    case SANE_TYPE_STRING: {
        QByteArray buffer(qsizetype(std::max<size_t>(declared, 1)), '\0');
        if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
            return back;
        back.read = true;
        // The value ends at its first zero byte or at the buffer's end, whichever comes first.
        back.value = QByteArray(buffer.constData(), qsizetype(qstrnlen(buffer.constData(), size_t(buffer.size()))));
        // Text is compared case-insensitively, as option names are.
        back.asAsked = qstricmp(back.value.constData(), asked.constData()) == 0;
        return back;
    }
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        std::vector<SANE_Word> words(std::max<size_t>(1, declared / sizeof(SANE_Word)), 0);
        if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
            return back;
        back.read = true;
        const bool fixed = desc->type == SANE_TYPE_FIXED;
        const SANE_Word held = words[0];
        const SANE_Word wanted = fixed ? saneFixedFromText(asked) : saneWordFromText(asked);
        back.value = fixed ? QByteArray::number(SANE_UNFIX(held), 'g', 6) : QByteArray::number(held);
        // The allowed difference is the range's step and, for fixed options, at least
        // SANE_FIX(0.1) = 6553. Asked for "210" while the device holds 210.05 mm, the difference
        // of 3276 passes.
        long long tolerance = 0;
        if (desc->constraint_type == SANE_CONSTRAINT_RANGE && desc->constraint.range != nullptr
            && desc->constraint.range->quant > 0)
            tolerance = desc->constraint.range->quant;
        if (fixed)
            tolerance = std::max<long long>(tolerance, SANE_FIX(0.1));
        // The difference is taken in long long, so two far-apart words cannot overflow it.
        back.asAsked = std::llabs(static_cast<long long>(held) - wanted) <= tolerance;
        return back;
    }
    default:
        return back;
    }
}

void programDevice(SANE_Handle handle, const DeviceSettings &settings)
{
    if (handle == nullptr)
        return;
    // Each option is sent whatever the earlier ones returned, and no outcome is passed on.
    setDeviceOption(handle, "source", sourceParamForView(settings.sourceText));
    setDeviceOption(handle, "mode", modeParamForView(settings.modeText));
    setDeviceOption(handle, "brightness", QByteArray::number(settings.brightness));
    setDeviceOption(handle, "contrast", QByteArray::number(settings.contrast));
    setDeviceOption(handle, "color-register", QByteArrayLiteral("0"));
    // An index outside the tables sends neither a paper size nor a preset area.
    const bool knownPaper = settings.paperSizeIndex >= 0 && settings.paperSizeIndex < kPaperSizeCount;
    if (knownPaper) {
        const SetOptionOutcome paper =
            setDeviceOption(handle, "paper-size", QByteArray(paper_size[settings.paperSizeIndex]));
        // A device that took the preset has set the area itself. Most SANE
        // devices have no such option (or not this size): they get the
        // preset's area like a custom one, or they would scan whatever area
        // they had.
        const bool presetTaken = paper.result == SetOptionResult::Set && paper.status == SANE_STATUS_GOOD;
        ScanArea preset;
        if (!presetTaken
            && paperPresetArea(QString::fromUtf8(paper_size_list[settings.paperSizeIndex]),
                               deviceAreaLimits(handle), &preset))
            setDeviceArea(handle, preset);
    }
    if (settings.paperSizeIndex == kPaperSizeCustom)
        setDeviceArea(handle, ScanArea{ settings.tlx, settings.tly, settings.brx, settings.bry });
    setDeviceOption(handle, "resolution", settings.resolution);
}

// A corner the device does not have, or one without a range, leaves its bound absent, and clampTo
// then keeps the value as it is.
AreaLimits deviceAreaLimits(SANE_Handle handle)
{
    AreaLimits limits;
    limits.tlx = deviceAreaRange(handle, "tl-x");
    limits.tly = deviceAreaRange(handle, "tl-y");
    limits.brx = deviceAreaRange(handle, "br-x");
    limits.bry = deviceAreaRange(handle, "br-y");
    return limits;
}

void setDeviceArea(SANE_Handle handle, const ScanArea &area)
{
    // Each corner goes as text and is parsed back by the option's type; an integer option stops at
    // the point, so "215.9" becomes 215.
    setDeviceOption(handle, "tl-x", areaValueText(area.tlx));
    setDeviceOption(handle, "tl-y", areaValueText(area.tly));
    setDeviceOption(handle, "br-x", areaValueText(area.brx));
    setDeviceOption(handle, "br-y", areaValueText(area.bry));
}

SANE_Status reopenAndProgram(SANE_Handle *handle, const QByteArray &deviceName,
                             const DeviceSettings &settings)
{
    // The handle is cleared before opening, so any failure leaves it null; a GOOD status without a
    // handle is reported as SANE_STATUS_INVAL.
    if (handle == nullptr)
        return SANE_STATUS_INVAL;
    *handle = nullptr;
    SANE_Handle opened = nullptr;
    const SANE_Status status = sane_open(deviceName.constData(), &opened);
    if (status != SANE_STATUS_GOOD || opened == nullptr)
        return status == SANE_STATUS_GOOD ? SANE_STATUS_INVAL : status;
    *handle = opened;
    programDevice(opened, settings);
    return status;
}
