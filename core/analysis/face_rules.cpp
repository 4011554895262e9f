// The pick rules of the mirror plane, applied to a mesh without picking:
// normal from the face's normal corners, axis snap, pivot search.
#include "face_rules.h"
#include "newell.h"

#include "float_text.h"
#include "mesh_convert.h"
#include "parallel_format.h"
#include "mirror/plane_rule.h"
#include "mirror/vec3f.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace cli {
namespace {

float component(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

std::string vectorText(const Vec3f& v) {
    return "(" + floatText(v.x) + ", " + floatText(v.y) + ", " + floatText(v.z) + ")";
}

// The records a host face must have for the plug-in to read it at all.
bool checkRecord(const sim::MeshDesc& mesh, const sim::FaceDesc& face, std::string* reason) {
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
    for (size_t j = 0; j < corners; ++j)
        if (face.vertices[j] < 0 || static_cast<size_t>(face.vertices[j]) >= mesh.vertices.size()) {
            *reason = "corner " + std::to_string(j) + " names vertex " + std::to_string(face.vertices[j]) +
                      ", which does not exist";
            return false;
        }
    return true;
}

} // namespace

std::string floatText(float value) {
    char buffer[kFloatRoom];
    return std::string(buffer, writeFloat(buffer, value));
}

std::string axisLabel(int axis, int sign) { return std::string(sign < 0 ? "-" : "+") + "xyz"[axis]; }

std::vector<Vec3f> worldVertices(const sim::MeshDesc& mesh) {
    std::vector<Vec3f> world = mesh.vertices;
    if (!world.empty())
        tsxTransformVecs3f(static_cast<int32_t>(world.size()), world.data(), world.data(),
                           &mesh.vertexToWorld);
    return world;
}

FaceVerdict judgeFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index) {
    FaceVerdict verdict;
    const sim::FaceDesc& face = mesh.faces[index];
    if (!checkRecord(mesh, face, &verdict.reason)) return verdict;

    // the plug-in's plane of the normal corners, and its snap
    FacePlane plane;
    faceMirrorPlane(&world[face.vertices[face.normalCorners[0]]],
                    &world[face.vertices[face.normalCorners[1]]],
                    &world[face.vertices[face.normalCorners[2]]], &plane);
    verdict.normal = plane.normal;
    verdict.axis = plane.axis;
    if (verdict.normal.x == 0 && verdict.normal.y == 0 && verdict.normal.z == 0) {
        verdict.axis = -1;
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
    verdict.sign = plane.sign;

    // the pivot, as the plug-in searches the corners for it
    PivotSearch search;
    pivotSearchStart(&search, plane.d);
    for (size_t j = 0; j < face.vertices.size(); ++j)
        pivotSearchOffer(&search, &plane.normal, &world[face.vertices[j]], static_cast<int32_t>(j));
    verdict.pivotVertex = face.vertices[static_cast<size_t>(search.corner)];
    verdict.plane = component(world[verdict.pivotVertex], verdict.axis);
    verdict.pickable = true;
    return verdict;
}

namespace {

// Sorted in place: a few entries by insertion, more by std::sort.
void sortRun(uint32_t* first, uint32_t* last) {
    if (last - first > 16) {
        std::sort(first, last);
        return;
    }
    for (uint32_t* i = first + 1; i < last; ++i) {
        const uint32_t v = *i;
        uint32_t* j = i;
        for (; j > first && j[-1] > v; --j) *j = j[-1];
        *j = v;
    }
}

// Whether each bucket of edge entries, the first from `first` to ends[0],
// the next from there to ends[1] and so on, holds every higher vertex exactly
// twice, once per direction. Sorts the buckets.
bool bucketsPaired(uint32_t* entries, uint32_t first, const uint32_t* ends, const uint32_t* endsEnd) {
    for (const uint32_t* end = ends; end != endsEnd; ++end) {
        const uint32_t last = *end;
        if ((last - first) % 2) return false;
        sortRun(entries + first, entries + last);
        for (uint32_t e = first; e != last; e += 2)
            if ((entries[e] & 1u) || entries[e + 1] != (entries[e] | 1u)) return false;
        first = last;
    }
    return true;
}

// Whether every edge of the faces is met exactly twice, once each way, on
// one thread. cornersOf(f, &n) gives face f's corner vertex indices and their
// count.
template <typename CornersOf>
bool edgesPairedHere(size_t vertices, size_t faces, size_t corners, const CornersOf& cornersOf,
                     CheckMemory& scratch) {
    // each edge as its higher vertex and its direction (higher << 1 | lower
    // first), bucketed by its lower vertex; a closed mesh has every (lower,
    // higher) pair exactly twice, once per direction
    if (faces == 0 || corners > UINT32_MAX) return false;
    // a valid index is below this (a negative one is 2^31 or more as unsigned)
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(vertices, size_t(1) << 31));
    uint32_t* const start = scratch.perVertex(vertices);
    std::fill(start, start + vertices, 0u);
    for (size_t f = 0; f < faces; ++f) {
        uint32_t n;
        const int32_t* c = cornersOf(f, &n);
        if (n < 3) return false;
        uint32_t a = static_cast<uint32_t>(c[n - 1]);
        if (a >= limit) return false;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t b = static_cast<uint32_t>(c[k]);
            if (b >= limit || a == b) return false;
            ++start[std::min(a, b)];
            a = b;
        }
    }
    // start[v] becomes the first entry of v's bucket, and after the placing
    // below the first of v + 1's
    uint32_t sum = 0;
    for (size_t v = 0; v < vertices; ++v) {
        const uint32_t count = start[v];
        start[v] = sum;
        sum += count;
    }
    uint32_t* const entries = scratch.perCorner(corners);
    for (size_t f = 0; f < faces; ++f) {
        uint32_t n;
        const int32_t* c = cornersOf(f, &n);
        uint32_t a = static_cast<uint32_t>(c[n - 1]);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t b = static_cast<uint32_t>(c[k]);
            entries[start[std::min(a, b)]++] = std::max(a, b) << 1 | (a < b ? 1u : 0u);
            a = b;
        }
    }
    return bucketsPaired(entries, 0, start, start + vertices);
}

