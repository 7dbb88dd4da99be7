#ifndef DEVICEOPTIONS_H
#define DEVICEOPTIONS_H

// The link between the preferences form and the open scanner's SANE options:
// reading the device's lists and ranges, converting form texts into SANE
// values, and programming the form's choices option by option. Nothing here
// touches a widget; SetParam copies the results into its form.
//
// Options are always looked up by name at the moment of use, never by a stored
// index: a re-opened device may number them differently. Every function
// accepts a null handle and then does nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sane/sane.h>

// The option tables. Entry k of a *_param array is what the device is sent,
// entry k of the matching *_view array what the form shows.
extern const char *const source_param[5];   // "Automatic", "Flatbed", "ADF Front", "ADF Back", "ADF Duplex"
extern const char *const source_view[5];    // "自动", "平板", "正面", "反面", "双面"
extern const char *const mode_param[3];     // "Lineart", "Gray", "Color"
extern const char *const mode_view[3];      // "黑白", "灰度", "彩色"
extern const char *const paper_size_list[9]; // the nine texts of the form's paper_size list
extern const char *const paper_size[9];     // the device value of each ("user_define", ..., "B6")

constexpr int kPaperSizeCount = 9;
constexpr int kPaperSizeCustom = 0;          // 自定义: the area fields are the user's
constexpr int kPaperSizeA4 = 3;              // selected once the options were read
constexpr int kResolutionEntryAfterRead = 1; // the resolution entry selected once the options were read

// Option 0's value: the number of options including option 0 itself. A null
// handle, a missing descriptor for option 0, a failed read or a value below 1
// all give 0, which callers treat as "the device has no options".
int deviceOptionCount(SANE_Handle handle);

// Index of the option whose name equals `name` (ASCII, case-insensitive),
// looking at options 1 .. count-1 and skipping those without a descriptor or
// a name; -1 when there is none.
int findDeviceOption(SANE_Handle handle, const char *name);

// A range of an area option, in millimetres.
struct OptionRange {
    bool present = false;  // the device has the option with a range constraint
    double min = 0.0;
    double max = 0.0;
};

// What GetDeviceParamValue puts into the form. A list whose has* flag is false
// is left as the form holds it; one whose flag is true replaces the form's list
// (it may be empty).
struct DeviceOptionLists {
    bool hasMode = false;       // "mode" with a string-list constraint
    QStringList modeView;       // 彩色/灰度/黑白 in the device's order; other modes left out
    int modeSelected = -1;      // index to select: 彩色 if listed, else 0, -1 when empty

    bool hasResolution = false; // "resolution" with a word-list constraint
    QStringList resolutions;    // one decimal text per word, in list order
    QByteArray currentResolution; // the device's current value as decimal text

    bool hasSource = false;     // "source" with a string-list constraint
    QStringList sourceView;     // shown text per device entry; "" for a source not in the table
    QStringList sourceDevice;   // the device's own entry texts, parallel to sourceView
    int sourceSelected = -1;    // Automatic, else ADF Front, else the first Flatbed, else -1 (none)

    // "tl-x" -> tl_x/offset_x, "tl-y" -> tl_y/offset_y, "br-x" -> br_x/preview_widget,
    // "br-y" -> br_y/preview_height. The form field gets step 0.1 and the value:
    // min for tl-x/tl-y, max for br-x/br-y.
    OptionRange tlx, tly, brx, bry;
};

// Reads the open device's lists and area ranges. The caller fills its form from
// the result (currentResolution into mResolution when hasResolution), then
// selects resolution entry kResolutionEntryAfterRead and paper size
// kPaperSizeA4; those selections run the form's own handlers, so a one-entry
// resolution list ends with nothing selected and mResolution empty.
DeviceOptionLists readDeviceOptions(SANE_Handle handle);

// The scan area a paper-size preset puts into the form: offsets 0, width in
// br_x, height in br_y, each limited to the given range when it is present.
struct ScanArea {
    double tlx = 0.0, tly = 0.0, brx = 0.0, bry = 0.0;
};
struct AreaLimits {
    OptionRange tlx, tly, brx, bry;
};
// `shownText` is compared exactly with paper_size_list entries 1 to 8. Returns
// false (and leaves *area alone) for 自定义 or any other text.
bool paperPresetArea(const QString &shownText, const AreaLimits &limits, ScanArea *area);

