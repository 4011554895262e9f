// Whole activations as the host and the user drive them: load, registration,
// activation on the cube, mirrors, the options dialog, deactivation.
#include "plugin_fixture.h"
#include "resources/resource_ids.h"
#include "meshes.h"

#include <cmath>
#include <cstring>

namespace {

using fixtures::kToolId;

enum { kPlusXFace = 1 };

class EndToEndTest : public fixtures::PluginFixture {
protected:
    // The host loads the module with these options stored, and registers it.
    void start(uint32_t selected, uint32_t erase) {
        fixtures::storeOptions(selected, erase, fixtures::kDefaultTempDirectory);
        loadModule();
        ASSERT_EQ(pluginState.prefsLoaded, 1);
        uint8_t info[kToolInfoSize] = {};
        sim::registerTool(kToolId, info);
        ASSERT_EQ(std::memcmp(info, "Parvilune", 10), 0);
        ASSERT_EQ(pluginState.toolId, kToolId);
    }

    // The scene's polyhedra other than the one given.
    static std::vector<ObjectHandle> othersThan(ObjectHandle object) {
        std::vector<ObjectHandle> out;
        for (ObjectHandle o : sim::sceneObjects())
            if (o != object) out.push_back(o);
        return out;
    }

    // The face of the polyhedron whose corners all lie at the largest x.
    static int32_t plusXFace(ObjectHandle polyh) {
        const sim::MeshDesc mesh = sim::meshOf(polyh);
        float maxX = -INFINITY;
        for (const Vec3f& v : mesh.vertices) maxX = std::max(maxX, v.x);
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            bool all = !mesh.faces[f].vertices.empty();
            for (int32_t i : mesh.faces[f].vertices) all = all && mesh.vertices[i].x == maxX;
            if (all) return static_cast<int32_t>(f);
        }
        return -1;
    }
};

// The worked example: the cube mirrored across its +x face, then deactivated.
TEST_F(EndToEndTest, MirrorTheCubeAcrossItsPlusXFace) {
    for (uint32_t selected : {1u, 0u}) {
        SCOPED_TRACE(selected ? "Selected on" : "Selected off");
        resetAll();
        start(selected, 0);
        const size_t blocksAtStart = sim::liveBlocks();
        const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());

        ASSERT_EQ(sim::clickToolButton(), 1);
        ASSERT_EQ(tempFiles().size(), 1u); // the original's backup
        ASSERT_NE(sim::pickFace(kPlusXFace), 0);

        // the new polyhedron: 12 vertices, 10 faces, from x = 0 to 2
        const std::vector<ObjectHandle> made = othersThan(cube);
        ASSERT_EQ(made.size(), 1u);
        const ObjectHandle result = made[0];
        const sim::MeshDesc mesh = sim::meshOf(result);
        EXPECT_EQ(mesh.vertices.size(), 12u);
        EXPECT_EQ(mesh.faces.size(), 10u);
        float maxX = 0;
        for (const Vec3f& v : mesh.vertices) maxX = std::max(maxX, v.x);
        EXPECT_EQ(maxX, 2.0f);
        EXPECT_TRUE(sim::exists(cube)); // Erase off
        EXPECT_EQ(pluginState.mirrorCount, 2);
        EXPECT_EQ(tempFiles().size(), 2u); // and the new object's backup
        EXPECT_EQ(sim::notifyCallbackCount(result), 1u);

        // deactivation: a second click on the tool button
        sim::clickToolButton();
        EXPECT_FALSE(sim::toolIsActive());
        EXPECT_EQ(pluginState.toolActive, 0);
        EXPECT_EQ(sim::selectedVertices(result),
                  selected ? (std::vector<int32_t>{8, 9, 10, 11}) : std::vector<int32_t>{});
        EXPECT_TRUE(tempFiles().empty());
        EXPECT_EQ(sim::notifyCallbackCount(cube), 0u);
        EXPECT_EQ(sim::notifyCallbackCount(result), 0u);
        EXPECT_EQ(sim::eventCallbackCount(3), 0u);
        EXPECT_FALSE(sim::mouseToolInstalled());
        // the objects stay; the plug-in holds no block of its own any more
        EXPECT_TRUE(sim::exists(result));
        EXPECT_EQ(pluginState.historyHead, nullptr);
        EXPECT_EQ(sim::allocatorErrors(), 0u);
        EXPECT_TRUE(sim::messages().empty());
        // what remains live belongs to the polyhedra, and goes with them
        sim::select(0);
        tsxSobjDelete(result);
        tsxSobjDelete(cube);
        EXPECT_EQ(sim::liveBlocks(), blocksAtStart);
    }
}

// Two mirrors with Erase on, then "Revert to Original" from the options.
TEST_F(EndToEndTest, RevertAfterTwoErasingMirrorsBringsBackTheOriginal) {
    start(1, 1);
    const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    const sim::MeshDesc cubeMesh = sim::meshOf(cube);

    ASSERT_EQ(sim::clickToolButton(), 1);
    ASSERT_NE(sim::pickFace(kPlusXFace), 0);
    EXPECT_FALSE(sim::exists(cube));
    EXPECT_EQ(pluginState.originalDeleted, 1);
    ASSERT_EQ(sim::sceneObjects().size(), 1u);
    const ObjectHandle first = sim::sceneObjects()[0];

    sim::select(first);
    const int32_t face = plusXFace(first);
    ASSERT_GE(face, 0);
    ASSERT_NE(sim::pickFace(face), 0);
    EXPECT_FALSE(sim::exists(first));
    ASSERT_EQ(sim::sceneObjects().size(), 1u);
    const ObjectHandle second = sim::sceneObjects()[0];
    EXPECT_EQ(pluginState.mirrorCount, 3);
    EXPECT_EQ(tempFiles().size(), 3u);

    bool ended = false;
    sim::setDialogScript([&](sim::DialogSession& d) {
        d.click(IDC_REVERT);
        ended = d.ended();
    });
    EXPECT_EQ(sim::rightClickToolButton(), 0);
    EXPECT_TRUE(ended);

    // the original is back from its backup; nothing the mirrors made is left
    const std::vector<ObjectHandle> scene = sim::sceneObjects();
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_NE(scene[0], second);
    const sim::MeshDesc reloaded = sim::meshOf(scene[0]);
    ASSERT_EQ(reloaded.vertices.size(), cubeMesh.vertices.size());
    for (size_t i = 0; i < reloaded.vertices.size(); ++i) {
        EXPECT_EQ(reloaded.vertices[i].x, cubeMesh.vertices[i].x);
        EXPECT_EQ(reloaded.vertices[i].y, cubeMesh.vertices[i].y);
        EXPECT_EQ(reloaded.vertices[i].z, cubeMesh.vertices[i].z);
    }
    EXPECT_EQ(reloaded.faces.size(), cubeMesh.faces.size());
    EXPECT_FALSE(sim::exists(second));
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_FALSE(sim::toolIsActive());
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_EQ(pluginState.mirrorCount, 0);
    EXPECT_EQ(pluginState.historyHead, nullptr);
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
    EXPECT_FALSE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::allocatorErrors(), 0u);
    EXPECT_TRUE(sim::messages().empty());
}

} // namespace
