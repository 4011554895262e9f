// The face verdicts that info prints against the plug-in's own plane
// computation on the same polyhedron, and the mesh facts beside them.
#include "face_rules.h"
#include "mesh_convert.h"

#include "frame/plugin_state.h"
#include "meshes.h"
#include "mirror/mirror.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Runs hand-built and random meshes through two independent computations of a face's mirror plane
// and requires them to agree on whether the face can be used and, if so, on axis, sign, plane
// value and pivot. The builders supply descriptions that both sides read: the verdict works from
// precomputed world vertices, the plug-in from a simulated host holding the same mesh with one
// face selected. That host is shared state, so it is reset before each face and after the last.
// The remaining tests need no host and check refusal texts, closedness and the nearest-face
// search.
float component(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

sim::MeshDesc bentCube() {
    sim::MeshDesc m = fixtures::unitCube();
    m.vertices[6] = {1.25f, 1, 1};
    // These are positions in the face's own corner list, not mesh vertex numbers; moving them off
    // 0, 1, 2 shows whether both sides honour the chosen corners.
    m.faces[1].normalCorners[0] = 2;
    m.faces[1].normalCorners[1] = 3;
    m.faces[1].normalCorners[2] = 0;
    return m;
}

// Each face takes one vertex from each axis, so its normal has three components of equal size, as
// (1, 1, 1) for vertices 0, 2, 4, and no axis dominates.
sim::MeshDesc octahedron() {
    sim::MeshDesc m;
    m.vertices = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int x : {0, 1})
        for (int y : {2, 3})
            for (int z : {4, 5}) {
                sim::FaceDesc f;
                f.vertices = std::vector<int32_t>{x, y, z};
                m.faces.push_back(f);
            }
    m.materials.resize(1);
    return m;
}

// Triangles over few distinct coordinates (ties and collinear corners) or
// arbitrary ones (rounding), under a transform that is not the identity.
sim::MeshDesc randomTriangles(unsigned seed, bool coarse) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-2, 2);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    sim::MeshDesc m;
    // Coarse coordinates allow only 5 x 5 x 5 = 125 positions for 60 vertices, which makes ties
    // and coincident points likely.
    for (int i = 0; i < 60; ++i)
        m.vertices.push_back(coarse ? Vec3f{float(small(rng)), float(small(rng)), float(small(rng))}
                                    : Vec3f{wide(rng), wide(rng), wide(rng)});
    std::uniform_int_distribution<int> pick(0, 59);
    for (int i = 0; i < 40; ++i) {
        sim::FaceDesc f;
        // The draws are independent, so a triangle may name the same vertex twice and have no
        // normal.
        f.vertices = std::vector<int32_t>{pick(rng), pick(rng), pick(rng)};
        m.faces.push_back(f);
    }
    m.materials.resize(1);
    if (!coarse) {
        m.vertexToWorld.m[0][0] = 0.5f;
        m.vertexToWorld.m[0][1] = 0.25f;
        m.vertexToWorld.m[1][3] = 3.0f;
        m.vertexToWorld.m[2][2] = -2.0f;
    }
    return m;
}

