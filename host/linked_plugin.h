// The plug-in linked into this program, loaded as the host loads a module:
// the entry routine's process attach, then the four exports handed to the
// simulated host. For the Linux programs that link the plug-in's sources.
#ifndef PARVILUNE_HOST_LINKED_PLUGIN_H
#define PARVILUNE_HOST_LINKED_PLUGIN_H

#include "sim_host.h"
#include "../plugin/frame/plugin_state.h"

namespace sim {

inline void loadLinkedPlugin(HINSTANCE instance) {
    moduleInit(instance, DLL_PROCESS_ATTACH, nullptr);
    PluginExports exports;
    exports.getData = tsxGetData;
    exports.onLeftClick = tsxOnLeftClick;
    exports.deactivate = tsxDeactivate;
    exports.onRightClick = tsxOnRightClick;
    attachPlugin(exports);
}

} // namespace sim

#endif
