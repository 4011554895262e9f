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

// Shows or changes the stored options in a fixed order: the arguments are read in full, the host
// session starts, the changes are applied, and the resulting options are printed. A usage error
// therefore ends the run before the store is touched. The functions share pluginState.prefs, which
// is read after the session has started and its prefsLoaded has been checked. flagText shows a
// stored number other than 0 or 1 as the flag counts it: 2 prints as "off (stored as 2)" when
// exactly 1 means on, and as "on (stored as 2)" otherwise.
std::string flagText(uint32_t value, bool exactlyOne) {
    if (value == 0) return "off";
    if (value == 1) return "on";
    return std::string(exactlyOne ? "off" : "on") + " (stored as " + std::to_string(value) + ")";
}

// Prints what the plug-in holds in memory, so it belongs after any change. The local path is added
// when the stored directory can be mapped to one.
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
    const auto option = [&](const OptionRecord& r, const std::string& v) -> int {
        bool on = false;
        switch (r.id) {
        case Opt::StoreSelected:
            if (!parseOnOff(a, v, &on)) return kExitUsage;
            selected = on;
            break;
        case Opt::StoreErase:
            if (!parseOnOff(a, v, &on)) return kExitUsage;
            erase = on;
            break;
        case Opt::TempDir: {
            std::string stored, problem;
            // The directory is converted here, relative to the working directory if need be, so a
            // bad one is a usage error before any session starts.
            if (!storedDirectory(v, env.workingDir, &stored, &problem)) return a.usage(problem);
            tempDir = stored;
            break;
        }
        case Opt::Reset:
            reset = true;
            break;
        default:
            return a.usage("unexpected option " + a.current);
        }
        return kExitOk;
    };
    const auto operand = [&](const std::string& arg) { return a.usage("unexpected argument '" + arg + "'"); };
    if (int code = walkArguments(a, kOptions, out, option, operand); code != kExitOk)
        return code == kParsedAnswered ? kExitOk : code;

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
    // The session can start although the options did not load, so this is checked separately,
    // before anything is shown or changed.
    if (!pluginState.prefsLoaded) {
        err << "parvilune: " << terminalText(session.optionsProblem()) << "\n";
        return kExitPlugin;
    }
    // A reset on its own is saved here. With further options this is skipped, and the dialog step
    // below takes over.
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
        // The mapping must succeed before the directory test can use its result. A missing
        // directory gives a warning, and the exit code stays kExitOk.
        if (tempDir && (!sim::hostPath(pluginState.prefs.TempDirectory, &local) ||
                        !std::filesystem::is_directory(local)))
            err << "parvilune: warning: the directory " << terminalText(pluginState.prefs.TempDirectory)
                << " does not exist; the plug-in cannot save backups there\n";
    }
    printOptions(out, session);
    return kExitOk;
}

} // namespace cli
