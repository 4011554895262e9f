// The mirrored polyhedron: the worked cube example exactly, the corner and
// byte rules, spare and unused vertices, the commit and the Erase option,
// materials, every allocation failure, and input the welding must survive.
#include "meshes.h"
#include "mirror_support.h"
#include "plugin_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using fixtures::callNames;
using fixtures::historyLength;
using mirrortest::cornerAttributes;
using mirrortest::cornerVertices;
using mirrortest::RawPolyhedron;
using mirrortest::readPolyhedron;
using mirrortest::sameBits;

class MirrorAssemblyTest : public fixtures::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        freshStart();
    }

    // Activates the tool on a new polyhedron and remembers the host's counts.
    ObjectHandle activate(const sim::MeshDesc& mesh) {
        ObjectHandle object = sim::addPolyhedron(mesh);
        fixtures::activateOn(object);
        EXPECT_EQ(pluginState.toolActive, 1);
        sim::clearMessages();
        rememberCounts();
        return object;
    }

    void rememberCounts() {
        startBlocks = sim::liveBlocks();
        startObjects = sim::sceneObjects().size();
        startMirrors = pluginState.mirrorCount;
        startHistory = historyLength();
    }

    // Picks the face and answers the polyhedron the mirror created, or 0.
    ObjectHandle mirror(int32_t face) {
        const auto before = sim::sceneObjects();
        sim::pickFace(face);
        for (ObjectHandle object : sim::sceneObjects()) {
            if (std::find(before.begin(), before.end(), object) == before.end()) return object;
        }
        return 0;
    }

    // Nothing created, nothing counted, everything released.
    void expectNothingCreated() {
        EXPECT_EQ(sim::sceneObjects().size(), startObjects);
        EXPECT_EQ(pluginState.mirrorCount, startMirrors);
        EXPECT_EQ(historyLength(), startHistory);
        EXPECT_EQ(sim::liveBlocks(), startBlocks);
        EXPECT_EQ(sim::allocatorErrors(), 0u);
    }

    size_t startBlocks = 0;
    size_t startObjects = 0;
    int32_t startMirrors = 0;
    size_t startHistory = 0;
};

// ---- the worked example -----------------------------------------------------------

