// The module frame: load, registration, activation with its checks, the nine
// steps of deactivation, and the callbacks that watch an activation.
#include "plugin_fixture.h"
#include "meshes.h"

#include <cstring>

namespace {

using fixtures::callNamesOf;
using fixtures::callsNamed;
using fixtures::kModuleInstance;
using fixtures::kToolId;

// Drives the plug-in's entry points directly and through the simulated host, then checks three
// places that must agree: the global pluginState, the host's registrations and recorded calls, and
// the backup files in the temp directory. Tests that need a running activation take a cube from
// readyWithCube, activate, and finish with tsxDeactivate or with a host event that deactivates.
// Call recording is switched on after the set-up, so the expected call lists hold only what the
// step under test did.
class FrameTest : public fixtures::PluginFixture {
protected:
    // Loaded, registered, and a unit cube in the scene, selected.
    ObjectHandle readyWithCube() {
        loadAndRegister();
        // The tests activate without a select of their own, so they rely on addPolyhedron leaving
        // the new cube selected.
        return sim::addPolyhedron(fixtures::unitCube());
    }
};

TEST_F(FrameTest, ModuleInitResetsTheStateAndLoadsThePreferences) {
    // With each byte at 0x5A, a field that moduleInit left alone would show up as garbage and
    // could not pass for a reset one.
    std::memset(&pluginState, 0x5A, sizeof pluginState);
    EXPECT_EQ(moduleInit(kModuleInstance, DLL_PROCESS_ATTACH, nullptr), TRUE);

    // -1 means that no id has been taken yet; tsxGetData stores the host's id only while this
    // holds.
    EXPECT_EQ(pluginState.toolId, -1);
    EXPECT_EQ(pluginState.moduleInstance, kModuleInstance);
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_EQ(pluginState.prefsLoaded, 1);
    EXPECT_EQ(pluginState.historyHead, nullptr);
    EXPECT_EQ(pluginState.mirrorCount, 0);
    EXPECT_EQ(pluginState.originalDeleted, 0);
    EXPECT_EQ(pluginState.prefs.Selected, 0u);
    EXPECT_EQ(pluginState.prefs.Erase, 0u);
    EXPECT_STREQ(pluginState.prefs.TempDirectory, "C:\\Windows\\Temp");
}

TEST_F(FrameTest, ModuleInitLoadsEvenWhenThePreferencesFail) {
    // The preferences cannot be read, yet the entry point must still answer TRUE, because FALSE on
    // process attach makes Windows fail the load. The failure is only noted in prefsLoaded,
    // without a message; the user hears of it at the first activation.
    sim::registryFailCreate(ERROR_ACCESS_DENIED);
    EXPECT_EQ(moduleInit(kModuleInstance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(pluginState.prefsLoaded, 0);
    EXPECT_EQ(pluginState.toolId, -1);
    EXPECT_TRUE(sim::messages().empty());
}

TEST_F(FrameTest, OtherEntryReasonsLeaveTheStateUntouched) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(sim::clickToolButton(), 1);
    // The extra history entry gives the snapshot a non-null historyHead beside the active flag, so
    // a reset of either would show in the comparison.
    ASSERT_EQ(historyRecord(cube, 4), 1);
    PluginState before;
    // Copied with memcpy because the check below is a memcmp: a member-wise copy need not carry
    // over padding bytes, and the two could then differ with equal fields.
    std::memcpy(&before, &pluginState, sizeof before);

    sim::recordCalls(true);
    for (DWORD reason : {DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH), DWORD(DLL_PROCESS_DETACH)}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(moduleInit(kModuleInstance, reason, nullptr), TRUE);
        EXPECT_EQ(std::memcmp(&before, &pluginState, sizeof before), 0);
    }
    // Even process detach makes no recorded host call, so unloading does not end an activation;
    // tsxDeactivate has to do that.
    EXPECT_TRUE(sim::calls().empty());
    tsxDeactivate();
}

TEST_F(FrameTest, GetDataCopiesToolInfoOnceAndKeepsTheFirstId) {
    loadModule();
    // The four spare bytes catch a write past the structure. The 0xCC fill also proves that the
    // zero bytes between the strings and numbers are written by tsxGetData and were not there
    // before.
    uint8_t info[kToolInfoSize + 4];
    std::memset(info, 0xCC, sizeof info);
    EXPECT_EQ(tsxGetData(info, kToolId), 0);

    uint8_t expected[kToolInfoSize] = {};
    // Nine letters are copied without their terminator, since the zeroed array supplies it. Bytes
    // not set here, such as 97 and 99, are therefore expected to be 0.
    std::memcpy(expected, "Parvilune", 9);
    std::memcpy(expected + 32, "Quibrant Ltd.", 13);
    expected[96] = 104;
    expected[98] = 1;
    EXPECT_EQ(std::memcmp(info, expected, kToolInfoSize), 0);
    EXPECT_EQ(info[kToolInfoSize], 0xCC); // nothing past the 100 bytes
    EXPECT_EQ(pluginState.toolId, kToolId);

    uint8_t second[kToolInfoSize];
    std::memset(second, 0xCC, sizeof second);
    // The id is no longer -1, so this call still answers 0 but neither fills the buffer nor takes
    // the new id.
    EXPECT_EQ(tsxGetData(second, kToolId + 1), 0);
    for (uint8_t b : second) ASSERT_EQ(b, 0xCC);
    EXPECT_EQ(pluginState.toolId, kToolId);
}

TEST_F(FrameTest, GetDataWithoutDestinationTakesOnlyTheId) {
    loadModule();
    EXPECT_EQ(tsxGetData(nullptr, kToolId), 0);
    EXPECT_EQ(pluginState.toolId, kToolId);
}

// Refused activations: the message, and nothing of an activation left behind.
struct RefusalCase {
    const char* name;
    // False makes the registry fail while the module loads, which leaves pluginState.prefsLoaded
    // at 0.
    bool prefsLoaded;
    // The comparison has to be signed: -1 read as an unsigned 16-bit number would be 65535 and
    // pass as a high version.
    int16_t version;
    int selection; // 0 nothing, 1 the cube, 2 a non-polyhedron
    const char* text;
    const char* caption; // nullptr for none
};

// The checks run in the order preferences, version, selection, and the first to fail gives the
// single message. The first row fails both of the first two and gets the preferences text. Version
// 429 stops at the version check while 430 gets as far as the selection check, which fixes the
// limit between them.
const RefusalCase kRefusals[] = {
    {"preferences not loaded, before the version test", false, 429, 1,
     "Plug-in could not initialize defaults.", nullptr},
    {"version 429", true, 429, 1, "Version 4.3 or higher.", "Version Error"},
    {"negative version", true, -1, 1, "Version 4.3 or higher.", "Version Error"},
    {"version 430 with a non-polyhedron", true, 430, 2, "Select a polyhedron first.", nullptr},
    {"nothing selected", true, 500, 0, "Select a polyhedron first.", nullptr},
};

TEST_F(FrameTest, RefusedActivations) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        resetAll();
        if (!c.prefsLoaded) sim::registryFailCreate(ERROR_ACCESS_DENIED);
        loadAndRegister();
        // The registry works again before the click, so the refusal in the first row comes from
        // the flag kept since loading; a second attempt to load would succeed here.
        sim::registryFailCreate(ERROR_SUCCESS);
        const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
        const ObjectHandle other = sim::addObject(300);
        // Both objects exist in every row, so only the selection differs; 0 clears it.
        const ObjectHandle selection = c.selection == 0 ? 0 : c.selection == 1 ? cube : other;
        sim::select(selection);
        sim::setVersion(c.version, 0);

