// The pick, the world-space copy and the mirror plane: the unit cube and its
// variants, degenerate normals, the refusals with their messages, and picked
// face records that cannot be trusted.
#include "meshes.h"
#include "mirror_support.h"
#include "plugin_fixture.h"
#include "mirror/vec3f.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using mirrortest::sameBits;

// Builds the text shown when a bitwise comparison fails. std::to_string prints six decimals, so
// two vectors with different bits can still print alike.
std::string show(const Vec3f& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// The unit cube with vertex 6 moved to (1.25, 1, 1).
sim::MeshDesc bentCube() {
    sim::MeshDesc mesh = fixtures::unitCube();
    // Vertex 6 is a corner of face 1, the face at x = 1. The bend takes that one corner off the
    // plane the others share, so the choice of normal corners decides both the normal and the
    // pivot.
    mesh.vertices[6] = {1.25f, 1.0f, 1.0f};
    return mesh;
}

// The bent cube on the negative side: moved by -5 along x through its matrix,
// with vertex 6 bent outwards to world x = -4.25.
sim::MeshDesc negativeBentCube() {
    sim::MeshDesc mesh = fixtures::unitCube();
    mesh.vertices[6] = {0.75f, 1.0f, 1.0f};
    mesh.vertexToWorld.m[0][3] = -5.0f;
    return mesh;
}

// A triangle (face 0) with the given corners, and a second face so that a
// mirror has something to copy.
sim::MeshDesc triangleMesh(Vec3f a, Vec3f b, Vec3f c) {
    return fixtures::meshOf({a, b, c, {7.0f, 7.0f, 7.0f}}, {{0, 1, 2}, {0, 2, 3}});
}

// Gives the tests a clean start and a baseline: place() sets up the picked object and records the
// counts that are compared again once computeMirrorPlane has returned and its buffers are freed.
class MirrorPlaneTest : public fixtures::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        freshStart();
    }

    // Adds the mesh, selects the given faces and remembers the allocator's count.
    ObjectHandle place(const sim::MeshDesc& mesh, const std::vector<int32_t>& picked) {
        // The object must exist and be the current selection before computeMirrorPlane runs, since
        // that call takes no object and asks the host for it.
        ObjectHandle object = sim::addPolyhedron(mesh);
        sim::select(object);
        sim::selectFaces(object, picked);
        // Setup messages are dropped here, so a later check of sim::messages() sees just what the
        // tested call showed.
        sim::clearMessages();
        // Counted after the mesh is in the host, so the host's own blocks belong to the baseline
        // and a difference later is a block the operation left behind.
        startBlocks = sim::liveBlocks();
        startObjects = sim::sceneObjects().size();
        return object;
    }

    // Both baselines are rewritten by place(), so a test has to call it before comparing against
    // them.
    size_t startBlocks = 0;
    size_t startObjects = 0;
};

// ---- planes that are found ------------------------------------------------------

struct PlaneCase {
    const char* name;
    // A maker rather than a mesh: the loop writes the normal corners into its own copy, and the
    // shared cube stays unchanged for the next row.
    std::function<sim::MeshDesc()> mesh;
    int32_t face;
    // Positions in the face's corner list, not vertex indices. The middle one is the apex: the
    // normal is (Q0 - Q1) x (Q2 - Q1), so 2 1 0 in place of 0 1 2 flips its sign.
    std::array<uint8_t, 3> normalCorners;
    Vec3f axis;
    // The axis component times the factor is -2 for either sign: 1 * -2 or -1 * 2. Adding that
    // multiple of the distance from the pivot reflects a point: x = 0.25 about pivot 1 gives 0.25
    // + 1.5 = 1.75.
    float factor;
    // Corner 0 of the face unless another corner lies farther out along the normal than the plane
    // through the normal corners.
    Vec3f pivot;
    int32_t slots;
};

