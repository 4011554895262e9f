// Flat sides: faces of one axis-aligned plane, their edges paired, grown from a
// face, checked for being a disc and merged along their boundary loop.
#include "side_pick.h"
#include "newell.h"

#include "face_rules.h"
#include "mesh_convert.h"
#include "mesh_io.h"
#include "mirror/vec3f.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace cli {
namespace {

// Both markers are negative, so a twin of 0 or more is a real patch corner and one sign test tells
// the cases apart.
constexpr int32_t kNoTwin = -1;
constexpr int32_t kZeroEdge = -2; // a corner followed by the same vertex: no edge at all

// Any axis other than 0 and 1 reads z, so a caller has to check the axis range itself.
float coordinate(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The gate for the geometry below: once a face passes, its vertex indices can be used on the world
// array without further checks.
bool validFace(const sim::FaceDesc& face, size_t vertexCount) {
    if (face.vertices.size() < 3) return false;
    for (int32_t v : face.vertices)
        if (v < 0 || static_cast<size_t>(v) >= vertexCount) return false;
    return true;
}

// Within `tolerance` of the plane; with 0, exactly in it (and never a NaN).
bool near(float c, float plane, double tolerance) {
    // Both values are widened to double first, so the subtraction adds no float rounding that
    // could carry a corner across the tolerance.
    return std::fabs(double(c) - double(plane)) <= tolerance;
}

// Indexes `world` unchecked and would accept a face without corners, so validFace has to pass
// first.
bool liesIn(const sim::FaceDesc& face, const std::vector<Vec3f>& world, int axis, float plane,
            double tolerance) {
    for (int32_t v : face.vertices)
        if (!near(coordinate(world[static_cast<size_t>(v)], axis), plane, tolerance)) return false;
    return true;
}

double faceArea(const sim::FaceDesc& face, const std::vector<Vec3f>& world) {
    // Newell's normal; its length is twice the area of a planar polygon
    const NewellNormal n = newellNormal(face.vertices.size(), [&](size_t k) -> const Vec3f& {
        return world[static_cast<size_t>(face.vertices[k])];
    });
    // For a unit square the normal has length 2, and half of that gives the area 1.
    return 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

// The faces of one plane with their edges paired: corners are numbered through
// the faces in order ("patch corners").
struct Patch {
    // Held by reference: the mesh must outlive the patch, and its faces must not change while the
    // patch is in use.
    const sim::MeshDesc& mesh;
    // The ascending order lets callers find a face's position by binary search, and it carries
    // over to the faces of a side.
    std::vector<int32_t> faces;  // face indices, ascending
    // Faces of 4 and 3 corners give {0, 4, 7}; the extra last entry lets the corners of face i be
    // the range from start[i] to start[i + 1].
    std::vector<uint32_t> start; // first patch corner of each face; one more entry at the end
    std::vector<uint32_t> owner; // per patch corner: its face's position in `faces`
    std::vector<int32_t>
        twin; // per patch corner: the corner running its edge the other way, kNoTwin, kZeroEdge
    std::vector<int32_t>
        group; // per patch corner: its edge's entry in `groups` when more than a pair use it, else -1
    std::vector<std::pair<uint32_t, uint32_t>> groups; // runs [begin, end) of `byEdge`
    std::vector<uint32_t> byEdge;                      // patch corners sorted by edge

    explicit Patch(const sim::MeshDesc& m) : mesh(m) {}

    const sim::FaceDesc& faceOf(uint32_t c) const { return mesh.faces[static_cast<size_t>(faces[owner[c]])]; }
    // With starts {0, 4, 7}, patch corner 5 belongs to the second face and is its corner 1.
    uint32_t local(uint32_t c) const { return c - start[owner[c]]; }
    int32_t from(uint32_t c) const { return faceOf(c).vertices[local(c)]; }
    // The vertex at the other end of the edge that leaves corner c; the remainder joins a face's
    // last corner to its first.
    int32_t to(uint32_t c) const {
        const sim::FaceDesc& f = faceOf(c);
        return f.vertices[(local(c) + 1) % f.vertices.size()];
    }

    // Pairs the edges by sorting: corners on the same undirected edge end up side by side, and the
    // length and directions of each run decide what they are to each other. Expects valid faces in
    // ascending order, and a fresh Patch, since `groups` is appended to and not cleared.
    void build(std::vector<int32_t> patchFaces) {
        faces = std::move(patchFaces);
        start.assign(1, 0);
        for (int32_t f : faces)
            start.push_back(start.back() +
                            static_cast<uint32_t>(mesh.faces[static_cast<size_t>(f)].vertices.size()));
        const uint32_t corners = start.back();
        owner.resize(corners);
        for (uint32_t i = 0; i < faces.size(); ++i)
            std::fill(owner.begin() + start[i], owner.begin() + start[i + 1], i);
        // Corners start out as having no partner; whatever the pairing below does not touch stays
        // an open edge.
        twin.assign(corners, kNoTwin);
        group.assign(corners, -1);

        std::vector<std::pair<uint64_t, uint32_t>> edges;
        edges.reserve(corners);
        for (uint32_t c = 0; c < corners; ++c) {
            const uint32_t a = static_cast<uint32_t>(from(c)), b = static_cast<uint32_t>(to(c));
            // A repeated vertex makes an edge of no length. Left out of the sort, it can neither
            // pair with anything nor show up as boundary.
            if (a == b) {
                twin[c] = kZeroEdge;
                continue;
            }
            // The smaller vertex goes into the high half, so both directions share a key: 7 to 3
            // and 3 to 7 both become 3 << 32 | 7.
            edges.push_back({uint64_t(std::min(a, b)) << 32 | std::max(a, b), c});
        }
        // Ties are broken by corner number, so the order within a run depends on the mesh alone.
        std::sort(edges.begin(), edges.end());
        byEdge.resize(edges.size());
        for (size_t i = 0; i < edges.size(); ++i) byEdge[i] = edges[i].second;
        for (size_t i = 0; i < edges.size();) {
            size_t j = i + 1;
            while (j < edges.size() && edges[j].first == edges[i].first) ++j;
            // Both corners are known to use the same two vertices, so one end is enough to show
            // that they run opposite ways. Two faces that run the edge the same way fail this and
            // go to a group.
            if (j - i == 2 && from(byEdge[i]) == to(byEdge[i + 1])) {
                twin[byEdge[i]] = static_cast<int32_t>(byEdge[i + 1]);
                twin[byEdge[i + 1]] = static_cast<int32_t>(byEdge[i]);
            } else if (j - i >= 2) {
                // These corners keep kNoTwin, so a component does not grow across an edge with
                // three or more users or with two running the same way.
                for (size_t k = i; k < j; ++k) group[byEdge[k]] = static_cast<int32_t>(groups.size());
                groups.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
            }
            i = j;
        }
    }

    // The positions in `faces` reached from position `first` across paired
    // edges; marks each with `label` in *labels.
    std::vector<uint32_t> component(uint32_t first, int32_t label, std::vector<int32_t>* labels) const {
        // The list is the result and the work queue at once: faces are appended as they are found,
        // and `next` walks over them until none is left unvisited.
        std::vector<uint32_t> members{first};
        (*labels)[first] = label;
        for (size_t next = 0; next < members.size(); ++next) {
            const uint32_t i = members[next];
            for (uint32_t c = start[i]; c < start[i + 1]; ++c) {
                // Open, grouped and zero-length edges lead nowhere.
                if (twin[c] < 0) continue;
                const uint32_t j = owner[static_cast<uint32_t>(twin[c])];
                if ((*labels)[j] != label) {
                    (*labels)[j] = label;
                    members.push_back(j);
                }
            }
        }
        // Positions in order mean face indices in order, which mergeSide insists on and which
        // makes the result independent of the path of the search.
        std::sort(members.begin(), members.end());
        return members;
    }
};

std::string edgeText(int32_t a, int32_t b) { return std::to_string(a) + "-" + std::to_string(b); }

// Fills the side's faces, area, disc verdict and boundary from one component.
// With `bridgeHoles`, a side with holes (several boundary loops, each a
// circle of its own) is taken too: its boundary runs around each loop in turn,
// stepping from the first corner of one to the first of the next and back,
// so that it passes those corners twice.
void describe(const Patch& patch, const std::vector<uint32_t>& members, int32_t label,
              const std::vector<int32_t>& labels, const std::vector<Vec3f>& world, Side* side,
              bool checkDisc = true, bool bridgeHoles = false) {
    // The side usually arrives from loneSide holding its seed face, so the list is emptied before
    // the members go in; otherwise the seed would appear twice.
    side->faces.clear();
    side->area = 0;
    for (uint32_t i : members) {
        side->faces.push_back(patch.faces[i]);
        side->area += faceArea(patch.mesh.faces[static_cast<size_t>(patch.faces[i])], world);
    }
    // The side counts as no disc until the checks have passed, so each early return below leaves
    // it false, with the reason in `problem`.
    side->disc = false;
    side->boundary.clear();
    side->innerVertices = 0;
    side->inner.clear();
    // Faces and area are filled in by now, but `problem` stays empty, and mergeSide reads that
    // pair of facts as a boundary not checked.
    if (!checkDisc) return;
    if (members.size() == 1) {
        // a face alone is what the plug-in picks anyway: nothing to merge
        side->disc = true;
        return;
    }

    // boundary corners, and edges that more than a pair of the side's faces use
    std::vector<uint32_t> boundary;
    // Counts corners, not edges: an inner edge is met once from each of its two faces, so the
    // number is halved for the edge count.
    size_t interiorCorners = 0;
    std::unordered_set<int32_t> groupsSeen;
    std::unordered_set<int32_t> vertices;
    for (uint32_t i : members)
        for (uint32_t c = patch.start[i]; c < patch.start[i + 1]; ++c) {
            // Taken before the zero-length test, so that a corner with a repeated vertex still
            // adds its vertex to the count.
            vertices.insert(patch.from(c));
            if (patch.twin[c] == kZeroEdge) continue;
            if (patch.twin[c] >= 0) {
                ++interiorCorners; // a twin is always in the same component
                continue;
            }
            const int32_t g = patch.group[c];
            // The group is examined at the first of its corners met; the set keeps the others from
            // repeating the count.
            if (g >= 0 && groupsSeen.insert(g).second) {
                const auto run = patch.groups[static_cast<size_t>(g)];
                size_t inSide = 0;
                for (uint32_t k = run.first; k < run.second; ++k)
                    if (labels[patch.owner[patch.byEdge[k]]] == label) ++inSide;
                // With just one user inside this side, the others belong to different pieces, and
                // here the edge is plain boundary.
                if (inSide >= 2) {
                    side->problem = "edge " + edgeText(patch.from(c), patch.to(c)) + " is used by " +
                                    std::to_string(inSide) +
                                    " of its faces, not once in each direction by two of them";
                    return;
                }
            }
            boundary.push_back(c);
        }
    if (boundary.empty()) {
        // This happens when each edge has found its partner, as with two faces on the same corners
        // wound opposite ways.
        side->problem = "it has no boundary: its faces close up on themselves";
        return;
    }

    // each boundary vertex starts one boundary edge and ends one
    std::unordered_map<int32_t, uint32_t> leaving;
    std::unordered_map<int32_t, uint32_t> arriving;
    leaving.reserve(boundary.size());
    arriving.reserve(boundary.size());
    // Once this loop has passed, `leaving` names a single next edge at each boundary vertex, and
    // no two edges lead to the same vertex. The tracing below depends on both.
    for (uint32_t c : boundary) {
        int32_t twice = -1;
        if (!leaving.emplace(patch.from(c), c).second)
            twice = patch.from(c);
        else if (!arriving.emplace(patch.to(c), c).second)
            twice = patch.to(c);
        if (twice >= 0) {
            side->problem = "it touches itself at vertex " + std::to_string(twice) +
                            ", where its boundary passes twice (a pinch)";
            return;
        }
    }
    std::unordered_set<uint32_t> traced;
    traced.reserve(boundary.size());
    std::vector<std::vector<uint32_t>> loopCorners;
    // Each boundary corner not yet visited opens a new loop, so the number of loops found is the
    // number of separate outlines.
    for (uint32_t c : boundary) {
        if (traced.count(c)) continue;
        loopCorners.emplace_back();
        uint32_t cur = c;
        // As no two edges arrive at the same vertex, the walk cannot run into its own middle: it
        // comes back to c or breaks off.
        do {
            traced.insert(cur);
            loopCorners.back().push_back(cur);
            const auto next = leaving.find(patch.to(cur));
            if (next == leaving.end()) {
                side->problem = "its boundary breaks off at vertex " + std::to_string(patch.to(cur));
                return;
            }
            cur = next->second;
        } while (cur != c);
    }
    const size_t loops = loopCorners.size();
    // Without bridging, a single closed outline is required, since a face is stored as one run of
    // corners.
    if (loops > 1 && !bridgeHoles) {
        side->problem = "it has a hole: its boundary falls into " + std::to_string(loops) + " separate loops";
        return;
    }
    // loops without a pinch; a disc also has V - E + F = 1, and each hole takes one off
    const long long euler = static_cast<long long>(vertices.size()) -
                            static_cast<long long>(boundary.size() + interiorCorners / 2) +
                            static_cast<long long>(members.size());
    // Two quads sharing an edge have 6 vertices, 7 edges and 2 faces: 6 - 7 + 2 = 1, as one loop
    // demands. A 3 by 3 grid of quads without its middle has 16 - 24 + 8 = 0, which fits its two
    // loops.
    if (euler != 2 - static_cast<long long>(loops)) {
        side->problem = loops == 1
                            ? "its faces do not form a disc: they overlap or meet only at a vertex inside it"
                            : "its faces do not form one piece with " + std::to_string(loops - 1) +
                                  (loops == 2 ? " hole" : " holes") +
                                  ": they overlap or meet only at a vertex inside it";
        return;
    }
    // With bridging this is also set for a side with holes, so here it means that the boundary can
    // serve as one face; `holes` tells the two apart.
    side->disc = true;
    side->holes = loops - 1;
    // Without a pinch each boundary vertex starts exactly one boundary edge, so the number of
    // edges is also the number of vertices on the boundary.
    side->innerVertices = vertices.size() - boundary.size();
    std::unordered_set<int32_t> onBoundary;
    for (uint32_t c : boundary) onBoundary.insert(patch.from(c));
    for (int32_t v : vertices)
        if (!onBoundary.count(v)) side->inner.push_back(v);
    // The set gives its vertices in no particular order; sorting makes the result repeatable.
    std::sort(side->inner.begin(), side->inner.end());
    // the loops one after another, each back to its own start before the step
    // to the next; the face closes from the last loop's start to the first's
    for (const std::vector<uint32_t>& loop : loopCorners) {
        // Stored as a face and a corner within it, so the boundary can be read from the mesh after
        // the patch is gone, and the corner's attributes can be found along with its vertex.
        for (uint32_t c : loop) side->boundary.push_back({patch.faces[patch.owner[c]], patch.local(c)});
        // A square with a square hole gives 4 + 1 corners for each loop, 10 in all.
        if (loops > 1) side->boundary.push_back({patch.faces[patch.owner[loop[0]]], patch.local(loop[0])});
    }
}

// The side of a face taken by itself, and the answer that stands wherever a search cannot go
// further. Being a disc of one face, it passes through mergeSide without a change to the mesh.
Side loneSide(int32_t face, int axis, float plane, double tolerance) {
    Side side;
    side.axis = axis;
    side.plane = plane;
    side.tolerance = tolerance;
    side.seed = face;
    side.faces = {face};
    side.disc = true;
    return side;
}

// The axis the plug-in snaps the normal of corners (a, b, c) to, or -1.
int snappedAxis(const std::vector<Vec3f>& world, int32_t a, int32_t b, int32_t c) {
    Vec3f n;
    vec3fTriangleNormal(&world[static_cast<size_t>(b)], &world[static_cast<size_t>(a)],
                        &world[static_cast<size_t>(c)], &n);
    // Scaling the normal to unit length comes before the comparison, so the axis is chosen on the
    // values the plug-in's own routine leaves after rounding.
    vec3fNormalize(&n);
    const float m[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    // The largest component must beat both others strictly. A normal that leans equally to x and y
    // has no axis, and neither has one with NaN components, since those comparisons fail.
    for (int k = 0; k < 3; ++k)
        if (m[k] > m[(k + 1) % 3] && m[k] > m[(k + 2) % 3]) return k;
    return -1;
}

// Normal corners for a face along `loop` that lies in a plane of `axis`: the
// corners 0, k, k + 1 (among the first 256) whose normal leans most towards
// that axis. False when no such triple snaps to it.
bool axisNormalCorners(const std::vector<Vec3f>& world, const std::vector<int32_t>& loop, int axis,
                       uint8_t normalCorners[3]) {
    // Normal corners are stored in bytes, so corner 255 is the highest a triple can name.
    const size_t last = std::min<size_t>(loop.size(), 256);
    double best = 0;
    size_t bestK = 0;
    for (size_t k = 1; k + 1 < last; ++k) {
        Vec3f n;
        vec3fTriangleNormal(&world[static_cast<size_t>(loop[k])], &world[static_cast<size_t>(loop[0])],
                            &world[static_cast<size_t>(loop[k + 1])], &n);
        const double along = std::fabs(double(coordinate(n, axis)));
        const double across = std::max(std::fabs(double(coordinate(n, (axis + 1) % 3))),
                                       std::fabs(double(coordinate(n, (axis + 2) % 3))));
        // A share between 0 and 1: a normal with 3 along the axis and 1 across it scores 0.75. The
        // tiny term turns 0 / 0 into 0 for three corners on one line and is lost in rounding for
        // ordinary sizes.
        const double lean = along / (along + across + 1e-300);
        // The strict comparison keeps the lowest k among equals, and the snap test runs just for
        // triples that would improve on the best so far.
        if (lean > best && snappedAxis(world, loop[0], loop[k], loop[k + 1]) == axis) {
            best = lean;
            bestK = k;
        }
    }
    // k starts at 1, so 0 can stand for nothing found; normalCorners is then left as it was for
    // the caller's next attempt.
    if (bestK == 0) return false;
    normalCorners[0] = 0;
    normalCorners[1] = static_cast<uint8_t>(bestK);
    normalCorners[2] = static_cast<uint8_t>(bestK + 1);
    return true;
}

// A face along `loop`, lying in a plane of `axis`, whose normal corners give
// the plug-in that axis where any can: the loop starts one before a convex
// corner (the least in the plane's two other coordinates), so that normal
// corners 0, 1, 2 turn the polygon's way; where those three lie nearly on one
// line and snap elsewhere, the corners that lean most towards the axis.
// `attributes` (empty, or one per corner) turn with the loop.
sim::FaceDesc loopFace(const std::vector<Vec3f>& world, std::vector<int32_t> loop,
                       std::vector<uint32_t> attributes, int axis) {
    const size_t count = loop.size();
    // The plane's two other axes, wrapping round: for axis 1 they are 2 and 0.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    size_t least = 0;
    // Finds the corner with the smallest u, and the smallest v among those. Nothing of the polygon
    // lies beyond such a corner, so the outline cannot bend inwards there.
    for (size_t k = 1; k < count; ++k) {
        const Vec3f& p = world[static_cast<size_t>(loop[k])];
        const Vec3f& q = world[static_cast<size_t>(loop[least])];
        if (coordinate(p, u) < coordinate(q, u) ||
            (coordinate(p, u) == coordinate(q, u) && coordinate(p, v) < coordinate(q, v)))
            least = k;
    }
    // Rotating by this much puts the chosen corner at index 1, the middle of the default triple.
    // In a loop of 5 with least = 3 the shift is 2; with least = 0 it wraps to 4.
    const size_t shift = (least + count - 1) % count;
    std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(shift), loop.end());
    if (!attributes.empty())
        std::rotate(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(shift),
                    attributes.end());
    sim::FaceDesc face;
    face.vertices = std::move(loop);
    face.attributes = std::move(attributes);
    // Three attempts in order: the default corners if they snap to the axis, then the triple that
    // leans towards it most, then the first triple with any normal. The last need not give the
    // wanted axis, which is why mergeSide and pickAtPlane judge the finished face.
    if (snappedAxis(world, face.vertices[0], face.vertices[1], face.vertices[2]) != axis &&
        !axisNormalCorners(world, face.vertices, axis, face.normalCorners))
        chooseNormalCorners(world, face.vertices.data(), static_cast<uint32_t>(count), face.normalCorners);
    return face;
}

} // namespace

// A hundred-thousandth of the mesh's largest measure, be it an extent or a distance from the
// origin. A mesh reaching from 100 to 102 on x and staying near 0 otherwise gets 1e-5 * 102 =
// 0.00102.
double defaultPlaneTolerance(const std::vector<Vec3f>& world) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3f& p : world) {
        const float xyz[3] = {p.x, p.y, p.z};
        // One infinite or NaN vertex would otherwise spoil the bounds for the whole mesh.
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], xyz[a]);
            hi[a] = std::max(hi[a], xyz[a]);
        }
    }
    double size = 0;
    for (int a = 0; a < 3; ++a) {
        // The bounds are still crossed when no finite vertex was seen; a tolerance of 0 then asks
        // for exact equality.
        if (!(lo[a] <= hi[a])) return 0;
        // Distance from the origin counts as well as extent because the spacing between
        // neighbouring floats grows with the size of the coordinate, even for a small mesh.
        size = std::max({size, double(hi[a]) - lo[a], std::fabs(double(lo[a])), std::fabs(double(hi[a]))});
    }
    return 1e-5 * size;
}