        EXPECT_EQ(tsxOnLeftClick(), 0);
        ASSERT_EQ(sim::messages().size(), 1u);
        const sim::MessageRecord m = sim::messages()[0];
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.hasCaption, c.caption != nullptr);
        if (c.caption) {
            EXPECT_EQ(m.caption, c.caption);
        }
        EXPECT_EQ(m.owner, nullptr);
        EXPECT_EQ(m.flags, MB_OK);

        EXPECT_EQ(pluginState.toolActive, 0);
        EXPECT_EQ(pluginState.mirrorCount, 0);
        EXPECT_FALSE(sim::mouseToolInstalled());
        EXPECT_EQ(sim::eventCallbackCount(3), 0u);
        EXPECT_EQ(sim::notifyCallbackCount(selection), 0u);
        EXPECT_TRUE(tempFiles().empty());
        // the selection is kept once the checks before it passed
        const bool reachedSelection = c.prefsLoaded && c.version >= 430;
        // The selection is stored before its type is tested. In the row with version 430 the field
        // ends up holding the non-polyhedron although the activation was refused, so a non-zero
        // originalObject does not mean that the tool is active.
        EXPECT_EQ(pluginState.originalObject, reachedSelection ? selection : 0u);
    }
}

TEST_F(FrameTest, ActivationAtVersion430BacksUpTheOriginalAndInstallsTheTool) {
    const ObjectHandle cube = readyWithCube();
    sim::setVersion(430, 0);
    sim::recordCalls(true);
    EXPECT_EQ(tsxOnLeftClick(), 1);
    sim::recordCalls(false);

    // The equality checks the order and also that each call happens once. GetTempFileNameA creates
    // an empty file to reserve a unique name; that file is deleted before the host saves under the
    // name with .cob added.
    EXPECT_EQ(
        callNamesOf({"tsxGetTsVersionNbrs", "tsxGetCurrentSelection", "tsxSobjGetType", "GetTempFileNameA",
                     "DeleteFileA", "tsxObjectSaveAs", "tsxMtoolInstall", "tsxRegisterNotifyCallback",
                     "tsxRegisterEventCallback"}),
        (std::vector<std::string>{"tsxGetTsVersionNbrs", "tsxGetCurrentSelection", "tsxSobjGetType",
                                  "GetTempFileNameA", "DeleteFileA", "tsxObjectSaveAs", "tsxMtoolInstall",
                                  "tsxRegisterNotifyCallback", "tsxRegisterEventCallback"}));
    EXPECT_EQ(callsNamed({"tsxMtoolInstall"}), (std::vector<std::string>{"tsxMtoolInstall(7, cb, cb)"}));
    // Callbacks are recorded as cb, so these strings pin the object or event and the last
    // argument: 1 registers, and 0 in the deactivation tests unregisters.
    EXPECT_EQ(callsNamed({"tsxRegisterNotifyCallback", "tsxRegisterEventCallback"}),
              (std::vector<std::string>{"tsxRegisterNotifyCallback(" + std::to_string(cube) + ", cb, 1)",
                                        "tsxRegisterEventCallback(3, cb, 1)"}));
    EXPECT_TRUE(sim::messages().empty());
    EXPECT_EQ(pluginState.toolActive, 1);
    // The count starts at 1 for the original itself, so one mirror makes it 2; 0 is the value
    // outside an activation.
    EXPECT_EQ(pluginState.mirrorCount, 1);
    EXPECT_EQ(pluginState.originalDeleted, 0);
    EXPECT_EQ(pluginState.originalObject, cube);
    EXPECT_TRUE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::mouseToolId(), kToolId);
    EXPECT_EQ(sim::notifyCallbackCount(cube), 1u);
    EXPECT_EQ(sim::eventCallbackCount(3), 1u);

    // the backup holds the host's save; the empty reservation file is gone
    const std::string path = pluginState.originalBackupPath;
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 8), ".TMP.cob");
    // tempFiles lists bare names, so the directory is cut off at the last backslash.
    EXPECT_EQ(tempFiles(), (std::vector<std::string>{path.substr(path.rfind('\\') + 1)}));
    const std::vector<uint8_t> bytes = fixtures::readFile(hostFile(path.c_str()));
    sim::MeshDesc saved;
    ASSERT_TRUE(sim::decodeObject(bytes.data(), bytes.size(), &saved));
    const sim::MeshDesc cubeMesh = sim::meshOf(cube);
    // Asserted rather than expected, because the loop uses one index for both arrays.
    ASSERT_EQ(saved.vertices.size(), cubeMesh.vertices.size());
    for (size_t i = 0; i < saved.vertices.size(); ++i) {
        EXPECT_EQ(saved.vertices[i].x, cubeMesh.vertices[i].x);
        EXPECT_EQ(saved.vertices[i].y, cubeMesh.vertices[i].y);
        EXPECT_EQ(saved.vertices[i].z, cubeMesh.vertices[i].z);
    }
    ASSERT_EQ(saved.faces.size(), cubeMesh.faces.size());
    for (size_t i = 0; i < saved.faces.size(); ++i)
        EXPECT_EQ(saved.faces[i].vertices, cubeMesh.faces[i].vertices);
    tsxDeactivate();
}