// In the bent face with corners 0 1 2 the unscaled normal is (1, -0.25, -0.25). Corners 0, 1 and 2
// give a dot product of 0.75 and corner 3 at (1, 0, 0) gives 1, so corner 3 is the pivot although
// vertex 6 has the larger x. With corners 2 3 0 the normal is (1, 0, 0), and vertex 6 wins with
// 1.25 against 1. On the negative side, 4.25 beats 4 in magnitude.
const PlaneCase kPlaneCases[] = {
    {"cube corners 0 1 2", fixtures::unitCube, 1, {0, 1, 2}, {1, 0, 0}, -2, {1, 0, 1}, 12},
    {"cube corners 1 2 3", fixtures::unitCube, 1, {1, 2, 3}, {1, 0, 0}, -2, {1, 0, 1}, 12},
    {"cube corners 2 1 0", fixtures::unitCube, 1, {2, 1, 0}, {-1, 0, 0}, 2, {1, 0, 1}, 12},
    {"cube bottom face", fixtures::unitCube, 4, {0, 1, 2}, {0, 0, -1}, 2, {0, 0, 0}, 12},
    {"cube top face", fixtures::unitCube, 5, {0, 1, 2}, {0, 0, 1}, -2, {0, 1, 1}, 12},
    {"cube back face", fixtures::unitCube, 3, {0, 1, 2}, {0, 1, 0}, -2, {0, 1, 0}, 12},
    {"bent face, corners 2 3 0", bentCube, 1, {2, 3, 0}, {1, 0, 0}, -2, {1.25f, 1, 1}, 12},
    {"bent face, corners 0 1 2", bentCube, 1, {0, 1, 2}, {1, 0, 0}, -2, {1, 0, 0}, 12},
    {"negative side: most negative wins", negativeBentCube, 1, {2, 3, 0}, {1, 0, 0}, -2, {-4.25f, 1, 1}, 12},
};

TEST_F(MirrorPlaneTest, FindsAxisFactorsPivotAndSlots) {
    for (const PlaneCase& c : kPlaneCases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole loop, so the state is renewed here for each row.
        freshStart();
        sim::MeshDesc mesh = c.mesh();
        // Has to happen before place(), which hands the mesh to the host.
        std::copy(c.normalCorners.begin(), c.normalCorners.end(), mesh.faces[c.face].normalCorners);
        ObjectHandle object = place(mesh, {c.face});

        MirrorJob job;
        // An assertion, not an expectation: the lines below read through the buffers that a
        // successful call leaves in the job.
        ASSERT_EQ(computeMirrorPlane(&job), 1);
        EXPECT_EQ(job.source, object);
        EXPECT_EQ(pluginState.mirrorSource, object);
        EXPECT_EQ(job.pickedFaceIndex, c.face);
        EXPECT_EQ(job.selectedFaces[0], c.face);
        EXPECT_EQ(job.faceCount, 6);
        EXPECT_EQ(job.vertexCount, 8);
        EXPECT_EQ(job.vertexSlotCount, c.slots);
        // Compared by bits because == would accept -0 where 0 is expected.
        EXPECT_TRUE(sameBits(job.plane.axis, c.axis)) << show(job.plane.axis);
        const Vec3f factors = {c.factor, c.factor, c.factor};
        EXPECT_TRUE(sameBits(job.plane.factors, factors)) << show(job.plane.factors);
        EXPECT_TRUE(sameBits(job.plane.pivot, c.pivot)) << show(job.plane.pivot);

        // world-space copy in the first vertexCount slots, zeros after them
        const Txmx& m = mesh.vertexToWorld;
        // The table's matrices differ from the plain cube's only in the x translation, so y and z
        // must come through unchanged. The sums, such as 0.75 - 5 = -4.25, are exact in float and
        // can be compared with equality.
        for (int32_t i = 0; i < job.vertexCount; ++i) {
            const Vec3f& v = mesh.vertices[i];
            EXPECT_EQ(job.worldVertices[i].x, v.x + m.m[0][3]) << i;
            EXPECT_EQ(job.worldVertices[i].y, v.y) << i;
            EXPECT_EQ(job.worldVertices[i].z, v.z) << i;
        }
        // For the cube these are slots 8 to 11.
        for (int32_t i = job.vertexCount; i < job.vertexSlotCount; ++i)
            EXPECT_TRUE(sameBits(job.worldVertices[i], Vec3f{0, 0, 0})) << i;

        // A successful call also clears the face selection; the picked index survives in
        // job.selectedFaces.
        EXPECT_TRUE(sim::selectedFaces(object).empty());
        EXPECT_TRUE(sim::messages().empty());
        // the host's own vertices are not touched
        EXPECT_TRUE(sameBits(sim::meshOf(object).vertices[6], mesh.vertices[6]));
        // After success both buffers belong to the caller. Once they are freed the count must be
        // back at the baseline, which shows that the call left no third block.
        tsxFree(job.worldVertices);
        tsxFree(job.selectedFaces);
        EXPECT_EQ(sim::liveBlocks(), startBlocks);
    }
}