// Collects the faces lying in the plane, pairs their edges and keeps the connected piece that
// holds `face`. The plane is the caller's, so the face is tested against it first; if it fails,
// the lone side comes back with `flat` not set.
Side findSide(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face, int axis, float plane,
              bool checkDisc, double tolerance) {
    Side side = loneSide(face, axis, plane, tolerance);
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size() || axis < 0 || axis > 2) return side;
    const sim::FaceDesc& seed = mesh.faces[static_cast<size_t>(face)];
    if (!validFace(seed, world.size()) || !liesIn(seed, world, axis, plane, tolerance)) return side;
    side.flat = true;
    side.area = faceArea(seed, world);

    // A scan in index order, so the list is ascending as Patch::build expects.
    std::vector<int32_t> inPlane;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (validFace(mesh.faces[f], world.size()) && liesIn(mesh.faces[f], world, axis, plane, tolerance))
            inPlane.push_back(static_cast<int32_t>(f));
    // Just the seed itself lies in the plane, and the lone side already describes that.
    if (inPlane.size() == 1) return side;
    Patch patch(mesh);
    patch.build(std::move(inPlane));
    // The seed passed the same two tests as the faces in the list, so the search is sure to find
    // it.
    const uint32_t first = static_cast<uint32_t>(
        std::lower_bound(patch.faces.begin(), patch.faces.end(), face) - patch.faces.begin());
    std::vector<int32_t> labels(patch.faces.size(), -1);
    // Only the seed's component is labelled; other pieces of the plane keep -1 and so are not
    // counted as users of a shared edge. `labels` goes in by reference, so describe sees what
    // component writes, whatever the order of the arguments.
    describe(patch, patch.component(first, 0, &labels), 0, labels, world, &side, checkDisc);
    return side;
}

