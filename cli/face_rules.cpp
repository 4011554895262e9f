// The pick rules of the mirror plane, applied to a mesh without picking:
// normal from the face's normal corners, axis snap, pivot search.
#include "face_rules.h"

#include "mesh_convert.h"
#include "mirror/vec3f.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace cli {
namespace {

// An axis other than 0 or 1 reads z, even -1, so callers settle the axis before they ask.
float component(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

std::string vectorText(const Vec3f& v) {
    return "(" + floatText(v.x) + ", " + floatText(v.y) + ", " + floatText(v.z) + ")";
}

// The records a host face must have for the plug-in to read it at all.
bool checkRecord(const sim::MeshDesc& mesh, const sim::FaceDesc& face, std::string* reason) {
    // The count comes first because the later checks compare against it. After a true result
    // judgeFace indexes the face's corners and the world vertices with no further tests.
    const size_t corners = face.vertices.size();
    if (corners < 3) {
        *reason = "it has " + std::to_string(corners) + " corners; a face needs three";
        return false;
    }
    for (int j = 0; j < 3; ++j)
        if (face.normalCorners[j] >= corners) {
            *reason = "its normal corners name corner " + std::to_string(face.normalCorners[j]) + " of " +
                      std::to_string(corners);
            return false;
        }
    // All corners are checked, not just the three that make the normal, since the pivot search
    // reads each of them. The negative test has to come before the cast, which would turn -1 into
    // a huge index.
    for (size_t j = 0; j < corners; ++j)
        if (face.vertices[j] < 0 || static_cast<size_t>(face.vertices[j]) >= mesh.vertices.size()) {
            *reason = "corner " + std::to_string(j) + " names vertex " + std::to_string(face.vertices[j]) +
                      ", which does not exist";
            return false;
        }
    return true;
}

} // namespace

// to_chars without a format gives the shortest digits that read back as the same float, whatever
// the locale: 0.1f becomes "0.1". It writes no terminating null, so the string is built from the
// returned end pointer.
std::string floatText(float value) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The axis must be 0, 1 or 2, as it indexes the letters directly. A sign of zero counts as plus;
// axis 1 with sign -1 gives "-y".
std::string axisLabel(int axis, int sign) { return std::string(sign < 0 ? "-" : "+") + "xyz"[axis]; }

// The result keeps the order of mesh.vertices, so a face's vertex indices work on either. The
// transform runs in place, with the copy as both source and destination.
std::vector<Vec3f> worldVertices(const sim::MeshDesc& mesh) {
    std::vector<Vec3f> world = mesh.vertices;
    if (!world.empty())
        tsxTransformVecs3f(static_cast<int32_t>(world.size()), world.data(), world.data(),
                           &mesh.vertexToWorld);
    return world;
}

// `index` must name an existing face and `world` must come from the same mesh. Each early return
// leaves its reason in the verdict, and pickable is set only after all the checks have passed.
FaceVerdict judgeFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index) {
    FaceVerdict verdict;
    const sim::FaceDesc& face = mesh.faces[index];
    if (!checkRecord(mesh, face, &verdict.reason)) return verdict;

    // raw normal with normal corner 1 as the apex, and the plane constant
    const Vec3f& q0 = world[face.vertices[face.normalCorners[0]]];
    const Vec3f& q1 = world[face.vertices[face.normalCorners[1]]];
    const Vec3f& q2 = world[face.vertices[face.normalCorners[2]]];
    vec3fTriangleNormal(&q1, &q0, &q2, &verdict.normal);
    const float d = static_cast<float>(vec3fDot(&verdict.normal, &q2));

    // axis snap: the strictly largest magnitude of the unit normal
    Vec3f unit = verdict.normal;
    // Only the copy is normalized. The verdict keeps the raw normal, which the plane constant and
    // the pivot search both use and which must stay at one scale for their products to be
    // comparable.
    vec3fNormalize(&unit);
    // A component has to beat both others, so at most one axis is chosen: (0.2, -0.9, 0.3) gives
    // axis 1. A tie such as (0.7, 0.7, 0.1) sets none, nor does a NaN, and the negative axis is
    // refused below.
    const float a[3] = {std::fabs(unit.x), std::fabs(unit.y), std::fabs(unit.z)};
    for (int k = 0; k < 3; ++k)
        if (a[k] > a[(k + 1) % 3] && a[k] > a[(k + 2) % 3]) verdict.axis = k;
    // Tested before the missing axis, because a zero normal has no dominant axis either and would
    // otherwise get the less exact reason.
    if (verdict.normal.x == 0 && verdict.normal.y == 0 && verdict.normal.z == 0) {
        verdict.reason = "degenerate face: its normal corners " + std::to_string(face.normalCorners[0]) +
                         ", " + std::to_string(face.normalCorners[1]) + ", " +
                         std::to_string(face.normalCorners[2]) + " are collinear, so it has no normal";
        return verdict;
    }
    if (verdict.axis < 0) {
        verdict.reason = "its normal " + vectorText(verdict.normal) +
                         " has no dominant axis (its largest components are equal in size)";
        return verdict;
    }
    // The chosen component can't be zero here, since its size is strictly greater than that of the
    // other two.
    verdict.sign = component(unit, verdict.axis) > 0 ? 1 : -1;

    // pivot: the corner with the largest |N . v| against a float32 best from d
    float best = d;
    // The first corner stays the pivot unless another product is strictly larger than the start
    // value. With normal (0, 0, 2) and all corners at z = 5, d and each product are 10, nothing
    // replaces it, and the plane is z = 5.
    verdict.pivotVertex = face.vertices[0];
    for (int32_t v : face.vertices) {
        const double p = vec3fDot(&verdict.normal, &world[v]);
        if (std::fabs(static_cast<double>(best)) < std::fabs(p)) {
            best = static_cast<float>(p);
            verdict.pivotVertex = v;
        }
    }
    // The plane is square to the axis and passes through the pivot, even when the face itself is
    // slanted: a pivot at (1, 2, 7) with axis 1 gives y = 2.
    verdict.plane = component(world[verdict.pivotVertex], verdict.axis);
    verdict.pickable = true;
    return verdict;
}

