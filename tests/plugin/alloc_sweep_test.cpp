// Every allocation of every operation that allocates, made to fail in turn:
// each failing run must end with the message the code gives for that
// allocation, the state it promises, and no block of the plug-in left behind.
#include "plugin_fixture.h"
#include "resources/resource_ids.h"
#include "meshes.h"

#include "frame/messages.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using fixtures::historyLength;

enum { kPlusXFace = 1 };

// What a failing allocation leaves, by the rules of the operation it is in.
enum class Outcome {
    MirrorRefusedFacesSelected, // the selection buffer: nothing created, the pick stays selected
    MirrorRefused,              // nothing created, the pick deselected
    EntryRefused,               // the history entry: the object is taken out again, nothing created
    RecordRefused,              // historyRecord answers 0, the list unchanged
    SelectionCleared,           // selectNewPoints: the history cleared first, nothing selected
    DeactivatedWithoutSelection // the same inside a deactivation, which then completes
};

struct AllocationPoint {
    std::string what;
    const char* text;
    const char* caption; // null: no caption, the system's default title
    Outcome outcome;
};

// The mirror's allocations in the order the code makes them: selection
// buffer, vertex buffer, face array, weld table, a larger vertex buffer when
// the welding needs more twins than the spare slots hold, a face record and
// its corner array per copy and per mirrored face, the history entry.
std::vector<AllocationPoint> mirrorPoints(int copies, bool vertexBufferGrows) {
    std::vector<AllocationPoint> points = {
        {"selection buffer", MSG_MEMORY, CAPTION_ERROR_UPPER, Outcome::MirrorRefusedFacesSelected},
        {"vertex buffer", MSG_MEMORY, CAPTION_ERROR, Outcome::MirrorRefused},
        {"face array", MSG_MEMORY, nullptr, Outcome::MirrorRefused},
        {"weld table", MSG_MEMORY, nullptr, Outcome::MirrorRefused},
    };
    if (vertexBufferGrows)
        points.push_back({"larger vertex buffer", MSG_MEMORY, nullptr, Outcome::MirrorRefused});
    for (const char* half : {"copy", "mirrored face"}) {
        for (int i = 0; i < copies; ++i) {
            const std::string face = std::string(half) + " " + std::to_string(i);
            points.push_back({face + " record", MSG_MEMORY, nullptr, Outcome::MirrorRefused});
            points.push_back({face + " corners", MSG_MEMORY, nullptr, Outcome::MirrorRefused});
        }
    }
    points.push_back({"history entry", MSG_MEMORY_HISTORY, nullptr, Outcome::EntryRefused});
    return points;
}

// ---- polyhedra -------------------------------------------------------------------

sim::MeshDesc cubeWithUnusedVertex() {
    sim::MeshDesc m = fixtures::unitCube();
    m.vertices.push_back({5, 5, 5});
    return m;
}

// Each quad a, b, c, d as the triangles a, b, c and a, c, d; face 2 is the
// first half of the +x face (vertices 5, 6, 2), whose normal is +x.
sim::MeshDesc triangulatedCube() {
    sim::MeshDesc cube = fixtures::unitCube();
    sim::MeshDesc m = cube;
    m.faces.clear();
    for (const sim::FaceDesc& quad : cube.faces) {
        const std::vector<int32_t>& v = quad.vertices;
        for (std::vector<int32_t> tri :
             {std::vector<int32_t>{v[0], v[1], v[2]}, std::vector<int32_t>{v[0], v[2], v[3]}}) {
            sim::FaceDesc f;
            f.vertices = tri;
            m.faces.push_back(f);
        }
    }
    return m;
}

// The cube without its top face (z = 1).
sim::MeshDesc openBox() {
    sim::MeshDesc m = fixtures::unitCube();
    m.faces.pop_back();
    return m;
}

// Face 0 names vertex 3 twice: its mirror takes five new vertices where the
// spare slots hold four, so the vertex buffer has to grow.
sim::MeshDesc cubeWithRepeatedCorner() {
    sim::MeshDesc m = fixtures::unitCube();
    m.faces[0].vertices = {0, 3, 7, 4, 3};
    return m;
}