Side sideOfFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face, double tolerance) {
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size()) return loneSide(face, -1, 0, tolerance);
    const FaceVerdict verdict = judgeFace(mesh, world, static_cast<size_t>(face));
    // A face that cannot be picked has no plane to grow in, so its side carries axis -1.
    if (!verdict.pickable) return loneSide(face, -1, 0, tolerance);
    return findSide(mesh, world, face, verdict.axis, verdict.plane, true, tolerance);
}

// Replaces the faces of a side by one face along its boundary. The mesh changes only after the
// side has been checked against it, and the change is taken back if the new face would snap to
// another plane, so on failure the mesh is as it was. Vertices are left alone; dropUnusedVertices
// removes the stranded ones afterwards.
bool mergeSide(sim::MeshDesc* mesh, const Side& side, int32_t* mergedFace, std::string* problem) {
    *mergedFace = side.seed;
    if (!side.disc) {
        *problem = side.problem.empty() ? std::string("its boundary was not checked") : side.problem;
        return false;
    }
    // A single face is already what the merge would produce, so this succeeds and leaves the mesh
    // as it is.
    if (side.faces.size() <= 1) return true;
    const size_t count = side.boundary.size();
    // For a side with holes this count includes the corners that the walk passes twice.
    if (count < 3 || count > kMaxFaceCorners) {
        *problem = "its boundary has " + std::to_string(count) + " corners; a face holds 3 to " +
                   std::to_string(kMaxFaceCorners);
        return false;
    }

    // a side found on this very mesh: faces ascending with the seed, corners that exist
    const size_t faceCount = mesh->faces.size();
    // The list must be strictly ascending: then checking its first and last entries bounds the
    // rest, and no face can be replaced twice.
    bool fits = side.faces.front() >= 0 && static_cast<size_t>(side.faces.back()) < faceCount &&
                std::adjacent_find(side.faces.begin(), side.faces.end(), std::greater_equal<int32_t>()) ==
                    side.faces.end() &&
                std::binary_search(side.faces.begin(), side.faces.end(), side.seed);
    for (size_t k = 0; fits && k < count; ++k) {
        const SideCorner& c = side.boundary[k];
        // The face index is tested before it is used to look up the corner count; the order of the
        // conditions matters.
        fits = c.face >= 0 && static_cast<size_t>(c.face) < faceCount &&
               c.corner < mesh->faces[static_cast<size_t>(c.face)].vertices.size();
        if (fits) {
            const int32_t v = mesh->faces[static_cast<size_t>(c.face)].vertices[c.corner];
            fits = v >= 0 && static_cast<size_t>(v) < mesh->vertices.size();
        }
    }
    if (!fits) {
        *problem = "the side was not found on this mesh";
        return false;
    }
    // Merging moves no vertex, so these positions also serve to judge the result below.
    const std::vector<Vec3f> world = worldVertices(*mesh);
    std::vector<int32_t> loop(count);
    std::vector<uint32_t> attributes(count, 0);
    bool anyAttributes = false;
    for (size_t k = 0; k < count; ++k) {
        const sim::FaceDesc& f = mesh->faces[static_cast<size_t>(side.boundary[k].face)];
        loop[k] = f.vertices[side.boundary[k].corner];
        // A face may carry fewer attributes than corners, or none; the missing ones stay 0 in the
        // merged face.
        if (side.boundary[k].corner < f.attributes.size()) {
            attributes[k] = f.attributes[side.boundary[k].corner];
            anyAttributes = true;
        }
    }

    sim::FaceDesc merged = loopFace(
        world, std::move(loop), anyAttributes ? std::move(attributes) : std::vector<uint32_t>(), side.axis);
    // One face can hold one material, so the seed's is taken even where other faces of the side
    // differ.
    merged.materialIndex = mesh->faces[static_cast<size_t>(side.seed)].materialIndex;

    // the faces with the side replaced, judged as the plug-in will judge them
    std::vector<sim::FaceDesc> faces;
    faces.reserve(mesh->faces.size() - side.faces.size() + 1);
    size_t inSide = 0;
    int32_t position = -1;
    for (size_t f = 0; f < mesh->faces.size(); ++f) {
        // Both lists ascend, so a single cursor into side.faces is enough to tell whether f
        // belongs to the side.
        if (inSide < side.faces.size() && side.faces[inSide] == static_cast<int32_t>(f)) {
            ++inSide;
            if (static_cast<int32_t>(f) != side.seed) continue;
            // The merged face takes the seed's place, moved down by the side's faces before it:
            // for a side {2, 5, 7} with seed 5 the position is 4.
            position = static_cast<int32_t>(faces.size());
            faces.push_back(merged);
        } else {
            faces.push_back(mesh->faces[f]);
        }
    }
    // After the swap `faces` holds the old list, so undoing the merge is the same swap again.
    std::swap(mesh->faces, faces);
    const FaceVerdict verdict = judgeFace(*mesh, world, static_cast<size_t>(position));
    if (!verdict.pickable || verdict.axis != side.axis || !near(verdict.plane, side.plane, side.tolerance)) {
        std::swap(mesh->faces, faces);
        *problem = "one face along its boundary would not give the plug-in the same mirror plane";
        return false;
    }
    *mergedFace = position;
    return true;
}