TEST_F(FrameTest, ActivationWhileActiveChangesNothing) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(tsxOnLeftClick(), 1);
    const std::string backup = pluginState.originalBackupPath;
    // A second object is selected so that an activation which wrongly ran again would show: it
    // would take this one as the original and replace the backup path.
    const ObjectHandle other = sim::addPolyhedron(fixtures::unitCube());
    sim::select(other);

    sim::recordCalls(true);
    // The answer is 0 as for a refusal, but no message is shown.
    EXPECT_EQ(tsxOnLeftClick(), 0);
    sim::recordCalls(false);

    EXPECT_TRUE(sim::messages().empty());
    EXPECT_EQ(callNamesOf({"tsxGetCurrentSelection", "GetTempFileNameA", "tsxObjectSaveAs", "tsxMtoolInstall",
                           "tsxRegisterNotifyCallback"}),
              std::vector<std::string>{});
    EXPECT_EQ(pluginState.originalObject, cube);
    EXPECT_EQ(pluginState.originalBackupPath, backup);
    EXPECT_EQ(pluginState.toolActive, 1);
    EXPECT_EQ(pluginState.mirrorCount, 1);
    EXPECT_EQ(tempFiles().size(), 1u);
    EXPECT_EQ(sim::notifyCallbackCount(cube), 1u);
    EXPECT_EQ(sim::notifyCallbackCount(other), 0u);
    EXPECT_EQ(sim::eventCallbackCount(3), 1u);
    tsxDeactivate();
}

