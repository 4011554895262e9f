// The module-wide state: zero when the module is loaded.
#include "plugin_state.h"

PluginState pluginState;
