#ifndef ATOMICFILE_H
#define ATOMICFILE_H

// Files that appear under their name only once they are complete: the content
// goes to a private temporary file in the target's folder (same file system),
// which is then renamed onto the name. Page files and documents both use it.

#include <QString>

// Creates a private, empty file "<folder>/.<stem>-<16 hex digits>.part" with
// O_EXCL, so no other file is ever taken over, and with the usual
// 0666 & ~umask permissions, which the final file keeps. Returns its path, or
// an empty string with a message for the user.
QString createTemporaryIn(const QString &folder, const QString &stem, QString *error);

// Moves `from` onto `to`. Without `replace` an existing file is never touched:
// a file that appeared under the name since it was chosen makes the move fail
// (errno EEXIST) instead.
bool moveIntoPlace(const QString &from, const QString &to, bool replace);

#endif // ATOMICFILE_H