TEST_F(FrameTest, DeactivationRunsItsStepsInOrder) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(tsxOnLeftClick(), 1);
    const std::string backup = pluginState.originalBackupPath;
    // The host's counter keeps running, so only the difference from this value means anything.
    const int32_t refreshes = sim::refreshCount();

    sim::recordCalls(true);
    const int32_t result = tsxDeactivate();
    sim::recordCalls(false);

    EXPECT_EQ(callsNamed({"tsxMtoolRemove", "tsxRegisterNotifyCallback", "tsxRegisterEventCallback",
                          "DeleteFileA", "tsxSceneRefresh"}),
              (std::vector<std::string>{"tsxMtoolRemove(7)",
                                        "tsxRegisterNotifyCallback(" + std::to_string(cube) + ", cb, 0)",
                                        "tsxRegisterEventCallback(3, cb, 0)",
                                        fixtures::deleteFileCall(backup), "tsxSceneRefresh()"}));
    EXPECT_EQ(result, tsxSceneRefresh()); // the refresh's answer, passed on
    // One refresh is the deactivation's own; the other is the call made in the comparison just
    // above.
    EXPECT_EQ(sim::refreshCount(), refreshes + 2);
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_EQ(pluginState.mirrorCount, 0);
    EXPECT_EQ(pluginState.originalDeleted, 0);
    EXPECT_EQ(pluginState.originalObject, cube); // kept
    // Only the file is deleted. The path text stays in the state until something overwrites it, so
    // it must not be taken as proof that a backup exists.
    EXPECT_EQ(pluginState.originalBackupPath, backup);
    EXPECT_FALSE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::notifyCallbackCount(cube), 0u);
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(FrameTest, DeactivationAfterTheOriginalWasDeletedDoesNotUnregisterIt) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(tsxOnLeftClick(), 1);
    tsxSobjDelete(cube); // the host reports (3, 50) to the watch on the original
    // The watch sets this flag and removes its own registration, which is why deactivation has to
    // skip the unregister step for a handle that no longer exists.
    EXPECT_EQ(pluginState.originalDeleted, 1);
    EXPECT_EQ(sim::notifyCallbackCount(cube), 0u);

    sim::recordCalls(true);
    tsxDeactivate();
    sim::recordCalls(false);
    EXPECT_TRUE(callsNamed({"tsxRegisterNotifyCallback"}).empty());
    // Cleared so that the next activation does not start with its original marked as deleted.
    EXPECT_EQ(pluginState.originalDeleted, 0);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(FrameTest, DeactivationWithoutActivationStillRunsEveryStep) {
    loadAndRegister();
    std::strcpy(pluginState.prefs.TempDirectory, "C:\\Windows\\Temp");
    const ObjectHandle made = sim::addPolyhedron(fixtures::unitCube());
    // An entry recorded without an activation: it brings its own notification and backup file,
    // while originalObject is still 0.
    ASSERT_EQ(historyRecord(made, 4), 1);
    const std::string entryBackup = pluginState.historyHead->backupPath;
    const int32_t refreshes = sim::refreshCount();

    sim::recordCalls(true);
    tsxDeactivate();
    sim::recordCalls(false);

    // The steps do not depend on toolActive, so the original's are carried out even with handle 0.
    // The history entry is released after the original's backup and before the refresh, its
    // notification first and then its file.
    EXPECT_EQ(callsNamed({"tsxMtoolRemove", "tsxRegisterNotifyCallback", "tsxRegisterEventCallback",
                          "DeleteFileA", "tsxSceneRefresh"}),
              (std::vector<std::string>{"tsxMtoolRemove(7)", "tsxRegisterNotifyCallback(0, cb, 0)",
                                        "tsxRegisterEventCallback(3, cb, 0)", fixtures::deleteFileCall(""),
                                        fixtures::notifyUnregister(made),
                                        fixtures::deleteFileCall(entryBackup), "tsxSceneRefresh()"}));
    EXPECT_EQ(pluginState.historyHead, nullptr);
    EXPECT_EQ(sim::refreshCount(), refreshes + 1);
    EXPECT_TRUE(tempFiles().empty());
}

