// parvilune options: the plug-in's stored options, shown or changed through
// its own options dialog.
#include "command_common.h"

#include "host_session.h"

#include "frame/plugin_state.h"
#include "resources/resource_ids.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <filesystem>
#include <optional>

namespace cli {
namespace {

const char* const kOptionsHelp =
    "Usage: parvilune options [--selected on|off] [--erase on|off] [--temp-dir DIR]\n"
    "\n"
    "Shows the plug-in's three stored options; with any option, changes them through\n"
    "the plug-in's own options dialog (ticks the boxes, types the directory, presses\n"
    "OK) and stores them. The options live in the registry store of the simulated\n"
    "host, kept in $XDG_DATA_HOME/parvilune/registry (~/.local/share/parvilune/registry).\n"
    "\n"
    "Options:\n"
    "  --selected on|off   select the points a mirror added when the tool is deactivated\n"
    "  --erase on|off      delete the source object after each mirror\n"
    "  --temp-dir DIR      directory for the backup files; a Linux path is stored as\n"
    "                      Z:\\path, as wine names it; drive C: is\n"
    "                      $XDG_CACHE_HOME/parvilune/c (~/.cache/parvilune/c)\n"
    "  -h, --help          this text\n"
    "\n";

// The most characters the options dialog takes from its directory box.
constexpr size_t kMaxTempDirectory = 254;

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
            std::string dir;
            if (!a.value(&dir)) return kExitUsage;
            tempDir = hostDirectoryFor(dir, env.workingDir);
            if (tempDir->size() > kMaxTempDirectory)
                return a.usage("the directory '" + *tempDir + "' has " + std::to_string(tempDir->size()) +
                               " characters; the plug-in takes at most " + std::to_string(kMaxTempDirectory));
        } else {
            return a.usage(a.isOption() ? "unknown option " + arg : "unexpected argument '" + arg + "'");
        }
    }

    HostSession session;
    std::string error;
    if (!session.start(env, err, &error)) {
        err << "parvilune: " << error << "\n";
        return kExitPlugin;
    }
    if (!pluginState.prefsLoaded) {
        err << "parvilune: the plug-in could not load its options from " << session.registryFile() << "\n";
        return kExitPlugin;
    }
    if (selected || erase || tempDir) {
        // the user's part in the options dialog: tick, untick, type, OK
        sim::setDialogScript([&](sim::DialogSession& dialog) {
            if (selected && dialog.checked(IDC_SELECTED) != *selected) dialog.click(IDC_SELECTED);
            if (erase && dialog.checked(IDC_ERASE) != *erase) dialog.click(IDC_ERASE);
            if (tempDir) dialog.type(IDC_TEMP_DIR, *tempDir);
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
