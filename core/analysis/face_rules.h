// How the plug-in sees a face of a polyhedron when it is picked, worked out
// with the plug-in's own vector operations, and other facts about a mesh.
#ifndef PARVILUNE_CLI_FACE_RULES_H
#define PARVILUNE_CLI_FACE_RULES_H

#include "mesh_io.h"
#include "sim_host.h"

#include <cstdint>
#include <memory>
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

// Every edge used exactly twice, once in each direction. Linear in the corners;
// a large mesh is checked on the run's threads (workThreads()), or on
// `threads` threads where given. The answer does not depend on their number.
bool isClosed(const Mesh& mesh);
bool isClosed(const Mesh& mesh, unsigned threads);
bool isClosed(const sim::MeshDesc& mesh);
bool isClosed(const sim::MeshDesc& mesh, unsigned threads);

// The face nearest `point`: the least distance from the point to the face's
// polygon (a planar face as it stands, a warped one as the fan of triangles
// from its first corner); the lowest index among equals. -1 when the mesh has
// no face with a corner.
int32_t nearestFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, const Vec3f& point);

// The squared distance from `point` to the polygon through `corners`, as
// nearestFace measures it.
double polygonDistanceSquared(const std::vector<Vec3f>& corners, const Vec3f& point);

// The mean of a face's corners.
Vec3f faceCentroid(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index);

// Which way the faces of a mesh look out. A closed, consistently wound mesh
// shows it by the sign of its volume, whatever its winding; any other mesh is
// taken by the convention of its file format (faces counter-clockwise seen
// from outside in every format the command reads).
struct Outward {
    bool byVolume = false;        // decided by the volume of the closed mesh
    bool counterClockwise = true; // faces turning counter-clockwise seen from outside look out
    std::string text;             // the rule as a sentence for the user
};
// `closed` is isClosed of the mesh.
Outward outwardRule(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, bool closed);
// The same with isClosed worked out here: for a large mesh the volume is
// summed on another core meanwhile.
Outward outwardRule(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world);

// +1 or -1: the sign on the verdict's axis of the direction face `index` looks
// out to (its polygon's own normal, turned by the rule).
int outwardSign(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index,
                const FaceVerdict& verdict, const Outward& rule);

// "+x face, plane x = 1 (through vertex 5)", named by the outward sign.
std::string planeText(const FaceVerdict& verdict, int sign);

// The number of faces that lie on another face with the opposite winding (the
// same corner positions in reverse order): an inner wall of zero thickness.
size_t coincidentFaces(const Mesh& mesh);

// Scratch memory of the mesh checks, kept from one to the next. Made with
// room for a mesh's closedText, it comes from the heap of the thread that
// made it, whichever thread then uses it.
class CheckMemory {
public:
    CheckMemory() = default;
    explicit CheckMemory(const Mesh& mesh);
    // n entries per vertex and per corner, left as they are (uninitialised
    // when new)
    uint32_t* perVertex(size_t n) { return vertexBlock_.get(n); }
    uint32_t* perCorner(size_t n) { return cornerBlock_.get(n); }

private:
    struct Block {
        std::unique_ptr<uint32_t[]> data;
        size_t size = 0;
        uint32_t* get(size_t n);
    };
    Block vertexBlock_, cornerBlock_;
};

// "closed", "open", or "closed, but ..." when faces coincide with opposite
// winding; its closed check on `threads` threads where given, as isClosed,
// and in `memory` where given.
std::string closedText(const Mesh& mesh);
std::string closedText(const Mesh& mesh, unsigned threads);
std::string closedText(const Mesh& mesh, unsigned threads, CheckMemory* memory);

// A float as the shortest text that reads back as the same value.
std::string floatText(float value);

} // namespace cli

#endif
