// The persisted options: one machine-wide registry key with three values.
#include "preferences.h"

#include "../frame/bounds.h"

namespace {

const char kSelectedName[] = "Selected";
const char kEraseName[] = "Erase";
const char kTempDirectoryName[] = "TempDirectory";
const char kDefaultTempDirectory[] = "C:\\Windows\\Temp"; // 15 characters
const DWORD kDefaultTempDirectorySize = 16;               // with its NUL
const REGSAM kKeyAccess = 0x2001F;                        // KEY_READ | KEY_WRITE
const DWORD kFlagSize = 4;

// Creates or opens the key read and write; the handle goes into keyHandle.
LSTATUS openKey(Preferences* prefs, DWORD* disposition) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kOptionsKeyName, 0, NULL, REG_OPTION_NON_VOLATILE, kKeyAccess,
                           NULL, &prefs->keyHandle, disposition);
}

LSTATUS writeFlag(HKEY key, const char* name, const uint32_t* value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), kFlagSize);
}

// A new key gets "Selected" 0, "Erase" 0 and the default directory, stopping at
// the first failing write; the record takes the defaults only when all succeed.
LSTATUS writeDefaults(Preferences* prefs) {
    const uint32_t zero = 0;
    LSTATUS status = writeFlag(prefs->keyHandle, kSelectedName, &zero);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = writeFlag(prefs->keyHandle, kEraseName, &zero);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = RegSetValueExA(prefs->keyHandle, kTempDirectoryName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(kDefaultTempDirectory), kDefaultTempDirectorySize);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    prefs->Erase = 0;
    prefs->Selected = 0;
    for (DWORD i = 0; i < kDefaultTempDirectorySize; ++i) {
        prefs->TempDirectory[i] = kDefaultTempDirectory[i];
    }
    return ERROR_SUCCESS;
}

LSTATUS queryValue(Preferences* prefs, const char* name, void* field) {
    return RegQueryValueExA(prefs->keyHandle, name, NULL, NULL, static_cast<LPBYTE>(field),
                            &prefs->valueSize);
}

// An existing key is read "Selected", "Erase", "TempDirectory", stopping at the
// first failing query. "Erase" is offered the size the "Selected" query left.
LSTATUS readValues(Preferences* prefs) {
    LSTATUS status = queryValue(prefs, kSelectedName, &prefs->Selected);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = queryValue(prefs, kEraseName, &prefs->Erase);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    prefs->valueSize = kTempDirectorySize;
    status = queryValue(prefs, kTempDirectoryName, prefs->TempDirectory);
    // a string comes back as stored, with or without its NUL
    if (status == ERROR_SUCCESS && prefs->valueSize < kTempDirectorySize) {
        prefs->TempDirectory[prefs->valueSize] = '\0';
    }
    return status;
}

} // namespace

int32_t loadPreferences(Preferences* prefs) {
    if (prefs == NULL) {
        return 0;
    }
    // whatever a query left, the directory stays a string of at most 255 characters
    prefs->TempDirectory[kTempDirectorySize - 1] = '\0';

    DWORD disposition = 0;
    if (openKey(prefs, &disposition) != ERROR_SUCCESS) {
        return 0;
    }
    // an answer that is neither "created" nor "opened" loads nothing
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    if (disposition == REG_CREATED_NEW_KEY) {
        status = writeDefaults(prefs);
    }
    prefs->valueSize = kFlagSize;
    if (disposition == REG_OPENED_EXISTING_KEY) {
        status = readValues(prefs);
    }
    prefs->TempDirectory[kTempDirectorySize - 1] = '\0';

    RegCloseKey(prefs->keyHandle);
    return status == ERROR_SUCCESS ? 1 : 0;
}

int32_t savePreferences(Preferences* prefs) {
    if (prefs == NULL) {
        return 0;
    }
    DWORD disposition = 0;
    if (openKey(prefs, &disposition) != ERROR_SUCCESS) {
        return 0;
    }

    // the directory is written with its NUL, from a copy that surely has one:
    // at most 255 characters, whether or not the field holds a NUL
    char directory[kTempDirectorySize];
    const DWORD length = static_cast<DWORD>(boundedLength(prefs->TempDirectory, kTempDirectorySize - 1));
    for (DWORD i = 0; i < length; ++i) {
        directory[i] = prefs->TempDirectory[i];
    }
    directory[length] = '\0';

    LSTATUS status = writeFlag(prefs->keyHandle, kSelectedName, &prefs->Selected);
    if (status == ERROR_SUCCESS) {
        status = writeFlag(prefs->keyHandle, kEraseName, &prefs->Erase);
    }
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(prefs->keyHandle, kTempDirectoryName, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(directory), length + 1);
    }

    RegCloseKey(prefs->keyHandle);
    return status == ERROR_SUCCESS ? 1 : 0;
}
