#ifndef PREVIEWSCAN_H
#define PREVIEWSCAN_H

// The device side of the preferences' preview scan and the turning of its frame
// into a picture. Nothing here touches a widget: the preferences run
// runPreviewScan off the GUI thread and show its outcome.

#include "deviceoptions.h"
#include "scanframe.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <sane/sane.h>

// Every preview scans at this resolution, in colour, over the whole area.
constexpr int kPreviewResolution = 200;

// What a preview does after sane_start failed with `status`: the text the
// user is shown (empty: nothing) and whether the frame is ended with sane_cancel.
struct PreviewStartReport {
    QString text;
    bool cancel = false;
};
PreviewStartReport previewStartReport(int status);

// The text shown when reading the frame failed with `status`; empty when the
// failure is not reported (the old picture simply stays).
QString previewReadFailureText(int status);

// The frame as a picture: 8-bit RGB as RGB888, 8-bit grey as Grayscale8 and
// 1-bit grey (a set bit is black) as Mono. Which frames carry a page is the
// page writer's reading of a frame (pageImageFromFrame); the preview also
// wants the frame in one pass and every line it announces. Only the frame's
// own bytes are copied, row by row. Null for a frame it cannot show or when
// no memory is left, with the text for the user in `error`.
QImage previewImageFromFrame(const ScanFrame &frame, QString *error = nullptr);

struct PreviewOutcome {
    int startStatus = SANE_STATUS_GOOD; // what sane_start returned
    int readStatus = SANE_STATUS_GOOD;  // what reading the frame came to
    QImage image;                       // null unless a frame was read and can be shown
    float heightMm = 0.0f;              // the lines read, in millimetres at the preview resolution
    QString message;                    // to show once the preview is over; empty: nothing
};

// One preview on an open device: programs "mode" Color, "paper-size"
// user_define, the area `whole` ("tl-x", "br-x", "tl-y", "br-y") and
// "resolution" 200; starts; reads one frame; ends it with sane_cancel where
// due; and then, when `restore` is given, programs those settings again, so
// that the next job does not scan with the preview's values. Blocks for as
// long as the device takes; meant for a worker thread.
PreviewOutcome runPreviewScan(SANE_Handle handle, const ScanArea &whole, const DeviceSettings *restore);

// Whole seconds of a clock that never goes back, for the preview button's
// guard against repeated clicks.
qint64 previewClockSeconds();

// Packed 8-bit RGB rows (width x 3 bytes apart) as 32-bit pixels in the byte
// order B, G, R, 0. The result comes from malloc and is freed by the caller;
// null for a null source, a width or height of 0 or less, a size that does not
// fit in memory's address range, or when no memory is left.
char *RGB24TO32(unsigned char *src, int width, int height);

#endif // PREVIEWSCAN_H
