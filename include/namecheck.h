#ifndef NAMECHECK_H
#define NAMECHECK_H

// The check of texts that become parts of file names (the file-name prefix of
// OK, the template names of the name dialog). One function serves both; each
// caller passes its own list of refused characters.

#include <QString>

// The 26 characters the file-name prefix may not hold, in the order they are
// tested: ~ ` ! @ # $ % ^ & * \ { } [ ] | : ; " ' / ? . > < ,
extern const char kPrefixRefusedChars[];

// True when `text` may be used. Otherwise false, with *message (when given)
// set to "文件命名长度不能超过%d个字符" (longer than maxLength characters) or
// "文件名字不能含有"%c"" naming the first character of `refused`, in list
// order, that occurs anywhere in the text.
bool checkNameText(const QString &text, int maxLength, const char *refused, QString *message);

// OK's prefix check: checkNameText with kPrefixRefusedChars.
bool fileNameFormatIsEnabled(const QString &nameFormat, QString *message, int maxlength);

#endif // NAMECHECK_H
