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

constexpr int32_t kNoTwin = -1;
constexpr int32_t kZeroEdge = -2; // a corner followed by the same vertex: no edge at all

float coordinate(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

bool validFace(const sim::FaceDesc& face, size_t vertexCount) {
    if (face.vertices.size() < 3) return false;
    for (int32_t v : face.vertices)
        if (v < 0 || static_cast<size_t>(v) >= vertexCount) return false;
    return true;
}

bool liesIn(const sim::FaceDesc& face, const std::vector<Vec3f>& world, int axis, float plane) {
    for (int32_t v : face.vertices)
        if (!(coordinate(world[static_cast<size_t>(v)], axis) == plane)) return false;
    return true;
}

double faceArea(const sim::FaceDesc& face, const std::vector<Vec3f>& world) {
    // Newell's normal; its length is twice the area of a planar polygon
    const NewellNormal n = newellNormal(face.vertices.size(), [&](size_t k) -> const Vec3f& {
        return world[static_cast<size_t>(face.vertices[k])];
    });
    return 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

// The faces of one plane with their edges paired: corners are numbered through
// the faces in order ("patch corners").
struct Patch {
    const sim::MeshDesc& mesh;
    std::vector<int32_t> faces;  // face indices, ascending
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
    uint32_t local(uint32_t c) const { return c - start[owner[c]]; }
    int32_t from(uint32_t c) const { return faceOf(c).vertices[local(c)]; }
    int32_t to(uint32_t c) const {
        const sim::FaceDesc& f = faceOf(c);
        return f.vertices[(local(c) + 1) % f.vertices.size()];
    }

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
        twin.assign(corners, kNoTwin);
        group.assign(corners, -1);

        std::vector<std::pair<uint64_t, uint32_t>> edges;
        edges.reserve(corners);
        for (uint32_t c = 0; c < corners; ++c) {
            const uint32_t a = static_cast<uint32_t>(from(c)), b = static_cast<uint32_t>(to(c));
            if (a == b) {
                twin[c] = kZeroEdge;
                continue;
            }
            edges.push_back({uint64_t(std::min(a, b)) << 32 | std::max(a, b), c});
        }
        std::sort(edges.begin(), edges.end());
        byEdge.resize(edges.size());
        for (size_t i = 0; i < edges.size(); ++i) byEdge[i] = edges[i].second;
        for (size_t i = 0; i < edges.size();) {
            size_t j = i + 1;
            while (j < edges.size() && edges[j].first == edges[i].first) ++j;
            if (j - i == 2 && from(byEdge[i]) == to(byEdge[i + 1])) {
                twin[byEdge[i]] = static_cast<int32_t>(byEdge[i + 1]);
                twin[byEdge[i + 1]] = static_cast<int32_t>(byEdge[i]);
            } else if (j - i >= 2) {
                for (size_t k = i; k < j; ++k) group[byEdge[k]] = static_cast<int32_t>(groups.size());
                groups.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
            }
            i = j;
        }
    }

    // The positions in `faces` reached from position `first` across paired
    // edges; marks each with `label` in *labels.
    std::vector<uint32_t> component(uint32_t first, int32_t label, std::vector<int32_t>* labels) const {
        std::vector<uint32_t> members{first};
        (*labels)[first] = label;
        for (size_t next = 0; next < members.size(); ++next) {
            const uint32_t i = members[next];
            for (uint32_t c = start[i]; c < start[i + 1]; ++c) {
                if (twin[c] < 0) continue;
                const uint32_t j = owner[static_cast<uint32_t>(twin[c])];
                if ((*labels)[j] != label) {
                    (*labels)[j] = label;
                    members.push_back(j);
                }
            }
        }
        std::sort(members.begin(), members.end());
        return members;
    }
};

std::string edgeText(int32_t a, int32_t b) { return std::to_string(a) + "-" + std::to_string(b); }

// Fills the side's faces, area, disc verdict and boundary from one component.
void describe(const Patch& patch, const std::vector<uint32_t>& members, int32_t label,
              const std::vector<int32_t>& labels, const std::vector<Vec3f>& world, Side* side,
              bool checkDisc = true) {
    side->faces.clear();
    side->area = 0;
    for (uint32_t i : members) {
        side->faces.push_back(patch.faces[i]);
        side->area += faceArea(patch.mesh.faces[static_cast<size_t>(patch.faces[i])], world);
    }
    side->disc = false;
    side->boundary.clear();
    side->innerVertices = 0;
    side->inner.clear();
    if (!checkDisc) return;
    if (members.size() == 1) {
        // a face alone is what the plug-in picks anyway: nothing to merge
        side->disc = true;
        return;
    }

    // boundary corners, and edges that more than a pair of the side's faces use
    std::vector<uint32_t> boundary;
    size_t interiorCorners = 0;
    std::unordered_set<int32_t> groupsSeen;
    std::unordered_set<int32_t> vertices;
    for (uint32_t i : members)
        for (uint32_t c = patch.start[i]; c < patch.start[i + 1]; ++c) {
            vertices.insert(patch.from(c));
            if (patch.twin[c] == kZeroEdge) continue;
            if (patch.twin[c] >= 0) {
                ++interiorCorners; // a twin is always in the same component
                continue;
            }
            const int32_t g = patch.group[c];
            if (g >= 0 && groupsSeen.insert(g).second) {
                const auto run = patch.groups[static_cast<size_t>(g)];
                size_t inSide = 0;
                for (uint32_t k = run.first; k < run.second; ++k)
                    if (labels[patch.owner[patch.byEdge[k]]] == label) ++inSide;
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
        side->problem = "it has no boundary: its faces close up on themselves";
        return;
    }

    // each boundary vertex starts one boundary edge and ends one
    std::unordered_map<int32_t, uint32_t> leaving;
    std::unordered_map<int32_t, uint32_t> arriving;
    leaving.reserve(boundary.size());
    arriving.reserve(boundary.size());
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
    size_t loops = 0;
    std::vector<uint32_t> firstLoop;
    for (uint32_t c : boundary) {
        if (traced.count(c)) continue;
        ++loops;
        uint32_t cur = c;
        do {
            traced.insert(cur);
            if (loops == 1) firstLoop.push_back(cur);
            const auto next = leaving.find(patch.to(cur));
            if (next == leaving.end()) {
                side->problem = "its boundary breaks off at vertex " + std::to_string(patch.to(cur));
                return;
            }
            cur = next->second;
        } while (cur != c);
    }
    if (loops > 1) {
        side->problem = "it has a hole: its boundary falls into " + std::to_string(loops) + " separate loops";
        return;
    }
    // one loop and no pinch on it; a disc also has V - E + F = 1
    const long long euler = static_cast<long long>(vertices.size()) -
                            static_cast<long long>(boundary.size() + interiorCorners / 2) +
                            static_cast<long long>(members.size());
    if (euler != 1) {
        side->problem = "its faces do not form a disc: they overlap or meet only at a vertex inside it";
        return;
    }
    side->disc = true;
    side->innerVertices = vertices.size() - boundary.size();
    std::unordered_set<int32_t> onBoundary;
    for (uint32_t c : boundary) onBoundary.insert(patch.from(c));
    for (int32_t v : vertices)
        if (!onBoundary.count(v)) side->inner.push_back(v);
    std::sort(side->inner.begin(), side->inner.end());
    side->boundary.reserve(firstLoop.size());
    for (uint32_t c : firstLoop) side->boundary.push_back({patch.faces[patch.owner[c]], patch.local(c)});
}

Side loneSide(int32_t face, int axis, float plane) {
    Side side;
    side.axis = axis;
    side.plane = plane;
    side.seed = face;
    side.faces = {face};
    side.disc = true;
    return side;
}

} // namespace

Side findSide(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face, int axis, float plane,
              bool checkDisc) {
    Side side = loneSide(face, axis, plane);
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size() || axis < 0 || axis > 2) return side;
    const sim::FaceDesc& seed = mesh.faces[static_cast<size_t>(face)];
    if (!validFace(seed, world.size()) || !liesIn(seed, world, axis, plane)) return side;
    side.flat = true;
    side.area = faceArea(seed, world);

    std::vector<int32_t> inPlane;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (validFace(mesh.faces[f], world.size()) && liesIn(mesh.faces[f], world, axis, plane))
            inPlane.push_back(static_cast<int32_t>(f));
    if (inPlane.size() == 1) return side;
    Patch patch(mesh);
    patch.build(std::move(inPlane));
    const uint32_t first = static_cast<uint32_t>(
        std::lower_bound(patch.faces.begin(), patch.faces.end(), face) - patch.faces.begin());
    std::vector<int32_t> labels(patch.faces.size(), -1);
    describe(patch, patch.component(first, 0, &labels), 0, labels, world, &side, checkDisc);
    return side;
}

