// The options dialog driven as a user drives it: what it shows, what OK
// stores, and when "Revert to Original" undoes an activation.
#include "plugin_fixture.h"
#include "meshes.h"
#include "resources/resource_ids.h"

#include <cstring>
#include <functional>

namespace {

using fixtures::callNamesOf;
using fixtures::callsNamed;
using fixtures::kKeyPath;

// Every test starts from a freshly loaded and registered plugin. The tests act through the
// simulated host, then compare three views of the outcome: the plugin's own state, the simulated
// registry and the recorded host calls.
class OptionsDialogTest : public fixtures::PluginFixture {
protected:
    // The base set-up has to come first, because loading the plugin relies on the simulated host
    // being ready. Loading here also means a test that needs a failed load must reset and load
    // again itself.
    void SetUp() override {
        PluginFixture::SetUp();
        loadAndRegister();
    }

    // Opens the dialog with the script; the dialog's result.
    static int32_t runDialog(std::function<void(sim::DialogSession&)> script) {
        // The script must be in place before the right click, since that call opens the dialog and
        // returns only after the script has run. The result is 0 when OK or a successful Revert
        // ended the dialog, and -1 when the script left it open.
        sim::setDialogScript(std::move(script));
        return tsxOnRightClick();
    }

    // What a completed mirror leaves behind, without the mirror itself: a new
    // object in the scene, recorded and watched, the source erased when Erase
    // is 1, one more in the count.
    static ObjectHandle commitMirror(ObjectHandle source) {
        // The count is already 1 after activation, so one call here brings it to 2, the first
        // value at which Revert acts. Recording and watching come before the source is deleted,
        // and Erase is read on each call, so a test may set it after activating the tool.
        const ObjectHandle made = sim::addPolyhedron(fixtures::unitCube());
        EXPECT_EQ(historyRecord(made, 4), 1);
        tsxRegisterNotifyCallback(made, onCreatedObjectNotify, 1);
        if (pluginState.prefs.Erase == 1) tsxSobjDelete(source);
        ++pluginState.mirrorCount;
        return made;
    }

    static std::string storedDirectory() {
        sim::RegValue v;
        if (!sim::registryGet(kKeyPath, "TempDirectory", &v) || v.bytes.empty()) return "<none>";
        return std::string(v.bytes.begin(), v.bytes.end() - 1);
    }

