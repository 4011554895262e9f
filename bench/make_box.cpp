// Writes the benchmarks' closed box of side n as an OBJ file:
//   make_box N FILE
#include "box_mesh.h"
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: make_box N FILE\n");
        return 1;
    }
    std::string text, error;
    cli::Report report;
    cli::writeMesh(bench::boxMesh(std::atoi(argv[1])), cli::Format::Obj, argv[2], &text, &report);
    if (!cli::writeFileAtomically(argv[2], text, &error)) {
        std::fprintf(stderr, "make_box: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
