// Shared by the mirror tests, the benchmark and the mirror fuzz target: the
// polyhedron records as the host holds them, quad-grid cubes, and the welding
// rule in its literal quadratic form as the oracle for the table-driven assembly.
#pragma once

#include "frame/messages.h"
#include "host_rig.h"
#include "mirror/mirror.h"
#include "scratch_dir.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace mirrortest {

// ---- the simulated host with the module loaded ---------------------------------

// A scratch root of this program's own mapped to drive C, holding
// C:\Windows\Temp for backups; removed when the program ends. For programs
// without a test fixture (the benchmarks); tests use fixtures::PluginFixture.
inline std::string scratchRoot() {
    static const testsupport::ScratchDir root("mirror");
    return root.string();
}

// A fresh host, a freshly loaded module with its preferences, Erase 0.
inline void loadModule() { fixtures::freshModule(scratchRoot()); }

inline bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// A polyhedron's records as the host holds them.
struct RawFace {
    int16_t cornerCount = 0;
    std::vector<FaceCorner> corners;
    uint8_t normalCorners[3] = {0, 0, 0};
};
struct RawPolyhedron {
    std::vector<Vec3f> vertices;
    std::vector<RawFace> faces;
};

inline RawPolyhedron readPolyhedron(ObjectHandle object) {
    RawPolyhedron out;
    const int32_t vertexCount = tsxPolyhGetNbrVxs(object);
    const Vec3f* vertices = tsxPolyhGetVxArray(object);
    if (vertices && vertexCount > 0) out.vertices.assign(vertices, vertices + vertexCount);
    const int32_t faceCount = tsxPolyhGetNbrFaces(object);
    PolyFace** faces = tsxPolyhGetFaceptrArray(object);
    for (int32_t i = 0; faces && i < faceCount; ++i) {
        RawFace face;
        face.cornerCount = faces[i]->cornerCount;
        if (faces[i]->corners && face.cornerCount > 0)
            face.corners.assign(faces[i]->corners, faces[i]->corners + face.cornerCount);
        std::memcpy(face.normalCorners, faces[i]->normalCorners, 3);
        out.faces.push_back(face);
    }
    return out;
}

inline std::vector<int32_t> cornerVertices(const RawFace& face) {
    std::vector<int32_t> out;
    for (const FaceCorner& c : face.corners) out.push_back(c.vertexIndex);
    return out;
}

inline std::vector<uint32_t> cornerAttributes(const RawFace& face) {
    std::vector<uint32_t> out;
    for (const FaceCorner& c : face.corners) out.push_back(c.attribute);
    return out;
}

// ---- meshes ----------------------------------------------------------------------

// A closed cube of side 1 whose six sides are cut into n x n quads, every
// vertex shared by the faces that meet at it, faces wound outwards.
inline sim::MeshDesc gridCube(int n) {
    sim::MeshDesc mesh;
    mesh.materials.push_back(sim::MaterialDesc{});
    // lattice points on the surface of the (n+1)^3 grid get an index each
    const int side = n + 1;
    std::vector<int32_t> index(static_cast<size_t>(side) * side * side, -1);
    auto at = [&](int x, int y, int z) -> int32_t {
        int32_t& slot = index[(static_cast<size_t>(z) * side + y) * side + x];
        if (slot < 0) {
            slot = static_cast<int32_t>(mesh.vertices.size());
            const float s = 1.0f / static_cast<float>(n);
            mesh.vertices.push_back({x * s, y * s, z * s});
        }
        return slot;
    };
    // each quad is wound so that its normal (corners 0, 1, 2, apex 1) points out
    auto quad = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        const Vec3f& p0 = mesh.vertices[a];
        const Vec3f& p1 = mesh.vertices[b];
        const Vec3f& p2 = mesh.vertices[c];
        const double e1[3] = {double(p0.x) - p1.x, double(p0.y) - p1.y, double(p0.z) - p1.z};
        const double e2[3] = {double(p2.x) - p1.x, double(p2.y) - p1.y, double(p2.z) - p1.z};
        const double normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
        const double out[3] = {p1.x - 0.5, p1.y - 0.5, p1.z - 0.5};
        sim::FaceDesc face;
        if (normal[0] * out[0] + normal[1] * out[1] + normal[2] * out[2] > 0)
            face.vertices = {a, b, c, d};
        else
            face.vertices = {d, c, b, a};
        mesh.faces.push_back(face);
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k : {0, n}) {
                quad(at(k, i, j), at(k, i + 1, j), at(k, i + 1, j + 1), at(k, i, j + 1));
                quad(at(i, k, j), at(i + 1, k, j), at(i + 1, k, j + 1), at(i, k, j + 1));
                quad(at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k));
            }
        }
    }
    return mesh;
}

