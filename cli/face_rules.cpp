// The pick rules of the mirror plane, applied to a mesh without picking:
// normal from the face's normal corners, axis snap, pivot search.
#include "face_rules.h"

#include "mesh_convert.h"
#include "mirror/vec3f.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string axisLabel(int axis, int sign) {
    return std::string(sign < 0 ? "-" : "+") + "xyz"[axis];
}

std::vector<Vec3f> worldVertices(const sim::MeshDesc& mesh) {
    std::vector<Vec3f> world = mesh.vertices;
    if (!world.empty())
        tsxTransformVecs3f(static_cast<int32_t>(world.size()), world.data(), world.data(), &mesh.vertexToWorld);
    return world;
}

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
    vec3fNormalize(&unit);
    const float a[3] = {std::fabs(unit.x), std::fabs(unit.y), std::fabs(unit.z)};
    for (int k = 0; k < 3; ++k)
        if (a[k] > a[(k + 1) % 3] && a[k] > a[(k + 2) % 3]) verdict.axis = k;
    if (verdict.normal.x == 0 && verdict.normal.y == 0 && verdict.normal.z == 0) {
        verdict.reason = "degenerate face: its normal corners " + std::to_string(face.normalCorners[0]) + ", " +
                         std::to_string(face.normalCorners[1]) + ", " + std::to_string(face.normalCorners[2]) +
                         " are collinear, so it has no normal";
        return verdict;
    }
    if (verdict.axis < 0) {
        verdict.reason = "its normal " + vectorText(verdict.normal) +
                         " has no dominant axis (its largest components are equal in size)";
        return verdict;
    }
    verdict.sign = component(unit, verdict.axis) > 0 ? 1 : -1;

    // pivot: the corner with the largest |N . v| against a float32 best from d
    float best = d;
    verdict.pivotVertex = face.vertices[0];
    for (int32_t v : face.vertices) {
        const double p = vec3fDot(&verdict.normal, &world[v]);
        if (std::fabs(static_cast<double>(best)) < std::fabs(p)) {
            best = static_cast<float>(p);
            verdict.pivotVertex = v;
        }
    }
    verdict.plane = component(world[verdict.pivotVertex], verdict.axis);
    verdict.pickable = true;
    return verdict;
}

bool isClosed(const Mesh& mesh) {
    // each edge as its lower vertex with (higher vertex, direction), bucketed
    // by the lower vertex; a closed mesh has every (lower, higher) pair exactly
    // twice, once per direction
    const size_t vertices = mesh.vertices.size();
    if (mesh.faceCount() == 0) return false;
    std::vector<uint32_t> bucketStart(vertices + 1, 0);
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        if (n < 3) return false;
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t a = c[k], b = c[(k + 1) % n];
            if (a < 0 || b < 0 || static_cast<size_t>(a) >= vertices || static_cast<size_t>(b) >= vertices || a == b)
                return false;
            ++bucketStart[static_cast<size_t>(std::min(a, b)) + 1];
        }
    }
    for (size_t v = 0; v < vertices; ++v) bucketStart[v + 1] += bucketStart[v];
    std::vector<uint64_t> entries(mesh.corners.size());
    std::vector<uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t a = static_cast<uint32_t>(c[k]), b = static_cast<uint32_t>(c[(k + 1) % n]);
            entries[fill[std::min(a, b)]++] = uint64_t(std::max(a, b)) << 1 | (a < b ? 1u : 0u);
        }
    }
    for (size_t v = 0; v < vertices; ++v) {
        const auto first = entries.begin() + bucketStart[v], last = entries.begin() + bucketStart[v + 1];
        if ((last - first) % 2) return false;
        std::sort(first, last);
        for (auto e = first; e != last; e += 2)
            if ((*e & 1u) || e[1] != (*e | 1u)) return false;
    }
    return true;
}

bool isClosed(const sim::MeshDesc& mesh) { return isClosed(fromMeshDesc(mesh)); }

int32_t nearestFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, const Vec3f& point) {
    int32_t best = -1;
    double bestDistance = 0;
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const sim::FaceDesc& f = mesh.faces[i];
        double c[3] = {0, 0, 0};
        size_t used = 0;
        for (int32_t v : f.vertices) {
            if (v < 0 || static_cast<size_t>(v) >= world.size()) continue;
            c[0] += world[v].x;
            c[1] += world[v].y;
            c[2] += world[v].z;
            ++used;
        }
        if (used == 0) continue;
        const double dx = c[0] / used - point.x, dy = c[1] / used - point.y, dz = c[2] / used - point.z;
        const double distance = dx * dx + dy * dy + dz * dz;
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace cli
