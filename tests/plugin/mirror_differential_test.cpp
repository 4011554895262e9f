// The table-driven welding against the literal rule on many generated
// polyhedra: every vertex slot bit for bit and every field of every face.
#include "meshes.h"
#include "mirror_support.h"
#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using mirrortest::cornerAttributes;
using mirrortest::cornerVertices;
using mirrortest::RawPolyhedron;
using mirrortest::sameBits;

using Rng = std::mt19937;

// Generates random polyhedra from a seed, mirrors each across the plane of a picked face, and
// requires the result to equal that of a slow literal rule. The small random helpers feed three
// mesh builders, and randomMesh adds attributes, normal corners, materials and a transform to what
// they build. compareOne runs one mesh through plane, literal rule and assembly, in that order,
// and adds to a Tally that runGenerated checks at the end. One generator is threaded through
// everything by reference, so adding, removing or reordering a draw changes all later cases of
// that seed.
int uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
float uniformFloat(Rng& rng, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}
bool coin(Rng& rng, double p = 0.5) { return std::bernoulli_distribution(p)(rng); }

// The low 24 bits stay random. Half the words lose their top byte, the rest have bit 24 forced on:
// 0xA2123456 becomes 0x00123456 or 0xA3123456.
uint32_t attributeWord(Rng& rng) {
    uint32_t word = static_cast<uint32_t>(rng());
    return coin(rng) ? word & 0x00FFFFFFu : word | 0x01000000u;
}

sim::FaceDesc face(std::vector<int32_t> vertices) {
    sim::FaceDesc f;
    f.vertices = std::move(vertices);
    return f;
}

// Closed: a cube cut into n x n quads, some of them split into triangles.
void closedGrid(Rng& rng, sim::MeshDesc* mesh) {
    *mesh = mirrortest::gridCube(uniform(rng, 1, 3));
    std::vector<sim::FaceDesc> faces;
    for (const sim::FaceDesc& q : mesh->faces) {
        // Both triangles keep the quad's corner order and share the diagonal from corner 0 to
        // corner 2, so the split opens no gap.
        if (coin(rng, 0.3)) {
            faces.push_back(face({q.vertices[0], q.vertices[1], q.vertices[2]}));
            faces.push_back(face({q.vertices[0], q.vertices[2], q.vertices[3]}));
        } else {
            faces.push_back(q);
        }
    }
    mesh->faces = faces;
    // Faces refer to vertices by index, so every face using a vertex moves with it and no seam
    // opens.
    for (Vec3f& v : mesh->vertices) {
        v.x += uniformFloat(rng, -0.01f, 0.01f);
        v.y += uniformFloat(rng, -0.01f, 0.01f);
    }
}

// Closed: a prism over an n-gon, caps as n-gons.
void closedPrism(Rng& rng, sim::MeshDesc* mesh) {
    const int n = uniform(rng, 3, 9);
    for (int z = 0; z < 2; ++z) {
        for (int i = 0; i < n; ++i) {
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
            mesh->vertices.push_back({std::cos(a), std::sin(a), static_cast<float>(z)});
        }
    }
    std::vector<int32_t> bottom, top;
    for (int i = 0; i < n; ++i) {
        // The bottom cap runs backwards so that each shared edge is walked in opposite directions
        // by its two faces. With n = 4 the bottom is 3,2,1,0, the top 4,5,6,7, and the last side
        // wraps round to 3,0,4,7.
        bottom.push_back(n - 1 - i);
        top.push_back(n + i);
        mesh->faces.push_back(face({i, (i + 1) % n, n + (i + 1) % n, n + i}));
    }
    mesh->faces.push_back(face(bottom));
    mesh->faces.push_back(face(top));
}