Side sideOfFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face) {
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size()) return loneSide(face, -1, 0);
    const FaceVerdict verdict = judgeFace(mesh, world, static_cast<size_t>(face));
    if (!verdict.pickable) return loneSide(face, -1, 0);
    return findSide(mesh, world, face, verdict.axis, verdict.plane);
}

bool mergeSide(sim::MeshDesc* mesh, const Side& side, int32_t* mergedFace, std::string* problem) {
    *mergedFace = side.seed;
    if (!side.disc) {
        *problem = side.problem.empty() ? std::string("its boundary was not checked") : side.problem;
        return false;
    }
    if (side.faces.size() <= 1) return true;
    const size_t count = side.boundary.size();
    if (count < 3 || count > kMaxFaceCorners) {
        *problem = "its boundary has " + std::to_string(count) + " corners; a face holds 3 to " +
                   std::to_string(kMaxFaceCorners);
        return false;
    }

    // a side found on this very mesh: faces ascending with the seed, corners that exist
    const size_t faceCount = mesh->faces.size();
    bool fits = side.faces.front() >= 0 && static_cast<size_t>(side.faces.back()) < faceCount &&
                std::adjacent_find(side.faces.begin(), side.faces.end(), std::greater_equal<int32_t>()) ==
                    side.faces.end() &&
                std::binary_search(side.faces.begin(), side.faces.end(), side.seed);
    for (size_t k = 0; fits && k < count; ++k) {
        const SideCorner& c = side.boundary[k];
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
    const std::vector<Vec3f> world = worldVertices(*mesh);
    std::vector<int32_t> loop(count);
    std::vector<uint32_t> attributes(count, 0);
    bool anyAttributes = false;
    for (size_t k = 0; k < count; ++k) {
        const sim::FaceDesc& f = mesh->faces[static_cast<size_t>(side.boundary[k].face)];
        loop[k] = f.vertices[side.boundary[k].corner];
        if (side.boundary[k].corner < f.attributes.size()) {
            attributes[k] = f.attributes[side.boundary[k].corner];
            anyAttributes = true;
        }
    }

    // start the loop one before a convex corner (the least in the plane's two
    // other coordinates), so that normal corners 0, 1, 2 turn the polygon's way
    const int u = (side.axis + 1) % 3, v = (side.axis + 2) % 3;
    size_t least = 0;
    for (size_t k = 1; k < count; ++k) {
        const Vec3f& p = world[static_cast<size_t>(loop[k])];
        const Vec3f& q = world[static_cast<size_t>(loop[least])];
        if (coordinate(p, u) < coordinate(q, u) ||
            (coordinate(p, u) == coordinate(q, u) && coordinate(p, v) < coordinate(q, v)))
            least = k;
    }
    const size_t shift = (least + count - 1) % count;
    std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(shift), loop.end());
    std::rotate(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(shift),
                attributes.end());
    sim::FaceDesc merged;
    merged.vertices = loop;
    if (anyAttributes) merged.attributes = attributes;
    merged.materialIndex = mesh->faces[static_cast<size_t>(side.seed)].materialIndex;
    Vec3f n;
    vec3fTriangleNormal(&world[static_cast<size_t>(loop[1])], &world[static_cast<size_t>(loop[0])],
                        &world[static_cast<size_t>(loop[2])], &n);
    if (coordinate(n, side.axis) == 0)
        chooseNormalCorners(world, loop.data(), static_cast<uint32_t>(count), merged.normalCorners);

    // the faces with the side replaced, judged as the plug-in will judge them
    std::vector<sim::FaceDesc> faces;
    faces.reserve(mesh->faces.size() - side.faces.size() + 1);
    size_t inSide = 0;
    int32_t position = -1;
    for (size_t f = 0; f < mesh->faces.size(); ++f) {
        if (inSide < side.faces.size() && side.faces[inSide] == static_cast<int32_t>(f)) {
            ++inSide;
            if (static_cast<int32_t>(f) != side.seed) continue;
            position = static_cast<int32_t>(faces.size());
            faces.push_back(merged);
        } else {
            faces.push_back(mesh->faces[f]);
        }
    }
    std::swap(mesh->faces, faces);
    const FaceVerdict verdict = judgeFace(*mesh, world, static_cast<size_t>(position));
    if (!verdict.pickable || verdict.axis != side.axis || !(verdict.plane == side.plane)) {
        std::swap(mesh->faces, faces);
        *problem = "one face along its boundary would not give the plug-in the same mirror plane";
        return false;
    }
    *mergedFace = position;
    return true;
}

