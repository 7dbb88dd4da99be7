/*
 * Builds 256-entry byte lookup tables for a page. The colour table stretches values away from 127,
 * then scales them around 128 by the job gamma, raised by 0.3 when imprevention is set. The gray
 * table applies a fixed contrast.
 */
#include "tonetable.h"

namespace {
int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
} // namespace

ToneTable colorToneTable(float gamma)
{
    // Single precision and truncation belong to the table's definition: double
    // precision moves some entries by one.
    const float k = static_cast<float>(1.0 / (1.0 - 5.0 / 100.0) - 1.0);
    ToneTable table{};
    for (int i = 0; i < 256; ++i) {
        // k is about 0.0526: i=0 gives -6.68, which truncates to -6 and clamps to 0.
        const int a = clampByte(static_cast<int>(static_cast<float>(i) + static_cast<float>(i - 127) * k));
        table[i] = clampByte(static_cast<int>(static_cast<float>(a - 128) * gamma + 128.0f));
    }
    return table;
}

ToneTable grayContrastTable()
{
    ToneTable table{};
    for (int i = 0; i < 256; ++i)
        table[i] = clampByte(static_cast<int>(static_cast<float>(i - 128) * 1.4f + 128.0f));
    return table;
}

float pageGamma(float jobGamma, bool imprevention)
{
    return imprevention ? jobGamma + 0.3f : jobGamma;
}

PageTones pageTones(const JobSettings &job)
{
    PageTones tones;
    tones.colour = colorToneTable(pageGamma(job.gamma, job.imprevention));
    tones.gray = grayContrastTable();
    return tones;
}
