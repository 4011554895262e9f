// What many tests read and write: a file's bytes, a file made from a text,
// and the unit cube as an OBJ file.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fixtures {

// The bytes of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the text as the file's bytes.
inline void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The unit cube from the origin to (1, 1, 1): its eight corners, and its six
// quads wound counter-clockwise seen from outside (face 1 is the one at x = 1).
#define PARVILUNE_CUBE_VERTEX_LINES "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
inline const char* const kCubeVertexLines = PARVILUNE_CUBE_VERTEX_LINES;
inline const char* const kCubeObj = PARVILUNE_CUBE_VERTEX_LINES
    "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";
#undef PARVILUNE_CUBE_VERTEX_LINES

} // namespace fixtures
