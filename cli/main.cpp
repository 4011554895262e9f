// The parvilune executable.
#include "commands.h"
#include "heap.h"
#include "interrupt.h"
#include "sim_host.h"

#include <iostream>

int main(int argc, char** argv) {
    cli::installInterruptHandlers();
    cli::allowHeapTuning(); // for a large input, once its size is known
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = cli::runCli(args, std::cin, std::cout, std::cerr, cli::Environment::fromProcess());
    // the scene and everything the plug-in handed to the host go before exit
    sim::reset();
    std::cout.flush();
    return std::cout.good() || code != cli::kExitOk ? code : cli::kExitOutput;
}