TEST_F(MirrorAssemblyTest, UnitCubeAcrossItsPlusXFace) {
    ObjectHandle cube = activate(fixtures::unitCube());
    ObjectHandle result = mirror(1);
    ASSERT_NE(result, 0u);
    const RawPolyhedron p = readPolyhedron(result);

    ASSERT_EQ(p.vertices.size(), 12u);
    const sim::MeshDesc source = fixtures::unitCube();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(sameBits(p.vertices[i], source.vertices[i])) << i;
    const Vec3f mirrored[4] = {{2, 0, 1}, {2, 1, 1}, {2, 1, 0}, {2, 0, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameBits(p.vertices[8 + i], mirrored[i])) << 8 + i;

    const std::vector<std::vector<int32_t>> corners = {
        {0, 3, 7, 4},   {4, 5, 1, 0},  {3, 2, 6, 7},  {0, 1, 2, 3},   {7, 6, 5, 4},
        {8, 9, 10, 11}, {11, 1, 5, 8}, {9, 6, 2, 10}, {10, 2, 1, 11}, {8, 5, 6, 9}};
    ASSERT_EQ(p.faces.size(), 10u);
    for (size_t f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(p.faces[f].cornerCount, 4);
        EXPECT_EQ(cornerVertices(p.faces[f]), corners[f]);
        const uint8_t expected = f < 5 ? 0 : 1;
        EXPECT_EQ(p.faces[f].normalCorners[0], expected);
        EXPECT_EQ(p.faces[f].normalCorners[1], expected + 1);
        EXPECT_EQ(p.faces[f].normalCorners[2], expected + 2);
        for (const FaceCorner& c : p.faces[f].corners) {
            for (uint8_t b : c.hostReserved) EXPECT_EQ(b, 0);
        }
    }

    // committed: in the scene, selected, recorded with the source's vertex count,
    // watched; the cube stays with Erase 0
    EXPECT_TRUE(sim::inScene(result));
    EXPECT_EQ(sim::currentSelection(), result);
    ASSERT_NE(pluginState.historyHead, nullptr);
    EXPECT_EQ(pluginState.historyHead->object, result);
    EXPECT_EQ(pluginState.historyHead->firstNewVertex, 8);
    EXPECT_EQ(sim::notifyCallbackCount(result), 1u);
    EXPECT_TRUE(sim::exists(cube));
    EXPECT_EQ(pluginState.mirrorCount, 2);
    EXPECT_TRUE(sim::messages().empty());
    EXPECT_TRUE(sim::selectedFaces(cube).empty());
}

TEST_F(MirrorAssemblyTest, HostCallsOfASuccessfulRunComeInTheirOrder) {
    const ObjectHandle cube = activate(fixtures::unitCube());
    pluginState.prefs.Erase = 1;
    sim::recordCalls(true);
    const ObjectHandle result = mirror(1);
    ASSERT_NE(result, 0u);
    ASSERT_NE(pluginState.historyHead, nullptr);
    const std::string source = std::to_string(cube);
    const std::string made = std::to_string(result);
    const std::string backup = pluginState.historyHead->backupPath; // "...\qbrN.TMP.cob"
    const std::string reserved = backup.substr(0, backup.size() - 4);

    // what the assembly does, after the world-space copy of the vertices
    const std::vector<std::string> lines = sim::calls();
    auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return fixtures::callName(line) == "tsxTransformVecs3f";
    });
    ASSERT_NE(from, lines.end());
    const std::vector<std::string> got(from + 1, lines.end());

    std::vector<std::string> expected;
    auto append = [&](const std::vector<std::string>& calls) {
        expected.insert(expected.end(), calls.begin(), calls.end());
    };
    // the face array, the weld table (8 bytes for each of the 8 vertices), a
    // record and its corners per copy and per mirrored face, the weld table back
    append({"tsxCalloc(10, " + std::to_string(sizeof(PolyFace*)) + ")", "tsxCalloc(8, 8)"});
    for (int face = 0; face < 10; ++face) append({"tsxFaceAlloc()", "tsxCalloc(4, 16)"});
    append({"tsxFree(p)"});
    // the new polyhedron: 12 vertices, 10 faces
    append({"tsxPolyhCreate(p)", "tsxPolyhSetVxs(" + made + ", 12, p)",
            "tsxPolyhSetFaces(" + made + ", 10, p)", "tsxPolyhComputeFaceAdjacency(" + made + ")",
            "tsxPolyhMarkTopologyChange(" + made + ")", "tsxPolyhMarkGeomChange(" + made + ")",
            "tsxPolyhInitializeMaterials(" + made + ")"});
    // each copy's material on the copy and on its mirrored face
    for (int copy = 0; copy < 5; ++copy)
        append({"tsxMaterialCreate(p)", "tsxPolyhGetMaterial(" + source + ", 0, p)",
                "tsxPolyhPaintFace(" + made + ", " + std::to_string(copy) + ", p, 0)",
                "tsxPolyhPaintFace(" + made + ", " + std::to_string(5 + copy) + ", p, 0)",
                "tsxMaterialDestroy(p)"});
    // into the scene, into the history with its backup, watched; then the
    // selection buffer goes and, with Erase 1, the source
    append({"tsxSceneAddObject(" + made + ", 0)",
            "tsxCalloc(1, " + std::to_string(sizeof(HistoryEntry)) + ")",
            "GetTempFileNameA(\"C:\\Windows\\Temp\", \"qbr\", 0)", "DeleteFileA(\"" + reserved + "\")",
            "tsxObjectSaveAs(" + made + ", \"" + backup + "\")",
            "tsxRegisterNotifyCallback(" + made + ", cb, 1)", "tsxFree(p)", "tsxSobjDelete(" + source + ")",
            "tsxRegisterNotifyCallback(" + source + ", cb, 0)"});
    EXPECT_EQ(got, expected);
}

