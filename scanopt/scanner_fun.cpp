#include "scanner_fun.h"

#include <sane/sane.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// strcasecmp folds letters by the process's locale: under a Turkish one "I"
// is not the capital of "i", and "RESOLUTION" would miss "resolution".
unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool sameNameIgnoringCase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        const unsigned char ca = asciiLower(static_cast<unsigned char>(*a));
        const unsigned char cb = asciiLower(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

// The three pieces of the serial-number text; the last is padded with zero bytes.
constexpr char kSerialPieces[3][8] = {
    { 'V', 'M', '4', '0', '0', '0', '-', 'S' },
    { 'N', '-', '2', '0', '2', '4', '0', '6' },
    { '1', '8', '-', '0', '0', '1', '\0', '\0' },
};

} // namespace

int GetOptionByName(void *handle, char *name, int count)
{
    if (!handle)
        return -1;
    if (!name)
        return 0;
    if (count == 0) {
        const SANE_Option_Descriptor *countOption = sane_get_option_descriptor(handle, 0);
        if (countOption) {
            // Option 0's value is written into one word: any other kind of
            // option 0 would be written past it.
            if (countOption->type != SANE_TYPE_INT || countOption->size != SANE_Int(sizeof(SANE_Word)))
                return -1;
            SANE_Word value = 0;
            if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
                return -1;
            count = value;
        }
        if (count == 0)
            return 0;
    }
    if (count <= 1)
        return 0;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle, i);
        if (!option || !option->name)
            continue;
        if (sameNameIgnoringCase(option->name, name))
            return i;
    }
    return 0;
}

char *VQM_Get_Scanner_Sn()
{
    char text[sizeof kSerialPieces + 8];
    std::memcpy(text, kSerialPieces, sizeof kSerialPieces);
    std::memset(text + sizeof kSerialPieces, 0, 8);
    const size_t length = std::strlen(text);
    auto *block = static_cast<char *>(std::malloc(length + 1));
    if (!block)
        return nullptr;
    std::snprintf(block, length + 1, "%s", text);
    return block;
}