// ---- operations that end without a plane ------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<sim::MeshDesc()> mesh;
    std::vector<int32_t> picked;
    // Runs after place(), so the mesh is added and its face selected while the records are still
    // intact.
    std::function<void(ObjectHandle)> tamper; // applied to the host's records
    // Counted from 1 after place(): 1 hits the buffer for the selected faces, 2 the one for the
    // world vertices.
    uint64_t failingAllocation;               // 0: none
    const char* text;                         // nullptr: no message
    const char* caption;                      // nullptr: no caption
    // True just for the failed selection buffer: the faces are deselected after that buffer has
    // been filled, so the later refusals leave none selected.
    bool facesStaySelected;
};

// Points into the host's own record, so a write through it changes what the plugin will read.
PolyFace* hostFace(ObjectHandle object, int32_t face) { return sim::faceArray(object)[face]; }

// A degenerate normal or a broken record ends silently; two picked faces or a failed allocation
// show a message. The limits are tested at their edge: normal corner 4 of a face with corners 0 to
// 3, vertex 8 of 0 to 7, and face 5 once the count is 5. The memory message has a different
// caption for each of the two buffers.
const RefusalCase kRefusalCases[] = {
    {"normal (-1, -1, 0) shares its largest magnitude",
     [] {
         // The edges from the middle corner are (1, -1, 0) and (0, 0, 1), and their cross product
         // is (-1, -1, 0): x and y tie in magnitude, so no axis is strictly largest.
         return triangleMesh({1, 0, 0}, {0, 1, 0}, {0, 1, 1});
     },
     {0},
     nullptr,
     0,
     nullptr,
     nullptr,
     false},
    {"normal (1, -1, 1) shares its largest magnitude",
     [] {
         // Edges (1, 1, 0) and (0, 1, 1) give (1, -1, 1), a tie of three components with mixed
         // signs.
         return triangleMesh({1, 0, 0}, {0, -1, 0}, {0, 0, 1});
     },
     {0},
     nullptr,
     0,
     nullptr,
     nullptr,
     false},
    {"zero normal",
     [] {
         // The three points lie on one line, so the edges are opposite and their cross product is
         // zero.
         return triangleMesh({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
     },
     {0},
     nullptr,
     0,
     nullptr,
     nullptr,
     false},
    {"two faces", fixtures::unitCube, {1, 3}, nullptr, 0, MSG_ONLY_ONE_FACE, CAPTION_ERROR, false},
    {"no face", fixtures::unitCube, {}, nullptr, 0, nullptr, nullptr, false},
    {"selection buffer not allocated",
     fixtures::unitCube,
     {1},
     nullptr,
     1,
     MSG_MEMORY,
     CAPTION_ERROR_UPPER,
     true},
    {"vertex buffer not allocated", fixtures::unitCube, {1}, nullptr, 2, MSG_MEMORY, CAPTION_ERROR, false},
    {"normal corner beyond the corners",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { hostFace(o, 1)->normalCorners[2] = 4; },
     0,
     nullptr,
     nullptr,
     false},
    {"corner names a vertex past the array",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { hostFace(o, 1)->corners[3].vertexIndex = 8; },
     0,
     nullptr,
     nullptr,
     false},
    {"corner names a negative vertex",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { hostFace(o, 1)->corners[0].vertexIndex = -1; },
     0,
     nullptr,
     nullptr,
     false},
    {"vertex count below the indices used",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { sim::setVertexCount(o, 5); },
     0,
     nullptr,
     nullptr,
     false},
    {"no vertices at all",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { sim::setVertexCount(o, 0); },
     0,
     nullptr,
     nullptr,
     false},
    {"corner count 0",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { hostFace(o, 1)->cornerCount = 0; },
     0,
     nullptr,
     nullptr,
     false},
    {"corner count negative",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { hostFace(o, 1)->cornerCount = -3; },
     0,
     nullptr,
     nullptr,
     false},
    {"picked index beyond the face count",
     fixtures::unitCube,
     {5},
     [](ObjectHandle o) { sim::setFaceCount(o, 5); },
     0,
     nullptr,
     nullptr,
     false},
    {"vertex buffer too large for the allocator",
     fixtures::unitCube,
     {1},
     [](ObjectHandle o) { sim::setVertexCount(o, std::numeric_limits<int32_t>::max() / 12); },
     0,
     nullptr,
     nullptr,
     false},
};

TEST_F(MirrorPlaneTest, RefusalsShowTheirMessageAndReleaseEverything) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ObjectHandle object = place(c.mesh(), c.picked);
        if (c.tamper) c.tamper(object);
        // Armed after place(), otherwise the allocations made for the mesh could use up the count.
        if (c.failingAllocation) sim::failAllocation(c.failingAllocation);

        MirrorJob job;
        // Nothing is freed after this call: on a refusal computeMirrorPlane has to release its own
        // buffers, which the block count below checks.
        EXPECT_EQ(computeMirrorPlane(&job), 0);

        const auto shown = sim::messages();
        if (c.text) {
            // Stops the test before shown[0] is read from an empty list.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.text);
            // Tells a null caption from an empty one, which the text comparison on the next line
            // cannot do.
            EXPECT_EQ(shown[0].hasCaption, c.caption != nullptr);
            EXPECT_EQ(shown[0].caption, c.caption ? c.caption : "");
            EXPECT_EQ(shown[0].owner, nullptr);
            EXPECT_EQ(shown[0].flags, MB_OK);
        } else {
            // The streamed text is evaluated only if the check fails, and then the list has a
            // first element.
            EXPECT_TRUE(shown.empty()) << shown[0].text;
        }
        EXPECT_EQ(sim::selectedFaces(object).size(), c.facesStaySelected ? c.picked.size() : 0u);
        // The source is stored before the refusals in this table, so it names the object even
        // though no plane was found.
        EXPECT_EQ(pluginState.mirrorSource, object);
        EXPECT_EQ(sim::liveBlocks(), startBlocks);
        EXPECT_EQ(sim::allocatorErrors(), 0u);
        EXPECT_EQ(sim::sceneObjects().size(), startObjects);
    }
}

