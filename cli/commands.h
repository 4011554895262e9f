// The parvilune command: mirror, info and options, run from an argument list
// so that tests can drive it without a process.
#ifndef PARVILUNE_CLI_COMMANDS_H
#define PARVILUNE_CLI_COMMANDS_H

#include "files.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,          // bad arguments
    kExitInput = 2,          // the input cannot be read or parsed
    kExitNothingCreated = 3, // a pick created no object
    kExitOutput = 4,         // the output cannot be written
    kExitPlugin = 5,         // the plug-in refused, or the stored options cannot be read or stored
};

// Runs one command; `args` excludes the program name. Results go to `out`,
// messages and diagnostics to `err`; "-" as a file reads `in` or writes `out`.
int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           const Environment& env);

} // namespace cli

#endif
