#include "namecheck.h"

#include <cstring>

const char kPrefixRefusedChars[] = "~`!@#$%^&*\\{}[]|:;\"'/?.><,";

bool checkNameText(const QString &text, int maxLength, const char *refused, QString *message)
{
    if (text.size() > maxLength) {
        if (message)
            *message = QStringLiteral("文件命名长度不能超过%1个字符").arg(maxLength);
        return false;
    }
    // The message names the first refused character in list order, not in
    // the order the text holds them.
    for (const char *c = refused ? refused : ""; *c != '\0'; ++c) {
        if (text.contains(QLatin1Char(*c))) {
            if (message)
                *message = QStringLiteral("文件名字不能含有\"%1\"").arg(QLatin1Char(*c));
            return false;
        }
    }
    return true;
}

bool fileNameFormatIsEnabled(const QString &nameFormat, QString *message, int maxlength)
{
    return checkNameText(nameFormat, maxlength, kPrefixRefusedChars, message);
}
