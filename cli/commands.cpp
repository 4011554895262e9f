// The parvilune command's entry: the main help and the dispatch to the
// mirror, info, options and view commands (command_*.cpp).
#include "commands.h"

#include "command_common.h"
#include "terminal_text.h"

#include <new>

namespace cli {
namespace {

std::string mainHelp() {
    return "parvilune - mirror a polyhedron across one of its faces with the Parvilune plug-in\n"
           "\n"
           "Usage: parvilune COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  mirror   mirror a mesh file across faces, as the tool does in the modeller\n"
           "  info     counts, closedness and how each face would be picked\n"
           "  options  show or change the plug-in's stored options\n"
           "  view     look at a mesh in the browser and mirror it with the mouse\n"
           "  help     this text\n"
           "\n"
           "Run 'parvilune COMMAND --help' for the options of a command.\n"
           "\n"
           "Mesh formats, and what each keeps:\n" +
           formatHelp("  ") + "\n";
}

int dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             const Environment& env) {
    if (args.empty()) {
        err << mainHelp() << kExitCodes;
        return kExitUsage;
    }
    const std::string& command = args[0];
    Arguments a{args, 1, {}, {}, err, command};
    if (command == "mirror") return runMirror(a, in, out, err, env);
    if (command == "info") return runInfo(a, in, out, err);
    if (command == "options") return runOptions(a, out, err, env);
    if (command == "view") return runView(a, out, err, env);
    if (command == "help" || command == "-h" || command == "--help") {
        out << mainHelp() << kExitCodes;
        return kExitOk;
    }
    err << "parvilune: unknown command '" << terminalText(command) << "'\n\n" << mainHelp();
    return kExitUsage;
}

} // namespace

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           const Environment& env) {
    try {
        return dispatch(args, in, out, err, env);
    } catch (const std::bad_alloc&) {
        // the commands name the file where they know it; this is the rest
        err << "parvilune: not enough memory" << memoryLimitText() << "\n";
        return kExitInput;
    }
}

} // namespace cli