// Three materials over the faces; corner 0's attribute top byte clear on some
// faces (their material goes over) and set on others (it does not).
sim::MeshDesc cubeWithMaterials() {
    sim::MeshDesc m = fixtures::unitCube();
    m.materials = {sim::MaterialDesc{}, sim::MaterialDesc{"red", {1, 0, 0}},
                   sim::MaterialDesc{"blue", {0, 0, 1}}};
    const int16_t material[6] = {0, 1, 2, 1, 2, 0};
    const uint32_t firstAttribute[6] = {0x00000012u, 0xFF000001u, 0x01000000u,
                                        0x00FFFFFFu, 0x80000000u, 0x7F00ABCDu};
    for (size_t f = 0; f < m.faces.size(); ++f) {
        m.faces[f].materialIndex = material[f];
        m.faces[f].attributes = {firstAttribute[f], 0xA1u + uint32_t(f), 0xFF0000B2u, 0xC3u};
    }
    return m;
}

// ---- the sweep ---------------------------------------------------------------------

class AllocationSweepTest : public fixtures::PluginFixture {
protected:
    struct Operation {
        std::string name;
        std::function<void(AllocationSweepTest&)> arrange; // from a fresh host and module
        std::function<void(AllocationSweepTest&)> act;
        std::vector<AllocationPoint> points; // in allocation order
        std::function<void(AllocationSweepTest&)> checkClean;
    };

    // What the operation starts from, taken after arrange.
    struct Before {
        std::vector<ObjectHandle> scene;
        std::vector<std::string> tempFiles;
        size_t historyLength = 0;
        int32_t mirrorCount = 0;
        size_t liveBlocks = 0;
        uint64_t allocations = 0;
    };

    // The host loads the module (default options written on the first load)
    // and registers the tool; the options are then set in memory.
    void startModule(uint32_t selected, uint32_t erase) {
        loadAndRegister();
        ASSERT_EQ(pluginState.prefsLoaded, 1);
        pluginState.prefs.Selected = selected;
        pluginState.prefs.Erase = erase;
    }

    // Adds the polyhedron, selected, and activates the tool on it.
    void activateOn(const sim::MeshDesc& mesh) {
        source = original = sim::addPolyhedron(mesh);
        ASSERT_NE(source, 0u);
        ASSERT_EQ(sim::clickToolButton(), 1);
    }

    // One clean mirror of the cube's +x face; made is the new object.
    void mirrorCubeOnce() {
        ASSERT_NE(sim::pickFace(kPlusXFace), 0);
        ASSERT_EQ(sim::sceneObjects().size(), 2u);
        made = sim::sceneObjects().back();
    }

    // The module started (Erase off), the tool active on the cube, and one
    // mirror of its +x face made.
    void afterOneCubeMirror(uint32_t selected) {
        startModule(selected, 0);
        activateOn(fixtures::unitCube());
        mirrorCubeOnce();
    }

    Before snapshot() const {
        Before b;
        b.scene = sim::sceneObjects();
        b.tempFiles = tempFiles();
        b.historyLength = historyLength();
        b.mirrorCount = pluginState.mirrorCount;
        b.liveBlocks = sim::liveBlocks();
        b.allocations = sim::allocationCount();
        return b;
    }

    // A fresh host and module, the operation's starting state, then the
    // operation with the k-th allocation failing (0: none fails).
    uint64_t runOnce(const Operation& op, uint64_t k) {
        resetAll();
        source = original = made = picked = 0;
        recorded = -1;
        op.arrange(*this);
        before = snapshot();
        sim::clearMessages();
        sim::failAllocation(k);
        op.act(*this);
        sim::failAllocation(0);
        return sim::allocationCount() - before.allocations;
    }

    // Everything the plug-in took must be back with the host or owned by an
    // object: after the tool is switched off and every object deleted, the
    // host holds no block and no material.
    void expectNothingLeft(const std::string& where) {
        EXPECT_EQ(sim::allocatorErrors(), 0u) << where;
        if (sim::toolIsActive()) sim::clickToolButton();
        EXPECT_EQ(pluginState.historyHead, nullptr) << where;
        sim::select(0);
        for (ObjectHandle o : sim::sceneObjects()) tsxSobjDelete(o);
        EXPECT_EQ(sim::liveBlocks(), 0u) << where;
        EXPECT_EQ(sim::liveMaterials(), 0u) << where;
        EXPECT_EQ(sim::allocatorErrors(), 0u) << where;
    }