// Removes those of the given vertices that no face uses any more and closes the gaps. The list is
// a proposal: a vertex still in use stays. Unused vertices outside the list stay too, since they
// were not asked for.
size_t dropUnusedVertices(sim::MeshDesc* mesh, const std::vector<int32_t>& vertices,
                          std::vector<int32_t>* newIndex) {
    const size_t count = mesh->vertices.size();
    std::vector<char> drop(count, 0);
    for (int32_t v : vertices)
        if (v >= 0 && static_cast<size_t>(v) < count) drop[static_cast<size_t>(v)] = 1;
    // Uses are looked up after the marking, so a vertex that a neighbouring face still needs is
    // taken off the list again.
    for (const sim::FaceDesc& f : mesh->faces)
        for (int32_t v : f.vertices)
            if (v >= 0 && static_cast<size_t>(v) < count) drop[static_cast<size_t>(v)] = 0;
    std::vector<int32_t> moved(count);
    size_t kept = 0;
    for (size_t v = 0; v < count; ++v) {
        // The new index is the number of vertices kept before this one: dropping vertex 1 of four
        // gives {0, 1, 1, 2}.
        moved[v] = static_cast<int32_t>(kept);
        // `kept` never runs ahead of v, so shifting in place overwrites nothing that is still to
        // be read.
        if (!drop[v]) mesh->vertices[kept++] = mesh->vertices[v];
    }
    const size_t dropped = count - kept;
    if (newIndex) {
        *newIndex = moved;
        // The entry of a dropped vertex would otherwise look like the index of the vertex that
        // follows it.
        for (size_t v = 0; v < count; ++v)
            if (drop[v]) (*newIndex)[v] = -1;
    }
    if (dropped == 0) return 0;
    mesh->vertices.resize(kept);
    // An index outside the old range is left as it stands, in line with the checks above.
    for (sim::FaceDesc& f : mesh->faces)
        for (int32_t& v : f.vertices)
            if (v >= 0 && static_cast<size_t>(v) < count) v = moved[static_cast<size_t>(v)];
    return dropped;
}