TEST_F(MirrorAssemblyTest, AttributesKeepTheirCornerPositionOnBothHalves) {
    sim::MeshDesc cube = fixtures::unitCube();
    cube.faces[0].attributes = {0x01000011u, 0x22u, 0x33u, 0xFF000044u};
    ObjectHandle result = (activate(cube), mirror(1));
    ASSERT_NE(result, 0u);
    const RawPolyhedron p = readPolyhedron(result);
    const std::vector<uint32_t> words = {0x01000011u, 0x22u, 0x33u, 0xFF000044u};
    EXPECT_EQ(cornerVertices(p.faces[0]), (std::vector<int32_t>{0, 3, 7, 4}));
    EXPECT_EQ(cornerAttributes(p.faces[0]), words);
    EXPECT_EQ(cornerVertices(p.faces[5]), (std::vector<int32_t>{8, 9, 10, 11}));
    EXPECT_EQ(cornerAttributes(p.faces[5]), words); // a0 on the mirror of vertex 4
    EXPECT_EQ(cornerAttributes(p.faces[1]), (std::vector<uint32_t>{0, 0, 0, 0}));
}

struct ByteRuleCase {
    const char* name;
    bool triangle;
    uint8_t in[3];
    uint8_t out[3];
};

// A triangle fan around vertex 0 of a square at x = 1 (face 0), with a triangle
// sticking out to x = 0 to be mirrored.
sim::MeshDesc triangleWing() {
    return fixtures::meshOf({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0.5f, 0.5f}}, {{0, 1, 2}, {0, 3, 1}});
}

TEST_F(MirrorAssemblyTest, NormalCornerBytesNameTheSameCornersReversed) {
    const ByteRuleCase cases[] = {
        {"quad 0 1 2", false, {0, 1, 2}, {1, 2, 3}},
        {"quad 2 3 0", false, {2, 3, 0}, {3, 0, 1}},
        {"triangle 0 1 2", true, {0, 1, 2}, {0, 1, 2}},
        {"triangle 1 2 0", true, {1, 2, 0}, {2, 0, 1}},
        {"bytes past the corners wrap modulo 256", true, {3, 7, 200}, {58, 251, 255}},
    };
    for (const ByteRuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        sim::MeshDesc mesh = c.triangle ? triangleWing() : fixtures::unitCube();
        const int copied = c.triangle ? 1 : 0;
        std::copy(c.in, c.in + 3, mesh.faces[copied].normalCorners);
        activate(mesh);
        ObjectHandle result = mirror(c.triangle ? 0 : 1);
        ASSERT_NE(result, 0u);
        const RawPolyhedron p = readPolyhedron(result);
        const size_t m = p.faces.size() / 2;
        EXPECT_TRUE(std::equal(c.in, c.in + 3, p.faces[0].normalCorners));
        EXPECT_TRUE(std::equal(c.out, c.out + 3, p.faces[m].normalCorners))
            << int(p.faces[m].normalCorners[0]) << " " << int(p.faces[m].normalCorners[1]) << " "
            << int(p.faces[m].normalCorners[2]);
    }
}

// ---- vertex slots ------------------------------------------------------------------