// The millimetre ranges of the open device's area options (a range is absent
// where the device has no such option or no range for it).
AreaLimits deviceAreaLimits(SANE_Handle handle);

// Sends "tl-x", "tl-y", "br-x", "br-y", in this order, through the type-aware
// setter: fixed-point options get millimetres times 65536, integer ones whole
// millimetres. Options the device lacks are skipped.
void setDeviceArea(SANE_Handle handle, const ScanArea &area);

// Text-to-SANE conversions of setDriverParam.
// Decimal integer by atoi's rules (leading blanks, sign, digits up to the first
// other character, 0 without digits); saturates instead of overflowing.
SANE_Word saneWordFromText(const QByteArray &text);
// Decimal real by atof's rules in the C locale (whatever the process locale),
// times 65536, truncated toward zero, saturated to 32 bits; "12.5" -> 819200.
SANE_Word saneFixedFromText(const QByteArray &text);
// The text as an area value: general format, six significant digits, no
// trailing zeros (210.0 -> "210", 12.5 -> "12.5").
QByteArray areaValueText(double millimetres);

// The form's shown texts mapped back to the device's values; empty when the
// text is not in the table (nothing is then sent).
QByteArray sourceParamForView(const QString &shown);
QByteArray modeParamForView(const QString &shown);

enum class SetOptionResult {
    Set,            // sane_control_option was called (its status is in `status`)
    NoDevice,       // null handle
    EmptyValue,     // nothing to send
    NoSuchOption,   // the device has no option of that name
    NotSettable,    // a button or group option, or a type we do not convert
    TooLong,        // a string longer than the option's declared size: refused, not cut
};
struct SetOptionOutcome {
    SetOptionResult result = SetOptionResult::NoDevice;
    SANE_Status status = SANE_STATUS_GOOD; // meaningful only for Set
    SANE_Int info = 0;                     // meaningful only for Set
};

// setDriverParam: sets one option by name from a text value, converting by the
// option's type. A string is handed over in a writable buffer of the option's
// declared size, because the device may write its adjusted value back.
SetOptionOutcome setDeviceOption(SANE_Handle handle, const char *name, const QByteArray &value);

// What an option holds after setDeviceOption(handle, name, asked).
struct OptionReadBack {
    bool read = false;     // the device has the option and gave its value
    bool asAsked = false;  // it holds what was asked, up to the device's own rounding
    QByteArray value;      // the value held, as text (a fixed-point one in its unit)
};
// Reads option `name` back. A text must equal the one asked, letter case
// aside (a device may keep its own spelling). A number must be the word the
// setter made of `asked`, or within the option's quantisation step of it; a
// fixed-point one also within a tenth of its unit, since devices round
// millimetres to their own steps. A device that snapped the value to another
// list entry, clamped it to its range, or read the text as another type has
// not kept it.
OptionReadBack readBackDeviceOption(SANE_Handle handle, const char *name, const QByteArray &asked);

// The form's values that setAllParam programs, copied out of the widgets.
struct DeviceSettings {
    QString sourceText;            // current text of `source`
    QString modeText;              // current text of `mode`
    int brightness = 0;            // `brightness` slider
    int contrast = 0;              // `contrast` slider
    int paperSizeIndex = kPaperSizeA4; // current index of `paper_size`; outside 0..8 sends no paper size
    double tlx = 0.0, tly = 0.0, brx = 0.0, bry = 0.0; // `tl_x`, `tl_y`, `br_x`, `br_y`
    QByteArray resolution;         // mResolution; empty sends nothing
};

// setAllParam: "source", "mode", "brightness", "contrast", "color-register" "0",
// "paper-size", then for 自定义 "tl-x", "tl-y", "br-x", "br-y", and last
// "resolution". A preset that the device does not take as "paper-size" (it has
// no such option, or refuses the value) is sent as its area instead, limited
// to the device's ranges. Each step is skipped when its value is empty or the
// device lacks the option; the others go on.
void programDevice(SANE_Handle handle, const DeviceSettings &settings);

// reopendevice's SANE part: forgets *handle (the scan worker has already given
// it up; it is not closed here), opens `deviceName` into it and, when that
// succeeds, programs it from `settings`. Returns sane_open's status; *handle is
// null after a failure. Setting reopendev is the caller's business.
SANE_Status reopenAndProgram(SANE_Handle *handle, const QByteArray &deviceName,
                             const DeviceSettings &settings);

#endif // DEVICEOPTIONS_H
