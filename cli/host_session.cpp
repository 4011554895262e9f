// Setting up the simulated host and loading the plug-in into it.
#include "host_session.h"

#include "frame/plugin_state.h"
#include "linked_plugin.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <filesystem>

namespace cli {
namespace {

constexpr int32_t kToolId = 1;
// The module's instance handle as the loader would pass it.
const HINSTANCE kModuleInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));

std::string describeMessage(const sim::MessageRecord& m) {
    std::string s = "parvilune: plug-in: ";
    if (m.hasCaption && !m.caption.empty()) s += m.caption + ": ";
    return s + m.text;
}

} // namespace

HostSession::~HostSession() {
    if (!started_) return;
    sim::setMessageSink(nullptr);
    sim::setDialogScript(nullptr);
    sim::setBackgroundSaves(false);
}

bool HostSession::start(const Environment& env, std::ostream& messages, std::string* error) {
    // a fresh host with the drives the module sees
    sim::reset();
    sim::registryReset();
    sim::tempFilesReset();
    sim::dialogReset();
    sim::clearDriveMappings();
    const std::string driveC = env.driveC();
    if (!makeDirectories(driveC + "/Windows/Temp", error)) return false;
    sim::mapDrive('C', driveC);
    sim::mapDrive('Z', "/");
    sim::setDeleteOwnFilesOnly(true);
    record_.start(env.cacheHome);
    // the plug-in's backups are written while it goes on (and never finished
    // when it deletes them first)
    sim::setBackgroundSaves(true);
    started_ = true;
    sim::setMessageSink([&messages](const sim::MessageRecord& m) { messages << describeMessage(m) << "\n"; });

    // the stored registry, before the module reads its options from it
    registryFile_ = env.registryFile();
    std::string loadError;
    if (!sim::registryLoadFile(registryFile_, &loadError)) {
        *error = "cannot read the stored options: " + loadError;
        return false;
    }

    // load the module as the host does: attach, exports, registration
    sim::loadLinkedPlugin(kModuleInstance);
    unsigned char toolInfo[kToolInfoSize] = {};
    sim::registerTool(kToolId, toolInfo);
    return true;
}

bool HostSession::saveRegistry(std::string* error) const {
    const std::string directory = std::filesystem::path(registryFile_).parent_path().string();
    if (!makeDirectories(directory, error)) return false;
    std::string saveError;
    if (!sim::registrySaveFile(registryFile_, &saveError)) {
        *error = "cannot store the options: " + saveError;
        return false;
    }
    return true;
}

std::string hostDirectoryFor(const std::string& path, const std::string& workingDir) {
    const bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                          ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (hasDrive || path.empty()) return path;
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) absolute = std::filesystem::path(workingDir) / absolute;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string windows = "Z:";
    for (char c : text) windows += c == '/' ? '\\' : c;
    return windows;
}

} // namespace cli