// Lists the flat sides of the whole mesh, largest first. The edges are sorted once and shared by
// the searches, so each side looks at the neighbours of its own faces instead of scanning the mesh
// again as findSide does.
std::vector<Side> flatSides(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, double tolerance) {
    // every corner under its undirected edge, so that a side grows edge by edge
    const size_t faceCount = mesh.faces.size();
    // Running totals that number the corners through the mesh; invalid faces keep their share of
    // numbers, so the numbering stays simple.
    std::vector<uint32_t> firstCorner(faceCount + 1, 0);
    for (size_t f = 0; f < faceCount; ++f)
        firstCorner[f + 1] = firstCorner[f] + static_cast<uint32_t>(mesh.faces[f].vertices.size());
    std::vector<char> valid(faceCount, 0);
    std::vector<std::pair<uint64_t, uint32_t>> edges;
    edges.reserve(firstCorner.back());
    for (size_t f = 0; f < faceCount; ++f) {
        const sim::FaceDesc& face = mesh.faces[f];
        if (!validFace(face, world.size())) continue;
        valid[f] = 1;
        const size_t n = face.vertices.size();
        for (size_t k = 0; k < n; ++k) {
            const uint32_t a = static_cast<uint32_t>(face.vertices[k]);
            const uint32_t b = static_cast<uint32_t>(face.vertices[(k + 1) % n]);
            if (a != b)
                edges.push_back({uint64_t(std::min(a, b)) << 32 | std::max(a, b),
                                 firstCorner[f] + static_cast<uint32_t>(k)});
        }
    }
    std::sort(edges.begin(), edges.end());
    // per corner, where its edge's run starts in `edges`; runs end where the key changes
    constexpr uint32_t kNoRun = UINT32_MAX;
    std::vector<uint32_t> runOf(firstCorner.back(), kNoRun);
    // The first corner of a run records its own position and the others copy it from their
    // predecessor: keys A, A, B give 0, 0, 2.
    for (size_t i = 0; i < edges.size(); ++i)
        runOf[edges[i].second] = i > 0 && edges[i - 1].first == edges[i].first ? runOf[edges[i - 1].second]
                                                                               : uint32_t(i);
    // Finds the last face that starts at or before c. With starts {0, 4, 4, 7}, corner 4 belongs
    // to face 2, and the empty face 1 is stepped over.
    auto faceOfCorner = [&](uint32_t c) {
        return static_cast<size_t>(std::upper_bound(firstCorner.begin(), firstCorner.end(), c) -
                                   firstCorner.begin() - 1);
    };

    // from each face in turn that starts a side and is in none listed yet: the
    // faces of its plane reached across shared edges, and its side among them
    std::vector<char> listed(faceCount, 0);
    // Stamping faces with the number of the search saves clearing the array for each side; 0 means
    // never reached, as the count is raised before its first use.
    std::vector<uint32_t> seen(faceCount, 0); // the search that last reached the face, + 1
    uint32_t search = 0;
    std::vector<Side> sides;
    for (size_t f = 0; f < faceCount; ++f) {
        if (!valid[f] || listed[f]) continue;
        const FaceVerdict v = judgeFace(mesh, world, f);
        // The plane comes from one corner of the face, so a warped face can fail to lie in its own
        // plane; such a face starts no side.
        if (!v.pickable || !liesIn(mesh.faces[f], world, v.axis, v.plane, tolerance)) continue;
        ++search;
        std::vector<int32_t> reached{static_cast<int32_t>(f)};
        seen[f] = search;
        for (size_t next = 0; next < reached.size(); ++next) {
            const size_t g = static_cast<size_t>(reached[next]);
            for (uint32_t c = firstCorner[g]; c < firstCorner[g + 1]; ++c) {
                // An edge of no length has no run and leads to no neighbour.
                if (runOf[c] == kNoRun) continue;
                // This crosses an edge whatever the number and direction of its users, so it
                // reaches at least as much as Patch::component, which crosses pairs alone. The
                // patch then narrows the result down.
                for (size_t i = runOf[c]; i < edges.size() && edges[i].first == edges[runOf[c]].first; ++i) {
                    const size_t h = faceOfCorner(edges[i].second);
                    if (seen[h] == search) continue;
                    // Marked before the plane test, so a neighbour that lies elsewhere is also
                    // examined just once in this search.
                    seen[h] = search;
                    if (liesIn(mesh.faces[h], world, v.axis, v.plane, tolerance))
                        reached.push_back(static_cast<int32_t>(h));
                }
            }
        }
        // The search finds faces in the order of their edges, but the patch and the binary search
        // below need them ascending.
        std::sort(reached.begin(), reached.end());
        Side side = loneSide(static_cast<int32_t>(f), v.axis, v.plane, tolerance);
        side.flat = true;
        side.area = faceArea(mesh.faces[f], world);
        if (reached.size() > 1) {
            Patch patch(mesh);
            patch.build(std::move(reached));
            const uint32_t first = static_cast<uint32_t>(
                std::lower_bound(patch.faces.begin(), patch.faces.end(), static_cast<int32_t>(f)) -
                patch.faces.begin());
            std::vector<int32_t> labels(patch.faces.size(), -1);
            describe(patch, patch.component(first, 0, &labels), 0, labels, world, &side);
        } else {
            side.disc = true;
        }
        // Only the faces of the side itself are ticked off. Others that were reached but not
        // joined by paired edges can still start a side of their own.
        for (int32_t m : side.faces) listed[static_cast<size_t>(m)] = 1;
        sides.push_back(std::move(side));
    }
    // Larger area first, then more faces, then the lower seed. Seeds differ between sides, so the
    // order is fully settled.
    std::stable_sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        if (a.area != b.area) return a.area > b.area;
        if (a.faces.size() != b.faces.size()) return a.faces.size() > b.faces.size();
        return a.seed < b.seed;
    });
    return sides;
}

