// The module-wide state and the module's entry points.
#ifndef PARVILUNE_FRAME_PLUGIN_STATE_H
#define PARVILUNE_FRAME_PLUGIN_STATE_H

#include "host_api.h"
#include "../settings/preferences.h"

struct HistoryEntry;

enum {
    kPathSize = 260, // backup paths, terminator included
    kToolInfoSize = 100,
    kMinHostVersion = 430,
};

// One per loaded module, all zero at load; every export and callback runs on
// the host's thread, one at a time.
struct PluginState {
    int32_t toolId;
    HINSTANCE moduleInstance;
    int32_t toolActive;
    int32_t prefsLoaded;
    ObjectHandle mirrorSource;
    Preferences prefs;
    HistoryEntry* historyHead;
    char originalBackupPath[kPathSize];
    int32_t mirrorCount;
    int32_t originalDeleted;
    ObjectHandle originalObject;
};

extern PluginState pluginState;

// The record tsxGetData copies to the host: 100 bytes, strings NUL-padded.
struct ToolInfo {
    char toolName[32];
    char makerName[64];
    int16_t buttonBitmapId;
    int16_t trailingValue;
};
static_assert(sizeof(ToolInfo) == kToolInfoSize, "ToolInfo is 100 bytes");
static_assert(offsetof(ToolInfo, makerName) == 32, "ToolInfo.makerName at 32");
static_assert(offsetof(ToolInfo, buttonBitmapId) == 96, "ToolInfo.buttonBitmapId at 96");
static_assert(offsetof(ToolInfo, trailingValue) == 98, "ToolInfo.trailingValue at 98");

// The module's entry routine: process attach resets the state and loads the
// preferences; every other reason leaves the state untouched. Always 1.
BOOL moduleInit(HINSTANCE instance, DWORD reason, LPVOID reserved);

void TSXCALL onOriginalObjectNotify(ObjectHandle object, int32_t* data);
void TSXCALL onHostEvent(int32_t code, int32_t* data);

extern "C" {
int32_t TSXCALL tsxGetData(void* destination, int32_t toolId);
int32_t TSXCALL tsxOnLeftClick(void);
int32_t TSXCALL tsxDeactivate(void);
int32_t TSXCALL tsxOnRightClick(void);
}

#endif