    static uint32_t storedFlag(const char* name) {
        // Anything but a four-byte value gives 0xDEAD, which no test expects, so a missing flag
        // cannot pass for 0. The bytes are little-endian: 01 00 00 00 gives 1. The top byte is
        // made unsigned before its shift, because shifting a set high bit into a signed int would
        // overflow.
        sim::RegValue v;
        if (!sim::registryGet(kKeyPath, name, &v) || v.bytes.size() != 4) return 0xDEADu;
        return v.bytes[0] | v.bytes[1] << 8 | v.bytes[2] << 16 | uint32_t(v.bytes[3]) << 24;
    }
};

// What the dialog shows: a box is ticked only for a flag of exactly 1.
TEST_F(OptionsDialogTest, OpensShowingTheOptionsInEffect) {
    // The values 2 and 0xFFFFFFFF are non-zero but must still show as unticked. All 16 pairs are
    // tried, so a box wired to the other flag would be noticed.
    const uint32_t flags[] = {0, 1, 2, 0xFFFFFFFFu};
    for (uint32_t selected : flags) {
        for (uint32_t erase : flags) {
            SCOPED_TRACE(std::to_string(selected) + " " + std::to_string(erase));
            pluginState.prefs.Selected = selected;
            pluginState.prefs.Erase = erase;
            std::strcpy(pluginState.prefs.TempDirectory, "D:\\Shown");
            // The expectations sit inside the script, so without this flag the test would pass
            // even if the dialog never opened.
            bool ran = false;
            runDialog([&](sim::DialogSession& d) {
                ran = true;
                EXPECT_EQ(d.checked(IDC_SELECTED), selected == 1);
                EXPECT_EQ(d.checked(IDC_ERASE), erase == 1);
                EXPECT_EQ(d.text(IDC_TEMP_DIR), "D:\\Shown");
            });
            EXPECT_TRUE(ran);
        }
    }
}

TEST_F(OptionsDialogTest, OkStoresTheShownFlagsAsZeroOrOne) {
    // A flag of 2 shows as an unticked box, and OK stores what is shown, so Selected becomes 0
    // although nobody clicked it. Erase starts unticked and the click makes it 1.
    pluginState.prefs.Selected = 2;
    pluginState.prefs.Erase = 0;
    bool ended = false;
    const int32_t result = runDialog([&](sim::DialogSession& d) {
        d.click(IDC_ERASE);
        d.click(IDOK);
        ended = d.ended();
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sim::dialogLeftOpen());
    EXPECT_EQ(pluginState.prefs.Selected, 0u);
    EXPECT_EQ(pluginState.prefs.Erase, 1u);
    EXPECT_EQ(storedFlag("Selected"), 0u);
    EXPECT_EQ(storedFlag("Erase"), 1u);
    EXPECT_TRUE(sim::messages().empty());

    // The second run opens on the values just stored, 0 and 1, so both clicks flip them to 1 and
    // 0. Enter has to do the same as clicking OK.
    runDialog([](sim::DialogSession& d) {
        d.click(IDC_SELECTED);
        d.click(IDC_ERASE);
        d.pressEnter();
    });
    EXPECT_EQ(pluginState.prefs.Selected, 1u);
    EXPECT_EQ(pluginState.prefs.Erase, 0u);
    EXPECT_EQ(storedFlag("Selected"), 1u);
    EXPECT_EQ(storedFlag("Erase"), 0u);
}

struct DirectoryCase {
    const char* name;
    std::string typed;
    std::string stored;
};

// The results follow two rules: at most 254 characters are kept, and one trailing backslash is
// removed, not all of them. 253 characters and a backslash make 254, which fits whole and then
// loses the backslash. With 254 characters in front, the backslash is already past the limit.
const DirectoryCase kDirectories[] = {
    {"plain", "D:\\Backups", "D:\\Backups"},
    {"one trailing backslash", "D:\\Backups\\", "D:\\Backups"},
    {"two trailing backslashes", "D:\\Backups\\\\", "D:\\Backups\\"},
    {"drive root", "C:\\", "C:"},
    {"a lone backslash", "\\", ""},
    {"empty", "", ""},
    {"300 characters", std::string(300, 'x'), std::string(254, 'x')},
    {"254 characters and a backslash", std::string(254, 'y') + "\\", std::string(254, 'y')},
    {"253 characters and a backslash", std::string(253, 'y') + "\\", std::string(253, 'y')},
};

TEST_F(OptionsDialogTest, OkStoresTheDirectoryText) {
    for (const DirectoryCase& c : kDirectories) {
        SCOPED_TRACE(c.name);
        runDialog([&](sim::DialogSession& d) {
            d.type(IDC_TEMP_DIR, c.typed);
            d.click(IDOK);
        });
        // The record in memory and the registry must agree, so the trimming has to happen before
        // the save.
        EXPECT_EQ(std::string(pluginState.prefs.TempDirectory), c.stored);
        EXPECT_EQ(storedDirectory(), c.stored);
    }
}

TEST_F(OptionsDialogTest, FailedSaveShowsItsMessageAndKeepsTheNewValues) {
    // A failed create stops the save before any value is touched. A failed first write stops it at
    // Selected, so in both rounds the registry must keep all its old values.
    for (bool failCreate : {false, true}) {
        SCOPED_TRACE(failCreate ? "create fails" : "first write fails");
        sim::clearMessages();
        fixtures::storeOptions(0, 0, "C:\\Windows\\Temp");
        // The previous round left this at 1. Without the reset the click below would untick the
        // box, and the expected value of 1 would be wrong.
        pluginState.prefs.Selected = 0;
        if (failCreate)
            sim::registryFailCreate(ERROR_ACCESS_DENIED);
        else
            sim::registryFailWrite(1);
        bool ended = false;
        const int32_t result = runDialog([&](sim::DialogSession& d) {
            d.click(IDC_SELECTED);
            // The trailing backslash shows that the text is trimmed into the record even when the
            // save then fails.
            d.type(IDC_TEMP_DIR, "D:\\New\\");
            d.click(IDOK);
            ended = d.ended();
        });
        // Both failures are switched off here, so the second round meets only the one it sets up.
        sim::registryFailCreate(ERROR_SUCCESS);
        sim::registryFailWrite(0);

        EXPECT_EQ(result, 0);
        EXPECT_TRUE(ended);
        ASSERT_EQ(sim::messages().size(), 1u);
        EXPECT_EQ(sim::messages()[0].text, "Error saving preferences.");
        EXPECT_FALSE(sim::messages()[0].hasCaption);
        EXPECT_EQ(sim::messages()[0].owner, nullptr);
        EXPECT_EQ(sim::messages()[0].flags, MB_OK);
        // The new options stay in effect in memory while the registry still holds the old ones,
        // and the dialog has closed with the normal result of 0.
        EXPECT_EQ(pluginState.prefs.Selected, 1u);
        EXPECT_STREQ(pluginState.prefs.TempDirectory, "D:\\New");
        EXPECT_EQ(storedFlag("Selected"), 0u);
        EXPECT_EQ(storedDirectory(), "C:\\Windows\\Temp");
    }
}

TEST_F(OptionsDialogTest, EscapeCloseAndOtherCommandsDoNothing) {
    pluginState.prefs.Selected = 1;
    sim::recordCalls(true);
    // Starts as true, so the false expected below can only come from the script having run.
    bool ended = true;
    const int32_t result = runDialog([&](sim::DialogSession& d) {
        d.click(IDC_SELECTED);
        d.pressEscape();
        d.closeRequest();
        ended = d.ended();
        EXPECT_FALSE(d.checked(IDC_SELECTED)); // still open, as the user left it
    });
    sim::recordCalls(false);
    EXPECT_FALSE(ended);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(sim::dialogLeftOpen());
    EXPECT_EQ(pluginState.prefs.Selected, 1u);
    // Neither the registry nor the dialog's end may be reached. The unticked box is simply lost,
    // and the record keeps its 1.
    EXPECT_TRUE(callsNamed({"RegCreateKeyExA", "RegSetValueExA", "EndDialog"}).empty());

    // the procedure itself answers 0 to every command but OK and Revert
    for (WPARAM id : {WPARAM(IDCANCEL), WPARAM(0), WPARAM(IDC_TEMP_DIR), WPARAM(9999)})
        EXPECT_EQ(optionsDialogProc(nullptr, WM_COMMAND, id, 0), 0) << id;
    EXPECT_EQ(optionsDialogProc(nullptr, WM_CLOSE, 0, 0), 0);
}

TEST_F(OptionsDialogTest, OwnerIsTheMainViewAndTheTemplateIs106) {
    // An arbitrary non-null value; it is only compared and printed, never used as a real window.
    const HWND mainView = reinterpret_cast<HWND>(uintptr_t(0x4242));
    sim::setMainViewHwnd(mainView);
    sim::recordCalls(true);
    runDialog([&](sim::DialogSession& d) {
        EXPECT_EQ(d.owner(), mainView);
        EXPECT_EQ(d.templateId(), 106u);
        d.pressEnter();
    });
    sim::recordCalls(false);
    EXPECT_EQ(sim::dialogRuns(), 1);
    // this module's template 106, the main view as owner, creation parameter 0
    EXPECT_EQ(
        callsNamed({"DialogBoxParamA"}),
        std::vector<std::string>{"DialogBoxParamA(" +
                                 std::to_string(reinterpret_cast<uintptr_t>(fixtures::kModuleInstance)) +
                                 ", 106, " + std::to_string(reinterpret_cast<uintptr_t>(mainView)) + ", 0)"});
}

TEST_F(OptionsDialogTest, PreferencesNotLoadedOpensNothing) {
    // The set-up has already loaded the plugin with working preferences. Everything is reset and
    // the failure is put in place before the second load, so that this load is the one that fails.
    resetAll();
    sim::registryFailCreate(ERROR_ACCESS_DENIED);
    loadAndRegister();
    bool ran = false;
    // The result is 0, the same as after OK, so only the flag and the run count show that no
    // dialog appeared.
    EXPECT_EQ(runDialog([&](sim::DialogSession&) { ran = true; }), 0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(sim::dialogRuns(), 0);
    EXPECT_TRUE(sim::messages().empty());
}

// Revert before a completed mirror: nothing happens and the dialog stays open.
TEST_F(OptionsDialogTest, RevertWithoutAMirrorDoesNothing) {
    // Activation alone sets the count to 1. Both 0 and 1 therefore mean that no mirror has been
    // completed and there is nothing to undo.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "active, mirror count 1" : "idle, mirror count 0");
        const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
        if (active) {
            ASSERT_EQ(sim::clickToolButton(), 1);
        }
        EXPECT_EQ(pluginState.mirrorCount, active ? 1 : 0);
        // Drops the calls of the round before, so the check for no calls covers only this Revert.
        sim::clearCalls();
        sim::recordCalls(true);
        bool ended = true;
        runDialog([&](sim::DialogSession& d) {
            d.click(IDC_REVERT);
            ended = d.ended();
        });
        sim::recordCalls(false);

        EXPECT_FALSE(ended);
        EXPECT_TRUE(sim::dialogLeftOpen());
        EXPECT_TRUE(callsNamed({"tsxObjectLoad", "tsxSelectSobj", "tsxForceLeftClick", "EndDialog"}).empty());
        EXPECT_EQ(pluginState.toolActive, active ? 1 : 0);
        EXPECT_TRUE(sim::exists(cube));
        EXPECT_EQ(optionsDialogProc(nullptr, WM_COMMAND, IDC_REVERT, 0), 0);
        // A second click turns the tool off again.
        if (active) sim::clickToolButton();
    }
}

TEST_F(OptionsDialogTest, RevertAfterTheOriginalWasErasedReloadsItsBackup) {
    const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    ASSERT_EQ(sim::clickToolButton(), 1);
    // Copied before Revert, which turns the tool off and removes the backup file; the copy is what
    // the recorded load call is compared with.
    const std::string backup = pluginState.originalBackupPath;
    pluginState.prefs.Erase = 1;
    // Two mirrors in a row with Erase on: the first deletes the cube, the second deletes the first
    // copy. Only the second copy is left in the scene when Revert runs.
    const ObjectHandle first = commitMirror(cube);
    sim::select(first);
    const ObjectHandle second = commitMirror(first);
    ASSERT_EQ(pluginState.originalDeleted, 1);
    ASSERT_FALSE(sim::exists(cube));

    sim::recordCalls(true);
    bool ended = false;
    const int32_t result = runDialog([&](sim::DialogSession& d) {
        d.click(IDC_SELECTED); // dropped: Revert reads and saves nothing
        d.click(IDC_REVERT);
        ended = d.ended();
    });
    sim::recordCalls(false);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ended);
    // The backup is loaded before anything is deleted, so a failed load cannot cost the user the
    // remaining geometry. No select call is expected on this path, and only the second copy needs
    // deleting because the first is already gone.
    EXPECT_EQ(
        callsNamed({"tsxObjectLoad", "tsxSelectSobj", "EndDialog", "tsxForceLeftClick", "tsxSobjDelete"}),
        (std::vector<std::string>{"tsxObjectLoad(" + fixtures::quotedArg(backup) + ")",
                                  "EndDialog(dialog, 0)", "tsxForceLeftClick(7)",
                                  fixtures::sobjDeleteCall(second)}));
    EXPECT_TRUE(callsNamed({"RegSetValueExA"}).empty());
    EXPECT_EQ(pluginState.prefs.Selected, 0u);

    // the scene holds the reloaded original and nothing the mirrors made
    const std::vector<ObjectHandle> scene = sim::sceneObjects();
    // The reloaded object is known by its 8 cube vertices. The copies are cubes too, so the checks
    // that both handles are gone are needed to tell them apart.
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_EQ(sim::meshOf(scene[0]).vertices.size(), 8u);
    EXPECT_FALSE(sim::exists(first));
    EXPECT_FALSE(sim::exists(second));
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_EQ(pluginState.mirrorCount, 0);
    EXPECT_FALSE(sim::toolIsActive());
    EXPECT_TRUE(tempFiles().empty());
}

// A backup that cannot be loaded: the created objects are all that is left of
// the geometry, so nothing is deleted, the message says why, the dialog stays
// open and the tool stays on.
TEST_F(OptionsDialogTest, RevertKeepsTheCreatedObjectsWhenTheBackupCannotBeLoaded) {
    const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    ASSERT_EQ(sim::clickToolButton(), 1);
    // With Erase on, the commit deletes the cube, which forces Revert to go to the backup file.
    // Removing that file below makes the load fail.
    pluginState.prefs.Erase = 1;
    const ObjectHandle made = commitMirror(cube);
    ASSERT_EQ(pluginState.originalDeleted, 1);
    ASSERT_TRUE(DeleteFileA(pluginState.originalBackupPath));
    sim::clearMessages();

    bool endedByRevert = true;
    const int32_t result = runDialog([&](sim::DialogSession& d) {
        d.click(IDC_REVERT);
        // Read between the two clicks, because OK ends the dialog afterwards. The final result of
        // 0 thus comes from OK, not from Revert.
        endedByRevert = d.ended();
        d.click(IDOK);
    });

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(endedByRevert);
    ASSERT_EQ(sim::messages().size(), 1u);
    EXPECT_EQ(sim::messages()[0].text, "The original object could not be loaded from its backup.");
    EXPECT_FALSE(sim::messages()[0].hasCaption);
    EXPECT_EQ(pluginState.toolActive, 1);
    // Still 1 for the activation plus 1 for the mirror: a failed Revert must not reset the count.
    EXPECT_EQ(pluginState.mirrorCount, 2);
    EXPECT_TRUE(sim::exists(made));

    // the deactivation that follows keeps the object in the scene
    sim::clickToolButton();
    EXPECT_EQ(sim::sceneObjects(), std::vector<ObjectHandle>{made});
}

TEST_F(OptionsDialogTest, RevertWhileTheOriginalExistsSelectsIt) {
    const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    ASSERT_EQ(sim::clickToolButton(), 1);
    // Erase is still 0 here, so the cube survives the mirror and Revert needs no backup.
    const ObjectHandle made = commitMirror(cube);
    // Selecting the copy first makes sure that the cube being selected at the end is the work of
    // Revert.
    sim::select(made);

    sim::recordCalls(true);
    runDialog([](sim::DialogSession& d) { d.click(IDC_REVERT); });
    sim::recordCalls(false);

    // The original is selected before the dialog ends and the tool is switched off, and nothing is
    // loaded. Deletions are not in this list; the scene check below covers the copy.
    EXPECT_EQ(callsNamed({"tsxObjectLoad", "tsxSelectSobj", "EndDialog", "tsxForceLeftClick"}),
              (std::vector<std::string>{"tsxSelectSobj(" + std::to_string(cube) + ", 0, 0)",
                                        "EndDialog(dialog, 0)", "tsxForceLeftClick(7)"}));
    EXPECT_EQ(sim::sceneObjects(), std::vector<ObjectHandle>{cube});
    EXPECT_EQ(sim::currentSelection(), cube);
    EXPECT_FALSE(sim::exists(made));
    EXPECT_EQ(pluginState.toolActive, 0);
    EXPECT_TRUE(tempFiles().empty());
}

// The options do not depend on an active tool, so the dialog must open and save while idle as
// well.
TEST_F(OptionsDialogTest, OpensWhileIdleAndOkWorks) {
    ASSERT_EQ(pluginState.toolActive, 0);
    EXPECT_EQ(runDialog([](sim::DialogSession& d) {
                  d.click(IDC_ERASE);
                  d.pressEnter();
              }),
              0);
    EXPECT_EQ(sim::dialogRuns(), 1);
    EXPECT_EQ(pluginState.prefs.Erase, 1u);
    EXPECT_EQ(storedFlag("Erase"), 1u);
}

} // namespace
