// Scene objects: handles, selection, deletion with its report, taking over
// records from the plug-in, and calls on handles the host does not know.
#include "meshes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Tests here rely on the reset for handles that start again at 1 and for a block count that starts
// at zero. The reset does not touch the global seen, so a test that reads it clears it first.
class Scene : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

// What the deletion callbacks saw, in order.
struct Seen {
    ObjectHandle object;
    // The two words behind the callback's data pointer, copied during the call so that the test
    // can compare them after the host has returned.
    int32_t first, second;
    // Asked of the host from inside the callback, which is how a test can tell that the report
    // comes before the removal.
    bool stillInScene;
    // Points to a string literal naming the callback that made the entry, so nothing has to be
    // freed. Tests compare it by content.
    const char* who;
};
// Global because the callbacks are plain functions that receive no context pointer of the test's
// own.
std::vector<Seen> seen;

void TSXCALL selfRemoving(ObjectHandle object, int32_t* data) {
    seen.push_back({object, data[0], data[1], sim::inScene(object), "selfRemoving"});
    // Unregisters itself while the host is still going through the callbacks, so the host's walk
    // has to survive a list that shrinks under it.
    tsxRegisterNotifyCallback(object, selfRemoving, 0);
}
void TSXCALL removesLater(ObjectHandle object, int32_t* data) {
    seen.push_back({object, data[0], data[1], sim::inScene(object), "removesLater"});
    // Declared here because the definition comes further down and the next line needs its address.
    void TSXCALL later(ObjectHandle, int32_t*);
    // Takes away a callback whose turn has not come yet. The host must notice this and skip it in
    // the same round.
    tsxRegisterNotifyCallback(object, later, 0);
}
// Plays two parts: in the deletion test it must not run at all, and in the sendNotify test it is
// the plain recorder.
void TSXCALL later(ObjectHandle object, int32_t* data) {
    seen.push_back({object, data[0], data[1], sim::inScene(object), "later"});
}

TEST_F(Scene, HandlesIncreaseFromOneAndAreNeverReused) {
    ObjectHandle a = sim::addPolyhedron(fixtures::unitCube());
    ObjectHandle b = sim::addObject(5);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Frees handle 2 before the next object is made. If handles were reused, c would come out as 2
    // instead of 3.
    ASSERT_EQ(tsxSobjDelete(b), 1);
    ObjectHandle c = 0;
    ASSERT_EQ(tsxPolyhCreate(&c), 1);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(tsxSobjGetType(a), kObjectTypePolyhedron);
    EXPECT_EQ(tsxSobjGetType(c), kObjectTypePolyhedron);
    EXPECT_EQ(tsxSobjGetType(b), 0);
}

TEST_F(Scene, AddingSelectsAndCreatedPolyhedraStayOutOfTheSceneUntilAdded) {
    ObjectHandle a = sim::addPolyhedron(fixtures::unitCube());
    EXPECT_EQ(tsxGetCurrentSelection(), a);
    ObjectHandle p = 0;
    // The new polyhedron exists and has a handle, but it neither enters the scene nor takes the
    // selection from a. Both happen in tsxSceneAddObject below.
    tsxPolyhCreate(&p);
    EXPECT_TRUE(sim::exists(p));
    EXPECT_FALSE(sim::inScene(p));
    EXPECT_EQ(tsxGetCurrentSelection(), a);
    EXPECT_EQ(tsxSceneAddObject(p, 0), 1);
    EXPECT_EQ(tsxGetCurrentSelection(), p);
    EXPECT_EQ(sim::sceneObjects(), (std::vector<ObjectHandle>{a, p}));
    EXPECT_EQ(tsxSelectSobj(a, 0, 0), 1);
    EXPECT_EQ(sim::currentSelection(), a);
}

