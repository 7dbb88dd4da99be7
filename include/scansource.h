#ifndef SCANSOURCE_H
#define SCANSOURCE_H

// Whether a job scans from a flatbed. A flatbed never reports an empty feeder:
// a job on it takes one page and ends, or it would scan the same page for ever.

#include <QByteArray>

#include <functional>

#include <sane/sane.h>

// The job's source is a flatbed: the device's "source" option names a flatbed
// (in any letter case), or, for a device without a "source" option, its SANE
// type says flatbed.
bool isFlatbedSource(bool hasSourceOption, const QByteArray &sourceValue, const QByteArray &deviceType);

// The same for the open device, its "source" read now. `deviceType` is asked
// only when the device has no "source" option. False for a null handle.
bool deviceScansFlatbed(SANE_Handle handle, const std::function<QByteArray()> &deviceType);

#endif // SCANSOURCE_H
