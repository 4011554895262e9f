// The benchmarks' closed box: five sides of n x n quads (the unit cube without
// its top), the opening closed by one polygon of 4n corners around the rim,
// which is face 0, the face a mirror picks. Its mirror across z = 1 is a box
// of twice the height with 10 n^2 quads.
#ifndef PARVILUNE_BENCH_BOX_MESH_H
#define PARVILUNE_BENCH_BOX_MESH_H

#include "mesh_io.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

inline cli::Mesh boxMesh(int n) {
    cli::Mesh m;
    const int side = n + 1;
    // lattice points on the surface, numbered in the order first used
    std::vector<int32_t> index(size_t(side) * side * side, -1);
    auto at = [&](int i, int j, int k) {
        int32_t& slot = index[(size_t(k) * side + j) * side + i];
        if (slot < 0) {
            slot = int32_t(m.vertices.size());
            m.vertices.push_back({float(i) / float(n), float(j) / float(n), float(k) / float(n)});
        }
        return slot;
    };
    // the lid: counter-clockwise seen from above, normal +z; it starts one
    // step before a turn, so that its first three corners are not in line
    std::vector<int32_t> rim;
    for (int i = 0; i < n; ++i) rim.push_back(at(i, 0, n));
    for (int j = 0; j < n; ++j) rim.push_back(at(n, j, n));
    for (int i = n; i > 0; --i) rim.push_back(at(i, n, n));
    for (int j = n; j > 0; --j) rim.push_back(at(0, j, n));
    std::rotate(rim.begin(), rim.begin() + (n - 1), rim.end());
    m.addFace(rim.data(), uint32_t(rim.size()), -1);
    // each side's quads (a, a+u, a+u+v, a+v) with u x v the outward normal
    struct Side {
        int fixedAxis, fixedValue, u, v;
    };
    const Side sides[] = {{2, 0, 1, 0}, {0, 0, 2, 1}, {0, n, 1, 2}, {1, 0, 0, 2}, {1, n, 2, 0}};
    for (const Side& s : sides)
        for (int b = 0; b < n; ++b)
            for (int a = 0; a < n; ++a) {
                int32_t quad[4];
                const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                for (int c = 0; c < 4; ++c) {
                    int p[3];
                    p[s.fixedAxis] = s.fixedValue;
                    p[s.u] = a + du[c];
                    p[s.v] = b + dv[c];
                    quad[c] = at(p[0], p[1], p[2]);
                }
                m.addFace(quad, 4, -1);
            }
    return m;
}

// n for about 10 thousand, 100 thousand and a million faces (5 n^2 + 1).
constexpr int kBoxSides[] = {45, 141, 447};

} // namespace bench

#endif