TEST_F(MirrorAssemblyTest, UnusedVertexKeepsItsIndexAndLeavesASpareSlot) {
    sim::MeshDesc cube = fixtures::unitCube();
    cube.vertices.push_back({5, 5, 5});
    ObjectHandle result = (activate(cube), mirror(1));
    ASSERT_NE(result, 0u);
    const RawPolyhedron p = readPolyhedron(result);
    ASSERT_EQ(p.vertices.size(), 14u);
    EXPECT_TRUE(sameBits(p.vertices[8], Vec3f{5, 5, 5}));
    const Vec3f mirrored[4] = {{2, 0, 1}, {2, 1, 1}, {2, 1, 0}, {2, 0, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameBits(p.vertices[9 + i], mirrored[i])) << 9 + i;
    EXPECT_TRUE(sameBits(p.vertices[13], Vec3f{0, 0, 0}));
    EXPECT_EQ(cornerVertices(p.faces[5]), (std::vector<int32_t>{9, 10, 11, 12}));
    EXPECT_EQ(pluginState.historyHead->firstNewVertex, 9);
}

TEST_F(MirrorAssemblyTest, VertexOnlyThePickedFaceUsesIsNoLongerReferenced) {
    ObjectHandle result = (activate(triangleWing()), mirror(0));
    ASSERT_NE(result, 0u);
    const RawPolyhedron p = readPolyhedron(result);
    ASSERT_EQ(p.vertices.size(), 5u); // 2 x 4 - 3
    EXPECT_TRUE(sameBits(p.vertices[2], Vec3f{1, 1, 1}));
    EXPECT_TRUE(sameBits(p.vertices[4], Vec3f{2, 0.5f, 0.5f}));
    ASSERT_EQ(p.faces.size(), 2u);
    EXPECT_EQ(cornerVertices(p.faces[0]), (std::vector<int32_t>{0, 3, 1}));
    EXPECT_EQ(cornerVertices(p.faces[1]), (std::vector<int32_t>{1, 4, 0}));
}

TEST_F(MirrorAssemblyTest, BentFaceKeepsItsSharedVerticesOffThePlane) {
    sim::MeshDesc cube = fixtures::unitCube();
    cube.vertices[6] = {1.25f, 1, 1};
    cube.faces[1].normalCorners[0] = 2;
    cube.faces[1].normalCorners[1] = 3;
    cube.faces[1].normalCorners[2] = 0;
    ObjectHandle result = (activate(cube), mirror(1));
    ASSERT_NE(result, 0u);
    const RawPolyhedron p = readPolyhedron(result);
    ASSERT_EQ(p.vertices.size(), 12u);
    for (int v : {1, 2, 5}) EXPECT_EQ(p.vertices[v].x, 1.0f) << v;
    EXPECT_EQ(p.vertices[6].x, 1.25f);
    // 8..11 mirror 4, 7, 3, 0
    const int sources[4] = {4, 7, 3, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.vertices[8 + i].x, 2.5f) << 8 + i;
        EXPECT_EQ(p.vertices[8 + i].y, cube.vertices[sources[i]].y);
        EXPECT_EQ(p.vertices[8 + i].z, cube.vertices[sources[i]].z);
    }
}

// ---- commit and the Erase option --------------------------------------------------

TEST_F(MirrorAssemblyTest, OnlyEraseOneDeletesTheSource) {
    for (uint32_t erase : {0u, 1u, 2u}) {
        SCOPED_TRACE(erase);
        freshStart();
        ObjectHandle cube = activate(fixtures::unitCube());
        pluginState.prefs.Erase = erase;
        ObjectHandle result = mirror(1);
        ASSERT_NE(result, 0u);
        EXPECT_EQ(sim::exists(cube), erase != 1);
        EXPECT_EQ(pluginState.originalDeleted, erase == 1 ? 1 : 0);
        EXPECT_TRUE(sim::inScene(result));
        EXPECT_EQ(pluginState.mirrorCount, 2);
        EXPECT_EQ(historyLength(), 1u);
    }
}

TEST_F(MirrorAssemblyTest, SecondMirrorWorksOnTheNewSelection) {
    ObjectHandle cube = activate(fixtures::unitCube());
    pluginState.prefs.Erase = 1;
    ObjectHandle first = mirror(1);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(sim::currentSelection(), first);
    rememberCounts();
    // new face 1 is the copy of the y = 0 face: mirror the 2 x 1 x 1 box across y = 0
    ObjectHandle second = mirror(1);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(sim::exists(cube));
    EXPECT_FALSE(sim::exists(first));
    EXPECT_EQ(pluginState.mirrorCount, 3);
    ASSERT_EQ(historyLength(), 2u);
    HistoryEntry* a = pluginState.historyHead;
    HistoryEntry* b = a->next;
    EXPECT_EQ(a->object, 0u); // forgotten: Erase deleted it as the second source
    EXPECT_EQ(a->alive, 0);
    EXPECT_EQ(b->object, second);
    EXPECT_EQ(b->firstNewVertex, 12);
    const RawPolyhedron p = readPolyhedron(second);
    EXPECT_EQ(p.vertices.size(), 20u); // 2 x 12 - 4
    EXPECT_EQ(p.faces.size(), 18u);
    // twins of 2, 3, 6, 7, 9, 10 (y = 1) and of 8, 11 (y = 0)
    int below = 0;
    for (size_t v = 12; v < p.vertices.size(); ++v) {
        below += p.vertices[v].y == -1.0f;
        if (p.vertices[v].y != -1.0f) {
            EXPECT_EQ(p.vertices[v].y, 0.0f) << v;
        }
    }
    EXPECT_EQ(below, 6);
}