// Measures how far a face strays from a plane: the corner with the greatest distance and that
// distance. Corners that name no vertex are passed over, and a bad face or axis gives the offset
// in its initial state.
PlaneOffset farthestCorner(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t face, int axis,
                           float plane) {
    PlaneOffset offset;
    if (face >= mesh.faces.size() || axis < 0 || axis > 2) return offset;
    for (int32_t v : mesh.faces[face].vertices) {
        if (v < 0 || static_cast<size_t>(v) >= world.size()) continue;
        const double d = std::fabs(double(coordinate(world[static_cast<size_t>(v)], axis)) - plane);
        // The test on the vertex lets the first corner in even at distance 0; after that a corner
        // has to be strictly farther, so the first of equals wins.
        if (offset.vertex < 0 || d > offset.distance) {
            offset.distance = d;
            offset.vertex = v;
        }
    }
    return offset;
}

} // namespace cli

namespace cli {
namespace {

// Shows at most six indices: a list of eight ends in "... (8 vertices)", which keeps messages
// short for long loops.
std::string vertexListText(const std::vector<int32_t>& loop) {
    std::string text;
    const size_t shown = std::min<size_t>(loop.size(), 6);
    for (size_t k = 0; k < shown; ++k) text += (k ? ", " : "") + std::to_string(loop[k]);
    if (shown < loop.size()) text += ", ... (" + std::to_string(loop.size()) + " vertices)";
    return text;
}

std::string planeWords(int axis, float value) {
    return std::string("plane ") + "xyz"[axis] + " = " + floatText(value);
}

} // namespace

// Makes one pickable face out of whatever lies in a given plane. Open boundary loops running in
// the plane are closed with new faces, the faces there are grouped into pieces, and the pieces'
// outlines are strung into a single boundary for mergeSide. The result is judged again before it
// is handed over, and on a refusal the target keeps its old contents.
bool pickAtPlane(sim::MeshDesc* target, int axis, float value, double tolerance, PlanePick* pick) {
    *pick = PlanePick{};
    sim::MeshDesc work = *target; // the target changes only when the pick is found
    sim::MeshDesc* const mesh = &work;
    const std::vector<Vec3f> world = worldVertices(*mesh);
    const std::string where = planeWords(axis, value);
    auto refuse = [&](const std::string& why) {
        pick->problem = why;
        return false;
    };
    if (axis < 0 || axis > 2 || !std::isfinite(value)) return refuse("no such plane");
    auto inPlane = [&](int32_t v) {
        return near(coordinate(world[static_cast<size_t>(v)], axis), value, tolerance);
    };

    // the mesh's open boundary: edges that one face uses and no other
    std::vector<std::pair<uint64_t, std::pair<int32_t, int32_t>>> edges;
    std::vector<int32_t> faces;
    for (size_t f = 0; f < mesh->faces.size(); ++f) {
        const sim::FaceDesc& face = mesh->faces[f];
        if (!validFace(face, world.size())) continue;
        const size_t n = face.vertices.size();
        for (size_t k = 0; k < n; ++k) {
            const int32_t a = face.vertices[k], b = face.vertices[(k + 1) % n];
            if (a == b) continue;
            const uint32_t lo = static_cast<uint32_t>(std::min(a, b)),
                           hi = static_cast<uint32_t>(std::max(a, b));
            // The key ignores direction so that users of an edge meet in the sort; the pair beside
            // it keeps the direction in which the face runs it.
            edges.push_back({uint64_t(lo) << 32 | hi, {a, b}});
        }
        if (liesIn(face, world, axis, value, tolerance)) faces.push_back(static_cast<int32_t>(f));
    }
    std::sort(edges.begin(), edges.end());
    std::unordered_map<int32_t, int32_t> leaving; // along the plane: an open edge's start to its end
    std::unordered_set<int32_t> arriving;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        const auto [a, b] = edges[i].second;
        // A run of one is an edge with a single user, and it matters here only if both ends lie in
        // the plane.
        if (j - i == 1 && inPlane(a) && inPlane(b)) {
            // The second insertion is tried only when the first succeeds. A second edge leaving a
            // vertex or arriving at one would make the path ambiguous, so either case ends the
            // attempt.
            const bool pinched = !leaving.emplace(a, b).second ? true : !arriving.insert(b).second;
            if (pinched)
                return refuse("the mesh's open boundary passes vertex " +
                              std::to_string(leaving.count(a) && leaving[a] != b ? a : b) + " in the " +
                              where + " twice (a pinch)");
        }
        i = j;
    }
    // its loops along the plane, each closed by a face that runs the other way
    std::vector<int32_t> starts;
    for (const auto& e : leaving) starts.push_back(e.first);
    // The map has no fixed order; sorting the starts gives the new faces the same order and the
    // same first vertex on each run.
    std::sort(starts.begin(), starts.end());
    std::unordered_set<int32_t> traced;
    for (int32_t start : starts) {
        if (traced.count(start)) continue;
        std::vector<int32_t> loop;
        int32_t at = start;
        // Follows the open edges from vertex to vertex until the start comes round again. The
        // bound on the length is a second stop beside that.
        do {
            traced.insert(at);
            loop.push_back(at);
            const auto next = leaving.find(at);
            if (next == leaving.end()) {
                const auto e = std::find_if(edges.begin(), edges.end(), [&](const auto& x) {
                    return x.second.first == at && !inPlane(x.second.second);
                });
                return refuse("the mesh's open boundary runs along the " + where + " from vertex " +
                              std::to_string(start) + " and leaves it at vertex " + std::to_string(at) +
                              (e != edges.end() ? " (towards vertex " + std::to_string(e->second.second) + ")"
                                                : std::string()) +
                              ": only a boundary that runs around in the plane can be closed");
            }
            at = next->second;
        } while (at != start && loop.size() <= leaving.size());
        if (loop.size() > kMaxFaceCorners)
            return refuse("an open boundary loop along the " + where + " has " + std::to_string(loop.size()) +
                          " corners; a face holds at most " + std::to_string(kMaxFaceCorners));
        // Neighbouring faces run a shared edge in opposite directions. The open edges 1-2, 2-3,
        // 3-1 give the loop 1, 2, 3, and the closing face must run 3, 2, 1 to pair with them.
        std::reverse(loop.begin(), loop.end());
        pick->loopsClosed.push_back(loop);
    }
    for (const std::vector<int32_t>& loop : pick->loopsClosed) {
        sim::FaceDesc face = loopFace(world, loop, {}, axis);
        // The index is taken before the face is appended. New faces come after the mesh's own, so
        // `faces` stays ascending for the patch.
        faces.push_back(static_cast<int32_t>(mesh->faces.size()));
        mesh->faces.push_back(std::move(face));
    }
    pick->meshFaces = faces.size() - pick->loopsClosed.size();
    // For refusals after the closing faces were made: the target does not receive them, so the
    // list of closed loops is emptied too.
    auto undo = [&](const std::string& why) {
        pick->loopsClosed.clear();
        return refuse(why);
    };
    if (faces.empty()) {
        double nearest = INFINITY;
        int32_t vertex = -1;
        for (size_t v = 0; v < world.size(); ++v) {
            const double d = std::fabs(double(coordinate(world[v], axis)) - value);
            // A NaN distance never compares as smaller, so a vertex without a usable position is
            // not named as nearest.
            if (d < nearest) nearest = d, vertex = static_cast<int32_t>(v);
        }
        return refuse("nothing of the mesh lies in the " + where + ": no face has all its corners there " +
                      "and no open boundary runs around in it" +
                      (vertex >= 0 ? " (the nearest vertex, " + std::to_string(vertex) + ", lies " +
                                         floatText(float(nearest)) + " from it)"
                                   : std::string()));
    }