// edgesPaired on `threads` threads, or std::nullopt when the faces' edges are
// too scattered over the vertices for it to pay. Thread t takes the t-th
// range of faces and the t-th range of vertices: it counts, places and checks
// the edges whose lower vertex is in its range; an edge of its faces with the
// lower vertex in another's range is handed on through a list.
template <typename CornersOf>
std::optional<bool> edgesPairedOnThreads(size_t vertices, size_t faces, size_t corners,
                                         const CornersOf& cornersOf, CheckMemory& scratch, unsigned threads) {
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(vertices, size_t(1) << 31));
    uint32_t* const start = scratch.perVertex(vertices);
    uint32_t* const entries = scratch.perCorner(corners);
    auto firstFace = [&](unsigned t) { return faces / threads * t + std::min<size_t>(t, faces % threads); };
    auto firstVertex = [&](unsigned t) {
        return static_cast<uint32_t>(vertices / threads * t + std::min<size_t>(t, vertices % threads));
    };
    // each handed-on edge as lower vertex << 32 | entry
    std::vector<std::vector<uint64_t>> handed(threads);
    std::atomic<bool> invalid{false}, scattered{false};
    runSideBySide(threads, threads, [&](size_t piece) {
        const unsigned t = static_cast<unsigned>(piece);
        const uint32_t low = firstVertex(t), high = firstVertex(t + 1);
        std::fill(start + low, start + high, 0u);
        const size_t most = corners / threads / 4 + 4096; // what may be handed on
        std::vector<uint64_t>& mine = handed[t];
        for (size_t f = firstFace(t), last = firstFace(t + 1); f < last; ++f) {
            if ((f & 4095) == 0 &&
                (invalid.load(std::memory_order_relaxed) || scattered.load(std::memory_order_relaxed)))
                return;
            uint32_t n;
            const int32_t* c = cornersOf(f, &n);
            if (n < 3) {
                invalid = true;
                return;
            }
            uint32_t a = static_cast<uint32_t>(c[n - 1]);
            if (a >= limit) {
                invalid = true;
                return;
            }
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t b = static_cast<uint32_t>(c[k]);
                if (b >= limit || a == b) {
                    invalid = true;
                    return;
                }
                const uint32_t lower = std::min(a, b);
                if (lower >= low && lower < high) {
                    ++start[lower];
                } else {
                    if (mine.size() == most) {
                        scattered = true;
                        return;
                    }
                    mine.push_back(uint64_t(lower) << 32 | (std::max(a, b) << 1 | (a < b ? 1u : 0u)));
                }
                a = b;
            }
        }
    });
    if (invalid) return false;
    if (scattered) return std::nullopt;
    // the handed-on edges counted by their owners, each range's starts from 0
    std::vector<uint32_t> total(threads);
    runSideBySide(threads, threads, [&](size_t piece) {
        const unsigned t = static_cast<unsigned>(piece);
        const uint32_t low = firstVertex(t), high = firstVertex(t + 1);
        for (const std::vector<uint64_t>& list : handed)
            for (uint64_t e : list)
                if (const uint32_t lower = static_cast<uint32_t>(e >> 32); lower >= low && lower < high)
                    ++start[lower];
        uint32_t sum = 0;
        for (uint32_t v = low; v < high; ++v) {
            const uint32_t count = start[v];
            start[v] = sum;
            sum += count;
        }
        total[t] = sum;
    });
    std::vector<uint32_t> base(threads, 0);
    for (unsigned t = 1; t < threads; ++t) base[t] = base[t - 1] + total[t - 1];
    std::atomic<bool> paired{true};
    runSideBySide(threads, threads, [&](size_t piece) {
        const unsigned t = static_cast<unsigned>(piece);
        const uint32_t low = firstVertex(t), high = firstVertex(t + 1);
        for (uint32_t v = low; v < high; ++v) start[v] += base[t];
        for (size_t f = firstFace(t), last = firstFace(t + 1); f < last; ++f) {
            uint32_t n;
            const int32_t* c = cornersOf(f, &n);
            uint32_t a = static_cast<uint32_t>(c[n - 1]);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t b = static_cast<uint32_t>(c[k]);
                if (const uint32_t lower = std::min(a, b); lower >= low && lower < high)
                    entries[start[lower]++] = std::max(a, b) << 1 | (a < b ? 1u : 0u);
                a = b;
            }
        }
        for (const std::vector<uint64_t>& list : handed)
            for (uint64_t e : list)
                if (const uint32_t lower = static_cast<uint32_t>(e >> 32); lower >= low && lower < high)
                    entries[start[lower]++] = static_cast<uint32_t>(e);
        if (!bucketsPaired(entries, base[t], start + low, start + high)) paired = false;
    });
    return paired.load();
}

