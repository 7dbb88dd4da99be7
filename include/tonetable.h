#ifndef TONETABLE_H
#define TONETABLE_H

#include "pageimagewriter.h"

// The page's colour tone table: a contrast stretch by 1/0.95 around 127, then a
// scale by `gamma` around 128, in single precision, truncated and clamped to
// 0..255. Gamma 1.0 maps 0, 10, 50, 100, 128, 200, 250 to 0, 3, 45, 98, 128, 203, 255.
ToneTable colorToneTable(float gamma);

// The variant writer's fixed grey contrast: (i - 128) * 1.4 + 128, clamped.
ToneTable grayContrastTable();

// The gamma one page is built with: 防渗透 raises the job's gamma by 0.3 for
// every page alike (the rise never adds up from page to page).
float pageGamma(float jobGamma, bool imprevention);

// The tables a page of the job is written with: the colour table of the
// page's gamma, and the variant writer's grey contrast.
PageTones pageTones(const JobSettings &job);

#endif // TONETABLE_H
