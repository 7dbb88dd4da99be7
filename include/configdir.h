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

#endif // CONFIGDIR_H