TEST_F(Scene, DeletionIsReportedFirstToEveryCallbackRegisteredWhenItStarts) {
    seen.clear();
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    tsxRegisterNotifyCallback(cube, selfRemoving, 1);
    tsxRegisterNotifyCallback(cube, selfRemoving, 1); // no duplicate
    tsxRegisterNotifyCallback(cube, removesLater, 1);
    tsxRegisterNotifyCallback(cube, later, 1);
    // Four registrations give three callbacks, since the repeated selfRemoving is not added again.
    EXPECT_EQ(sim::notifyCallbackCount(cube), 3u);

    // The host calls selfRemoving, which drops itself, then removesLater, which drops later. That
    // leaves two entries in seen out of three callbacks.
    EXPECT_EQ(tsxSobjDelete(cube), 1);

    // selfRemoving once, removesLater, and not `later`, which it removed
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(seen[0].who, "selfRemoving");
    EXPECT_STREQ(seen[1].who, "removesLater");
    for (const Seen& s : seen) {
        EXPECT_EQ(s.object, cube);
        EXPECT_EQ(s.first, kNotifyDeletedFirst);
        EXPECT_EQ(s.second, kNotifyDeletedSecond);
        // The cube can still be looked up during the report, so a callback may still query the
        // object it is being told about.
        EXPECT_TRUE(s.stillInScene);
    }
    EXPECT_FALSE(sim::exists(cube));
    EXPECT_EQ(tsxGetCurrentSelection(), 0u);
    EXPECT_TRUE(sim::sceneObjects().empty());
}

TEST_F(Scene, DeletionReleasesEverythingThePolyhedronOwns) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    // This block belongs to the cube once it is passed to tsxPolyhSelectVertices. The test
    // therefore does not free it and expects the deletion to do so.
    auto* indices = static_cast<int32_t*>(tsxCalloc(2, 4));
    tsxPolyhSelectVertices(cube, 2, indices);
    // Adding an object selects it, so the cube is no longer the selection when it is deleted. This
    // shows that deleting some other object leaves the selection alone.
    ObjectHandle other = sim::addObject(7);
    EXPECT_EQ(tsxGetCurrentSelection(), other);
    EXPECT_EQ(tsxSobjDelete(cube), 1);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    EXPECT_EQ(sim::allocatorErrors(), 0u);
    EXPECT_EQ(tsxGetCurrentSelection(), other); // not the deleted one
    // The handle is unknown after the first deletion, so a second one answers 0 instead of
    // releasing the blocks again.
    EXPECT_EQ(tsxSobjDelete(cube), 0);
}

TEST_F(Scene, SendNotifyDeliversTheWordsAsGiven) {
    seen.clear();
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    tsxRegisterNotifyCallback(cube, later, 1);
    // The words 7 and 9 differ from each other, so the test would also catch the host swapping
    // them.
    sim::sendNotify(cube, 7, 9);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 7);
    EXPECT_EQ(seen[0].second, 9);
    EXPECT_EQ(tsxRegisterNotifyCallback(cube, later, 0), 1);
    // Unregistering answers 1 when the callback was there and 0 when it was not, as on this second
    // attempt.
    EXPECT_EQ(tsxRegisterNotifyCallback(cube, later, 0), 0);
    sim::sendNotify(cube, 3, 50);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(sim::exists(cube)); // a report alone deletes nothing
}