// The Selected option at deactivation: any non-zero value selects.
TEST_F(FrameTest, DeactivationSelectsNewPointsForAnyNonZeroSelected) {
    // The value 2 would fail a test for equality with 1, and 0x80000000 would fail a signed test
    // for greater than zero.
    for (uint32_t selected : {0u, 1u, 2u, 0x80000000u}) {
        SCOPED_TRACE(selected);
        resetAll();
        const ObjectHandle cube = readyWithCube();
        ASSERT_EQ(tsxOnLeftClick(), 1);
        // what a mirror leaves: a recorded object, selected
        const ObjectHandle made = sim::addPolyhedron(fixtures::unitCube());
        // The second argument is the index of the first new vertex. A cube has vertices 0 to 7, so
        // 5 makes 5, 6 and 7 the new ones that deactivation selects.
        ASSERT_EQ(historyRecord(made, 5), 1);
        sim::select(made);
        // Changed after the activation began, which shows that deactivation reads the option at
        // that moment and not a copy taken earlier.
        pluginState.prefs.Selected = selected;

        tsxDeactivate();
        EXPECT_EQ(sim::selectedVertices(made),
                  selected ? (std::vector<int32_t>{5, 6, 7}) : std::vector<int32_t>{});
        EXPECT_TRUE(sim::selectedVertices(cube).empty());
    }
}

// Notifications on the original: only (3, 50) counts as its deletion.
struct OriginalNotifyCase {
    const char* name;
    // False passes a null pointer, and the two words below are then unused.
    bool withData;
    int32_t first;
    int32_t second;
    bool deleted;
};

