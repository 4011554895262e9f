// The parvilune command's entry: the main help and the dispatch to the
// mirror, info, options and view commands (command_*.cpp).
#include "commands.h"

#include "command_common.h"
#include "terminal_text.h"

#include <new>

namespace cli {
namespace {

// "help" is put in by hand ahead of the names from the command records, so a slip such as "hlep"
// can be matched against it too.
int unknownCommand(const std::string& command, std::ostream& err) {
    std::vector<std::string> names{"help"};
    for (const CommandRecord& c : commandRecords()) names.emplace_back(c.name);
    const std::string closest = closestName(command, names);
    // Only the typed name goes through terminalText, as it comes from the user. The suggestion is
    // one of the candidates above and is printed as it is.
    err << "parvilune: unknown command '" << terminalText(command) << "'"
        << (closest.empty() ? std::string() : "; did you mean '" + closest + "'?") << "\n"
        << "Run 'parvilune help' for the commands.\n";
    return kExitUsage;
}

int dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             const Environment& env) {
    // With no arguments the help goes to `err` and counts as a usage error, while an explicit
    // "help" writes the same text to `out` and succeeds.
    if (args.empty()) {
        err << mainHelpText();
        return kExitUsage;
    }
    // A copy, because the help branch below replaces it with the name that was asked about.
    std::string command = args[0];
    Arguments a{args, 1, {}, {}, err, command};
    if (command == "mirror") return runMirror(a, in, out, err, env);
    if (command == "info") return runInfo(a, in, out, err);
    if (command == "options") return runOptions(a, out, err, env);
    if (command == "view") return runView(a, out, err, env);
    if (command == "--version" || command == "version") {
        out << versionText();
        return kExitOk;
    }
    if (command == "help" || command == "-h" || command == "--help") {
        if (args.size() < 2) {
            out << mainHelpText();
            return kExitOk;
        }
        if (const CommandRecord* c = findCommand(args[1])) {
            out << commandHelpText(*c);
            return kExitOk;
        }
        // "help foo" falls through with "foo" as the command, so the message names foo and not
        // help. "help help" and "help --help" get the main text.
        command = args[1];
        if (command == "help" || command == "-h" || command == "--help") {
            out << mainHelpText();
            return kExitOk;
        }
    }
    return unknownCommand(command, err);
}

} // namespace

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           const Environment& env) {
    // Only running out of memory is turned into an exit code here; other exceptions pass on to the
    // caller.
    try {
        return dispatch(args, in, out, err, env);
    } catch (const std::bad_alloc&) {
        // the commands name the file where they know it; this is the rest
        err << "parvilune: not enough memory" << memoryLimitText() << "\n";
        return kExitInput;
    }
}

} // namespace cli
