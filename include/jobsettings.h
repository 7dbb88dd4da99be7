#ifndef JOBSETTINGS_H
#define JOBSETTINGS_H

// The settings of one scan job: read from the preferences form in one piece
// when the job starts, handed to the scan worker and the page saver, and
// copied by every page the saver writes. A new setting is added here and in
// SetParam::jobSettings(); everything between takes the value whole.

#include "pagenaming.h"

#include <QString>

#include <algorithm>

struct JobSettings {
    // What the scan worker does with the job.
    bool colorDetection = false;   // colour pages only when they hold colour (no form offers it)
    int fileTypeIndex = 0;         // 0 jpg, 1 bmp, 2 tiff, 3 pdf (4 ofd, 5 双层ofd): pageFileTypeName
    QString folder;                // save folder, with or without a trailing "/"

    // How each page is written.
    float gamma = 1.0f;            // 0.30 .. 3.00
    int imageQuality = 3;          // JPEG quality, 0 (低) .. 4 (高)
    int resolution = 0;            // dots per inch, recorded in the file and in the page's row
    int rotation = 0;              // 0 无, 1 顺时针90度, 2 180度, 3 逆时针90度
    bool imprevention = false;     // 防渗透: a higher gamma, and grey pages through the tone table
    int backgroundProcessing = 0;  // 0 keep the background, 1 remove it (colour pages)
    int backgroundSensitivity = 0; // 0 .. 4
    int backgroundFill = 0;        // 0 white, 1 the measured background colour
    bool autoRemoveGray = false;   // the grey-contrast variant writer; no job from the form uses it

    // How each page is named.
    PageNameRules naming;

    // FreeImage's JPEG quality flag: 0 .. 4 give 0x800, 0x400, 0x200, 0x100, 0x80.
    int jpegFlags() const { return 1 << (11 - std::clamp(imageQuality, 0, 4)); }
    // FreeImage's angle, counter-clockwise: 0, -90 (a quarter turn clockwise), -180, -270.
    int rotationDegrees() const { return rotation * -90; }
    // The extension of the job's page files ("pdf" jobs keep JPEG pages).
    QString fileExtension() const { return pageFileExtension(fileTypeIndex); }
};

#endif // JOBSETTINGS_H
