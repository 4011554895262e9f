// parvilune options: the plug-in's stored options, shown or changed through
// its own options dialog.
#include "command_common.h"

#include "host_session.h"
#include "terminal_text.h"
#include "tool_actions.h"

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

std::string flagText(uint32_t value, bool exactlyOne) {
    if (value == 0) return "off";
    if (value == 1) return "on";
    return std::string(exactlyOne ? "off" : "on") + " (stored as " + std::to_string(value) + ")";
}

void printOptions(std::ostream& out, const HostSession& session) {
    const Preferences& prefs = pluginState.prefs;
    out << "Selected: " << flagText(prefs.Selected, false) << "\n";
    out << "Erase: " << flagText(prefs.Erase, true) << "\n";
    out << "TempDirectory: " << terminalText(prefs.TempDirectory);
    std::string local;
    if (sim::hostPath(prefs.TempDirectory, &local)) out << "  (" << terminalText(local) << ")";
    out << "\n";
    out << "stored in " << terminalText(session.registryFile()) << "\n";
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
        err << "parvilune: " << terminalText(error) << "\n";
        return kExitPlugin;
    }
    if (!pluginState.prefsLoaded) {
        err << "parvilune: " << terminalText(session.optionsProblem()) << "\n";
        return kExitPlugin;
    }
    if (reset && !(selected || erase || tempDir) && !session.saveRegistry(&error)) {
        err << "parvilune: " << terminalText(error) << "\n";
        return kExitPlugin;
    }
    if (selected || erase || tempDir) {
        if (!applyOptionsThroughDialog(session, selected, erase, tempDir, &error)) {
            err << "parvilune: " << terminalText(error) << "\n";
            return kExitPlugin;
        }
        std::string local;
        if (tempDir && (!sim::hostPath(pluginState.prefs.TempDirectory, &local) ||
                        !std::filesystem::is_directory(local)))
            err << "parvilune: warning: the directory " << terminalText(pluginState.prefs.TempDirectory)
                << " does not exist; the plug-in cannot save backups there\n";
    }
    printOptions(out, session);
    return kExitOk;
}

} // namespace cli
