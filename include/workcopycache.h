#ifndef WORKCOPYCACHE_H
#define WORKCOPYCACHE_H

// The folder of working copies and the naming of each new copy. Page edits
// and the image adjustment dialog both take their copies from here, so that no
// two copies (of two windows, or of two running programs) ever share a name.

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
// removed since). Copies of another running program share the folder but not
// this list.
bool ownsCacheFile(const QString &path);

// Removes the working copies this program owns in `path` (a copy, or the
// cache folder and what is below it), then every folder left empty. Symbolic
// links are neither followed nor removed, and files this program did not make
// stay. 0, or -1 when `path` cannot be examined or a folder cannot be read.
int remove_dir(const QString &path);

#endif // WORKCOPYCACHE_H
