// Meshes in the command's own record that its tests share.
#pragma once

#include "mesh_io.h"

namespace fixtures {

// A flat n x n grid of quads in z = 0, over (n + 1)^2 vertices at steps of 1/3
// and 1/7: large enough, for a large n, that writing it takes many chunks.
inline cli::Mesh quadGrid(int n) {
    cli::Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.vertices.push_back({float(i) / 3, float(j) / 7, 0});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            const int32_t quad[4] = {a, a + 1, a + n + 2, a + n + 1};
            m.addFace(quad, 4, -1);
        }
    return m;
}

} // namespace fixtures