TEST_F(MirrorPlaneTest, NullCornerArrayIsRefused) {
    ObjectHandle object = place(fixtures::unitCube(), {1});
    PolyFace* face = hostFace(object, 1);
    // Kept so that the host's record can be restored after the call.
    FaceCorner* corners = face->corners;
    face->corners = nullptr;
    MirrorJob job;
    EXPECT_EQ(computeMirrorPlane(&job), 0);
    face->corners = corners; // the host releases its own array at reset
    EXPECT_TRUE(sim::messages().empty());
    EXPECT_TRUE(sim::selectedFaces(object).empty());
    EXPECT_EQ(sim::liveBlocks(), startBlocks);
}

TEST_F(MirrorPlaneTest, SelectionThatIsNoPolyhedronChangesNothing) {
    ObjectHandle cube = place(fixtures::unitCube(), {1});
    // A marker value: if it survives, the call ended before storing a new source.
    pluginState.mirrorSource = 12345;
    sim::select(sim::addObject(5));
    // Recording starts after the setup, so the list holds the calls of computeMirrorPlane alone.
    sim::recordCalls(true);
    MirrorJob job;
    EXPECT_EQ(computeMirrorPlane(&job), 0);
    EXPECT_EQ(pluginState.mirrorSource, 12345u);
    // The type query ends the operation, before any face is read or deselected.
    EXPECT_EQ(fixtures::callNames(), (std::vector<std::string>{"tsxGetCurrentSelection", "tsxSobjGetType"}));
    EXPECT_TRUE(sim::messages().empty());
    EXPECT_EQ(sim::selectedFaces(cube), std::vector<int32_t>{1});
}

