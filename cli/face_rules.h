// How the plug-in sees a face of a polyhedron when it is picked, worked out
// with the plug-in's own vector operations, and other facts about a mesh.
#ifndef PARVILUNE_CLI_FACE_RULES_H
#define PARVILUNE_CLI_FACE_RULES_H

#include "mesh_io.h"
#include "sim_host.h"

#include <string>
#include <vector>

namespace cli {

// What a pick of one face would give.
struct FaceVerdict {
    bool pickable = false;
    int axis = -1;            // 0, 1, 2 for x, y, z
    int sign = 0;             // the snapped normal's sign on that axis
    Vec3f normal{0, 0, 0};    // the raw normal (Q0 - Q1) x (Q2 - Q1)
    int32_t pivotVertex = -1; // the corner's vertex the plane passes through
    float plane = 0;          // the plane's coordinate on the axis
    std::string reason;       // why the face cannot be picked
};

// The vertices in world space, through the host's own transform.
std::vector<Vec3f> worldVertices(const sim::MeshDesc& mesh);

// The verdict for face `index` of `mesh`, whose world-space vertices are `world`.
FaceVerdict judgeFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index);

// "+x", "-z" and the like.
std::string axisLabel(int axis, int sign);

// Every edge used exactly twice, once in each direction. Linear in the corners.
bool isClosed(const Mesh& mesh);
bool isClosed(const sim::MeshDesc& mesh);

// The face whose corner centroid lies nearest `point`; the lowest index among
// equals. -1 when the mesh has no face.
int32_t nearestFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, const Vec3f& point);

// A float as the shortest text that reads back as the same value.
std::string floatText(float value);

} // namespace cli

#endif
