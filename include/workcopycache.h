#ifndef WORKCOPYCACHE_H
#define WORKCOPYCACHE_H

// The folder of working copies and the naming of each new copy. Page edits
// and the image adjustment dialog both take their copies from here, so that no
// two copies (of two windows, or of two threads) ever share a name.

#include <QString>

// "$HOME/.velmora_cache"; with HOME unset or empty, the account's home folder.
QString GetCacheFolderPath();

// Creates the cache folder (mode 0775) when it is missing. False, with a
// message for the user, when it cannot be made or something else has its name.
bool ensureCacheFolder(QString *error = nullptr);

// Takes the first free working-copy name "cache_N.bmp" (N counting from 0) in
// the cache folder by creating that file exclusively, empty, and returns its
// path. The caller writes the copy over it (or removes it when the edit fails).
// An empty string, with a message, when no name could be taken.
QString reserveCacheFile(QString *error = nullptr);

// Whether `path` is a working copy that this program reserved (and has not
// removed since). Copies an earlier run left behind are not.
bool ownsCacheFile(const QString &path);

// Removes `path` when it is a working copy this program reserved (and gives
// its name back), and forgets the claim on a copy that is already gone.
// For a folder (the cache folder): every working copy "cache_N.bmp" in it
// goes, whoever made it (under the single-instance lock the folder belongs to
// this program alone, so that includes copies an earlier run left behind),
// then the folder itself when nothing else is left in it. Symbolic links are
// neither followed nor removed, and other files and folders stay.
// 0, or -1 when `path` cannot be examined, the folder cannot be read or a
// copy in it cannot be removed.
int remove_dir(const QString &path);

// remove_dir on the cache folder: every working copy, of this run or an
// earlier one, goes.
int clearCacheFolder();

#endif // WORKCOPYCACHE_H