// Whether every edge of the faces is met exactly twice, once each way: on
// `threads` threads for a large mesh whose faces mostly use vertices near
// each other in number, else on this one. The same answer either way.
template <typename CornersOf>
bool edgesPaired(size_t vertices, size_t faces, size_t corners, const CornersOf& cornersOf,
                 CheckMemory& scratch, unsigned threads) {
    if (faces == 0 || corners > UINT32_MAX) return false;
    if (threads > 1 && corners >= speed::kClosedCheckSplitFrom && vertices <= UINT32_MAX)
        if (const std::optional<bool> paired = edgesPairedOnThreads(vertices, faces, corners, cornersOf,
                                                                    scratch, threads))
            return *paired;
    return edgesPairedHere(vertices, faces, corners, cornersOf, scratch);
}

bool meshClosed(const Mesh& mesh, CheckMemory& scratch, unsigned threads) {
    return edgesPaired(
        mesh.vertices.size(), mesh.faceCount(), mesh.corners.size(),
        [&](size_t f, uint32_t* n) {
            *n = mesh.cornerCount(f);
            return mesh.faceCorners(f);
        },
        scratch, threads);
}

} // namespace

bool isClosed(const Mesh& mesh) { return isClosed(mesh, workThreads()); }

bool isClosed(const Mesh& mesh, unsigned threads) {
    CheckMemory scratch;
    return meshClosed(mesh, scratch, threads);
}

bool isClosed(const sim::MeshDesc& mesh) { return isClosed(mesh, workThreads()); }