// ---- materials ---------------------------------------------------------------------

TEST_F(MirrorAssemblyTest, MaterialFollowsTheTopByteOfTheFirstCornerAttribute) {
    sim::MeshDesc cube = fixtures::unitCube();
    const sim::MaterialDesc red = fixtures::namedMaterial("red", 0),
                            blue = fixtures::namedMaterial("blue", 2);
    cube.materials = {sim::MaterialDesc{}, red, blue};
    cube.faces[0].materialIndex = 1; // transferred
    cube.faces[2].materialIndex = 2; // kept: top byte set
    cube.faces[2].attributes = {0x80000000u, 0, 0, 0};
    cube.faces[3].materialIndex = 2; // transferred: only corner 0 counts
    cube.faces[3].attributes = {0x00FFFFFFu, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    activate(cube);
    sim::recordCalls(true);
    ObjectHandle result = mirror(1);
    ASSERT_NE(result, 0u);
    const sim::MeshDesc out = sim::meshOf(result);
    ASSERT_EQ(out.faces.size(), 10u);
    auto materialOf = [&](size_t f) { return out.materials.at(out.faces[f].materialIndex); };
    const sim::MaterialDesc initial{}; // what tsxPolyhInitializeMaterials gives every face
    for (size_t half : {0u, 5u}) {
        EXPECT_EQ(materialOf(half + 0), red);
        EXPECT_EQ(materialOf(half + 1), initial);
        EXPECT_EQ(materialOf(half + 2), blue);
        EXPECT_EQ(materialOf(half + 3), sim::MaterialDesc{});
    }
    const auto names = callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "tsxMaterialCreate"), 4);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tsxPolyhPaintFace"), 8);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tsxMaterialDestroy"), 4);
}

// ---- allocation failures -------------------------------------------------------------

// The unit cube's mirror takes, in order: 1 selection buffer, 2 vertex buffer,
// 3 face array, 4 weld tables, then a face record and its corner array per
// copy (5 to 14) and per mirrored face (15 to 24), 25 the history entry.
struct FailureCase {
    const char* name;
    uint64_t failing;
    int facesDeleted; // records deleted before the message
    int buffersFreed; // after the message
};

const FailureCase kFailureCases[] = {
    {"face array", 3, 0, 2},
    {"weld tables", 4, 0, 3},
    {"first copy's face record", 5, 0, 4},
    {"first copy's corners", 6, 1, 4},
    {"third copy's face record", 9, 2, 4},
    {"third copy's corners", 10, 3, 4},
    {"first mirrored face's record", 15, 5, 4},
    {"first mirrored face's corners", 16, 6, 4},
    {"last mirrored face's corners", 24, 10, 4},
};

TEST_F(MirrorAssemblyTest, AllocationFailureReleasesEverythingAndCreatesNothing) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ObjectHandle cube = activate(fixtures::unitCube());
        pluginState.prefs.Erase = 1;
        sim::recordCalls(true);
        sim::failAllocation(c.failing);
        EXPECT_EQ(mirror(1), 0u);

        const auto shown = sim::messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, MSG_MEMORY);
        EXPECT_FALSE(shown[0].hasCaption);
        EXPECT_EQ(shown[0].owner, nullptr);
        EXPECT_EQ(shown[0].flags, MB_OK);

        // faces deleted before the message, the buffers freed after it
        const auto names = callNames();
        auto box = std::find(names.begin(), names.end(), "MessageBoxA");
        ASSERT_NE(box, names.end());
        int deleted = 0;
        for (auto it = names.begin(); it != box; ++it) deleted += *it == "tsxFaceDelete";
        EXPECT_EQ(deleted, c.facesDeleted);
        EXPECT_EQ(std::vector<std::string>(box + 1, names.end()),
                  std::vector<std::string>(c.buffersFreed, "tsxFree"));
        EXPECT_EQ(std::count(box + 1, names.end(), "tsxFaceDelete"), 0);

        EXPECT_TRUE(sim::exists(cube));
        EXPECT_TRUE(sim::selectedFaces(cube).empty());
        expectNothingCreated();
    }
}

