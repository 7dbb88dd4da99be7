#include "scansource.h"

#include "deviceoptions.h"

#include <vector>

bool isFlatbedSource(bool hasSourceOption, const QByteArray &sourceValue, const QByteArray &deviceType)
{
    const QByteArray named = hasSourceOption ? sourceValue : deviceType;
    return named.toLower().contains("flatbed");
}

bool deviceScansFlatbed(SANE_Handle handle, const std::function<QByteArray()> &deviceType)
{
    if (!handle)
        return false;
    const auto byType = [&deviceType]() {
        return isFlatbedSource(false, QByteArray(), deviceType ? deviceType() : QByteArray());
    };
    const int index = findDeviceOption(handle, "source");
    const SANE_Option_Descriptor *desc = index > 0 ? sane_get_option_descriptor(handle, index) : nullptr;
    if (!desc || desc->type != SANE_TYPE_STRING || desc->size <= 0 || !SANE_OPTION_IS_ACTIVE(desc->cap))
        return byType();
    // One byte more than the device may fill, so the text always ends.
    std::vector<char> value(static_cast<size_t>(desc->size) + 1, '\0');
    // A source that cannot be read says nothing; the type may still tell.
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return byType();
    return isFlatbedSource(true, QByteArray(value.data()), QByteArray());
}