// read where the description holds it, without a copy of the mesh
bool isClosed(const sim::MeshDesc& mesh, unsigned threads) {
    size_t corners = 0;
    for (const sim::FaceDesc& face : mesh.faces) {
        if (face.vertices.size() > UINT32_MAX) return false;
        corners += face.vertices.size();
    }
    CheckMemory scratch;
    return edgesPaired(
        mesh.vertices.size(), mesh.faces.size(), corners,
        [&](size_t f, uint32_t* n) {
            *n = static_cast<uint32_t>(mesh.faces[f].vertices.size());
            return mesh.faces[f].vertices.data();
        },
        scratch, threads);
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
    double t = length > 0 ? dot(ap, ab) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const Point d = {ap.x - t * ab.x, ap.y - t * ab.y, ap.z - t * ab.z};
    return dot(d, d);
}

// Newell's normal: the polygon's counter-clockwise normal, twice its area long.
Point newellNormal(const std::vector<Point>& c) {
    const NewellNormal n = cli::newellNormal(c.size(), [&](size_t k) -> const Point& { return c[k]; });
    return Point{n.x, n.y, n.z};
}

double boundaryDistanceSquared(const std::vector<Point>& c, const Point& p) {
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
    const int drop = an[0] >= an[1] && an[0] >= an[2] ? 0 : an[1] >= an[2] ? 1 : 2;
    auto u = [&](const Point& q) { return drop == 0 ? q.y : q.x; };
    auto v = [&](const Point& q) { return drop == 2 ? q.y : q.z; };
    bool inside = false;
    for (size_t k = 0, j = c.size() - 1; k < c.size(); j = k++) {
        if ((v(c[k]) > v(foot)) != (v(c[j]) > v(foot)) &&
            u(foot) < (u(c[j]) - u(c[k])) * (v(foot) - v(c[k])) / (v(c[j]) - v(c[k])) + u(c[k]))
            inside = !inside;
    }
    return inside ? height * height : boundaryDistanceSquared(c, p);
}

double distanceSquared(const std::vector<Point>& c, const Point& p) {
    if (c.size() < 3) return boundaryDistanceSquared(c, p);
    const Point n = newellNormal(c);
    const double length = std::sqrt(dot(n, n));
    if (!(length > 0)) return boundaryDistanceSquared(c, p);
    const Point unit = {n.x / length, n.y / length, n.z / length};
    // warped: more than a millionth of its size off its mean plane
    double size = 0, warp = 0;
    for (const Point& q : c) {
        const Point d = minus(q, c[0]);
        size = std::max(size, std::sqrt(dot(d, d)));
        warp = std::max(warp, std::fabs(dot(d, unit)));
    }
    if (c.size() == 3 || warp <= 1e-6 * size) return planarDistanceSquared(c, unit, p);
    double best = std::numeric_limits<double>::infinity();
    std::vector<Point> triangle(3);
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
    const Point origin = point(world[0]);
    std::vector<Point> c;
    for (const sim::FaceDesc& f : mesh.faces) {
        fillPoints(f, world, &c);
        for (size_t k = 1; k + 1 < c.size(); ++k) {
            const Point a = minus(c[0], origin), b = minus(c[k], origin), d = minus(c[k + 1], origin);
            const double term = a.x * (b.y * d.z - b.z * d.y) + a.y * (b.z * d.x - b.x * d.z) +
                                a.z * (b.x * d.y - b.y * d.x);
            *volume += term;
            *scale += std::fabs(term);
        }
    }
}

} // namespace

double polygonDistanceSquared(const std::vector<Vec3f>& corners, const Vec3f& p) {
    if (corners.empty()) return std::numeric_limits<double>::infinity();
    std::vector<Point> c;
    c.reserve(corners.size());
    for (const Vec3f& v : corners) c.push_back(point(v));
    return distanceSquared(c, point(p));
}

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

Vec3f faceCentroid(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index) {
    const std::vector<Point> c = facePoints(mesh.faces[index], world);
    Point sum{0, 0, 0};
    for (const Point& q : c) sum = {sum.x + q.x, sum.y + q.y, sum.z + q.z};
    const double n = c.empty() ? 1.0 : double(c.size());
    return {static_cast<float>(sum.x / n), static_cast<float>(sum.y / n), static_cast<float>(sum.z / n)};
}

