#ifndef ATOMICFILE_H
#define ATOMICFILE_H

// Files that appear under their name only once they are complete: the content
// goes to a private temporary file in the target's folder (same file system),
// which is then renamed onto the name. Page files and documents both use it.

#include <QString>
#include <QStringList>

#include <optional>

// A fresh random name ".<stem>-<16 hex digits>.part" for a temporary file
// beside `stem`'s final file; taking it is the caller's, with O_EXCL.
QString temporaryFileName(const QString &stem);

// Creates a private, empty file "<folder>/.<stem>-<16 hex digits>.part" with
// O_EXCL, so no other file is ever taken over, and with the usual
// 0666 & ~umask permissions, which the final file keeps. Returns its path, or
// an empty string with a message for the user.
QString createTemporaryIn(const QString &folder, const QString &stem, QString *error);

// Removes a temporary file of createTemporaryIn that did not become a file of
// its own (a failed or cancelled write). Same as QFile::remove, and the file
// is no longer counted as in use by this process.
void discardTemporary(const QString &path);

// Removes the temporary files that a run killed while writing left in
// `folder`: exactly the names createTemporaryIn makes for `stem`
// (".<stem>-<16 hex digits>.part"), plain files (never links) owned by the
// user running the program, and none that this process is still writing.
// Anything else, another ".part" file or a name that only begins alike,
// stays. Returns the names removed.
QStringList removeStaleTemporaries(const QString &folder, const QString &stem);

// How a file is moved to a name without replacing a file there.
enum class NoReplaceMove {
    Rename,            // renameat2 with RENAME_NOREPLACE
    Link,              // a hard link under the name, then the temporary name removed
    ReserveAndRename,  // the name created empty and exclusively, then renamed over
};

// Moves `from` onto `to`. With `replace` a file at `to` is replaced. Without it
// a file at `to` is never touched: the move fails with EEXIST. When the file
// system lacks a way (some network and FUSE mounts have neither RENAME_NOREPLACE
// nor hard links), the next one is tried, starting at `first`; the last works
// wherever rename does. On failure errno says why and `from` is unchanged.
// A temporary file of createTemporaryIn moved away is no longer in use.
bool moveIntoPlace(const QString &from, const QString &to, bool replace,
                   NoReplaceMove first = NoReplaceMove::Rename);

// The way to try after `method` failed with the error `err`: the next one when
// the error says the file system cannot move that way, none otherwise.
std::optional<NoReplaceMove> nextMoveAfter(NoReplaceMove method, int err);

#endif // ATOMICFILE_H
