// Flat sides of a polyhedron: the faces that lie together in one axis-aligned
// plane (within a tolerance) and hang together edge to edge. A side is found from one face (the
// plane the plug-in computes for that face) or listed for the whole mesh,
// checked for being one disc, and merged into a single face along its
// boundary, so that a pick of that face drops the whole side.
//
// Every function is linear in the mesh's corners, apart from sorting the
// edges of the faces that lie in a plane.
#ifndef PARVILUNE_CLI_SIDE_PICK_H
#define PARVILUNE_CLI_SIDE_PICK_H

#include "sim_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Corner `corner` of face `face`: the start of one edge of a side's boundary.
struct SideCorner {
    int32_t face;
    uint32_t corner;
};

struct Side {
    int axis = -1;        // 0, 1, 2 for x, y, z
    float plane = 0;      // the plane's coordinate on that axis
    double tolerance = 0; // how far from the plane a corner of the side may lie
    int32_t seed = -1;    // the face the side was found from
    bool flat = false;    // the seed's corners all lie in the plane; otherwise the side is the seed alone
    std::vector<int32_t> faces;       // ascending face indices, the seed among them
    double area = 0;                  // the faces' summed area
    bool disc = false;                // one boundary loop, nothing pinched: mergeSide can take it
    std::string problem;              // why not, when !disc ("it has a hole: ...")
    std::vector<SideCorner> boundary; // the boundary loop in the faces' winding, when disc
    size_t holes = 0;                 // loops inside the boundary (only where holes are bridged)
    size_t innerVertices = 0;         // the side's vertices off its boundary, when disc
    std::vector<int32_t> inner;       // those vertices, ascending
};

// How far from a plane a vertex may lie and still count as in it, when the user
// names no distance: 1e-5 of the larger of the bounding box's largest extent
// and its largest absolute coordinate. Float32 files put the vertices of a cut
// about one unit in the last place (6e-8 of the coordinate) off its plane and
// text with 6 significant digits up to 5e-7 of it; both stay well inside,
// while sides 1e-5 of the model apart are still told apart. 0 for a mesh
// without finite vertices.
double defaultPlaneTolerance(const std::vector<Vec3f>& world);

// The side of `face` in the plane world[v][axis] == plane: a corner counts as
// in it within `tolerance` (0 compares exactly in float32): the faces reached from `face` across edges that two faces of the
// plane use once in each direction. When `face` itself does not lie in the
// plane (or names a vertex that does not exist) the side is `face` alone, with
// `flat` false. With `checkDisc` false only the faces and the area are found
// (disc, problem and boundary stay unset), which is quicker.
Side findSide(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face, int axis, float plane,
              bool checkDisc = true, double tolerance = 0);

// The side of `face` in the mirror plane the plug-in computes for it; `face`
// alone when the plug-in cannot pick it.
Side sideOfFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face,
                double tolerance = 0);

// Replaces the side's faces by one face running along its boundary loop, put
// where the seed was; the other faces keep their order, and vertices inside
// the side are no longer used by any face. The new face carries the boundary
// corners' attribute words and the seed's material, and its normal corners
// give the plug-in the side's plane (within the side's tolerance: the plane
// through the corner the plug-in takes as its pivot). A side of one face is
// left as it is.
// False, with *problem set and the mesh unchanged, when the side is not a disc
// or its boundary does not fit in one face.
bool mergeSide(sim::MeshDesc* mesh, const Side& side, int32_t* mergedFace, std::string* problem);

// Leaves out those of `vertices` that no face uses (the inner vertices of a
// merged side); the vertices after each move down, and the corners are
// renumbered to match. Returns how many went. With `moved`, *moved gets each
// old vertex's new index, or -1 for one that went.
size_t dropUnusedVertices(sim::MeshDesc* mesh, const std::vector<int32_t>& vertices,
                          std::vector<int32_t>* moved = nullptr);

// Every flat side of the mesh that the plug-in can pick, largest area first,
// then most faces, then lowest seed: from each face in turn whose corners lie
// within `tolerance` of its own mirror plane and that is in no side found
// before, its side as findSide (and so --side) finds it in that plane. The
// seed of each is that face, the lowest that starts it.
std::vector<Side> flatSides(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, double tolerance = 0);

// A pick at a plane named by the user: what lies in world[v][axis] == value
// within the tolerance made into one face that the plug-in picks. Each loop of
// the mesh's open boundary that runs around in the plane (a half model's seam)
// gets a face along it, running the other way, appended after the mesh's
// faces; those and the mesh's faces in the plane then become one face as
// mergeSide merges a side; the loops of a side with holes, and of pieces
// apart in the plane, are joined one after another (the face passes each
// loop's first corner twice; the plug-in drops the picked face and keeps its
// vertices for both halves, whatever its shape, so each piece and each loop
// is closed by its mirror).
struct PlanePick {
    int32_t face = -1;                             // the face to pick, in the changed mesh
    std::vector<std::vector<int32_t>> loopsClosed; // the vertices of each face appended, in its order
    size_t meshFaces = 0;                          // the mesh's own faces in the plane
    std::vector<int32_t> merged; // the faces (the appended ones among them) merged, ascending; empty when
                                 // one face was all there was
    int32_t seed = -1;           // among them, the one whose place the merged face took
    size_t holes = 0;            // holes in the pieces, joined in
    size_t pieces = 1;           // pieces apart in the plane, joined
    std::vector<int32_t> moved;  // each old vertex's new index, -1 for one left out; empty when none went
    size_t droppedVertices = 0;  // vertices inside the merged region, left out
    std::string problem;         // why there is no pick, when false
};
// True with *mesh changed and *pick filled; false with *pick->problem, the mesh
// as it was: nothing lies in the plane, or what does cannot become one face
// (a pinch, faces that close up on themselves, an open boundary that leaves
// the plane).
bool pickAtPlane(sim::MeshDesc* mesh, int axis, float value, double tolerance, PlanePick* pick);

// The corner of a face farthest from the plane world[v][axis] == plane.
struct PlaneOffset {
    double distance = 0;
    int32_t vertex = -1;
};
PlaneOffset farthestCorner(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t face, int axis,
                           float plane);

} // namespace cli

#endif