// ---- records the assembly refuses ---------------------------------------------------

struct BadFaceCase {
    const char* name;
    std::function<void(PolyFace**)> tamper;
};

TEST_F(MirrorAssemblyTest, UnreadableFaceRecordsEndSilently) {
    PolyFace* kept = nullptr;
    FaceCorner* keptCorners = nullptr;
    const BadFaceCase cases[] = {
        {"missing face record",
         [&](PolyFace** f) {
             kept = f[3];
             f[3] = nullptr;
         }},
        {"corner count 0", [](PolyFace** f) { f[2]->cornerCount = 0; }},
        {"corner count negative", [](PolyFace** f) { f[5]->cornerCount = -1; }},
        {"missing corner array",
         [&](PolyFace** f) {
             kept = f[4];
             keptCorners = f[4]->corners;
             f[4]->corners = nullptr;
         }},
        {"vertex past the array", [](PolyFace** f) { f[0]->corners[2].vertexIndex = 8; }},
        {"negative vertex", [](PolyFace** f) { f[5]->corners[0].vertexIndex = -7; }},
    };
    for (const BadFaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ObjectHandle cube = activate(fixtures::unitCube());
        PolyFace** faces = sim::faceArray(cube);
        kept = nullptr;
        keptCorners = nullptr;
        PolyFace* slot3 = faces[3];
        c.tamper(faces);
        EXPECT_EQ(mirror(1), 0u);
        EXPECT_TRUE(sim::messages().empty());
        EXPECT_TRUE(sim::selectedFaces(cube).empty());
        expectNothingCreated();
        // give the host its records back so that it can release them
        if (keptCorners) kept->corners = keptCorners;
        faces[3] = slot3;
    }
}

TEST_F(MirrorAssemblyTest, SingleFaceSourceCreatesNothing) {
    ObjectHandle tri = activate(fixtures::meshOf({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, {{0, 1, 2}}));
    EXPECT_EQ(mirror(0), 0u);
    EXPECT_TRUE(sim::messages().empty());
    EXPECT_TRUE(sim::selectedFaces(tri).empty());
    expectNothingCreated();
}

// ---- coordinates beyond the float32 range -------------------------------------------

// The unit cube stretched along x to `far`: faces 0 (x = 0) and 1 (x = far).
sim::MeshDesc stretchedCube(float far) {
    sim::MeshDesc m = fixtures::unitCube();
    for (Vec3f& v : m.vertices)
        if (v.x == 1) v.x = far;
    return m;
}

// A tetrahedron whose face 0 (x = 1) lies near y = -3e38 and whose apex is at
// y = +3e38: the apex's y minus the pivot's overflows on a coordinate the
// reflection leaves alone, which makes it not a number.
sim::MeshDesc tallTetrahedron() {
    return fixtures::meshOf({{1, -3e38f, 0}, {1, -3e38f, 1}, {1, -2.9e38f, 0}, {0, 3e38f, 0}},
                            {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}});
}

struct RangeCase {
    const char* name;
    sim::MeshDesc mesh;
    int32_t picked;
    bool created;
};

TEST_F(MirrorAssemblyTest, reflectionsBeyondTheFloat32RangeEndSilently) {
    sim::MeshDesc unusedInfinity = fixtures::unitCube();
    unusedInfinity.vertices.push_back({INFINITY, 0, 0});
    sim::MeshDesc unusedNan = fixtures::unitCube();
    unusedNan.vertices.push_back({0, 0, NAN});
    const RangeCase cases[] = {
        // 2e38 across x = 0: 2e38 - 0 doubled is beyond float32
        {"far side across x = 0", stretchedCube(2e38f), 0, false},
        // across x = 2e38, the x = 0 side goes to 4e38
        {"near side across x = 2e38", stretchedCube(2e38f), 1, false},
        {"not a number off the snapped axis", tallTetrahedron(), 0, false},
        {"an unused vertex at infinity", unusedInfinity, 1, false},
        {"an unused vertex not a number", unusedNan, 1, false},
        // 1e38 doubled is still finite
        {"large but finite", stretchedCube(1e38f), 0, true},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ObjectHandle source = activate(c.mesh);
        pluginState.prefs.Erase = 1;
        const ObjectHandle result = mirror(c.picked);
        EXPECT_TRUE(sim::messages().empty());
        EXPECT_TRUE(sim::selectedFaces(source).empty());
        if (!c.created) {
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(sim::exists(source));
            expectNothingCreated();
            continue;
        }
        ASSERT_NE(result, 0u);
        for (const Vec3f& v : readPolyhedron(result).vertices) {
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        }
    }
}

