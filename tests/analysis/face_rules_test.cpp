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

// Axis 0 reads x, 1 reads y and any other value falls through to z, so an axis out of range goes
// unnoticed here.
float component(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

using fixtures::bentCube;

// Eight triangles, each taking one vertex from every axis pair, so each normal has three
// components of equal size and no axis can win. The corners are listed in x, y, z order whatever
// the signs, so neighbouring faces do not wind consistently; the per-face verdicts compared here
// need no closed mesh.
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
    // Coarse coordinates are whole numbers from -2 to 2, which gives only 125 possible positions
    // for 60 vertices and makes equal components and flat triangles likely.
    std::uniform_int_distribution<int> small(-2, 2);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    sim::MeshDesc m;
    for (int i = 0; i < 60; ++i)
        m.vertices.push_back(coarse ? Vec3f{float(small(rng)), float(small(rng)), float(small(rng))}
                                    : Vec3f{wide(rng), wide(rng), wide(rng)});
    std::uniform_int_distribution<int> pick(0, 59);
    for (int i = 0; i < 40; ++i) {
        sim::FaceDesc f;
        // The three picks are independent, so a face may name the same vertex twice and be
        // degenerate. Braces evaluate left to right, which keeps the corner order tied to the
        // seed.
        f.vertices = std::vector<int32_t>{pick(rng), pick(rng), pick(rng)};
        m.faces.push_back(f);
    }
    m.materials.resize(1);
    // With these entries set, world positions differ from the stored vertices, so a verdict or
    // plane worked out from the untransformed vertices would show up as a mismatch.
    if (!coarse) {
        m.vertexToWorld.m[0][0] = 0.5f;
        m.vertexToWorld.m[0][1] = 0.25f;
        m.vertexToWorld.m[1][3] = 3.0f;
        m.vertexToWorld.m[2][2] = -2.0f;
    }
    return m;
}

// Runs every face of every mesh through judgeFace and through computeMirrorPlane, then demands the
// same pickability and, where a plane exists, exactly the same floats. There is no tolerance, so a
// change in rounding on either side can fail the test.
TEST(FaceRules, VerdictsMatchThePluginsPlane) {
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
    };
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
            // The simulator is emptied for each face, so the selection the plane is computed from
            // holds one object with one selected face and nothing from the previous round.
            sim::reset();
            const ObjectHandle h = sim::addPolyhedron(c.mesh);
            sim::selectFaces(h, {static_cast<int32_t>(face)});
            MirrorJob job;
            const int32_t made = computeMirrorPlane(&job);
            // This must be an assertion that stops the test: if the two sides disagree, the
            // verdict's axis and pivot fields below have no plane to be compared with.
            ASSERT_EQ(made == 1, verdict.pickable) << verdict.reason;
            if (!made) continue;
            // The plane's axis vector must hold the verdict's sign on the chosen axis, and the
            // plane's position is the pivot's coordinate on that same axis.
            EXPECT_EQ(component(job.plane.axis, verdict.axis), float(verdict.sign));
            EXPECT_EQ(component(job.plane.pivot, verdict.axis), verdict.plane);
            EXPECT_EQ(job.plane.pivot.x, world[verdict.pivotVertex].x);
            EXPECT_EQ(job.plane.pivot.y, world[verdict.pivotVertex].y);
            EXPECT_EQ(job.plane.pivot.z, world[verdict.pivotVertex].z);
            // After a successful computation the two arrays belong to this loop and are released
            // through the host's own free function, once per face.
            tsxFree(job.worldVertices);
            tsxFree(job.selectedFaces);
        }
    }
    // Leaves no object or selection behind for the tests that run after this one.
    sim::reset();
}

TEST(FaceRules, ReasonsNameTheProblem) {
    sim::MeshDesc m = fixtures::unitCube();
    m.vertices.push_back({2, 0, 0});
    m.vertices.push_back({3, 0, 0});
    sim::FaceDesc line;
    // The cube brings vertices 0 to 7 and faces 0 to 5, so the added vertices are 8 and 9 and the
    // added faces 6 and 7. Vertex 0 is the origin, which puts all three corners on the x axis.
    line.vertices = std::vector<int32_t>{0, 8, 9};
    m.faces.push_back(line);
    sim::FaceDesc tilted;
    // This triangle stands on the diagonal plane x = y, so the x and y parts of its normal are
    // equal in size and neither dominates.
    tilted.vertices = std::vector<int32_t>{0, 2, 6};
    m.faces.push_back(tilted);
    const std::vector<Vec3f> world = cli::worldVertices(m);
    // The corner numbers in the message count positions within the face; the vertices there are 0,
    // 8 and 9.
    EXPECT_EQ(cli::judgeFace(m, world, 6).reason,
              "degenerate face: its normal corners 0, 1, 2 are collinear, so it has no normal");
    EXPECT_EQ(cli::judgeFace(m, world, 7).reason,
              "its normal (-1, 1, 0) has no dominant axis (its largest components are equal in size)");
}

