// Small polyhedra the tests share.
#pragma once

#include "sim_host.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace fixtures {

// A polyhedron of these vertices and faces (each its corners' vertices), all
// of the default material.
inline sim::MeshDesc meshOf(std::vector<Vec3f> vertices, const std::vector<std::vector<int32_t>>& faces) {
    sim::MeshDesc m;
    m.vertices = std::move(vertices);
    for (const std::vector<int32_t>& corners : faces) {
        sim::FaceDesc f;
        f.vertices = corners;
        m.faces.push_back(f);
    }
    m.materials.push_back(sim::MaterialDesc{});
    return m;
}

// A material of that name: the default colour with one channel (0 red, 1
// green, 2 blue) full.
inline sim::MaterialDesc namedMaterial(const char* name, int fullChannel) {
    sim::MaterialDesc m;
    m.name = name;
    m.color[fullChannel] = 1.0f;
    return m;
}

// The unit cube: vertices 0 (0,0,0) ... 7 (0,1,1); faces 0 = 0,3,7,4 (x = 0),
// 1 = 5,6,2,1 (x = 1), 2 = 4,5,1,0 (y = 0), 3 = 3,2,6,7 (y = 1),
// 4 = 0,1,2,3 (z = 0), 5 = 7,6,5,4 (z = 1); normalCorners (0,1,2) everywhere.
inline sim::MeshDesc unitCube() {
    sim::MeshDesc m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[6][4] = {{0, 3, 7, 4}, {5, 6, 2, 1}, {4, 5, 1, 0},
                             {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}};
    for (const auto& f : faces) {
        sim::FaceDesc fd;
        // made, not assigned: GCC 12 at -O3 takes an assign() into the empty
        // vector for a copy to a null pointer (-Wnonnull)
        fd.vertices = std::vector<int32_t>(f, f + 4);
        m.faces.push_back(fd);
    }
    m.materials.push_back(sim::MaterialDesc{});
    return m;
}

// The unit cube with vertex 6 moved out to x = 1.25, so that face 1 no longer
// lies in its plane; its normal corners (2, 3, 0) still give the plug-in x = 1.
inline sim::MeshDesc bentCube() {
    sim::MeshDesc m = unitCube();
    m.vertices[6] = {1.25f, 1, 1};
    m.faces[1].normalCorners[0] = 2;
    m.faces[1].normalCorners[1] = 3;
    m.faces[1].normalCorners[2] = 0;
    return m;
}

} // namespace fixtures