    void expectMessage(const AllocationPoint& point, const std::string& where) {
        const std::vector<sim::MessageRecord> shown = sim::messages();
        ASSERT_EQ(shown.size(), 1u) << where;
        EXPECT_EQ(shown[0].text, point.text) << where;
        EXPECT_EQ(shown[0].hasCaption, point.caption != nullptr) << where;
        if (point.caption) {
            EXPECT_EQ(shown[0].caption, point.caption) << where;
        }
        EXPECT_EQ(shown[0].owner, nullptr) << where;
        EXPECT_EQ(shown[0].flags, unsigned(MB_OK)) << where;
    }

    void expectOutcome(Outcome outcome, const std::string& where) {
        const std::vector<ObjectHandle> scene = sim::sceneObjects();
        switch (outcome) {
        case Outcome::MirrorRefusedFacesSelected:
        case Outcome::MirrorRefused:
            EXPECT_EQ(scene, before.scene) << where << ": no new object";
            EXPECT_EQ(historyLength(), before.historyLength) << where;
            EXPECT_EQ(pluginState.mirrorCount, before.mirrorCount) << where;
            EXPECT_EQ(tempFiles(), before.tempFiles) << where << ": no backup";
            EXPECT_EQ(sim::liveBlocks(), before.liveBlocks) << where << ": every buffer released";
            EXPECT_TRUE(sim::exists(source)) << where << ": the source stays";
            EXPECT_EQ(sim::selectedFaces(source), outcome == Outcome::MirrorRefused
                                                      ? std::vector<int32_t>{}
                                                      : std::vector<int32_t>{picked})
                << where;
            break;
        case Outcome::EntryRefused: {
            // an object the history does not hold would outlive Revert
            EXPECT_EQ(scene, before.scene) << where << ": the object is taken out again";
            EXPECT_EQ(historyLength(), before.historyLength) << where << ": no entry";
            EXPECT_EQ(pluginState.mirrorCount, before.mirrorCount) << where << ": not counted";
            EXPECT_EQ(tempFiles(), before.tempFiles) << where << ": no backup";
            EXPECT_EQ(sim::liveBlocks(), before.liveBlocks) << where << ": every buffer released";
            EXPECT_TRUE(sim::exists(source)) << where << ": Erase does not apply";
            EXPECT_EQ(sim::currentSelection(), source) << where << ": the source selected again";
            // Revert, where a mirror before this one lets it act, leaves the original alone
            if (pluginState.mirrorCount > 1) {
                sim::setDialogScript([](sim::DialogSession& d) { d.click(IDC_REVERT); });
                sim::rightClickToolButton();
                sim::setDialogScript(nullptr);
                EXPECT_FALSE(sim::toolIsActive()) << where;
                EXPECT_EQ(sim::sceneObjects(), std::vector<ObjectHandle>{original})
                    << where << ": after Revert";
            }
            break;
        }
        case Outcome::RecordRefused:
            EXPECT_EQ(recorded, 0) << where;
            EXPECT_EQ(historyLength(), before.historyLength) << where << ": list unchanged";
            EXPECT_EQ(pluginState.historyHead->next, nullptr) << where;
            EXPECT_EQ(tempFiles(), before.tempFiles) << where << ": no backup";
            break;
        case Outcome::SelectionCleared:
        case Outcome::DeactivatedWithoutSelection:
            EXPECT_EQ(pluginState.historyHead, nullptr) << where << ": history cleared";
            EXPECT_EQ(sim::notifyCallbackCount(made), 0u) << where << ": unwatched";
            EXPECT_TRUE(sim::exists(made)) << where << ": not marked, not deleted";
            EXPECT_TRUE(sim::selectedVertices(made).empty()) << where << ": nothing selected";
            if (outcome == Outcome::SelectionCleared) {
                EXPECT_EQ(tempFiles().size(), 1u) << where << ": only the original's backup";
                EXPECT_EQ(pluginState.toolActive, 1) << where;
            } else {
                EXPECT_TRUE(tempFiles().empty()) << where << ": every backup deleted";
                EXPECT_EQ(pluginState.toolActive, 0) << where;
                EXPECT_FALSE(sim::mouseToolInstalled()) << where;
                EXPECT_EQ(sim::eventCallbackCount(kHostEventTool), 0u) << where;
                EXPECT_EQ(pluginState.mirrorCount, 0) << where;
            }
            break;
        }
    }