// ---- the literal rule --------------------------------------------------------------

// One face of the expected result.
struct OracleFace {
    std::vector<int32_t> vertices;
    std::vector<uint32_t> attributes;
    uint8_t normalCorners[3] = {0, 0, 0};
    int32_t sourceFace = -1; // the source face it was made from
    bool materialTransferred = false;
};

struct OracleResult {
    std::vector<Vec3f> vertices; // every slot of the new polyhedron
    std::vector<OracleFace> faces;
};

// The reflection of one point, each step rounded to float32 as it is stored.
inline Vec3f oracleReflect(Vec3f p, const MirrorPlane& plane) {
    auto f = [](double v) { return static_cast<float>(v); };
    Vec3f t = {f(double(p.x) - plane.pivot.x), f(double(p.y) - plane.pivot.y),
               f(double(p.z) - plane.pivot.z)};
    t = {f(double(t.x) * plane.axis.x), f(double(t.y) * plane.axis.y), f(double(t.z) * plane.axis.z)};
    t = {f(double(t.x) * plane.factors.x), f(double(t.y) * plane.factors.y),
         f(double(t.z) * plane.factors.z)};
    return {f(double(t.x) + p.x), f(double(t.y) + p.y), f(double(t.z) + p.z)};
}

// Builds the mirrored polyhedron from the host's face records exactly as the
// rule reads: every reused vertex is found by searching the earlier copies.
// worldVertices holds the vertexCount source vertices in world space; the
// buffer has slotCount entries, and more when the rule needs more.
inline OracleResult literalMirror(PolyFace* const* faces, int32_t faceCount, int32_t picked,
                                  const Vec3f* worldVertices, int32_t vertexCount, int32_t slotCount,
                                  const MirrorPlane& plane) {
    OracleResult out;
    out.vertices.assign(worldVertices, worldVertices + vertexCount);
    const PolyFace* F = faces[picked];
    std::vector<const PolyFace*> sources;
    for (int32_t i = 0; i < faceCount; ++i) {
        if (i == picked) continue;
        sources.push_back(faces[i]);
        OracleFace copy;
        const PolyFace* s = faces[i];
        for (int l = 0; l < s->cornerCount; ++l) {
            copy.vertices.push_back(s->corners[l].vertexIndex);
            copy.attributes.push_back(s->corners[l].attribute);
        }
        std::memcpy(copy.normalCorners, s->normalCorners, 3);
        copy.sourceFace = i;
        copy.materialTransferred = (s->corners[0].attribute >> 24) == 0;
        out.faces.push_back(copy);
    }
    const size_t m = sources.size();
    int32_t nextVertex = vertexCount;
    for (size_t j = 0; j < m; ++j) {
        const OracleFace& copy = out.faces[j];
        const int cc = static_cast<int>(copy.vertices.size());
        OracleFace mirrored;
        mirrored.vertices.assign(cc, 0);
        for (int k = 0; k < cc; ++k) {
            const int32_t vid = copy.vertices[cc - 1 - k];
            bool shared = false;
            for (int c = 0; c < F->cornerCount && !shared; ++c) shared = F->corners[c].vertexIndex == vid;
            if (shared) {
                mirrored.vertices[k] = vid;
                continue;
            }
            bool reused = false;
            for (size_t t = 0; t < j && !reused; ++t) {
                const OracleFace& earlier = out.faces[t];
                const int cct = static_cast<int>(earlier.vertices.size());
                for (int u = 0; u < cct; ++u) {
                    if (earlier.vertices[u] == vid) {
                        mirrored.vertices[k] = out.faces[m + t].vertices[cct - 1 - u];
                        reused = true;
                        break;
                    }
                }
            }
            if (reused) continue;
            mirrored.vertices[k] = nextVertex++;
            out.vertices.push_back(oracleReflect(out.vertices[vid], plane));
        }
        const uint8_t low = static_cast<uint8_t>(cc & 0xFF);
        for (int i = 0; i < 3; ++i)
            mirrored.normalCorners[i] = static_cast<uint8_t>(low - copy.normalCorners[2 - i] - 1);
        mirrored.attributes = copy.attributes;
        mirrored.sourceFace = copy.sourceFace;
        mirrored.materialTransferred = copy.materialTransferred;
        out.faces.push_back(mirrored);
    }
    if (static_cast<int32_t>(out.vertices.size()) < slotCount)
        out.vertices.resize(slotCount, Vec3f{0.0f, 0.0f, 0.0f});
    return out;
}

} // namespace mirrortest
