// The persisted options and their registry store.
#ifndef PARVILUNE_SETTINGS_PREFERENCES_H
#define PARVILUNE_SETTINGS_PREFERENCES_H

#include "../frame/host_api.h"

enum { kTempDirectorySize = 256 };

// The options' key under HKEY_LOCAL_MACHINE.
const char kOptionsKeyName[] = "Software\\Quibrant\\Parvilune";

struct Preferences {
    uint32_t Erase;                         // the source is deleted after a mirror when exactly 1
    uint32_t Selected;                      // new points are selected at deactivation when non-zero
    char TempDirectory[kTempDirectorySize]; // NUL-terminated, at most 255 characters
    DWORD valueSize;                        // in/out size of each registry query of a load
    HKEY keyHandle;                         // open only inside one load or save
};

// Opens kOptionsKeyName under HKEY_LOCAL_MACHINE, creating it with
// the defaults the first time, and reads the three values. 1 on success.
int32_t loadPreferences(Preferences* prefs);

// Writes the three values. 1 when all three were written. Changes only keyHandle.
int32_t savePreferences(Preferences* prefs);

#endif
