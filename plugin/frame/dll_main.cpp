// The Windows library entry routine: everything is done by moduleInit.
#include "plugin_state.h"

// Process attach resets the state and loads the preferences; process detach and
// thread attach and detach leave the state as it is.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return moduleInit(instance, reason, reserved);
}