// Open: any faces over any vertices; faces may name a vertex more than once,
// vertices may share positions under other indices, some stay unused.
void soup(Rng& rng, sim::MeshDesc* mesh) {
    const int vertexCount = uniform(rng, 3, 24);
    for (int i = 0; i < vertexCount; ++i) {
        // A copy needs an earlier vertex, hence the test for i > 0.
        if (i > 0 && coin(rng, 0.2))
            mesh->vertices.push_back(mesh->vertices[uniform(rng, 0, i - 1)]);
        else
            mesh->vertices.push_back(
                {uniformFloat(rng, -3, 3), uniformFloat(rng, -3, 3), uniformFloat(rng, -3, 3)});
    }
    const int faceCount = uniform(rng, 2, 16);
    const int used = uniform(rng, 3, vertexCount); // vertices past this are unused
    for (int f = 0; f < faceCount; ++f) {
        // About one face in ten is degenerate, with only one or two corners.
        const int cc = coin(rng, 0.1) ? uniform(rng, 1, 2) : uniform(rng, 3, 8);
        std::vector<int32_t> vertices;
        for (int c = 0; c < cc; ++c) vertices.push_back(uniform(rng, 0, used - 1));
        mesh->faces.push_back(face(vertices));
    }
}

sim::MeshDesc randomMesh(Rng& rng, int kind) {
    sim::MeshDesc mesh;
    if (kind == 0)
        closedGrid(rng, &mesh);
    else if (kind == 1)
        closedPrism(rng, &mesh);
    else
        soup(rng, &mesh);
    // Appended after the faces are built, so no face refers to these vertices.
    for (int extra = uniform(rng, 0, 2); extra > 0; --extra)
        mesh.vertices.push_back({uniformFloat(rng, -9, 9), 0, uniformFloat(rng, -9, 9)});

    mesh.materials = {sim::MaterialDesc{}, fixtures::namedMaterial("red", 0),
                      fixtures::namedMaterial("green", 1)};
    for (sim::FaceDesc& f : mesh.faces) {
        const int cc = static_cast<int>(f.vertices.size());
        f.attributes.clear();
        for (int c = 0; c < cc; ++c) f.attributes.push_back(attributeWord(rng));
        // About a tenth of the draws may be any byte, so an index can lie beyond the face's
        // corners. Every builder gives a face at least one corner, which keeps the range 0 to cc -
        // 1 valid.
        for (uint8_t& b : f.normalCorners)
            b = static_cast<uint8_t>(coin(rng, 0.9) ? uniform(rng, 0, cc - 1) : uniform(rng, 0, 255));
        f.materialIndex = static_cast<int16_t>(uniform(rng, 0, 2));
    }
    // The other half of the meshes keep the transform MeshDesc starts with.
    if (coin(rng)) {
        Txmx& m = mesh.vertexToWorld;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) m.m[r][c] = uniformFloat(rng, -2, 2);
        }
    }
    return mesh;
}

struct Tally {
    int mirrored = 0;
    int declined = 0;
    int grown = 0;
};

