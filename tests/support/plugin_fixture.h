// A fresh simulated host, registry and C: drive per test (in the test's own
// scratch directory), with the plug-in's module state reset, and small readers
// for the files and the stored options.
#pragma once

#include "host_rig.h"
#include "scratch_dir.h"
#include "settings/options_dialog.h"
#include "settings/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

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
    void resetAll() { freshHost(root_); }

    // A fresh host with the module loaded and registered, Erase and Selected 0.
    void freshStart() { freshModule(root_); }

    void TearDown() override {
        sim::recordCalls(false);
        sim::setDialogScript(nullptr);
        sim::reset(); // the scene's objects go back to the host's allocator
        sim::clearDriveMappings();
    }

    void loadModule() { fixtures::loadModule(); }
    void loadAndRegister() { fixtures::loadAndRegister(); }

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
