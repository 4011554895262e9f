// Meshes in the command's own record that its tests share.
#pragma once

#include "mesh_io.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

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

// Each face's corners, in order.
using Faces = std::vector<std::vector<int32_t>>;
inline Faces facesOf(const cli::Mesh& m) {
    Faces out;
    for (size_t f = 0; f < m.faceCount(); ++f)
        out.emplace_back(m.faceCorners(f), m.faceCorners(f) + m.cornerCount(f));
    return out;
}

// Every directed edge once, and its reverse too: a closed, consistently wound surface.
inline bool closedAndWound(const cli::Mesh& m) {
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (size_t f = 0; f < m.faceCount(); ++f)
        for (uint32_t k = 0; k < m.cornerCount(f); ++k)
            ++edges[{m.faceCorners(f)[k], m.faceCorners(f)[(k + 1) % m.cornerCount(f)]}];
    for (const auto& e : edges)
        if (e.second != 1 || edges.count({e.first.second, e.first.first}) == 0) return false;
    return true;
}

} // namespace fixtures