TEST_F(Scene, CallsOnUnknownOrOtherObjectsAnswerZeroOrNull) {
    ObjectHandle other = sim::addObject(5);
    int32_t buffer[4] = {};
    Txmx m{};
    Material* material = nullptr;
    // A real material is made so that the zeros from the material calls below are due to the
    // handle and not to a null material.
    tsxMaterialCreate(&material);
    // Three ways to be wrong: the null handle, an object in the scene that is not a polyhedron,
    // and a handle that was not given out.
    for (ObjectHandle h : {ObjectHandle(0), other, ObjectHandle(99)}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(tsxPolyhGetSelectedFaces(h, buffer), 0);
        EXPECT_EQ(tsxPolyhDeselectFaces(h, 1, buffer), 0);
        EXPECT_EQ(tsxPolyhGetNbrVxs(h), 0);
        EXPECT_EQ(tsxPolyhGetNbrFaces(h), 0);
        EXPECT_EQ(tsxPolyhGetVxArray(h), nullptr);
        EXPECT_EQ(tsxPolyhGetFaceptrArray(h), nullptr);
        EXPECT_EQ(tsxPolyhGetVxTxmx(h, &m), 0);
        EXPECT_EQ(tsxPolyhSetVxs(h, 0, nullptr), 0);
        EXPECT_EQ(tsxPolyhSetFaces(h, 0, nullptr), 0);
        EXPECT_EQ(tsxPolyhComputeFaceAdjacency(h), 0);
        EXPECT_EQ(tsxPolyhMarkTopologyChange(h), 0);
        EXPECT_EQ(tsxPolyhMarkGeomChange(h), 0);
        EXPECT_EQ(tsxPolyhInitializeMaterials(h), 0);
        EXPECT_EQ(tsxPolyhGetMaterial(h, 0, material), 0);
        EXPECT_EQ(tsxPolyhPaintFace(h, 0, material, 0), 0);
        EXPECT_EQ(tsxObjectSaveAs(h, "C:\\x.cob"), 0);
        // Needs a new block for every handle, because this call takes the array over even when it
        // answers 0. tsxPolyhSetVxs and tsxPolyhSetFaces differ: after a refusal the block still
        // belongs to the caller.
        EXPECT_EQ(tsxPolyhSelectVertices(h, 1, static_cast<int32_t*>(tsxCalloc(1, 4))), 0);
    }
    // The non-polyhedron is left out here, since these calls work on scene objects of other kinds
    // too.
    for (ObjectHandle h : {ObjectHandle(0), ObjectHandle(99)}) {
        EXPECT_EQ(tsxSobjGetType(h), 0);
        EXPECT_EQ(tsxSelectSobj(h, 0, 0), 0);
        EXPECT_EQ(tsxSceneAddObject(h, 0), 0);
        EXPECT_EQ(tsxSobjDelete(h), 0);
        EXPECT_EQ(tsxRegisterNotifyCallback(h, later, 1), 0);
    }
    tsxMaterialDestroy(material);
    EXPECT_EQ(sim::liveBlocks(), 0u); // the vertex selections were taken over
}

// A triangle built the way the plug-in builds its result.
ObjectHandle buildTriangle(PolyFace** recordOut) {
    ObjectHandle p = 0;
    tsxPolyhCreate(&p);
    // tsxCalloc clears the memory, so vertex 0 is already the origin and just the other two need
    // values.
    auto* vxs = static_cast<Vec3f*>(tsxCalloc(3, sizeof(Vec3f)));
    vxs[1] = {1, 0, 0};
    vxs[2] = {0, 1, 0};
    auto** faces = static_cast<PolyFace**>(tsxCalloc(1, sizeof(PolyFace*)));
    // The record and its corners are separate blocks. With the vertices and the pointer array the
    // polyhedron ends up owning four, the number the replacement test subtracts.
    PolyFace* f = tsxFaceAlloc();
    f->cornerCount = 3;
    f->corners = static_cast<FaceCorner*>(tsxCalloc(3, sizeof(FaceCorner)));
    for (int i = 0; i < 3; ++i) f->corners[i].vertexIndex = i;
    faces[0] = f;
    // From here on the vertices belong to the polyhedron, and after the next call so do the
    // pointer array, the record and its corners. The caller must not free them, but may still
    // write through recordOut.
    EXPECT_EQ(tsxPolyhSetVxs(p, 3, vxs), 1);
    EXPECT_EQ(tsxPolyhSetFaces(p, 1, faces), 1);
    *recordOut = f;
    return p;
}