// One generated polyhedron through the plane, the literal rule and the assembly.
void compareOne(const std::filesystem::path& drive, const sim::MeshDesc& mesh, int32_t picked, Tally* tally) {
    fixtures::freshModule(drive);
    ObjectHandle source = sim::addPolyhedron(mesh);
    ASSERT_NE(source, 0u);
    PolyFace* pickedFace = sim::faceArray(source)[picked];
    // Only the picked face is brought into range, for example 200 % 7 = 4; other faces keep their
    // out-of-range indices, so these are compared too.
    for (uint8_t& b : pickedFace->normalCorners) b = static_cast<uint8_t>(b % pickedFace->cornerCount);
    sim::select(source);
    sim::selectFaces(source, {picked});
    // Baseline taken after all setup, so a declined plane must give back every block it took.
    const size_t startBlocks = sim::liveBlocks();

    MirrorJob job;
    if (!computeMirrorPlane(&job)) {
        ++tally->declined;
        EXPECT_EQ(sim::liveBlocks(), startBlocks);
        return;
    }
    // The slot count and the literal result are both taken before the build, which receives the
    // job by non-const pointer.
    const int32_t plannedSlots = job.vertexSlotCount;
    const mirrortest::OracleResult expected = mirrortest::literalMirror(
        job.faces, job.faceCount, job.pickedFaceIndex, job.worldVertices, job.vertexCount,
        job.vertexSlotCount, job.plane);
    buildMirroredPolyhedron(&job);
    ASSERT_TRUE(sim::messages().empty()) << sim::messages()[0].text;
    const ObjectHandle result = sim::sceneObjects().back();
    ASSERT_NE(result, source);
    ++tally->mirrored;
    // Adds one when the literal result needs more vertices than the job planned slots for.
    tally->grown += static_cast<int32_t>(expected.vertices.size()) > plannedSlots;

    const RawPolyhedron p = mirrortest::readPolyhedron(result);
    ASSERT_EQ(p.vertices.size(), expected.vertices.size());
    for (size_t v = 0; v < p.vertices.size(); ++v)
        ASSERT_TRUE(sameBits(p.vertices[v], expected.vertices[v])) << "vertex " << v;

    const sim::MeshDesc sourceMesh = sim::meshOf(source);
    const sim::MeshDesc resultMesh = sim::meshOf(result);
    ASSERT_EQ(p.faces.size(), expected.faces.size());
    for (size_t f = 0; f < p.faces.size(); ++f) {
        SCOPED_TRACE("face " + std::to_string(f));
        const mirrortest::OracleFace& e = expected.faces[f];
        // Stored counts are 16 bits wide, so the expected size is narrowed to match.
        ASSERT_EQ(p.faces[f].cornerCount, static_cast<int16_t>(e.vertices.size()));
        EXPECT_EQ(cornerVertices(p.faces[f]), e.vertices);
        EXPECT_EQ(cornerAttributes(p.faces[f]), e.attributes);
        EXPECT_TRUE(std::equal(e.normalCorners, e.normalCorners + 3, p.faces[f].normalCorners));
        for (const FaceCorner& c : p.faces[f].corners) {
            const uint8_t zeros[8] = {};
            EXPECT_EQ(std::memcmp(c.hostReserved, zeros, 8), 0);
        }
        // Materials are compared by value, not index, because the two meshes have separate
        // material lists. A face whose material was not transferred must carry a default one.
        const sim::MaterialDesc& got = resultMesh.materials.at(resultMesh.faces[f].materialIndex);
        const sim::MaterialDesc want = e.materialTransferred
                                           ? sourceMesh.materials.at(
                                                 sourceMesh.faces[e.sourceFace].materialIndex)
                                           : sim::MaterialDesc{};
        EXPECT_EQ(got, want);
    }
}

void runGenerated(const std::filesystem::path& drive, uint32_t seed, int count) {
    Rng rng(seed);
    Tally tally;
    for (int i = 0; i < count; ++i) {
        const int kind = i % 3;
        sim::MeshDesc mesh = randomMesh(rng, kind);
        const int32_t picked = uniform(rng, 0, static_cast<int>(mesh.faces.size()) - 1);
        // three distinct normal corners, so that most picks give a plane
        sim::FaceDesc& pickedFace = mesh.faces[picked];
        const int cc = static_cast<int>(pickedFace.vertices.size());
        // A face with fewer than three corners cannot have three distinct ones; it keeps its
        // random bytes, which compareOne reduces into range.
        if (cc >= 3) {
            std::vector<uint8_t> order(cc);
            for (int c = 0; c < cc; ++c) order[c] = static_cast<uint8_t>(c);
            // The first three entries of a shuffled list of all corners are distinct by
            // construction.
            std::shuffle(order.begin(), order.end(), rng);
            std::copy(order.begin(), order.begin() + 3, pickedFace.normalCorners);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + " kind " +
                     std::to_string(kind) + " picked " + std::to_string(picked));
        compareOne(drive, mesh, picked, &tally);
        // A fatal assertion leaves only compareOne, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // the generator must reach the paths it is meant for
    EXPECT_GT(tally.mirrored, count * 3 / 5);
    // With 500 cases the bound above is 300, so at least 301 must be mirrored, and at least one
    // must outgrow its planned slots.
    EXPECT_GT(tally.grown, 0);
}

class MirrorDifferential : public fixtures::PluginFixture {};

TEST_F(MirrorDifferential, TablesMatchTheLiteralRule) {
    // Fixed seeds make a failure repeatable from its trace, though the standard distributions may
    // yield other meshes under another library implementation.
    for (uint32_t seed : {20261222u, 7u, 90001u}) {
        runGenerated(root(), seed, 500);
        if (HasFatalFailure()) return;
    }
}

} // namespace