TEST_F(MirrorPlaneTest, HostCallsComeInTheirOrder) {
    place(fixtures::unitCube(), {1});
    sim::recordCalls(true);
    MirrorJob job;
    ASSERT_EQ(computeMirrorPlane(&job), 1);
    // The selected faces are asked for twice, around the first tsxCalloc, and deselected after the
    // second time. The vertex buffer comes later, which is why a failure there finds the selection
    // already cleared.
    EXPECT_EQ(fixtures::callNames(),
              (std::vector<std::string>{"tsxGetCurrentSelection", "tsxSobjGetType", "tsxGetCurrentSelection",
                                        "tsxPolyhGetSelectedFaces", "tsxCalloc", "tsxPolyhGetSelectedFaces",
                                        "tsxPolyhDeselectFaces", "tsxPolyhGetFaceptrArray",
                                        "tsxPolyhGetNbrFaces", "tsxPolyhGetVxArray", "tsxPolyhGetNbrVxs",
                                        "tsxCalloc", "tsxPolyhGetVxTxmx", "tsxTransformVecs3f"}));
    tsxFree(job.worldVertices);
    tsxFree(job.selectedFaces);
}

// A picked face naming one vertex twice can have more corners than the
// polyhedron has vertices; the buffer still holds the whole copy.
TEST_F(MirrorPlaneTest, SlotsNeverFewerThanTheVertices) {
    // Face 0 has five corners on three vertices. Twice the vertices less the corners would be 2 *
    // 3 - 5 = 1, too few for the copy; for the cube the same sum is 2 * 8 - 4 = 12.
    const sim::MeshDesc mesh = fixtures::meshOf({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}},
                                                {{0, 1, 2, 1, 0}, {2, 1, 0}});
    place(mesh, {0});
    MirrorJob job;
    ASSERT_EQ(computeMirrorPlane(&job), 1);
    EXPECT_EQ(job.vertexSlotCount, 3);
    tsxFree(job.worldVertices);
    tsxFree(job.selectedFaces);
    EXPECT_EQ(sim::liveBlocks(), startBlocks);
}

// ---- the mouse tool's callbacks ---------------------------------------------------

class MirrorToolCallbacks : public fixtures::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        freshStart();
    }
};

TEST_F(MirrorToolCallbacks, FilterTurnsDownCodeElevenInTheLowBits) {
    // The low 16 bits decide: 0x1000B and 0xFFFF000B end in 0x000B and are turned down, while
    // 0xB0000 has its 11 in the high half and passes.
    const struct {
        int32_t code;
        int32_t expected;
    } cases[] = {{11, 0},      {0x1000B, 0}, {static_cast<int32_t>(0xFFFF000B), 0}, {12, 1}, {0, 1},
                 {0xB0000, 1}, {-1, 1}};
    for (const auto& c : cases) EXPECT_EQ(toolCodeFilter(99, c.code), c.expected) << c.code;
}