TEST_F(Scene, TakenOverRecordsAreKeptSoLaterWritesAreSeen) {
    PolyFace* record = nullptr;
    ObjectHandle p = buildTriangle(&record);
    // The host keeps the very record it was given, not a copy. That is why the writes below, made
    // after the handover, show up in meshOf.
    EXPECT_EQ(sim::faceArray(p)[0], record);
    record->corners[2].attribute = 0xA1B2C3D4u;
    record->normalCorners[0] = 2;
    sim::MeshDesc mesh = sim::meshOf(p);
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].vertices, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.faces[0].attributes, (std::vector<uint32_t>{0, 0, 0xA1B2C3D4u}));
    EXPECT_EQ(mesh.faces[0].normalCorners[0], 2);
    EXPECT_EQ(mesh.vertices[1].x, 1.0f);
    EXPECT_EQ(tsxSobjDelete(p), 1);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    EXPECT_EQ(sim::allocatorErrors(), 0u);
}

TEST_F(Scene, SettingNewRecordsFreesTheOldOnes) {
    PolyFace* record = nullptr;
    ObjectHandle p = buildTriangle(&record);
    // Taken after the triangle is built, so its four blocks are already in the count.
    size_t live = sim::liveBlocks();
    auto* vxs = static_cast<Vec3f*>(tsxCalloc(1, sizeof(Vec3f)));
    // Accepted although the old face still uses vertices 1 and 2, so the count may drop before the
    // faces are replaced.
    EXPECT_EQ(tsxPolyhSetVxs(p, 1, vxs), 1);
    // A request for zero elements still yields a block that is counted and can be handed over. It
    // is one of the two new blocks in the sum below.
    auto** none = static_cast<PolyFace**>(tsxCalloc(0, sizeof(PolyFace*)));
    EXPECT_EQ(tsxPolyhSetFaces(p, 0, none), 1);
    // the old vertices, face array, record and corners went; two new blocks came
    EXPECT_EQ(sim::liveBlocks(), live - 4 + 2);
    EXPECT_EQ(tsxPolyhGetNbrVxs(p), 1);
    EXPECT_EQ(tsxPolyhGetNbrFaces(p), 0);
}

TEST_F(Scene, RecordsKeptByANewFaceArrayAreNotDeleted) {
    PolyFace* record = nullptr;
    ObjectHandle p = buildTriangle(&record);
    auto** again = static_cast<PolyFace**>(tsxCalloc(2, sizeof(PolyFace*)));
    again[0] = tsxFaceAlloc();
    // The same record moves from index 0 to index 1. The host has to look for it in the whole new
    // array before it deletes the old records, not just at the old position.
    again[1] = record;
    ASSERT_EQ(tsxPolyhSetFaces(p, 2, again), 1);
    EXPECT_TRUE(sim::ownsBlock(record));
    EXPECT_EQ(sim::meshOf(p).faces[1].vertices, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(tsxSobjDelete(p), 1);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    // Had the record been freed with the old array, deleting the polyhedron would free it a second
    // time and show up as an allocator error.
    EXPECT_EQ(sim::allocatorErrors(), 0u);
}

TEST_F(Scene, BlocksTooSmallForTheCountOrNotTheHostsAreRefused) {
    ObjectHandle p = 0;
    tsxPolyhCreate(&p);
    // Large enough for two vertices but on the stack, so the refusal below is due to where the
    // memory comes from and not to its size.
    Vec3f local[2] = {};
    auto* two = static_cast<Vec3f*>(tsxCalloc(2, sizeof(Vec3f)));
    EXPECT_EQ(tsxPolyhSetVxs(p, 3, two), 0);
    EXPECT_EQ(tsxPolyhSetVxs(p, 2, local), 0);
    EXPECT_EQ(tsxPolyhSetVxs(p, -1, two), 0);
    // The same block is accepted after two refusals, so a refusal neither frees it nor takes it
    // over.
    EXPECT_EQ(tsxPolyhSetVxs(p, 2, two), 1);
    auto** one = static_cast<PolyFace**>(tsxCalloc(1, sizeof(PolyFace*)));
    EXPECT_EQ(tsxPolyhSetFaces(p, 2, one), 0);
    EXPECT_EQ(tsxPolyhGetNbrVxs(p), 2);
    // Refused above and therefore still the test's to free, unlike two, which the polyhedron now
    // owns.
    tsxFree(one);
}

TEST_F(Scene, LyingCountsChangeOnlyTheQueries) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    sim::setFaceCount(cube, 1000);
    sim::setVertexCount(cube, -5);
    EXPECT_EQ(tsxPolyhGetNbrFaces(cube), 1000);
    EXPECT_EQ(tsxPolyhGetNbrVxs(cube), -5);
    EXPECT_EQ(sim::faceCount(cube), 6);
    // The deletion has to go by the real counts. Using 1000 faces or -5 vertices would read past
    // the arrays or leave blocks behind.
    EXPECT_EQ(tsxSobjDelete(cube), 1);
    EXPECT_EQ(sim::liveBlocks(), 0u);
}

