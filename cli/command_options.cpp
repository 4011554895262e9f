// parvilune options: the plug-in's stored options, shown or changed through
// its own options dialog.
#include "command_common.h"

#include "host_session.h"

#include "frame/plugin_state.h"
#include "resources/resource_ids.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>

namespace cli {
namespace {

const char* const kOptionsHelp =
    "Usage: parvilune options [--reset] [--selected on|off] [--erase on|off] [--temp-dir DIR]\n"
    "\n"
    "Shows the plug-in's three stored options; with any option, changes them through\n"
    "the plug-in's own options dialog (ticks the boxes, types the directory, presses\n"
    "OK) and stores them. The options live in the registry store of the simulated\n"
    "host, kept in $XDG_DATA_HOME/parvilune/registry (~/.local/share/parvilune/registry).\n"
    "Runs that change the options at the same time take turns, so no change is lost.\n"
    "A store that another user owns, or that others can write to, is not read.\n"
    "\n"
    "Options:\n"
    "  --reset             store the plug-in's defaults again, in place of stored\n"
    "                      options that cannot be loaded (then the other options apply)\n"
    "  --selected on|off   select the points a mirror added when the tool is deactivated\n"
    "  --erase on|off      delete the source object after each mirror\n"
    "  --temp-dir DIR      directory for the backup files; a Linux path is stored as\n"
    "                      Z:\\path, as wine names it (/ is Z:\\); drive C: is\n"
    "                      $XDG_CACHE_HOME/parvilune/c (~/.cache/parvilune/c). The\n"
    "                      backup names, DIR\\qbrXXXX.TMP.cob, must fit 259 characters,\n"
    "                      and a Linux name must not hold a backslash\n"
    "  -h, --help          this text\n"
    "\n";

// What the plug-in appends to the directory for a backup's name.
const char kBackupName[] = "\\qbrXXXX.TMP.cob";
constexpr size_t kMaxPath = 260; // the plug-in's path fields, NUL included

// The directory as the plug-in is to store it, or why it cannot be stored
// faithfully.
bool storedDirectory(const std::string& dir, const std::string& workingDir, std::string* stored,
                     std::string* problem) {
    const bool hasDrive = dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]));
    if (!hasDrive && dir.find('\\') != std::string::npos) {
        *problem = "the directory '" + dir +
                   "' has a backslash in a name: the plug-in's Windows paths take it for a separator, so the backups "
                   "would go to another directory";
        return false;
    }
    *stored = hostDirectoryFor(dir, workingDir);
    // a drive's root keeps its backslash ("Z:\"); any other directory has none
    if (stored->size() == 2 && hasDrive) *stored += '\\';
    while (stored->size() > 3 && stored->back() == '\\') stored->pop_back();
    const bool root = !stored->empty() && stored->back() == '\\';
    const size_t longest = stored->size() + std::strlen(kBackupName) - (root ? 1 : 0) + 1;
    if (longest > kMaxPath) {
        *problem = "the directory '" + *stored + "' has " + std::to_string(stored->size()) +
                   " characters: with the backup name " + kBackupName + " it needs " + std::to_string(longest) +
                   " bytes, more than the plug-in's " + std::to_string(kMaxPath) + "; it takes at most " +
                   std::to_string(kMaxPath - 1 - std::strlen(kBackupName)) + " characters";
        return false;
    }
    return true;
}

std::string flagText(uint32_t value, bool exactlyOne) {
    if (value == 0) return "off";
    if (value == 1) return "on";
    return std::string(exactlyOne ? "off" : "on") + " (stored as " + std::to_string(value) + ")";
}

void printOptions(std::ostream& out, const HostSession& session) {
    const Preferences& prefs = pluginState.prefs;
    out << "Selected: " << flagText(prefs.Selected, false) << "\n";
    out << "Erase: " << flagText(prefs.Erase, true) << "\n";
    out << "TempDirectory: " << prefs.TempDirectory;
    std::string local;
    if (sim::hostPath(prefs.TempDirectory, &local)) out << "  (" << local << ")";
    out << "\n";
    out << "stored in " << session.registryFile() << "\n";
}

} // namespace

int runOptions(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env) {
    std::optional<bool> selected, erase;
    std::optional<std::string> tempDir;
    bool reset = false;
    while (a.more()) {
        const std::string& arg = a.take();
        if (arg == "-h" || arg == "--help") {
            out << kOptionsHelp << kExitCodes;
            return kExitOk;
        } else if (arg == "--selected") {
            bool on;
            if (!parseOnOff(a, &on)) return kExitUsage;
            selected = on;
        } else if (arg == "--erase") {
            bool on;
            if (!parseOnOff(a, &on)) return kExitUsage;
            erase = on;
        } else if (arg == "--temp-dir") {
            std::string dir, stored, problem;
            if (!a.value(&dir)) return kExitUsage;
            if (!storedDirectory(dir, env.workingDir, &stored, &problem)) return a.usage(problem);
            tempDir = stored;
        } else if (arg == "--reset") {
            reset = true;
        } else {
            return a.usage(a.isOption() ? "unknown option " + arg : "unexpected argument '" + arg + "'");
        }
    }

    // the store is held from the load to the save, so that runs take turns
    const bool changing = reset || selected || erase || tempDir;
    HostSession session;
    std::string error;
    HostSession::Setup setup;
    setup.lockStore = changing;
    setup.resetOptions = reset;
    if (!session.start(env, err, &error, setup)) {
        err << "parvilune: " << error << "\n";
        return kExitPlugin;
    }
    if (!pluginState.prefsLoaded) {
        err << "parvilune: " << session.optionsProblem() << "\n";
        return kExitPlugin;
    }
    if (reset && !(selected || erase || tempDir) && !session.saveRegistry(&error)) {
        err << "parvilune: " << error << "\n";
        return kExitPlugin;
    }
    if (selected || erase || tempDir) {
        // the user's part in the options dialog: tick, untick, type, OK
        sim::setDialogScript([&](sim::DialogSession& dialog) {
            if (selected && dialog.checked(IDC_SELECTED) != *selected) dialog.click(IDC_SELECTED);
            if (erase && dialog.checked(IDC_ERASE) != *erase) dialog.click(IDC_ERASE);
            // OK drops one backslash at the end: a root's is typed twice
            if (tempDir) dialog.type(IDC_TEMP_DIR, *tempDir + (tempDir->empty() || tempDir->back() != '\\' ? "" : "\\"));
            dialog.click(IDOK);
        });
        const size_t messagesBefore = sim::messages().size();
        sim::rightClickToolButton();
        if (sim::dialogRuns() == 0 || sim::dialogLeftOpen()) {
            err << "parvilune: the plug-in's options dialog did not take the options\n";
            return kExitPlugin;
        }
        if (sim::messages().size() > messagesBefore) {
            err << "parvilune: the options were not stored\n";
            return kExitPlugin;
        }
        if (!session.saveRegistry(&error)) {
            err << "parvilune: " << error << "\n";
            return kExitPlugin;
        }
        std::string local;
        if (tempDir && (!sim::hostPath(pluginState.prefs.TempDirectory, &local) ||
                        !std::filesystem::is_directory(local)))
            err << "parvilune: warning: the directory " << pluginState.prefs.TempDirectory
                << " does not exist; the plug-in cannot save backups there\n";
    }
    printOptions(out, session);
    return kExitOk;
}

} // namespace cli
