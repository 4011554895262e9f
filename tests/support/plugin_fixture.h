// A fresh simulated host, registry and C: drive per test, with the plug-in's
// module state reset, and small readers for the call record and the files.
#pragma once

#include "frame/plugin_state.h"
#include "history/history.h"
#include "settings/options_dialog.h"
#include "settings/preferences.h"
#include "linked_plugin.h"
#include "scratch_dir.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fixtures {

inline const std::string kKeyPath = "Software\\Quibrant\\Parvilune";
inline const std::string kDefaultTempDirectory = "C:\\Windows\\Temp";
inline HINSTANCE const kModuleInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));
inline const int32_t kToolId = 7;

// The name of a recorded call line, "name(args)".
inline std::string callName(const std::string& line) {
    return line.substr(0, line.find('('));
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

inline std::vector<uint8_t> dword(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline std::vector<uint8_t> bytesOf(const std::string& text, bool withNul) {
    std::vector<uint8_t> b(text.begin(), text.end());
    if (withNul) b.push_back(0);
    return b;
}

inline std::vector<uint8_t> readFile(const std::string& hostFile) {
    std::ifstream in(hostFile, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Stores the three options as the plug-in would have written them.
inline void storeOptions(uint32_t selected, uint32_t erase, const std::string& directory) {
    sim::registrySet(kKeyPath, "Selected", REG_DWORD, dword(selected));
    sim::registrySet(kKeyPath, "Erase", REG_DWORD, dword(erase));
    sim::registrySet(kKeyPath, "TempDirectory", REG_SZ, bytesOf(directory, true));
}

// Every test starts from an empty host, an empty registry, a zero module state
// and a C: drive of its own that holds Windows\Temp.
class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override { resetAll(); }

    // A host, registry and module state as new, over an empty C:\Windows\Temp.
    void resetAll() {
        sim::reset();
        sim::registryReset();
        sim::clearDriveMappings();
        sim::tempFilesReset();
        sim::dialogReset();
        std::error_code ignored;
        std::filesystem::remove_all(root_ / "Windows", ignored);
        std::filesystem::create_directories(root_ / "Windows" / "Temp");
        sim::mapDrive('C', root_.string());
        pluginState = PluginState{};
    }

    void TearDown() override {
        sim::recordCalls(false);
        sim::setDialogScript(nullptr);
        sim::reset(); // the scene's objects go back to the host's allocator
        sim::clearDriveMappings();
    }

    // What the host does first: load the module and attach its exports.
    void loadModule() {
        sim::loadLinkedPlugin(kModuleInstance);
    }

    // Load, then the host's registration of the tool under kToolId.
    void loadAndRegister() {
        loadModule();
        char info[kToolInfoSize] = {};
        sim::registerTool(kToolId, info);
    }

    std::filesystem::path tempDir() const { return root_ / "Windows" / "Temp"; }
    const std::filesystem::path& root() const { return root_.path(); }

    // File names in C:\Windows\Temp, sorted.
    std::vector<std::string> tempFiles() const { return filesIn(tempDir()); }

    // Every regular file under the C: drive, relative, sorted.
    std::vector<std::string> allFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_.path())) {
            if (e.is_regular_file())
                out.push_back(std::filesystem::relative(e.path(), root_.path()).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::vector<std::string> filesIn(const std::filesystem::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string hostFile(const char* windowsPath) {
        std::string out;
        return sim::hostPath(windowsPath, &out) ? out : std::string();
    }

    static bool fileExists(const char* windowsPath) {
        const std::string file = hostFile(windowsPath);
        return !file.empty() && std::filesystem::is_regular_file(file);
    }

private:
    testsupport::ScratchDir root_{"plugin"};
};

} // namespace fixtures