TEST_F(Scene, FaceSelectionCountsListsAscendingAndDeselects) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    sim::selectFaces(cube, {4, 1, 3});
    // With a null buffer the call just counts, so a caller can learn the size first and then pass
    // a buffer of that many entries.
    EXPECT_EQ(tsxPolyhGetSelectedFaces(cube, nullptr), 3);
    int32_t got[3] = {};
    EXPECT_EQ(tsxPolyhGetSelectedFaces(cube, got), 3);
    EXPECT_EQ(std::vector<int32_t>(got, got + 3), (std::vector<int32_t>{1, 3, 4}));
    // Face 5 is not selected, and that is no error: the call still answers 1, and {1, 3, 4}
    // becomes {1, 4}.
    const int32_t drop[2] = {3, 5};
    EXPECT_EQ(tsxPolyhDeselectFaces(cube, 2, drop), 1);
    EXPECT_EQ(sim::selectedFaces(cube), (std::vector<int32_t>{1, 4}));
}

TEST_F(Scene, SelectingVerticesTakesOverTheArrayAndFreesThePreviousOne) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    size_t live = sim::liveBlocks();
    auto* first = static_cast<int32_t*>(tsxCalloc(2, 4));
    first[0] = 6;
    first[1] = 7;
    EXPECT_EQ(tsxPolyhSelectVertices(cube, 2, first), 1);
    EXPECT_EQ(sim::selectedVertices(cube), (std::vector<int32_t>{6, 7}));
    auto* second = static_cast<int32_t*>(tsxCalloc(1, 4));
    second[0] = 3;
    EXPECT_EQ(tsxPolyhSelectVertices(cube, 1, second), 1);
    EXPECT_EQ(sim::selectedVertices(cube), std::vector<int32_t>{3});
    // Two arrays were handed over but the count rose by one, because the second call freed the
    // first array.
    EXPECT_EQ(sim::liveBlocks(), live + 1);
}

TEST_F(Scene, VersionsWindowAndRefreshes) {
    int16_t first = 0, second = 0;
    tsxGetTsVersionNbrs(&first, &second);
    EXPECT_EQ(first, 430);
    EXPECT_EQ(second, 0);
    sim::setVersion(429, 7);
    tsxGetTsVersionNbrs(&first, &second);
    EXPECT_EQ(first, 429);
    EXPECT_EQ(second, 7);
    EXPECT_NE(tsxGetMainViewHwnd(), nullptr);
    EXPECT_EQ(tsxSceneRefresh(), 1);
    EXPECT_EQ(tsxSceneRefresh(), 1);
    EXPECT_EQ(sim::refreshCount(), 2);
    sim::reset();
    // A null pointer is allowed for a number the caller does not want. The 430 shows that reset
    // also undoes setVersion.
    tsxGetTsVersionNbrs(&first, nullptr);
    EXPECT_EQ(first, 430);
    EXPECT_EQ(sim::refreshCount(), 0);
}

} // namespace
