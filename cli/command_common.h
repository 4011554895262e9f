// What the commands share: the command bodies that runCli dispatches to and
// the exit code text; reading and writing the mesh files is in mesh_files.h.
#ifndef PARVILUNE_CLI_COMMAND_COMMON_H
#define PARVILUNE_CLI_COMMAND_COMMON_H

#include "arguments.h"
#include "command_records.h"
#include "commands.h"
#include "face_rules.h"
#include "mesh_files.h"
#include "mesh_io.h"
#include "sim_host.h"
#include "threads.h"

#include <istream>
#include <ostream>
#include <string>

namespace cli {

extern const char* const kExitCodes;

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env);
int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err);
int runOptions(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env);
int runView(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env);

} // namespace cli

#endif
