// The simulated host with the plug-in linked in, as the tests, the benchmarks
// and the fuzz targets start it: one fresh-host helper, the module's load and
// registration, and readers for the call record and the mirror history.
// Free of GoogleTest; plugin_fixture.h puts a test fixture around it.
#pragma once

#include "frame/plugin_state.h"
#include "history/history.h"
#include "linked_plugin.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fixtures {

inline const std::string kKeyPath = "Software\\Quibrant\\Parvilune";
inline const std::string kDefaultTempDirectory = "C:\\Windows\\Temp";
inline HINSTANCE const kModuleInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));
inline const int32_t kToolId = 7;

// A host as new: no objects, no registry, no temporary-name or dialog state,
// no call record, a zero module state, and drive C: mapped to `drive`, which
// holds an empty Windows\Temp. The module is not loaded.
inline void freshHost(const std::filesystem::path& drive) {
    sim::reset();
    sim::recordCalls(false);
    sim::registryReset();
    sim::clearDriveMappings();
    sim::tempFilesReset();
    sim::dialogReset();
    std::error_code ignored;
    std::filesystem::remove_all(drive / "Windows", ignored);
    std::filesystem::create_directories(drive / "Windows" / "Temp");
    sim::mapDrive('C', drive.string());
    pluginState = PluginState{};
}

// What the host does first: load the module and attach its exports.
inline void loadModule() { sim::loadLinkedPlugin(kModuleInstance); }

// Load, then the host's registration of the tool under kToolId.
inline void loadAndRegister() {
    loadModule();
    char info[kToolInfoSize] = {};
    sim::registerTool(kToolId, info);
}

// A fresh host with the module loaded and registered, Erase and Selected 0.
inline void freshModule(const std::filesystem::path& drive) {
    freshHost(drive);
    loadAndRegister();
    pluginState.prefs.Erase = 0;
    pluginState.prefs.Selected = 0;
}

// Activates the tool on the polyhedron, as a click on the tool button does.
inline void activateOn(ObjectHandle object) {
    sim::select(object);
    sim::clickToolButton();
}

inline size_t historyLength() {
    size_t n = 0;
    for (HistoryEntry* e = pluginState.historyHead; e; e = e->next) ++n;
    return n;
}

// ---- the call record ---------------------------------------------------------------

// The name of a recorded call line, "name(args)".
inline std::string callName(const std::string& line) { return line.substr(0, line.find('(')); }

// The names of all recorded calls, arguments dropped.
inline std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const std::string& line : sim::calls()) names.push_back(callName(line));
    return names;
}

// The recorded lines whose call names are in the set, in their order.
inline std::vector<std::string> callsNamed(std::initializer_list<const char*> names) {
    const std::set<std::string> wanted(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& line : sim::calls()) {
        if (wanted.count(callName(line))) out.push_back(line);
    }
    return out;
}

// Just the names of the recorded calls in the set.
inline std::vector<std::string> callNamesOf(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const std::string& line : callsNamed(names)) out.push_back(callName(line));
    return out;
}

inline std::string quotedArg(const std::string& text) { return "\"" + text + "\""; }

inline std::string notifyUnregister(ObjectHandle object) {
    return "tsxRegisterNotifyCallback(" + std::to_string(object) + ", cb, 0)";
}

inline std::string deleteFileCall(const std::string& windowsPath) {
    return "DeleteFileA(" + quotedArg(windowsPath) + ")";
}

inline std::string sobjDeleteCall(ObjectHandle object) {
    return "tsxSobjDelete(" + std::to_string(object) + ")";
}

// Gives everything back to the host when it goes, so that nothing the
// simulated host holds outlives the program part that used it.
struct ResetHostOnExit {
    ResetHostOnExit() = default;
    ResetHostOnExit(const ResetHostOnExit&) = delete;
    ResetHostOnExit& operator=(const ResetHostOnExit&) = delete;
    ~ResetHostOnExit() { sim::reset(); }
};

} // namespace fixtures