TEST(FaceRules, ClosedMeansEveryEdgeTwiceInOppositeDirections) {
    sim::MeshDesc cube = fixtures::unitCube();
    EXPECT_TRUE(cli::isClosed(cube));
    sim::MeshDesc open = cube;
    // The edges of the removed face are left with one user each.
    open.faces.pop_back();
    EXPECT_FALSE(cli::isClosed(open));
    sim::MeshDesc flipped = cube;
    // The turned face now runs along its edges in the same direction as its neighbours, so the
    // edges are still used twice but not in opposite directions.
    std::reverse(flipped.faces[2].vertices.begin(), flipped.faces[2].vertices.end());
    EXPECT_FALSE(cli::isClosed(flipped));
    sim::MeshDesc doubled = cube;
    // Face 0 is present three times, twice as it was and once reversed. Each of its edges then has
    // two uses in either direction, counting the neighbour's, so a check that only balanced
    // directions would pass; the rule wants exactly two uses.
    doubled.faces.push_back(cube.faces[0]);
    doubled.faces.push_back(cube.faces[0]);
    std::reverse(doubled.faces.back().vertices.begin(), doubled.faces.back().vertices.end());
    EXPECT_FALSE(cli::isClosed(doubled));
    // A mesh without faces counts as not closed, although it has no edge that breaks the rule.
    EXPECT_FALSE(cli::isClosed(sim::MeshDesc{}));
}

// Scales the unit cube from its corner at the origin, keeping face numbers; positive factors also
// keep the winding.
sim::MeshDesc box(float x, float y, float z) {
    sim::MeshDesc m = fixtures::unitCube();
    for (Vec3f& v : m.vertices) v = {v.x * x, v.y * y, v.z * z};
    return m;
}

// Works on its own copy, so the caller's mesh keeps its winding.
sim::MeshDesc reversed(sim::MeshDesc m) {
    for (sim::FaceDesc& f : m.faces) std::reverse(f.vertices.begin(), f.vertices.end());
    return m;
}

// Distance is measured to the polygon itself and ties go to the lowest face index. For the long
// box, the point (9.9, 0.5, 1) lies on the top, at distance 0, and 0.1 from the end, yet the end's
// centre is about 0.5 away and the top's about 4.9.
TEST(FaceRules, NearestFaceByDistanceToItsPolygon) {
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
        Vec3f point;
        int32_t face;
    };
    const Case cases[] = {
        // the end face's centre lies nearer than the top face's
        {"on the top of a long box, near its end", box(10, 1, 1), {9.9f, 0.5f, 1}, 5},
        {"above the top of a long box", box(10, 1, 1), {2, 0.5f, 3}, 5},
        {"beyond the end of a long box", box(10, 1, 1), {12, 0.5f, 0.5f}, 1},
        {"the centre: all six tie", fixtures::unitCube(), {0.5f, 0.5f, 0.5f}, 0},
        {"off a corner: three tie", fixtures::unitCube(), {2, 2, 2}, 1},
        {"off an edge: two tie", fixtures::unitCube(), {0.5f, -1, -1}, 2},
        {"just inside a side", fixtures::unitCube(), {0.5f, 0.5f, 0.99f}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::nearestFace(c.mesh, cli::worldVertices(c.mesh), c.point), c.face);
    }
    // With no face to choose, the answer is -1 and not an index.
    EXPECT_EQ(cli::nearestFace(sim::MeshDesc{}, {}, {0, 0, 0}), -1);
}