TEST(FaceRules, VerdictsMatchThePluginsPlane) {
    struct Case { const char* name; sim::MeshDesc mesh; };
    const Case cases[] = {
        {"cube", fixtures::unitCube()},
        {"bent cube", bentCube()},
        {"octahedron", octahedron()},
        {"coarse triangles", randomTriangles(1, true)},
        {"coarse triangles 2", randomTriangles(2, true)},
        {"wide triangles under a transform", randomTriangles(3, false)},
    };
    for (const Case& c : cases) {
        const std::vector<Vec3f> world = cli::worldVertices(c.mesh);
        for (size_t face = 0; face < c.mesh.faces.size(); ++face) {
            SCOPED_TRACE(std::string(c.name) + " face " + std::to_string(face));
            const cli::FaceVerdict verdict = cli::judgeFace(c.mesh, world, face);
            sim::reset();
            const ObjectHandle h = sim::addPolyhedron(c.mesh);
            sim::selectFaces(h, {static_cast<int32_t>(face)});
            MirrorJob job;
            const int32_t made = computeMirrorPlane(&job);
            // The verdict's other fields are compared only once both sides agree that the face can
            // be picked.
            ASSERT_EQ(made == 1, verdict.pickable) << verdict.reason;
            if (!made) continue;
            EXPECT_EQ(component(job.plane.axis, verdict.axis), float(verdict.sign));
            // The comparison is exact, without a tolerance, so both computations must round alike.
            EXPECT_EQ(component(job.plane.pivot, verdict.axis), verdict.plane);
            EXPECT_EQ(job.plane.pivot.x, world[verdict.pivotVertex].x);
            EXPECT_EQ(job.plane.pivot.y, world[verdict.pivotVertex].y);
            EXPECT_EQ(job.plane.pivot.z, world[verdict.pivotVertex].z);
            // A successful computation leaves these two buffers with the caller, to be released on
            // every pass.
            tsxFree(job.worldVertices);
            tsxFree(job.selectedFaces);
        }
    }
    sim::reset();
}

TEST(FaceRules, ReasonsNameTheProblem) {
    // The cube's own faces are 0 to 5 and its vertices 0 to 7, so the additions become faces 6 and
    // 7 and vertices 8 and 9.
    sim::MeshDesc m = fixtures::unitCube();
    m.vertices.push_back({2, 0, 0});
    m.vertices.push_back({3, 0, 0});
    sim::FaceDesc line;
    line.vertices = std::vector<int32_t>{0, 8, 9};
    m.faces.push_back(line);
    sim::FaceDesc tilted;
    tilted.vertices = std::vector<int32_t>{0, 2, 6};
    m.faces.push_back(tilted);
    const std::vector<Vec3f> world = cli::worldVertices(m);
    EXPECT_EQ(cli::judgeFace(m, world, 6).reason,
              "degenerate face: its normal corners 0, 1, 2 are collinear, so it has no normal");
    EXPECT_EQ(cli::judgeFace(m, world, 7).reason,
              "its normal (-1, 1, 0) has no dominant axis (its largest components are equal in size)");
}

TEST(FaceRules, ClosedMeansEveryEdgeTwiceInOppositeDirections) {
    sim::MeshDesc cube = fixtures::unitCube();
    EXPECT_TRUE(cli::isClosed(cube));
    sim::MeshDesc open = cube;
    open.faces.pop_back();
    EXPECT_FALSE(cli::isClosed(open));
    sim::MeshDesc flipped = cube;
    // Every edge is still used twice, but this face now runs along its edges in the same direction
    // as its neighbours.
    std::reverse(flipped.faces[2].vertices.begin(), flipped.faces[2].vertices.end());
    EXPECT_FALSE(cli::isClosed(flipped));
    sim::MeshDesc doubled = cube;
    // The two copies run opposite ways, so directions still balance, but each edge of face 0 is
    // now used four times instead of two.
    doubled.faces.push_back(cube.faces[0]);
    doubled.faces.push_back(cube.faces[0]);
    std::reverse(doubled.faces.back().vertices.begin(), doubled.faces.back().vertices.end());
    EXPECT_FALSE(cli::isClosed(doubled));
    EXPECT_FALSE(cli::isClosed(sim::MeshDesc{}));
}

TEST(FaceRules, NearestFaceByCentroidLowestIndexOnTies) {
    const sim::MeshDesc cube = fixtures::unitCube();
    const std::vector<Vec3f> world = cli::worldVertices(cube);
    // The centre is equally far from all six centroids, so index 0 wins.
    EXPECT_EQ(cli::nearestFace(cube, world, {0.5f, 0.5f, 0.5f}), 0);
    EXPECT_EQ(cli::nearestFace(cube, world, {0.5f, 0.5f, 0.9f}), 5);
    EXPECT_EQ(cli::nearestFace(cube, world, {0.9f, 0.9f, 0.5f}), 1); // faces 1 and 3 tie
    EXPECT_EQ(cli::nearestFace(sim::MeshDesc{}, {}, {0, 0, 0}), -1);
}

} // namespace
