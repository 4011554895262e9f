// What every mesh a reader accepts must be, for the fuzz targets of the
// readers: face offsets from 0 to the corner count, faces of 1 to the host's
// most corners, every index naming a vertex or value, materials named or
// none, every coordinate finite.
#pragma once

#include "mesh_io.h"

#include <cmath>
#include <string>
#include <vector>

// `fail` reports the fault and does not return.
inline void checkSoundMesh(const cli::Mesh& mesh, void (*fail)(const std::string&)) {
    for (const Vec3f& v : mesh.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            fail("a coordinate that is not finite");
    if (mesh.faceStarts.empty() || mesh.faceStarts.front() != 0 ||
        mesh.faceStarts.back() != mesh.corners.size())
        fail("face offsets do not cover the corners");
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        if (mesh.faceStarts[f + 1] <= mesh.faceStarts[f]) fail("a face without corners");
        if (mesh.cornerCount(f) > cli::kMaxFaceCorners) fail("a face with too many corners");
        const int32_t material = mesh.materialOf(f);
        if (material < -1 || (material >= 0 && size_t(material) >= mesh.materials.size()))
            fail("a face material outside the names");
    }
    for (int32_t c : mesh.corners)
        if (c < 0 || size_t(c) >= mesh.vertices.size()) fail("a corner outside the vertices");
    auto checkCorners = [&](const std::vector<int32_t>& index, size_t values, const char* what) {
        if (!index.empty() && index.size() != mesh.corners.size())
            fail(std::string(what) + " do not cover the corners");
        for (int32_t i : index)
            if (i < -1 || (i >= 0 && size_t(i) >= values)) fail(std::string(what) + " outside their values");
    };
    checkCorners(mesh.uvs.index, mesh.uvs.values.size(), "texture coordinates");
    checkCorners(mesh.normals.index, mesh.normals.values.size(), "normals");
    checkCorners(mesh.colours.index, mesh.colours.values.size(), "colours");
    if (!mesh.faceColours.empty() && mesh.faceColours.size() != mesh.faceCount())
        fail("face colours not one a face");
}
