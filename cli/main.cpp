// The parvilune executable.
#include "commands.h"

#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = cli::runCli(args, std::cin, std::cout, std::cerr, cli::Environment::fromProcess());
    std::cout.flush();
    return std::cout.good() || code != cli::kExitOk ? code : cli::kExitOutput;
}