TEST_F(MirrorToolCallbacks, ClickWithoutThePickFlagCallsNothing) {
    sim::addPolyhedron(fixtures::unitCube());
    sim::recordCalls(true);
    // The pick flag is the bit of value 2. 0x7D and 0xFFFFFFFD have it clear among many set bits,
    // so a test for nonzero flags would fail here.
    for (int32_t flags : {0, 1, 4, 8, 0x7D, static_cast<int32_t>(0xFFFFFFFD)})
        EXPECT_EQ(toolClickHandler(1, 2, 3, flags), 1) << flags;
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(MirrorToolCallbacks, ClickWithThePickFlagAsksForTheFreeHandSelection) {
    sim::addPolyhedron(fixtures::unitCube());
    sim::recordCalls(true);
    EXPECT_EQ(toolClickHandler(10, 20, 30, 2 | 16), 1);
    const auto lines = sim::calls();
    ASSERT_FALSE(lines.empty());
    // The flags are passed on whole, 2 | 16 = 18, not cut down to the pick bit.
    EXPECT_EQ(lines[0], "tsxMtoolFreeHandSelection(10, 20, 30, 18, 4)");
}

// ---- vector operations --------------------------------------------------------------

TEST(Vec3fOperations, RoundToFloatOnlyWhereStored) {
    // 1 + 2^-30 is not a float: the dot product keeps it, a stored sum does not
    const float tiny = std::ldexp(1.0f, -30);
    const Vec3f a = {1.0f, tiny, 0.0f};
    const Vec3f ones = {1.0f, 1.0f, 1.0f};
    // A double has room for 1 + 2^-30, a float has not; a dot product rounded to float would
    // return exactly 1.
    EXPECT_EQ(vec3fDot(&a, &ones), 1.0 + std::ldexp(1.0, -30));
    Vec3f sum;
    vec3fAdd(&a, &ones, &sum);
    EXPECT_EQ(sum.x, 2.0f);
    EXPECT_EQ(sum.y, 1.0f);

    // the cross product is formed in double: e*e - 9 rounds once, not twice
    const float e = 1.0f + std::ldexp(1.0f, -23);
    const Vec3f p = {0.0f, e, 3.0f};
    const Vec3f q = {0.0f, 3.0f, e};
    Vec3f cross;
    vec3fCross(&p, &q, &cross);
    // Exact in double: e * e is 1 + 2^-22 + 2^-46, and taking 9 away still fits the 53 bits. The
    // cast to float is therefore the one rounding.
    const double exact = double(e) * double(e) - 9.0;
    EXPECT_EQ(cross.x, static_cast<float>(exact));
    EXPECT_EQ(cross.y, 0.0f);
    EXPECT_EQ(cross.z, 0.0f);

    // out may be an input
    Vec3f v = {1.0f, 2.0f, 3.0f};
    vec3fMul(&v, &v, &v);
    EXPECT_TRUE(sameBits(v, Vec3f{1.0f, 4.0f, 9.0f}));
    Vec3f w = {4.0f, 5.0f, 6.0f};
    vec3fSub(&w, &v, &w);
    EXPECT_TRUE(sameBits(w, Vec3f{3.0f, 1.0f, -3.0f}));
    Vec3f u = {0.0f, 1.0f, 0.0f};
    Vec3f r = {1.0f, 0.0f, 0.0f};
    // Writing the result in place, component by component, would fail here: y becomes 0 first, and
    // z = u.x * r.y - u.y * r.x would then be 0 instead of -1.
    vec3fCross(&u, &r, &u);
    EXPECT_TRUE(sameBits(u, Vec3f{0.0f, 0.0f, -1.0f}));
}

TEST(Vec3fOperations, NormalizeLeavesZeroAndDividesByTheDoubleLength) {
    // Dividing by a zero length would give NaN, so the vector must come back untouched, including
    // the sign of its -0.
    Vec3f zero = {0.0f, -0.0f, 0.0f};
    vec3fNormalize(&zero);
    EXPECT_TRUE(sameBits(zero, Vec3f{0.0f, -0.0f, 0.0f}));
    Vec3f v = {3.0f, 0.0f, -4.0f};
    vec3fNormalize(&v);
    EXPECT_TRUE(sameBits(v, Vec3f{0.6f, 0.0f, -0.8f}));
    Vec3f big = {std::ldexp(3.0f, 100), std::ldexp(4.0f, 100), 0.0f}; // squares overflow float
    // In double the squares fit and the length is 5 * 2^100, which leaves 3/5 and 4/5.
    vec3fNormalize(&big);
    EXPECT_EQ(big.x, 0.6f);
    EXPECT_EQ(big.y, 0.8f);
}

TEST(Vec3fOperations, TriangleNormalTakesTheFirstPointAsApex) {
    const Vec3f a = {1, 1, 1}, b = {1, 0, 1}, c = {1, 1, 0}; // Q1, Q0, Q2 of the cube
    Vec3f n;
    // The edges are b - a = (0, -1, 0) and c - a = (0, 0, -1), with cross product (1, 0, 0).
    // Swapping b and c would turn the normal round.
    vec3fTriangleNormal(&a, &b, &c, &n);
    EXPECT_TRUE(sameBits(n, Vec3f{1.0f, 0.0f, 0.0f}));
}

} // namespace