size_t dropUnusedVertices(sim::MeshDesc* mesh, const std::vector<int32_t>& vertices,
                          std::vector<int32_t>* newIndex) {
    const size_t count = mesh->vertices.size();
    std::vector<char> drop(count, 0);
    for (int32_t v : vertices)
        if (v >= 0 && static_cast<size_t>(v) < count) drop[static_cast<size_t>(v)] = 1;
    for (const sim::FaceDesc& f : mesh->faces)
        for (int32_t v : f.vertices)
            if (v >= 0 && static_cast<size_t>(v) < count) drop[static_cast<size_t>(v)] = 0;
    std::vector<int32_t> moved(count);
    size_t kept = 0;
    for (size_t v = 0; v < count; ++v) {
        moved[v] = static_cast<int32_t>(kept);
        if (!drop[v]) mesh->vertices[kept++] = mesh->vertices[v];
    }
    const size_t dropped = count - kept;
    if (newIndex) {
        *newIndex = moved;
        for (size_t v = 0; v < count; ++v)
            if (drop[v]) (*newIndex)[v] = -1;
    }
    if (dropped == 0) return 0;
    mesh->vertices.resize(kept);
    for (sim::FaceDesc& f : mesh->faces)
        for (int32_t& v : f.vertices)
            if (v >= 0 && static_cast<size_t>(v) < count) v = moved[static_cast<size_t>(v)];
    return dropped;
}