    // what lies in the plane as one side: each piece a disc or a disc with
    // holes, their loops joined one after another into one boundary
    Patch patch(*mesh);
    patch.build(faces);
    // Splits the face indices in two: those below it are the mesh's own, and the rest point into
    // loopsClosed. With 12 own faces, face 13 closes loop 1.
    const size_t ownFaces = mesh->faces.size() - pick->loopsClosed.size();
    auto pieceText = [&](const std::vector<int32_t>& pieceFaces) {
        std::vector<int32_t> own;
        std::string closing;
        for (int32_t f : pieceFaces) {
            if (static_cast<size_t>(f) < ownFaces)
                own.push_back(f);
            else
                closing += (closing.empty() ? "" : " and ") +
                           std::string("the open boundary through vertices ") +
                           vertexListText(pick->loopsClosed[static_cast<size_t>(f) - ownFaces]);
        }
        std::string text = own.empty() ? std::string()
                                       : (own.size() == 1 ? "face " : "faces ") + vertexListText(own);
        return text + (!text.empty() && !closing.empty() ? " with " : "") + closing;
    };
    std::vector<int32_t> labels(patch.faces.size(), -1);
    Side side = loneSide(patch.faces[0], axis, value, tolerance);
    side.flat = true;
    // loneSide put its seed face in; the pieces add their faces themselves, that one included.
    side.faces.clear();
    size_t pieces = 0, loops = 0;
    for (uint32_t first = 0; first < patch.faces.size(); ++first) {
        // Skips a face that an earlier piece has reached, so each piece is described once, from
        // its lowest face.
        if (labels[first] >= 0) continue;
        const int32_t label = static_cast<int32_t>(pieces++);
        const std::vector<uint32_t> members = patch.component(first, label, &labels);
        Side piece = loneSide(patch.faces[first], axis, value, tolerance);
        describe(patch, members, label, labels, world, &piece, true, true);
        if (members.size() == 1) {
            // a face alone: its corners are its boundary
            const int32_t f = patch.faces[first];
            // describe accepts a face alone before it traces any boundary, so the corners are
            // listed here in their own order.
            piece.boundary.clear();
            for (uint32_t k = 0; k < mesh->faces[static_cast<size_t>(f)].vertices.size(); ++k)
                piece.boundary.push_back({f, k});
        }
        if (!piece.disc)
            return undo("what lies in the " + where + " cannot become one face: " + pieceText(piece.faces) +
                        ": " + piece.problem);
        side.faces.insert(side.faces.end(), piece.faces.begin(), piece.faces.end());
        side.area += piece.area;
        side.inner.insert(side.inner.end(), piece.inner.begin(), piece.inner.end());
        const bool closedWalk = piece.holes > 0; // its walk already ends back at its start
        side.boundary.insert(side.boundary.end(), piece.boundary.begin(), piece.boundary.end());
        // Brings the walk back to the piece's first corner before it steps on to the next piece: a
        // square contributes 5 corners.
        if (!closedWalk) side.boundary.push_back(piece.boundary.front());
        loops += piece.holes + 1;
    }
    // Each piece is ascending by itself, but one appended later may hold lower indices, and
    // mergeSide needs the whole list in order.
    std::sort(side.faces.begin(), side.faces.end());
    std::sort(side.inner.begin(), side.inner.end());
    // A lone square would otherwise have 5 corners with the first repeated at the end. With
    // several loops the repeats stay, since the bridges between them start and end there.
    if (loops == 1) side.boundary.pop_back(); // one loop closes by itself
    side.seed = side.faces.front();
    side.disc = true;
    // Counts loops beyond the first, so separate pieces are included here as well as true holes.
    side.holes = loops - 1;
    int32_t face = side.seed;
    // A single face in the plane needs no merging and goes straight to the final checks.
    if (side.faces.size() > 1) {
        std::string why;
        if (!mergeSide(mesh, side, &face, &why))
            return undo("what lies in the " + where + " cannot become one face: " + why);
        pick->merged = side.faces;
        pick->seed = side.seed;
        // Takes the separate pieces out again, leaving loops minus pieces. Two pieces of which one
        // has a hole make 3 loops, so side.holes is 2 and the result is 2 + 1 - 2 = 1.
        pick->holes = side.holes + 1 - pieces;
        pick->pieces = pieces;
        // Comes after the merge, when the faces that used the inner vertices are gone. Renumbering
        // vertices does not disturb `face`, which is an index of a face.
        pick->droppedVertices = dropUnusedVertices(mesh, side.inner, &pick->moved);
        // An empty table tells the caller that the vertex indices are unchanged.
        if (pick->droppedVertices == 0) pick->moved.clear();
    }
    if (mesh->faces.size() == 1)
        return refuse("what lies in the " + where + " is the whole object: nothing would be left to mirror");
    // The positions are worked out anew because dropping vertices has renumbered them. This is
    // also the first judgement for a single face, which did not pass through mergeSide.
    const FaceVerdict verdict = judgeFace(*mesh, worldVertices(*mesh), static_cast<size_t>(face));
    if (!verdict.pickable || verdict.axis != axis || !near(verdict.plane, value, tolerance))
        return refuse("one face along what lies in the " + where +
                      " would not give the plug-in that plane: " +
                      (verdict.pickable ? planeWords(verdict.axis, verdict.plane) : verdict.reason));
    pick->face = face;
    *target = std::move(work);
    return true;
}

} // namespace cli
