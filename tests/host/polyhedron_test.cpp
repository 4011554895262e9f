// Polyhedron geometry and materials: the vertices-to-world matrix, the
// transform, painting faces and the material table.
#include "meshes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks what the host does with a polyhedron's geometry and materials by building objects from
// mesh descriptions, calling the tsx functions on them and reading the records back through
// sim::meshOf or sim::faceArray. The transform tests work on bare points and need no object.
// Material tests pass a Material from tsxMaterialCreate between calls as a carrier: it is filled
// from one object's table and painted onto another's faces. Host state is global, so it is reset
// around each test.
class Polyhedron : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

// Rotation by 90 degrees about z, scale 2, then translation (10, 20, 30).
Txmx rotateScaleMove() {
    Txmx m{};
    // The first index is the row and column 3 holds the translation, so x' = -2y + 10, y' = 2x +
    // 20 and z' = 2z + 30.
    m.m[0][1] = -2;
    m.m[0][3] = 10;
    m.m[1][0] = 2;
    m.m[1][3] = 20;
    m.m[2][2] = 2;
    m.m[2][3] = 30;
    m.m[3][3] = 1;
    return m;
}

TEST_F(Polyhedron, TransformAppliesRowsAndTranslationInPlace) {
    const Txmx m = rotateScaleMove();
    struct Case {
        Vec3f in, out;
    } cases[] = {
        {{0, 0, 0}, {10, 20, 30}},
        {{1, 0, 0}, {10, 22, 30}},
        {{0, 1, 0}, {8, 20, 30}},
        {{1, 2, 3}, {6, 22, 36}},
    };
    std::vector<Vec3f> points;
    for (const Case& c : cases) points.push_back(c.in);
    // Source and destination are the same array, so all three inputs of a point must be read
    // before any is stored. For (1, 2, 3), x becomes -4 + 10 = 6, and y must still use the old x:
    // 2 + 20 = 22, not 12 + 20 = 32.
    tsxTransformVecs3f(int32_t(points.size()), points.data(), points.data(), &m);
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        // Exact comparison is sound here because the values are small integers, which float
        // represents exactly.
        EXPECT_EQ(points[i].x, cases[i].out.x);
        EXPECT_EQ(points[i].y, cases[i].out.y);
        EXPECT_EQ(points[i].z, cases[i].out.z);
    }
}

TEST_F(Polyhedron, TransformSumsInDoubleAndRoundsOnceAtTheStore) {
    // 1 + 2^-24 + 2^-24: in float each addition rounds back to 1, in double
    // the sum is 1 + 2^-23, which float holds exactly.
    Txmx m{};
    // Row 0 adds x, y and the translation. 1 + 2^-24 lies halfway between two floats and rounds to
    // the even one, 1, which is how a float sum would lose both small terms.
    m.m[0][0] = 1;
    m.m[0][1] = 1;
    m.m[0][3] = 1.0f / 16777216.0f;
    m.m[1][1] = 1;
    m.m[2][2] = 1;
    m.m[3][3] = 1;
    Vec3f v{1, 1.0f / 16777216.0f, 0};
    tsxTransformVecs3f(1, &v, &v, &m);
    EXPECT_EQ(v.x, 1.0f + 1.0f / 8388608.0f);
}

TEST_F(Polyhedron, MatrixComesFromTheDescription) {
    sim::MeshDesc cube = fixtures::unitCube();
    cube.vertexToWorld = rotateScaleMove();
    ObjectHandle p = sim::addPolyhedron(cube);
    Txmx got{};
    ASSERT_EQ(tsxPolyhGetVxTxmx(p, &got), 1);
    EXPECT_EQ(std::memcmp(&got, &cube.vertexToWorld, sizeof got), 0);
    // A null destination is answered with 0.
    EXPECT_EQ(tsxPolyhGetVxTxmx(p, nullptr), 0);
}

sim::MeshDesc paintedCube() {
    sim::MeshDesc cube = fixtures::unitCube();
    // Entry 0 equals a default MaterialDesc, which the painting test relies on when it expects to
    // find it in a freshly initialized table.
    cube.materials = {{"", {0.8f, 0.8f, 0.8f}}, {"red", {1, 0, 0}}, {"blue", {0, 0, 1}}};
    cube.faces[2].materialIndex = 1;
    cube.faces[5].materialIndex = 2;
    return cube;
}

TEST_F(Polyhedron, GetMaterialCopiesTheTableEntry) {
    ObjectHandle p = sim::addPolyhedron(paintedCube());
    Material* m = nullptr;
    ASSERT_EQ(tsxMaterialCreate(&m), 1);
    EXPECT_EQ(sim::liveMaterials(), 1u);
    // The table has entries 0 to 2, so -1 and 3 are the nearest indices outside it.
    for (int16_t index : {int16_t(-1), int16_t(3), int16_t(32767)})
        EXPECT_EQ(tsxPolyhGetMaterial(p, index, m), 0) << index;
    ASSERT_EQ(tsxPolyhGetMaterial(p, 2, m), 1);
    EXPECT_EQ(m->desc.name, "blue");
    tsxMaterialDestroy(m);
    EXPECT_EQ(sim::liveMaterials(), 0u);
}

