// Setting up the simulated host and loading the plug-in into it.
#include "host_session.h"

#include "frame/plugin_state.h"
#include "linked_plugin.h"
#include "sim_host.h"
#include "terminal_text.h"
#include "win32_sim.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace cli {
namespace {

constexpr int32_t kToolId = 1;
// The module's instance handle as the loader would pass it.
const HINSTANCE kModuleInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));

std::string describeMessage(const sim::MessageRecord& m) {
    std::string s = "parvilune: plug-in: ";
    if (m.hasCaption && !m.caption.empty()) s += terminalText(m.caption) + ": ";
    return s + terminalText(m.text);
}

// the plug-in's own key
const char* const kOptionsKey = kOptionsKeyName;

// The store's directory, made private to the user when it is made.
bool makeStoreDirectory(const std::string& file, std::string* error) {
    const std::filesystem::path directory = std::filesystem::path(file).parent_path();
    if (!makeDirectories(directory.parent_path().string(), error)) return false;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create the directory '" + directory.string() + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string typeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case 2:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case 5:
        return "REG_DWORD_BIG_ENDIAN";
    case 7:
        return "REG_MULTI_SZ";
    case 11:
        return "REG_QWORD";
    default:
        return "type " + std::to_string(type);
    }
}

std::string bytesText(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The first value the module's load stops at, in its order: each flag is
// read into 4 bytes, "Erase" into as many as "Selected" had, the directory
// into 256.
std::string firstBadValue() {
    struct Read {
        const char* name;
        size_t room;
    };
    sim::RegValue selected;
    const bool haveSelected = sim::registryGet(kOptionsKey, "Selected", &selected);
    const size_t eraseRoom = haveSelected ? selected.bytes.size() : 4;
    const Read reads[] = {{"Selected", 4}, {"Erase", eraseRoom}, {"TempDirectory", 256}};
    for (const Read& r : reads) {
        sim::RegValue v;
        const std::string name = std::string("\"") + r.name + "\"";
        if (!sim::registryGet(kOptionsKey, r.name, &v)) return "the value " + name + " is missing";
        if (v.bytes.size() <= r.room) continue;
        std::string why = "the value " + name + " is " + typeName(v.type) + " of " +
                          bytesText(v.bytes.size()) + ", more than the " + bytesText(r.room) +
                          " the plug-in reads";
        if (std::string(r.name) == "Erase" && r.room != 4)
            why += " after the " + bytesText(r.room) + " \"Selected\"";
        return why;
    }
    return "";
}

} // namespace

HostSession::~HostSession() {
    sim::registryUnlockFile(lock_);
    if (!started_) return;
    sim::setMessageSink(nullptr);
    sim::setDialogScript(nullptr);
    sim::setBackgroundSaves(false);
    sim::setWarmPages(false);
    sim::setThreads(0);
}

bool HostSession::start(const Environment& env, std::ostream& messages, std::string* error) {
    return start(env, messages, error, Setup{});
}

bool HostSession::start(const Environment& env, std::ostream& messages, std::string* error,
                        const Setup& setup) {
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
    if (env.firstTempNumber != 0) sim::setNextTempNumber(env.firstTempNumber);
    record_.start(env.cacheHome);
    // the host shares its work out as the run does: set to one thread,
    // neither of the two below starts a thread
    sim::setThreads(chosenThreads());
    // the plug-in's backups are written while it goes on (and never finished
    // when it deletes them first)
    sim::setBackgroundSaves(!setup.plain);
    // and the pages of the host's records are faulted in by other cores ahead of their use
    sim::setWarmPages(!setup.plain);
    started_ = true;
    sim::setMessageSink([&messages](const sim::MessageRecord& m) { messages << describeMessage(m) << "\n"; });

    // the stored registry, before the module reads its options from it;
    // locked first when the session is to store it again
    registryFile_ = env.registryFile();
    std::string loadError;
    if (!sim::registryCheckTrust(registryFile_, &loadError)) {
        *error = "cannot read the stored options: " + loadError;
        return false;
    }
    if (setup.lockStore) {
        if (!makeStoreDirectory(registryFile_, error)) return false;
        lock_ = sim::registryLockFile(registryFile_, &loadError);
        if (lock_ < 0) {
            *error = "cannot lock the stored options: " + loadError;
            return false;
        }
    }
    if (!sim::registryLoadFile(registryFile_, &loadError)) {
        if (!setup.resetOptions) {
            *error = "cannot read the stored options: " + loadError +
                     "; 'parvilune options --reset' stores the defaults in its place";
            return false;
        }
        sim::registryReset(); // the file is replaced whole at the save
    }
    if (setup.resetOptions) sim::registryRemoveKey(kOptionsKey);

    // load the module as the host does: attach, exports, registration
    sim::loadLinkedPlugin(kModuleInstance);
    unsigned char toolInfo[kToolInfoSize] = {};
    sim::registerTool(kToolId, toolInfo);
    return true;
}

bool HostSession::saveRegistry(std::string* error) const {
    if (!makeStoreDirectory(registryFile_, error)) return false;
    std::string saveError;
    if (!sim::registrySaveFile(registryFile_, &saveError)) {
        *error = "cannot store the options: " + saveError;
        return false;
    }
    return true;
}

std::string HostSession::optionsProblem() const {
    std::string what = firstBadValue();
    if (what.empty()) what = "the plug-in could not open its key or store its defaults";
    return "the plug-in could not load its options from " + registryFile_ + ": " + what +
           " (key HKEY_LOCAL_MACHINE\\" + kOptionsKey +
           "); 'parvilune options --reset' stores the defaults again";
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
