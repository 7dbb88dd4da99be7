#ifndef CONFIGDIR_H
#define CONFIGDIR_H

#include <QString>

// The folder that holds the per-user settings, the user log and the backend
// configuration file. VELMORA_CONFIG_DIR overrides the fixed folder (tests, and
// machines where the fixed folder cannot be written).
QString velmoraConfigDir();

// The fixed folder, whatever the environment says.
QString velmoraDefaultConfigDir();

// Makes a text safe to use as one component of a path: "/" becomes "_" and a
// component of only dots cannot climb out of its folder.
QString safePathComponent(const QString &text);

// Whether a folder inside the shared configuration folder is this user's own.
struct OwnFolderCheck {
    bool usable = false;
    bool created = false;   // it was missing and has just been made
    QString problem;        // why it cannot be used, in the user's words; empty when usable
};

// Makes `folder` (mode 0700) when it is missing, then checks that what stands
// there is a real folder, not a link, owned by the user this process runs as,
// that neither its group nor others may write into. Every user of the machine
// may write into the shared configuration folder: a folder or link someone
// else made there for this user, or a folder of the user's own that others
// may fill, must never be read or written.
OwnFolderCheck ensureOwnFolder(const QString &folder);

#endif // CONFIGDIR_H