namespace {

// The rule from the closedness and, for a closed mesh, its signed volume.
Outward ruleOf(bool closed, double volume, double scale) {
    Outward rule;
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

} // namespace

Outward outwardRule(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, bool closed) {
    double volume = 0, scale = 0;
    if (closed) signedVolume(mesh, world, &volume, &scale);
    return ruleOf(closed, volume, scale);
}

Outward outwardRule(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world) {
    const unsigned threads = workThreads();
    if (mesh.faces.size() < speed::kVolumeBesideFrom || threads < 2)
        return outwardRule(mesh, world, isClosed(mesh));
    // the volume is summed on another core while the edges are checked here,
    // and thrown away if the mesh is open
    double volume = 0, scale = 0;
    bool summed = false;
    bool closed;
    {
        SideThread summing; // joined also when the check runs out of memory
        summing.start([&] {
            try {
                signedVolume(mesh, world, &volume, &scale);
                summed = true;
            } catch (const std::bad_alloc&) {
                // summed again below
            }
        });
        closed = isClosed(mesh, summing.started() ? threads - 1 : threads);
    }
    if (closed && !summed) signedVolume(mesh, world, &volume, &scale);
    return ruleOf(closed, volume, scale);
}

namespace {

// newellNormal(facePoints(f, world)), without gathering the points when
// every corner names a vertex (a pickable face's do): a view asks this of
// every face.
Point faceNewellNormal(const sim::FaceDesc& f, const std::vector<Vec3f>& world) {
    const std::vector<int32_t>& v = f.vertices;
    for (int32_t k : v)
        if (k < 0 || static_cast<size_t>(k) >= world.size()) return newellNormal(facePoints(f, world));
    const NewellNormal n = cli::newellNormal(
        v.size(), [&](size_t k) -> const Vec3f& { return world[static_cast<size_t>(v[k])]; });
    return Point{n.x, n.y, n.z};
}

} // namespace

int outwardSign(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, size_t index,
                const FaceVerdict& verdict, const Outward& rule) {
    const Point n = faceNewellNormal(mesh.faces[index], world);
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

namespace {

uint32_t positionBits(float f) {
    if (f == 0) f = 0; // both zeros alike
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

bool samePosition(const Vec3f& a, const Vec3f& b) {
    return positionBits(a.x) == positionBits(b.x) && positionBits(a.y) == positionBits(b.y) &&
           positionBits(a.z) == positionBits(b.z);
}

uint64_t positionHash(const Vec3f& v) {
    uint64_t h = (uint64_t(positionBits(v.x)) * 0x9E3779B97F4A7C15ull) ^
                 (uint64_t(positionBits(v.y)) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(positionBits(v.z)) * 0x165667B19E3779F9ull);
    return h ^ h >> 29;
}

// For each vertex the lowest index of a vertex at the same position; empty
// when no two vertices share one (every vertex is then its own). The vertices
// are spread over groups by their hash's top bits, in index order, each with
// the hash's low half beside it, and each group is matched in a table of its
// own that fits the cache; a vertex is read again only where the halves meet.
std::vector<int32_t> positionIds(const std::vector<Vec3f>& vertices, CheckMemory& scratch) {
    const size_t n = vertices.size();
    std::vector<int32_t> ids;
    int bits = 0;
    while (bits < 8 && (n >> bits) > 8192) ++bits;
    auto groupOf = [bits](uint64_t h) { return bits == 0 ? size_t(0) : size_t(h >> (64 - bits)); };
    std::vector<uint32_t> start((size_t(1) << bits) + 1, 0);
    for (size_t i = 0; i < n; ++i) ++start[groupOf(positionHash(vertices[i])) + 1];
    for (size_t g = 0; g + 1 < start.size(); ++g) start[g + 1] += start[g];
    // each entry the hash's low half, then the vertex
    uint32_t* const order = scratch.perCorner(2 * n);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t h = positionHash(vertices[i]);
            uint32_t* entry = order + 2 * size_t(fill[groupOf(h)]++);
            entry[0] = static_cast<uint32_t>(h);
            entry[1] = static_cast<uint32_t>(i);
        }
    }
    std::vector<uint64_t> table; // the low half << 32 | the vertex + 1; 0 for none
    for (size_t g = 0; g + 1 < start.size(); ++g) {
        const uint32_t count = start[g + 1] - start[g];
        size_t capacity = 16;
        while (capacity < 2 * size_t(count)) capacity *= 2;
        table.assign(capacity, 0);
        for (uint32_t k = start[g]; k < start[g + 1]; ++k) {
            const uint32_t low = order[2 * size_t(k)], i = order[2 * size_t(k) + 1];
            const uint64_t mine = uint64_t(low) << 32 | (uint64_t(i) + 1);
            for (size_t slot = low & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
                const uint64_t held = table[slot];
                if (held == 0) {
                    table[slot] = mine;
                    break;
                }
                const size_t first = static_cast<size_t>(held & 0xffffffffu) - 1;
                if (held >> 32 == low && samePosition(vertices[first], vertices[i])) {
                    if (ids.empty()) {
                        ids.resize(n);
                        for (size_t j = 0; j < n; ++j) ids[j] = static_cast<int32_t>(j);
                    }
                    ids[i] = static_cast<int32_t>(first);
                    break;
                }
            }
        }
    }
    return ids;
}

// The faces of a mesh as runs of position labels: a vertex's position id, and
// for a corner naming no vertex a negative label of its own, below every
// position's (-1 - v past the last vertex, below those for a negative v).
struct LabelledFaces {
    const Mesh& mesh;
    const std::vector<int32_t>& ids;

    int64_t label(int32_t v) const {
        if (v >= 0 && static_cast<size_t>(v) < mesh.vertices.size())
            return ids.empty() ? v : ids[static_cast<size_t>(v)];
        return v >= 0 ? -1 - int64_t(v) : -(int64_t(1) << 32) - 1 - int64_t(v);
    }
    // the first corner with the least label
    uint32_t least(size_t f) const {
        const int32_t* c = mesh.faceCorners(f);
        uint32_t best = 0;
        int64_t bestLabel = label(c[0]);
        for (uint32_t k = 1; k < mesh.cornerCount(f); ++k)
            if (const int64_t l = label(c[k]); l < bestLabel) {
                best = k;
                bestLabel = l;
            }
        return best;
    }
    // whether g read forwards from its least corner `lg` is f read backwards from `lf`
    bool reversedTwin(size_t f, uint32_t lf, size_t g, uint32_t lg) const {
        const uint32_t count = mesh.cornerCount(f);
        if (mesh.cornerCount(g) != count) return false;
        const int32_t* cf = mesh.faceCorners(f);
        const int32_t* cg = mesh.faceCorners(g);
        for (uint32_t step = 0; step < count; ++step) {
            if (label(cg[lg]) != label(cf[lf])) return false;
            lg = lg + 1 == count ? 0 : lg + 1;
            lf = lf == 0 ? count - 1 : lf - 1;
        }
        return true;
    }
    uint64_t walkHash(size_t f, uint32_t k, bool backwards) const {
        const uint32_t count = mesh.cornerCount(f);
        const int32_t* c = mesh.faceCorners(f);
        uint64_t h = 0xcbf29ce484222325ull ^ count;
        for (uint32_t step = 0; step < count; ++step) {
            h = (h ^ static_cast<uint64_t>(label(c[k]))) * 0x100000001b3ull;
            k = backwards ? (k == 0 ? count - 1 : k - 1) : (k + 1 == count ? 0 : k + 1);
        }
        return h;
    }

    // How many faces of `group` have a reversed twin in it. A few faces are
    // tried against each other; more by the hashes of their walks, sorted.
    size_t twinned(const std::vector<uint32_t>& group) const {
        size_t found = 0;
        constexpr size_t kFew = 16;
        if (group.size() <= kFew) {
            uint32_t leastOf[kFew];
            for (size_t i = 0; i < group.size(); ++i) leastOf[i] = least(group[i]);
            for (size_t i = 0; i < group.size(); ++i)
                for (size_t j = 0; j < group.size(); ++j)
                    if (j != i && reversedTwin(group[i], leastOf[i], group[j], leastOf[j])) {
                        ++found;
                        break;
                    }
            return found;
        }
        std::vector<uint32_t> leastOf(group.size());
        std::vector<std::pair<uint64_t, uint32_t>> forwards(group.size());
        for (size_t i = 0; i < group.size(); ++i) {
            leastOf[i] = least(group[i]);
            forwards[i] = {walkHash(group[i], leastOf[i], false), static_cast<uint32_t>(i)};
        }
        std::sort(forwards.begin(), forwards.end());
        for (size_t i = 0; i < group.size(); ++i) {
            const uint64_t h = walkHash(group[i], leastOf[i], true);
            auto it = std::lower_bound(forwards.begin(), forwards.end(), std::make_pair(h, uint32_t(0)));
            for (; it != forwards.end() && it->first == h; ++it) {
                const size_t j = it->second;
                if (j != i && reversedTwin(group[i], leastOf[i], group[j], leastOf[j])) {
                    ++found;
                    break;
                }
            }
        }
        return found;
    }
};

size_t coincidentIn(const Mesh& mesh, CheckMemory& scratch) {
    const size_t n = mesh.vertices.size(), faces = mesh.faceCount();
    const std::vector<int32_t> ids = positionIds(mesh.vertices, scratch);
    const LabelledFaces labelled{mesh, ids};
    // the faces chained by the label of their least corner: a face and its
    // reversed twin start their walks at the same one. Faces with a corner
    // that names no vertex can only be twins of each other: they go aside.
    constexpr uint32_t kNone = UINT32_MAX;
    uint32_t* const head = scratch.perVertex(n);
    std::fill(head, head + n, kNone);
    uint32_t* const next = scratch.perCorner(faces);
    std::vector<uint32_t> aside, group;
    for (size_t f = 0; f < faces; ++f) {
        const uint32_t count = mesh.cornerCount(f);
        if (count < 3) continue;
        const int64_t l = labelled.label(mesh.faceCorners(f)[labelled.least(f)]);
        if (l < 0) {
            aside.push_back(static_cast<uint32_t>(f));
            continue;
        }
        next[f] = head[l];
        head[l] = static_cast<uint32_t>(f);
    }
    size_t coincident = aside.size() > 1 ? labelled.twinned(aside) : 0;
    for (size_t v = 0; v < n; ++v) {
        if (head[v] == kNone || next[head[v]] == kNone) continue;
        group.clear();
        for (uint32_t f = head[v]; f != kNone; f = next[f]) group.push_back(f);
        coincident += labelled.twinned(group);
    }
    return coincident;
}

} // namespace

size_t coincidentFaces(const Mesh& mesh) {
    CheckMemory scratch;
    return coincidentIn(mesh, scratch);
}

std::string closedText(const Mesh& mesh) { return closedText(mesh, workThreads()); }

uint32_t* CheckMemory::Block::get(size_t n) {
    if (n > size) {
        data.reset(); // the old block goes before the new one comes
        size = 0;
        data.reset(new uint32_t[n]);
        size = n;
    }
    return data.get();
}

// isClosed takes one entry per vertex and one per corner; coincidentFaces one
// per vertex, and two per vertex or one per face where it took one per corner
CheckMemory::CheckMemory(const Mesh& mesh) {
    const size_t n = mesh.vertices.size();
    perVertex(n);
    perCorner(std::max({mesh.corners.size(), 2 * n, mesh.faceCount()}));
}

std::string closedText(const Mesh& mesh, unsigned threads) {
    CheckMemory memory;
    return closedText(mesh, threads, &memory);
}

std::string closedText(const Mesh& mesh, unsigned threads, CheckMemory* memory) {
    CheckMemory& scratch = *memory;
    if (!meshClosed(mesh, scratch, threads)) return "open";
    const size_t coincident = coincidentIn(mesh, scratch);
    if (coincident == 0) return "closed";
    return "closed, but " + std::to_string(coincident) +
           " faces lie on others with the opposite winding (an inner wall of zero thickness)";
}

} // namespace cli
