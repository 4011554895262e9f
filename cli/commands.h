// The parvilune command: mirror, info and options, run from an argument list
// so that tests can drive it without a process.
#ifndef PARVILUNE_CLI_COMMANDS_H
#define PARVILUNE_CLI_COMMANDS_H

#include "exit_codes.h"
#include "files.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Runs one command; `args` excludes the program name. Results go to `out`,
// messages and diagnostics to `err`; "-" as a file reads `in` or writes `out`.
int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           const Environment& env);

} // namespace cli

#endif