namespace {

// Whether every edge of the faces is met exactly twice, once each way.
// cornersOf(f, &n) gives face f's corner vertex indices and their count.
template <typename CornersOf>
bool edgesPaired(size_t vertices, size_t faces, size_t corners, const CornersOf& cornersOf) {
    // each edge as its lower vertex with (higher vertex, direction), bucketed
    // by the lower vertex; a closed mesh has every (lower, higher) pair exactly
    // twice, once per direction
    if (faces == 0) return false;
    // One slot longer than the vertices: each edge is counted one place above its lower vertex, so
    // after the running sum slot v holds where bucket v starts and slot v + 1 where it ends.
    std::vector<uint32_t> bucketStart(vertices + 1, 0);
    for (size_t f = 0; f < faces; ++f) {
        uint32_t n;
        const int32_t* c = cornersOf(f, &n);
        if (n < 3) return false;
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t a = c[k], b = c[k + 1 == n ? 0 : k + 1];
            // A bad index, or an edge from a vertex to itself, means the mesh isn't closed. The
            // second pass casts and indexes without tests and relies on this one having seen every
            // corner.
            if (a < 0 || b < 0 || static_cast<size_t>(a) >= vertices || static_cast<size_t>(b) >= vertices ||
                a == b)
                return false;
            ++bucketStart[static_cast<size_t>(std::min(a, b)) + 1];
        }
    }
    for (size_t v = 0; v < vertices; ++v) bucketStart[v + 1] += bucketStart[v];
    // `corners` has to equal the sum of the counts that cornersOf reports, one entry per edge, or
    // the placing pass below would write past the end.
    std::vector<uint64_t> entries(corners);
    std::vector<uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (size_t f = 0; f < faces; ++f) {
        uint32_t n;
        const int32_t* c = cornersOf(f, &n);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t a = static_cast<uint32_t>(c[k]),
                           b = static_cast<uint32_t>(c[k + 1 == n ? 0 : k + 1]);
            // The direction sits in the lowest bit, so the two ways along an edge sort next to
            // each other. Edge 3 to 7 goes into bucket 3 as 15, and 7 to 3 as 14.
            entries[fill[std::min(a, b)]++] = uint64_t(std::max(a, b)) << 1 | (a < b ? 1u : 0u);
        }
    }
    for (size_t v = 0; v < vertices; ++v) {
        const auto first = entries.begin() + bucketStart[v], last = entries.begin() + bucketStart[v + 1];
        if ((last - first) % 2) return false;
        // After sorting, a proper edge reads as an even entry followed by the same value plus one,
        // such as 14, 15. Four faces on one edge give 14, 14, 15, 15 and fail at the first pair.
        std::sort(first, last);
        for (auto e = first; e != last; e += 2)
            if ((*e & 1u) || e[1] != (*e | 1u)) return false;
    }
    return true;
}

} // namespace

