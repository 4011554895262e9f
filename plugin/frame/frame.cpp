// The module's frame: load, registration with the host, and the activation the
// tool button starts and ends.
#include "plugin_state.h"

#include "messages.h"
#include "../history/history.h"
#include "../mirror/mirror.h"
#include "../resources/resource_ids.h"

#include <string.h>

namespace {

// What the host reads from tsxGetData: name, maker, button bitmap.
const ToolInfo kToolInfo = {"Parvilune", "Quibrant Ltd.", IDB_TOOL_BUTTON, 1};

} // namespace

BOOL moduleInit(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    // thread attach and detach, and process detach, leave the state alone
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    pluginState.prefsLoaded = 0;
    pluginState.moduleInstance = instance;
    pluginState.toolActive = 0;
    pluginState.toolId = -1;
    pluginState.historyHead = NULL;
    pluginState.mirrorCount = 0;
    pluginState.originalDeleted = 0;

    // a failure shows at the first click on the tool button
    if (loadPreferences(&pluginState.prefs) != 0) {
        pluginState.prefsLoaded = 1;
    }
    return TRUE;
}

// Only the first call registers; a null destination still gives the id.
int32_t TSXCALL tsxGetData(void* destination, int32_t toolId) {
    if (pluginState.toolId != -1) {
        return 0;
    }
    if (destination != NULL) {
        memcpy(destination, &kToolInfo, sizeof(kToolInfo));
    }
    pluginState.toolId = toolId;
    return 0;
}

int32_t TSXCALL tsxOnLeftClick(void) {
    if (pluginState.prefsLoaded == 0) {
        showMessage(MSG_PREFS_NOT_LOADED, NULL);
        return 0;
    }
    int16_t version = 0;
    int16_t second = 0; // not used
    tsxGetTsVersionNbrs(&version, &second);
    if (version < kMinHostVersion) {
        showMessage(MSG_VERSION, CAPTION_VERSION);
        return 0;
    }
    if (pluginState.toolActive != 0) {
        return 0;
    }

    // the selection is kept before its type is tested
    pluginState.originalObject = tsxGetCurrentSelection();
    if (tsxSobjGetType(pluginState.originalObject) != kObjectTypePolyhedron) {
        showMessage(MSG_SELECT_POLYHEDRON, NULL);
        return 0;
    }

    // back up the original object
    makeBackupPath(pluginState.originalBackupPath);
    tsxObjectSaveAs(pluginState.originalObject, pluginState.originalBackupPath);
    pluginState.mirrorCount = 1;
    pluginState.originalDeleted = 0;

    // the mouse tool, and the watch on the original and on the host's events
    tsxMtoolInstall(pluginState.toolId, toolCodeFilter, toolClickHandler);
    tsxRegisterNotifyCallback(pluginState.originalObject, onOriginalObjectNotify, 1);
    tsxRegisterEventCallback(kHostEventTool, onHostEvent, 1);

    pluginState.toolActive = 1;
    return 1;
}

// Runs every step whether or not the tool was active.
int32_t TSXCALL tsxDeactivate(void) {
    tsxMtoolRemove(pluginState.toolId);
    pluginState.toolActive = 0;
    if (pluginState.prefs.Selected != 0) {
        selectNewPoints();
    }

    // callbacks off; a deleted original has already unregistered itself
    if (pluginState.originalDeleted == 0) {
        tsxRegisterNotifyCallback(pluginState.originalObject, onOriginalObjectNotify, 0);
    }
    tsxRegisterEventCallback(kHostEventTool, onHostEvent, 0);
    pluginState.mirrorCount = 0;
    pluginState.originalDeleted = 0;

    // backups, history and the view
    DeleteFileA(pluginState.originalBackupPath);
    historyClear();
    return tsxSceneRefresh();
}

void TSXCALL onOriginalObjectNotify(ObjectHandle object, int32_t* data) {
    if (data == NULL) {
        return;
    }
    if (data[0] != kNotifyDeletedFirst || data[1] != kNotifyDeletedSecond) {
        return;
    }
    pluginState.originalDeleted = 1;
    tsxRegisterNotifyCallback(object, onOriginalObjectNotify, 0);
}

// Event 3 with first word 2 ends the activation: the host answers the forced
// click on the active tool with tsxDeactivate.
void TSXCALL onHostEvent(int32_t code, int32_t* data) {
    if (data == NULL) {
        return;
    }
    if (code != kHostEventTool || data[0] != kHostEventToolEnd) {
        return;
    }
    tsxForceLeftClick(pluginState.toolId);
}
