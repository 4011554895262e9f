// The exit codes of every front end, and of the outcomes the session reports.
#ifndef PARVILUNE_SESSION_EXIT_CODES_H
#define PARVILUNE_SESSION_EXIT_CODES_H

namespace cli {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,          // bad arguments
    kExitInput = 2,          // the input cannot be read or parsed
    kExitNothingCreated = 3, // a pick created no object
    kExitOutput = 4,         // the output cannot be written
    kExitPlugin = 5,         // the plug-in refused, or the stored options cannot be read or stored
};

} // namespace cli

#endif
