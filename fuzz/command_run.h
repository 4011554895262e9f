// The command as the reader fuzz targets run it: checked to end as it may
// and to leave the host as it found it.
#pragma once

#include "commands.h"
#include "sim_host.h"

#include <sstream>
#include <string>
#include <vector>

struct CommandRun {
    int code;
    std::string out, err;
};

// `parvilune ARGS` with `input` on standard input and the tool's data and
// cache in `scratch`. `fail` (which does not return) when the command ends
// with neither a result nor a stated refusal, or leaves the tool active or a
// host block behind; the objects it made are deleted.
inline CommandRun runCommand(const std::vector<std::string>& args, const std::string& input,
                             const std::string& scratch, void (*fail)(const std::string&)) {
    cli::Environment env;
    env.dataHome = scratch + "/data";
    env.cacheHome = scratch + "/cache";
    env.workingDir = scratch;
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = cli::runCli(args, in, out, err, env);
    if (code != cli::kExitOk && code != cli::kExitInput && code != cli::kExitNothingCreated)
        fail(args.at(0) + " ended with " + std::to_string(code) + ": " + err.str());
    if (sim::toolIsActive()) fail("the tool is still active after the command");
    sim::select(0);
    for (ObjectHandle o : sim::sceneObjects()) tsxSobjDelete(o);
    if (sim::liveBlocks() != 0 || sim::allocatorErrors() != 0) fail("host blocks left after the command");
    return {code, out.str(), err.str()};
}