// Edges are matched by vertex index and not by position, so a mesh whose faces have their own
// copies of shared vertices counts as open even if it has no visible gap.
bool isClosed(const Mesh& mesh) {
    return edgesPaired(mesh.vertices.size(), mesh.faceCount(), mesh.corners.size(),
                       [&](size_t f, uint32_t* n) {
                           *n = mesh.cornerCount(f);
                           return mesh.faceCorners(f);
                       });
}

// read where the description holds it, without a copy of the mesh
bool isClosed(const sim::MeshDesc& mesh) {
    size_t corners = 0;
    for (const sim::FaceDesc& face : mesh.faces) {
        // The corner count is handed on as 32 bits, so a face too large for that is refused before
        // it could be cut short.
        if (face.vertices.size() > UINT32_MAX) return false;
        corners += face.vertices.size();
    }
    return edgesPaired(mesh.vertices.size(), mesh.faces.size(), corners, [&](size_t f, uint32_t* n) {
        *n = static_cast<uint32_t>(mesh.faces[f].vertices.size());
        return mesh.faces[f].vertices.data();
    });
}

namespace {

struct Point {
    double x, y, z;
};

Point point(const Vec3f& v) { return {v.x, v.y, v.z}; }
Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double segmentDistanceSquared(const Point& p, const Point& a, const Point& b) {
    const Point ab = minus(b, a), ap = minus(p, a);
    const double length = dot(ab, ab);
    // t is how far along the segment the nearest point lies, held to its ends. For a = (0, 0, 0),
    // b = (4, 0, 0) and p = (6, 3, 0) it is 1.5, clamped to 1, and the result is 4 + 9 = 13. A
    // segment of no length uses a.
    double t = length > 0 ? dot(ap, ab) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const Point d = {ap.x - t * ab.x, ap.y - t * ab.y, ap.z - t * ab.z};
    return dot(d, d);
}

// Newell's normal: the polygon's counter-clockwise normal, twice its area long.
Point newellNormal(const std::vector<Point>& c) {
    Point n{0, 0, 0};
    // Summing over the edges needs no choice of three good corners, so collinear or concave ones
    // do no harm. A unit square in the xy plane, counter-clockwise from above, gives (0, 0, 2).
    for (size_t k = 0; k < c.size(); ++k) {
        const Point& a = c[k];
        const Point& b = c[(k + 1) % c.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

double boundaryDistanceSquared(const std::vector<Point>& c, const Point& p) {
    // Needs at least one point. A single point makes a segment of no length, and two points give
    // the same segment twice, so both work without a special case.
    double best = dot(minus(p, c[0]), minus(p, c[0]));
    for (size_t k = 0; k < c.size(); ++k)
        best = std::min(best, segmentDistanceSquared(p, c[k], c[(k + 1) % c.size()]));
    return best;
}

// A planar polygon with unit normal n: the distance to its plane when the
// point's foot lies inside it (even-odd), else the distance to its boundary.
double planarDistanceSquared(const std::vector<Point>& c, const Point& n, const Point& p) {
    const double height = dot(minus(p, c[0]), n);
    const Point foot = {p.x - height * n.x, p.y - height * n.y, p.z - height * n.z};
    // in the two coordinates other than the normal's largest
    const double an[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    // Dropping the largest component of the normal keeps the flattened polygon from collapsing to
    // a line. The projection may mirror it, which doesn't matter to an even-odd test.
    const int drop = an[0] >= an[1] && an[0] >= an[2] ? 0 : an[1] >= an[2] ? 1 : 2;
    auto u = [&](const Point& q) { return drop == 0 ? q.y : q.x; };
    auto v = [&](const Point& q) { return drop == 2 ? q.y : q.z; };
    bool inside = false;
    for (size_t k = 0, j = c.size() - 1; k < c.size(); j = k++) {
        // The first test holds only when the edge's ends lie on different sides of the foot's v,
        // so the division below it is never by zero. An end exactly level with the foot counts as
        // not above, so a crossing at a shared corner isn't counted twice.
        if ((v(c[k]) > v(foot)) != (v(c[j]) > v(foot)) &&
            u(foot) < (u(c[j]) - u(c[k])) * (v(foot) - v(c[k])) / (v(c[j]) - v(c[k])) + u(c[k]))
            inside = !inside;
    }
    // Outside, the distance is measured from the point itself and not from its foot, so the height
    // is already part of it.
    return inside ? height * height : boundaryDistanceSquared(c, p);
}

double distanceSquared(const std::vector<Point>& c, const Point& p) {
    if (c.size() < 3) return boundaryDistanceSquared(c, p);
    const Point n = newellNormal(c);
    const double length = std::sqrt(dot(n, n));
    // Written as a negation so that a NaN length takes this way too, as well as the zero length of
    // a collinear polygon.
    if (!(length > 0)) return boundaryDistanceSquared(c, p);
    const Point unit = {n.x / length, n.y / length, n.z / length};
    // warped: more than a millionth of its size off its mean plane
    double size = 0, warp = 0;
    for (const Point& q : c) {
        const Point d = minus(q, c[0]);
        size = std::max(size, std::sqrt(dot(d, d)));
        warp = std::max(warp, std::fabs(dot(d, unit)));
    }
    // A triangle is flat by nature and skips the warp test. For a larger polygon reaching 10 from
    // its first corner, the limit is 0.00001 off the plane.
    if (c.size() == 3 || warp <= 1e-6 * size) return planarDistanceSquared(c, unit, p);
    double best = std::numeric_limits<double>::infinity();
    std::vector<Point> triangle(3);
    // A warped polygon is measured as a fan of triangles from its first corner, and the nearest
    // one wins. A fan triangle without area has no normal to divide by and is measured by its
    // edges.
    for (size_t k = 1; k + 1 < c.size(); ++k) {
        triangle = {c[0], c[k], c[k + 1]};
        const Point tn = newellNormal(triangle);
        const double tl = std::sqrt(dot(tn, tn));
        best = std::min(best, tl > 0 ? planarDistanceSquared(triangle, {tn.x / tl, tn.y / tl, tn.z / tl}, p)
                                     : boundaryDistanceSquared(triangle, p));
    }
    return best;
}

void fillPoints(const sim::FaceDesc& f, const std::vector<Vec3f>& world, std::vector<Point>* c) {
    c->clear();
    // Corners that name no vertex are left out instead of refusing the face, so the result can be
    // shorter than the face or empty, and callers have to allow for that.
    for (int32_t v : f.vertices)
        if (v >= 0 && static_cast<size_t>(v) < world.size())
            c->push_back(point(world[static_cast<size_t>(v)]));
}

std::vector<Point> facePoints(const sim::FaceDesc& f, const std::vector<Vec3f>& world) {
    std::vector<Point> c;
    fillPoints(f, world, &c);
    return c;
}

// The signed volume of a closed mesh with counter-clockwise faces looking out,
// and the summed size of its terms (to tell a flat mesh's rounding from a volume).
void signedVolume(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, double* volume, double* scale) {
    *volume = 0;
    *scale = 0;
    if (world.empty()) return;
    // The volume of a closed mesh doesn't depend on the origin. Taking one of its own vertices
    // keeps the terms small for a mesh that lies far from zero, where large ones would cancel with
    // more rounding.
    const Point origin = point(world[0]);
    std::vector<Point> c;
    for (const sim::FaceDesc& f : mesh.faces) {
        fillPoints(f, world, &c);
        for (size_t k = 1; k + 1 < c.size(); ++k) {
            const Point a = minus(c[0], origin), b = minus(c[k], origin), d = minus(c[k + 1], origin);
            // This is six times the signed volume of one tetrahedron: corners one unit along x, y
            // and z give 1, for a volume of 1/6. The factor stays in, as outwardRule uses only the
            // sign and the ratio to the scale, which carries it too.
            const double term = a.x * (b.y * d.z - b.z * d.y) + a.y * (b.z * d.x - b.x * d.z) +
                                a.z * (b.x * d.y - b.y * d.x);
            *volume += term;
            *scale += std::fabs(term);
        }
    }
}

} // namespace

double polygonDistanceSquared(const std::vector<Vec3f>& corners, const Vec3f& p) {
    // Infinity, so that a polygon without corners never wins a search for the nearest.
    if (corners.empty()) return std::numeric_limits<double>::infinity();
    std::vector<Point> c;
    c.reserve(corners.size());
    for (const Vec3f& v : corners) c.push_back(point(v));
    return distanceSquared(c, point(p));
}

// Returns -1 when no face has a usable corner. Squared distances are enough to rank the faces, and
// the strict comparison lets the lower index win a tie.
int32_t nearestFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, const Vec3f& target) {
    int32_t best = -1;
    double bestDistance = 0;
    const Point p = point(target);
    std::vector<Point> c;
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        fillPoints(mesh.faces[i], world, &c);
        if (c.empty()) continue;
        const double distance = distanceSquared(c, p);
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

// The plain mean of the corners, not weighted by area: (0, 0, 0), (3, 0, 0), (0, 3, 0) gives (1,
// 1, 0). A face with no usable corner gives the origin, as the divisor is then 1.
Vec3f faceCentroid(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index) {
    const std::vector<Point> c = facePoints(mesh.faces[index], world);
    Point sum{0, 0, 0};
    for (const Point& q : c) sum = {sum.x + q.x, sum.y + q.y, sum.z + q.z};
    const double n = c.empty() ? 1.0 : double(c.size());
    return {static_cast<float>(sum.x / n), static_cast<float>(sum.y / n), static_cast<float>(sum.z / n)};
}

Outward outwardRule(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, bool closed) {
    Outward rule;
    double volume = 0, scale = 0;
    if (closed) signedVolume(mesh, world, &volume, &scale);
    // The limit grows with the summed terms, so it works at any model size: with a scale of 6 the
    // volume must exceed 0.000000006. A flat closed mesh, whose terms cancel, falls through to the
    // convention.
    if (closed && std::fabs(volume) > 1e-9 * scale) {
        rule.byVolume = true;
        rule.counterClockwise = volume > 0;
        rule.text = std::string("from the volume of the closed mesh, whose faces turn ") +
                    (rule.counterClockwise ? "counter-clockwise" : "clockwise") + " seen from outside";
        return rule;
    }
    rule.text = std::string("by the file convention that faces turn counter-clockwise seen from outside (") +
                (closed ? "the closed mesh encloses no volume"
                        : "the mesh is not closed and consistently wound") +
                ")";
    return rule;
}

int outwardSign(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index,
                const FaceVerdict& verdict, const Outward& rule) {
    // The sign comes from the whole polygon's winding and not from verdict.normal, which rests on
    // three corners. The verdict must have its axis. If n.z is -2 on axis 2 and the mesh turns
    // clockwise, the flip makes it 2 and the result +1.
    const std::vector<Point> c = facePoints(mesh.faces[index], world);
    const Point n = newellNormal(c);
    double along = verdict.axis == 0 ? n.x : verdict.axis == 1 ? n.y : n.z;
    if (!rule.counterClockwise) along = -along;
    if (along > 0) return 1;
    if (along < 0) return -1;
    // no area along the axis: the plug-in's normal is the clockwise one
    return rule.counterClockwise ? -verdict.sign : verdict.sign;
}

std::string planeText(const FaceVerdict& v, int sign) {
    return axisLabel(v.axis, sign) + " face, plane " + std::string(1, "xyz"[v.axis]) + " = " +
           floatText(v.plane) + " (through vertex " + std::to_string(v.pivotVertex) + ")";
}

// Counts the faces whose corners, walked backwards, match another face walked forwards. Both faces
// of such a pair are counted, so one doubled wall made of two triangles gives 2.
size_t coincidentFaces(const Mesh& mesh) {
    // one id per distinct position (both zeros alike), by open addressing
    const size_t n = mesh.vertices.size();
    std::vector<int32_t> id(n);
    // A power of two, so that a mask can replace the remainder, and at least twice the vertices,
    // so that the probing below always comes to an empty slot.
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    std::vector<int32_t> table(capacity, -1);
    auto bitsOf = [](float f, uint32_t* out) {
        if (f == 0) f = 0;
        std::memcpy(out, &f, 4);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t b[3];
        bitsOf(mesh.vertices[i].x, &b[0]);
        bitsOf(mesh.vertices[i].y, &b[1]);
        bitsOf(mesh.vertices[i].z, &b[2]);
        uint64_t h = (uint64_t(b[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b[1]) * 0xC2B2AE3D27D4EB4Full) ^
                     (uint64_t(b[2]) * 0x165667B19E3779F9ull);
        // The slot is taken from the low bits, so the high bits are folded down into them first.
        h ^= h >> 29;
        for (size_t slot = h & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
            if (table[slot] < 0) {
                table[slot] = static_cast<int32_t>(i);
                id[i] = static_cast<int32_t>(i);
                break;
            }
            uint32_t c[3];
            const Vec3f& q = mesh.vertices[static_cast<size_t>(table[slot])];
            bitsOf(q.x, &c[0]);
            bitsOf(q.y, &c[1]);
            bitsOf(q.z, &c[2]);
            if (c[0] == b[0] && c[1] == b[1] && c[2] == b[2]) {
                // Vertices go in by rising index, so the id is the first vertex at that place: if
                // 4 and 9 coincide, both get 4.
                id[i] = table[slot];
                break;
            }
        }
    }

    std::vector<int32_t>().swap(table); // its memory for the walks below

    // each face as its position ids from the least, forwards and backwards
    const size_t faces = mesh.faceCount();
    auto idAt = [&](size_t f, uint32_t k) {
        const int32_t v = mesh.faceCorners(f)[k];
        return v >= 0 && static_cast<size_t>(v) < n ? id[static_cast<size_t>(v)] : -1 - v;
    };
    // Starting at the least id makes walks comparable wherever a face begins. Ids 5, 2, 9 walk
    // backwards as 2, 5, 9, and a face listed as 9, 2, 5 walks forwards as the same.
    std::vector<uint32_t> least(faces, 0);
    auto walk = [&](size_t f, bool backwards, uint32_t k) {
        const uint32_t count = mesh.cornerCount(f);
        return idAt(f, backwards ? (least[f] + count - k) % count : (least[f] + k) % count);
    };
    // the hash of a walk from the least corner, stepping without a division per corner
    auto hash = [&](size_t f, bool backwards) {
        const uint32_t count = mesh.cornerCount(f);
        const int32_t* c = mesh.faceCorners(f);
        auto at = [&](uint32_t k) {
            const int32_t v = c[k];
            return static_cast<uint32_t>(v >= 0 && static_cast<size_t>(v) < n ? id[static_cast<size_t>(v)]
                                                                              : -1 - v);
        };
        // This has to visit the corners in the same order as `walk`, or matching faces would get
        // different hashes and never be compared.
        uint64_t h = 0xcbf29ce484222325ull ^ count;
        uint32_t k = least[f];
        for (uint32_t step = 0; step < count; ++step) {
            h = (h ^ at(k)) * 0x100000001b3ull;
            k = backwards ? (k == 0 ? count - 1 : k - 1) : (k + 1 == count ? 0 : k + 1);
        }
        return h;
    };
    for (size_t f = 0; f < faces; ++f)
        for (uint32_t k = 1; k < mesh.cornerCount(f); ++k)
            if (idAt(f, k) < idAt(f, least[f])) least[f] = k;
    // the walks of faces of three corners or more in order of (hash, face): first
    // spread by the hash's top bits (a count, then a placing pass), then each
    // small group sorted where it fits the cache
    auto sortedWalks = [&](bool backwards) {
        constexpr int kBits = 12;
        std::vector<uint32_t> start((size_t(1) << kBits) + 1, 0);
        // Both passes must skip the same small faces and use the same hash, since the counts made
        // here fix where the second pass writes.
        for (size_t f = 0; f < faces; ++f)
            if (mesh.cornerCount(f) >= 3) ++start[(hash(f, backwards) >> (64 - kBits)) + 1];
        for (size_t b = 0; b + 1 < start.size(); ++b) start[b + 1] += start[b];
        std::vector<std::pair<uint64_t, uint32_t>> walks(start.back());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t f = 0; f < faces; ++f) {
            if (mesh.cornerCount(f) < 3) continue;
            const uint64_t h = hash(f, backwards);
            walks[fill[h >> (64 - kBits)]++] = {h, static_cast<uint32_t>(f)};
        }
        // The groups follow the hash's top bits, so sorting inside each one leaves the whole list
        // in hash order, which the single pass below depends on.
        for (size_t b = 0; b + 1 < start.size(); ++b)
            std::sort(walks.begin() + start[b], walks.begin() + start[b + 1]);
        return walks;
    };
    const std::vector<std::pair<uint64_t, uint32_t>> forwards = sortedWalks(false);
    // the backward walks sorted too, so that one pass meets each beside the
    // forward walks of its hash (a search per face would miss the cache)
    const std::vector<std::pair<uint64_t, uint32_t>> backwards = sortedWalks(true);
    size_t coincident = 0;
    // `run` only moves forward, as the backward hashes rise too. It stops at the first forward
    // walk of a hash, so several backward walks with that hash each see all of its candidates.
    auto run = forwards.begin();
    for (const auto& [h, face] : backwards) {
        const size_t f = face;
        while (run != forwards.end() && run->first < h) ++run;
        for (auto it = run; it != forwards.end() && it->first == h; ++it) {
            const size_t g = it->second;
            // A face can read the same both ways, so it must not be matched with itself. Equal
            // corner counts keep k in range for both walks.
            if (g == f || mesh.cornerCount(g) != mesh.cornerCount(f)) continue;
            uint32_t k = 0;
            while (k < mesh.cornerCount(f) && walk(g, false, k) == walk(f, true, k)) ++k;
            if (k == mesh.cornerCount(f)) {
                // Equal hashes alone prove nothing, so the walks were compared id by id. Stopping
                // at the first match counts a face once, however many lie on it.
                ++coincident;
                break;
            }
        }
    }
    return coincident;
}

std::string closedText(const Mesh& mesh) {
    // An open mesh returns before the costlier search for coincident faces. Two triangles back to
    // back do pass as closed, since each edge is met once each way, and are reported with 2 such
    // faces.
    if (!isClosed(mesh)) return "open";
    const size_t coincident = coincidentFaces(mesh);
    if (coincident == 0) return "closed";
    return "closed, but " + std::to_string(coincident) +
           " faces lie on others with the opposite winding (an inner wall of zero thickness)";
}

} // namespace cli