std::vector<Side> flatSides(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world) {
    // every face under each axis plane it lies in: (axis, plane bits, face)
    struct Entry {
        uint64_t key;
        int32_t face;
        bool operator<(const Entry& o) const { return key != o.key ? key < o.key : face < o.face; }
    };
    std::vector<Entry> entries;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const sim::FaceDesc& face = mesh.faces[f];
        if (!validFace(face, world.size())) continue;
        for (int axis = 0; axis < 3; ++axis) {
            float plane = coordinate(world[static_cast<size_t>(face.vertices[0])], axis);
            if (std::isnan(plane) || !liesIn(face, world, axis, plane)) continue;
            if (plane == 0) plane = 0; // one key for both zeros
            uint32_t bits;
            std::memcpy(&bits, &plane, sizeof bits);
            entries.push_back({uint64_t(axis) << 32 | bits, static_cast<int32_t>(f)});
        }
    }
    std::sort(entries.begin(), entries.end());

    std::vector<Side> sides;
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].key == entries[i].key) ++j;
        const int axis = static_cast<int>(entries[i].key >> 32);
        const uint32_t bits = static_cast<uint32_t>(entries[i].key);
        float plane;
        std::memcpy(&plane, &bits, sizeof plane);
        std::vector<int32_t> inPlane;
        for (size_t k = i; k < j; ++k) inPlane.push_back(entries[k].face);
        i = j;

        Patch patch(mesh);
        patch.build(std::move(inPlane));
        std::vector<int32_t> labels(patch.faces.size(), -1);
        int32_t label = 0;
        for (uint32_t first = 0; first < patch.faces.size(); ++first) {
            if (labels[first] >= 0) continue;
            const std::vector<uint32_t> members = patch.component(first, label, &labels);
            // a side the plug-in can pick: one of its faces has this plane as its mirror plane
            int32_t seed = -1;
            for (uint32_t m : members) {
                const FaceVerdict v = judgeFace(mesh, world, static_cast<size_t>(patch.faces[m]));
                if (v.pickable && v.axis == axis && v.plane == plane) {
                    seed = patch.faces[m];
                    break;
                }
            }
            if (seed >= 0) {
                Side side = loneSide(seed, axis, plane);
                side.flat = true;
                describe(patch, members, label, labels, world, &side);
                sides.push_back(std::move(side));
            }
            ++label;
        }
    }
    std::stable_sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        if (a.area != b.area) return a.area > b.area;
        if (a.faces.size() != b.faces.size()) return a.faces.size() > b.faces.size();
        return a.seed < b.seed;
    });
    return sides;
}

PlaneOffset farthestCorner(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t face, int axis,
                           float plane) {
    PlaneOffset offset;
    if (face >= mesh.faces.size() || axis < 0 || axis > 2) return offset;
    for (int32_t v : mesh.faces[face].vertices) {
        if (v < 0 || static_cast<size_t>(v) >= world.size()) continue;
        const double d = std::fabs(double(coordinate(world[static_cast<size_t>(v)], axis)) - plane);
        if (offset.vertex < 0 || d > offset.distance) {
            offset.distance = d;
            offset.vertex = v;
        }
    }
    return offset;
}

} // namespace cli