    // ---- the operations ------------------------------------------------------------

    static Operation mirrorOf(const std::string& name, sim::MeshDesc mesh, int32_t face, uint32_t erase,
                              int copies, bool grows) {
        Operation op;
        op.name = "mirror of " + name;
        op.arrange = [mesh, erase](AllocationSweepTest& t) {
            t.startModule(0, erase);
            t.activateOn(mesh);
        };
        op.act = [face](AllocationSweepTest& t) {
            t.picked = face;
            sim::pickFace(face);
        };
        op.points = mirrorPoints(copies, grows);
        const size_t faces = 2 * size_t(copies);
        op.checkClean = [faces, erase](AllocationSweepTest& t) {
            const std::vector<ObjectHandle> scene = sim::sceneObjects();
            ASSERT_EQ(scene.size(), t.before.scene.size() + (erase == 1 ? 0 : 1));
            EXPECT_EQ(sim::meshOf(scene.back()).faces.size(), faces);
            EXPECT_EQ(historyLength(), t.before.historyLength + 1);
            EXPECT_EQ(pluginState.mirrorCount, t.before.mirrorCount + 1);
        };
        return op;
    }

    static std::vector<Operation> operations() {
        std::vector<Operation> ops;

        // activation: the backup name and save are the system's and the host's
        Operation activation;
        activation.name = "activation";
        activation.arrange = [](AllocationSweepTest& t) {
            t.startModule(1, 0);
            t.source = sim::addPolyhedron(fixtures::unitCube());
        };
        activation.act = [](AllocationSweepTest&) { sim::clickToolButton(); };
        activation.checkClean = [](AllocationSweepTest&) {
            EXPECT_EQ(pluginState.toolActive, 1);
            EXPECT_EQ(pluginState.mirrorCount, 1);
        };
        ops.push_back(activation);

        ops.push_back(mirrorOf("the cube", fixtures::unitCube(), kPlusXFace, 0, 5, false));
        ops.push_back(
            mirrorOf("the cube with an unused vertex", cubeWithUnusedVertex(), kPlusXFace, 0, 5, false));
        ops.push_back(mirrorOf("the triangulated cube", triangulatedCube(), 2, 0, 11, false));
        ops.push_back(mirrorOf("an open box", openBox(), kPlusXFace, 0, 4, false));
        ops.push_back(mirrorOf("a cube whose face names a vertex twice", cubeWithRepeatedCorner(), kPlusXFace,
                               0, 5, true));
        ops.push_back(
            mirrorOf("a cube of three materials, Erase on", cubeWithMaterials(), kPlusXFace, 1, 5, false));

        // a mirror of the first mirror's object (the +x face of the 2 x 1 x 1
        // box is its face 5), where Revert can then act
        Operation chained = mirrorOf("the first mirror's object", fixtures::unitCube(), 5, 0, 9, false);
        chained.arrange = [](AllocationSweepTest& t) {
            t.afterOneCubeMirror(0);
            t.source = t.made;
        };
        ops.push_back(chained);

        // a second entry recorded behind one a mirror made
        Operation record;
        record.name = "historyRecord";
        record.arrange = [](AllocationSweepTest& t) {
            t.afterOneCubeMirror(0);
            t.extra = sim::addPolyhedron(fixtures::unitCube());
        };
        record.act = [](AllocationSweepTest& t) { t.recorded = historyRecord(t.extra, 8); };
        record.points = {{"history entry", MSG_MEMORY_HISTORY, nullptr, Outcome::RecordRefused}};
        record.checkClean = [](AllocationSweepTest& t) {
            EXPECT_EQ(t.recorded, 1);
            EXPECT_EQ(historyLength(), 2u);
            EXPECT_EQ(t.tempFiles().size(), t.before.tempFiles.size() + 1);
        };
        ops.push_back(record);

        Operation select;
        select.name = "selectNewPoints";
        select.arrange = [](AllocationSweepTest& t) { t.afterOneCubeMirror(1); };
        select.act = [](AllocationSweepTest&) { selectNewPoints(); };
        select.points = {{"index array", MSG_MEMORY, nullptr, Outcome::SelectionCleared}};
        select.checkClean = [](AllocationSweepTest& t) {
            EXPECT_EQ(sim::selectedVertices(t.made), (std::vector<int32_t>{8, 9, 10, 11}));
            EXPECT_EQ(historyLength(), 1u);
        };
        ops.push_back(select);

        // two entries, Selected on: the last mirror's object is the selection
        Operation deactivation;
        deactivation.name = "deactivation";
        deactivation.arrange = [](AllocationSweepTest& t) {
            t.afterOneCubeMirror(1);
            sim::select(t.source);
            ASSERT_NE(sim::pickFace(0), 0);
            t.made = sim::sceneObjects().back();
            ASSERT_EQ(historyLength(), 2u);
        };
        deactivation.act = [](AllocationSweepTest&) { sim::clickToolButton(); };
        deactivation.points = {{"index array", MSG_MEMORY, nullptr, Outcome::DeactivatedWithoutSelection}};
        deactivation.checkClean = [](AllocationSweepTest& t) {
            EXPECT_EQ(sim::selectedVertices(t.made), (std::vector<int32_t>{8, 9, 10, 11}));
            EXPECT_EQ(pluginState.historyHead, nullptr);
            EXPECT_TRUE(t.tempFiles().empty());
        };
        ops.push_back(deactivation);

        // the options are stored through the registry, with no block taken
        Operation ok;
        ok.name = "dialog OK";
        ok.arrange = [](AllocationSweepTest& t) {
            t.startModule(0, 0);
            sim::setDialogScript([](sim::DialogSession& d) {
                d.click(IDC_SELECTED);
                d.click(IDOK);
            });
        };
        ok.act = [](AllocationSweepTest&) { sim::rightClickToolButton(); };
        ok.checkClean = [](AllocationSweepTest&) {
            EXPECT_EQ(pluginState.prefs.Selected, 1u);
            EXPECT_TRUE(sim::messages().empty());
        };
        ops.push_back(ok);

        // Revert reselects or reloads the original, so the deactivation it
        // forces finds the last mirror's object unselected: nothing allocated
        for (uint32_t erase : {0u, 1u}) {
            Operation revert;
            revert.name = erase ? "dialog Revert, original erased" : "dialog Revert";
            revert.arrange = [erase](AllocationSweepTest& t) {
                t.startModule(1, erase);
                t.activateOn(fixtures::unitCube());
                ASSERT_NE(sim::pickFace(kPlusXFace), 0);
                t.made = sim::sceneObjects().back();
                sim::setDialogScript([](sim::DialogSession& d) { d.click(IDC_REVERT); });
            };
            revert.act = [](AllocationSweepTest&) { sim::rightClickToolButton(); };
            revert.checkClean = [](AllocationSweepTest& t) {
                EXPECT_FALSE(sim::exists(t.made));
                EXPECT_EQ(sim::sceneObjects().size(), 1u);
                EXPECT_FALSE(sim::toolIsActive());
            };
            ops.push_back(revert);
        }
        return ops;
    }