// The near misses change one word at a time, so both must match; a null pointer has to be ignored
// without being read.
const OriginalNotifyCase kOriginalNotifications[] = {
    {"deletion", true, 3, 50, true},
    {"3 and another word", true, 3, 51, false},
    {"another word and 50", true, 4, 50, false},
    {"zeros", true, 0, 0, false},
    {"no data", false, 3, 50, false},
};

TEST_F(FrameTest, OriginalObjectNotifications) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(tsxOnLeftClick(), 1);
    for (const OriginalNotifyCase& c : kOriginalNotifications) {
        SCOPED_TRACE(c.name);
        // All rows share one activation. The deletion row sets the flag and drops the watch, so
        // both are restored before each case.
        pluginState.originalDeleted = 0;
        if (sim::notifyCallbackCount(cube) == 0) tsxRegisterNotifyCallback(cube, onOriginalObjectNotify, 1);
        int32_t data[2] = {c.first, c.second};
        // Called directly, with the cube still in the scene, so a registration that disappears was
        // removed by the callback itself and not by the host deleting the object.
        onOriginalObjectNotify(cube, c.withData ? data : nullptr);
        EXPECT_EQ(pluginState.originalDeleted, c.deleted ? 1 : 0);
        EXPECT_EQ(sim::notifyCallbackCount(cube), c.deleted ? 0u : 1u);
        // Losing the original does not end the activation.
        EXPECT_EQ(pluginState.toolActive, 1);
    }
    tsxDeactivate();
}

// Host events: only event 3 with first word 2 ends the activation.
struct EventCase {
    const char* name;
    bool withData;
    int32_t code;
    int32_t first;
    bool ends;
};

// The row that ends the activation has to stay last, because the others expect the tool to be
// active still.
const EventCase kEvents[] = {
    {"3 with 1", true, 3, 1, false}, {"3 with 0", true, 3, 0, false}, {"2 with 2", true, 2, 2, false},
    {"4 with 2", true, 4, 2, false}, {"no data", false, 3, 2, false}, {"3 with 2", true, 3, 2, true},
};

TEST_F(FrameTest, HostEvents) {
    readyWithCube();
    // Started through the host's button rather than tsxOnLeftClick, so that the host also regards
    // the tool as active; the forced click below can then switch it off.
    ASSERT_EQ(sim::clickToolButton(), 1);
    for (const EventCase& c : kEvents) {
        SCOPED_TRACE(c.name);
        // Recorded calls pile up, so they are cleared for each row to count only that row's
        // clicks.
        sim::clearCalls();
        sim::recordCalls(true);
        int32_t data[2] = {c.first, 0};
        onHostEvent(c.code, c.withData ? data : nullptr);
        sim::recordCalls(false);
        // The callback ends the activation by having the host click the tool button, which leads
        // to deactivation. That way the host's view of the tool and the plug-in's toolActive
        // change together.
        EXPECT_EQ(callsNamed({"tsxForceLeftClick"}).size(), c.ends ? 1u : 0u);
        EXPECT_EQ(pluginState.toolActive, c.ends ? 0 : 1);
        EXPECT_EQ(sim::toolIsActive(), !c.ends);
        EXPECT_EQ(sim::mouseToolInstalled(), !c.ends);
    }
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
}

TEST_F(FrameTest, HostEventThroughTheHostEndsTheActivation) {
    const ObjectHandle cube = readyWithCube();
    ASSERT_EQ(sim::clickToolButton(), 1);
    // Sent by the host through the registered callback, so this also covers the registration made
    // at activation.
    sim::sendEvent(3, 1);
    EXPECT_EQ(pluginState.toolActive, 1);
    // Deactivation runs inside the callback, so the registration for event 3 is removed while that
    // same event is still being handled.
    sim::sendEvent(3, 2);
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_FALSE(sim::toolIsActive());
    EXPECT_EQ(sim::notifyCallbackCount(cube), 0u);
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
    EXPECT_TRUE(tempFiles().empty());
}

} // namespace