// ---- input that needs more vertices than the spare slots ------------------------------

struct OverflowCase {
    const char* name;
    sim::MeshDesc mesh;
    int32_t picked;
    size_t expectedSlots;
};

// Runs the mirror through the plane and the assembly, checking the result
// against the literal rule applied to the same job.
void expectSameAsLiteralRule(ObjectHandle source, size_t expectedSlots) {
    sim::select(source);
    MirrorJob job;
    ASSERT_EQ(computeMirrorPlane(&job), 1);
    const mirrortest::OracleResult expected = mirrortest::literalMirror(
        job.faces, job.faceCount, job.pickedFaceIndex, job.worldVertices, job.vertexCount,
        job.vertexSlotCount, job.plane);
    const size_t before = sim::sceneObjects().size();
    buildMirroredPolyhedron(&job);
    ASSERT_EQ(sim::sceneObjects().size(), before + 1);
    const RawPolyhedron p = readPolyhedron(sim::sceneObjects().back());
    ASSERT_EQ(p.vertices.size(), expected.vertices.size());
    EXPECT_EQ(p.vertices.size(), expectedSlots);
    for (size_t v = 0; v < p.vertices.size(); ++v)
        EXPECT_TRUE(sameBits(p.vertices[v], expected.vertices[v])) << v;
    ASSERT_EQ(p.faces.size(), expected.faces.size());
    for (size_t f = 0; f < p.faces.size(); ++f) {
        EXPECT_EQ(cornerVertices(p.faces[f]), expected.faces[f].vertices) << f;
        EXPECT_TRUE(std::equal(p.faces[f].normalCorners, p.faces[f].normalCorners + 3,
                               expected.faces[f].normalCorners))
            << f;
    }
}

TEST_F(MirrorAssemblyTest, RepeatedVerticesGetALargerBufferAndTheLiteralResult) {
    // picked face 0 names vertex 1 twice: 2 x 4 - 4 = 4 slots, but 2 twins are needed
    sim::MeshDesc pickedTwice;
    pickedTwice.vertices = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}};
    pickedTwice.faces.resize(3);
    pickedTwice.faces[0].vertices = {0, 1, 2, 1};
    pickedTwice.faces[1].vertices = {0, 3, 1};
    pickedTwice.faces[2].vertices = {3, 2, 1};
    pickedTwice.materials.resize(1);

    // the cube with its x = 0 face naming vertex 3 twice: the first copy that
    // holds a vertex gives each of its occurrences a twin of its own
    sim::MeshDesc copyTwice = fixtures::unitCube();
    copyTwice.faces[0].vertices = {0, 3, 7, 3, 4};

    // more corners than vertices: the buffer must at least hold the copy
    sim::MeshDesc manyCorners;
    manyCorners.vertices = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}};
    manyCorners.faces.resize(2);
    manyCorners.faces[0].vertices = {0, 1, 2, 0, 1, 2, 1, 2, 0};
    manyCorners.faces[1].vertices = {3, 3, 0, 3};
    manyCorners.materials.resize(1);

    OverflowCase cases[] = {
        {"picked face names a vertex twice", pickedTwice, 0, 5},
        {"copy names a vertex twice", copyTwice, 1, 13},
        {"more corners than vertices", manyCorners, 0, 7},
    };
    for (OverflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ObjectHandle source = sim::addPolyhedron(c.mesh);
        sim::selectFaces(source, {c.picked});
        sim::clearMessages();
        expectSameAsLiteralRule(source, c.expectedSlots);
        EXPECT_TRUE(sim::messages().empty());
    }
}

} // namespace