    Before before;
    ObjectHandle source = 0;
    ObjectHandle original = 0; // the object the tool was activated on
    ObjectHandle made = 0;
    ObjectHandle extra = 0;
    int32_t picked = 0;
    int32_t recorded = -1;
};

TEST_F(AllocationSweepTest, EveryFailingAllocationEndsWithItsMessageAndLeavesNothingBehind) {
    size_t allocationPoints = 0;
    for (const Operation& op : operations()) {
        // the clean run: its allocations are exactly those the table lists
        const uint64_t count = runOnce(op, 0);
        EXPECT_EQ(count, op.points.size()) << op.name << ": clean run";
        EXPECT_TRUE(sim::messages().empty()) << op.name << ": clean run";
        op.checkClean(*this);
        expectNothingLeft(op.name + ", clean run");
        if (count != op.points.size()) continue;

        for (uint64_t k = 1; k <= count; ++k) {
            const AllocationPoint& point = op.points[k - 1];
            const std::string where = op.name + ", allocation " + std::to_string(k) + " (" + point.what +
                                      ") failing";
            const uint64_t made = runOnce(op, k);
            EXPECT_EQ(made, k) << where << ": nothing allocated after the failure";
            expectMessage(point, where);
            expectOutcome(point.outcome, where);
            expectNothingLeft(where);
            ++allocationPoints;
        }
    }
    // the figures of the sweep, for the record
    std::printf("allocation sweep: %zu operations, %zu allocation points, %zu failures injected\n",
                operations().size(), allocationPoints, allocationPoints);
}

} // namespace