TEST_F(Polyhedron, PaintFindsOrAddsTheDescriptionAndPointsTheFaceAtIt) {
    ObjectHandle source = sim::addPolyhedron(paintedCube());
    ObjectHandle target = sim::addPolyhedron(fixtures::unitCube());
    // Leaves the target with just the default at index 0, the starting point for the expected
    // indices below.
    ASSERT_EQ(tsxPolyhInitializeMaterials(target), 1);
    Material* m = nullptr;
    tsxMaterialCreate(&m);
    // The rows build on each other: red must be appended at 1 before blue can land at 2, and the
    // repeated red only counts as found because the first row added it.
    struct Case {
        int16_t sourceMaterial;
        int32_t face;
        int16_t expectedIndex;
    } cases[] = {
        {1, 0, 1}, // red is new: appended
        {1, 3, 1}, // red again: found
        {0, 4, 0}, // the default: found at 0
        {2, 5, 2}, // blue: appended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        // The same Material is refilled each round, so the target's table must keep its own copy
        // of the description for earlier entries to survive.
        ASSERT_EQ(tsxPolyhGetMaterial(source, c.sourceMaterial, m), 1);
        EXPECT_EQ(tsxPolyhPaintFace(target, c.face, m, 0), 1);
        EXPECT_EQ(sim::faceArray(target)[c.face]->materialIndex, c.expectedIndex);
    }
    // A cube's faces are numbered 0 to 5, so these are the first index past either end.
    EXPECT_EQ(tsxPolyhPaintFace(target, 6, m, 0), 0);
    EXPECT_EQ(tsxPolyhPaintFace(target, -1, m, 0), 0);
    tsxMaterialDestroy(m);
    sim::MeshDesc mesh = sim::meshOf(target);
    ASSERT_EQ(mesh.materials.size(), 3u);
    EXPECT_EQ(mesh.materials[1], paintedCube().materials[1]);
    EXPECT_EQ(mesh.materials[2], paintedCube().materials[2]);
    EXPECT_EQ(mesh.faces[5].materialIndex, 2); // kept after the material went
}

TEST_F(Polyhedron, InitializeMaterialsLeavesOneDefaultForEveryFace) {
    ObjectHandle p = sim::addPolyhedron(paintedCube());
    ASSERT_EQ(tsxPolyhInitializeMaterials(p), 1);
    sim::MeshDesc mesh = sim::meshOf(p);
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(mesh.materials[0], sim::MaterialDesc{});
    // Faces 2 and 5 pointed at entries 1 and 2, which no longer exist; left alone, they would
    // index past the one-entry table.
    for (const sim::FaceDesc& f : mesh.faces) EXPECT_EQ(f.materialIndex, 0);
}

TEST_F(Polyhedron, MaterialCallsWithForeignRecordsAreRefused) {
    ObjectHandle p = sim::addPolyhedron(paintedCube());
    // A record on the stack that tsxMaterialCreate never handed out.
    Material foreign;
    EXPECT_EQ(tsxPolyhGetMaterial(p, 0, &foreign), 0);
    EXPECT_EQ(tsxPolyhPaintFace(p, 0, &foreign, 0), 0);
    EXPECT_EQ(tsxMaterialCreate(nullptr), 0);
    tsxMaterialDestroy(&foreign);
    // Destroy has no return value, so its refusal shows as an allocator error. The total of 1 also
    // proves that the two refused calls above counted none.
    EXPECT_EQ(sim::allocatorErrors(), 1u);
    tsxMaterialDestroy(nullptr);
    EXPECT_EQ(sim::allocatorErrors(), 1u);
}

TEST_F(Polyhedron, DescriptionRoundTripsThroughTheHostsRecords) {
    sim::MeshDesc cube = paintedCube();
    cube.faces[1].attributes = {1, 2, 3, 0xFF000000u};
    cube.faces[3].normalCorners[0] = 3;
    ObjectHandle p = sim::addPolyhedron(cube);
    sim::MeshDesc back = sim::meshOf(p);
    ASSERT_EQ(back.faces.size(), cube.faces.size());
    for (size_t i = 0; i < cube.faces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.faces[i].vertices, cube.faces[i].vertices);
        std::vector<uint32_t> attributes = cube.faces[i].attributes;
        // The host keeps one attribute per corner, so a face described with fewer reads back
        // padded with zeros; the expectation is padded to match.
        attributes.resize(cube.faces[i].vertices.size());
        EXPECT_EQ(back.faces[i].attributes, attributes);
        EXPECT_EQ(std::memcmp(back.faces[i].normalCorners, cube.faces[i].normalCorners, 3), 0);
        EXPECT_EQ(back.faces[i].materialIndex, cube.faces[i].materialIndex);
    }
    EXPECT_EQ(back.materials, cube.materials);
    EXPECT_EQ(std::memcmp(back.vertices.data(), cube.vertices.data(), 8 * sizeof(Vec3f)), 0);
}

} // namespace