TEST(FaceRules, PolygonDistance) {
    // an L whose fan from corner 0 would cover its notch
    const std::vector<Vec3f> ell = {{2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}};
    // The corners are not in one plane, so the expected distances are those to the fan triangles
    // 0, 1, 2 and 0, 2, 3.
    const std::vector<Vec3f> warped = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
    // A face without area is still measured, as the segment its corners span.
    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    struct Case {
        const char* name;
        std::vector<Vec3f> polygon;
        Vec3f point;
        double distanceSquared;
    };
    const Case cases[] = {
        {"above an L", ell, {0.5f, 1.5f, 2}, 4},
        {"above the notch of an L", ell, {1.25f, 1.25f, 1}, 0.0625 + 1},
        {"beside an L", ell, {3, 0.5f, 0}, 1},
        {"on a warped quad's first fan triangle", warped, {1, 0.5f, 0.5f}, 0},
        {"below a warped quad's second fan triangle", warped, {0, 1, -1}, 1},
        {"off a degenerate face", line, {1, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(cli::polygonDistanceSquared(c.polygon, c.point), c.distanceSquared, 1e-12);
    }
}

// A closed mesh with volume settles the outward side by itself, so the x = 1 side gives +1 for
// both windings of the cube. Otherwise counter-clockwise is assumed, and the answer follows the
// winding even where that points into the box.
TEST(FaceRules, OutwardByVolumeOrByTheFilesWinding) {
    sim::MeshDesc open = fixtures::unitCube();
    open.faces.erase(open.faces.begin()); // the x = 0 side; face 0 is then the x = 1 side
    sim::MeshDesc sheet;
    sheet.vertices = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Both faces use the same four corners in opposite order, so every edge pairs up and the sheet
    // is closed while its volume is zero.
    sheet.faces.resize(2);
    sheet.faces[0].vertices = {0, 1, 2, 3};
    sheet.faces[1].vertices = {3, 2, 1, 0};
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
        size_t face;
        bool byVolume, counterClockwise;
        int sign; // of the face's outward direction on its axis
        std::string text;
    };
    const Case cases[] = {
        {"a closed clockwise cube", fixtures::unitCube(), 1, true, false, 1,
         "from the volume of the closed mesh, whose faces turn clockwise seen from outside"},
        {"a closed counter-clockwise cube", reversed(fixtures::unitCube()), 1, true, true, 1,
         "from the volume of the closed mesh, whose faces turn counter-clockwise seen from outside"},
        {"an open counter-clockwise box", reversed(open), 0, false, true, 1,
         "by the file convention that faces turn counter-clockwise seen from outside (the mesh is not closed and "
         "consistently wound)"},
        // the file's convention says this one looks in
        {"an open clockwise box", open, 0, false, true, -1, ""},
        {"a closed sheet without volume", sheet, 0, false, true, 1,
         "by the file convention that faces turn counter-clockwise seen from outside (the closed mesh encloses no "
         "volume)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Vec3f> world = cli::worldVertices(c.mesh);
        const cli::Outward rule = cli::outwardRule(c.mesh, world, cli::isClosed(c.mesh));
        EXPECT_EQ(rule.byVolume, c.byVolume);
        EXPECT_EQ(rule.counterClockwise, c.counterClockwise);
        // An empty text means the wording is not compared for that case; the flags and the sign
        // still are.
        if (!c.text.empty()) {
            EXPECT_EQ(rule.text, c.text);
        }
        const cli::FaceVerdict v = cli::judgeFace(c.mesh, world, c.face);
        // outwardSign is given this verdict, so the face must have a usable axis first.
        ASSERT_TRUE(v.pickable);
        EXPECT_EQ(cli::outwardSign(c.mesh, world, c.face, v, rule), c.sign);
    }
}

TEST(FaceRules, CoincidentFacesWithOppositeWinding) {
    const cli::Mesh cube = cli::fromMeshDesc(fixtures::unitCube());
    struct Case {
        const char* name;
        cli::Mesh mesh;
        size_t coincident;
        std::string text;
    };
    // Starts from a fresh copy of the cube each time, so extra vertices are numbered from 8. In
    // the case by position, 8 and 9 repeat the places of vertices 0 and 3, and the twin must be
    // found though it shares only two indices with face 0.
    auto withFace = [&](std::vector<Vec3f> extraVertices, std::vector<int32_t> face) {
        cli::Mesh m = cube;
        m.vertices.insert(m.vertices.end(), extraVertices.begin(), extraVertices.end());
        m.addFace(face.data(), static_cast<uint32_t>(face.size()), -1);
        return m;
    };
    // Both faces of an opposed pair are counted, hence 2; a repeat with the same winding counts 0.
    const Case cases[] = {
        {"a cube", cube, 0, "closed"},
        {"a face and its twin by index", withFace({}, {4, 7, 3, 0}), 2, ""},
        {"a face and its twin by position", withFace({{0, 0, 0}, {0, 1, 0}}, {4, 7, 9, 8}), 2, ""},
        {"a face twice the same way", withFace({}, {0, 3, 7, 4}), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::coincidentFaces(c.mesh), c.coincident);
        if (!c.text.empty()) {
            EXPECT_EQ(cli::closedText(c.mesh), c.text);
        }
    }
    // a wall inside a closed mesh, both sides of it
    cli::Mesh walled = cube;
    walled.vertices.insert(walled.vertices.end(),
                           {{0.5f, 0.2f, 0.2f}, {0.5f, 0.8f, 0.2f}, {0.5f, 0.5f, 0.8f}});
    // The two sides of the wall use each other's edges in opposite directions and touch no edge of
    // the cube, so the mesh stays closed and only the text reports them.
    const int32_t wall[] = {8, 9, 10}, twin[] = {10, 9, 8};
    walled.addFace(wall, 3, -1);
    walled.addFace(twin, 3, -1);
    EXPECT_EQ(
        cli::closedText(walled),
        "closed, but 2 faces lie on others with the opposite winding (an inner wall of zero thickness)");
    EXPECT_EQ(cli::closedText(cli::fromMeshDesc([] {
                  sim::MeshDesc m = fixtures::unitCube();
                  m.faces.pop_back();
                  return m;
              }())),
              "open");
}

} // namespace
