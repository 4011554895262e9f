// The texts the commands share.
#include "command_common.h"

namespace cli {

// Holds the one exit code text that the main help, each command's help and the man page append, so
// codes 0 to 5 read the same there.
const char* const kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  usage error: unknown command or option, missing or bad argument\n"
    "  2  input error: the mesh file cannot be read or is not valid\n"
    "  3  nothing created: a pick made no object (the reason is printed)\n"
    "  4  output error: the result cannot be written\n"
    "  5  the plug-in refused to start, or the stored options cannot be read or stored\n";

} // namespace cli
