// The mirror history: recording with backup files, forgetting, the last live
// entry, clearing in the host's order, and the selection of new points.
#include "plugin_fixture.h"
#include "meshes.h"

#include "frame/messages.h"

#include <cstring>

namespace {

using fixtures::callsNamed;
using fixtures::deleteFileCall;
using fixtures::notifyUnregister;
using fixtures::sobjDeleteCall;

// True when the path is "<directory>\qbr<1 to 4 hex digits>.TMP" followed by the suffix.
bool isSystemName(const std::string& path, const std::string& directory, const std::string& suffix) {
    // With directory "C:\Windows\Temp" and suffix ".cob", the path
    // "C:\Windows\Temp\qbr1A2B.TMP.cob" splits into a 19-character head, the digits 1A2B and an
    // 8-character tail.
    const std::string head = directory + "\\qbr";
    const std::string tail = ".TMP" + suffix;
    // The extra 1 demands at least one digit. The length test has to come first: it keeps head and
    // tail from overlapping and the subtraction below from wrapping around on a short path.
    if (path.size() < head.size() + tail.size() + 1 || path.compare(0, head.size(), head) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string digits = path.substr(head.size(), path.size() - head.size() - tail.size());
    // Lower-case hex digits are refused as well, so "qbr1a2b.TMP" does not pass.
    return digits.size() <= 4 && digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Shared helpers for tests that put cubes into the simulated host and then read the plug-in's
// linked list straight from pluginState. They walk the list without changing it, so a broken link
// or a wrong order shows up in the vectors they return.
class HistoryTest : public fixtures::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        // Tests that compare whole backup paths rely on this directory, so it is set after the
        // base class has done its own setup.
        std::strcpy(pluginState.prefs.TempDirectory, "C:\\Windows\\Temp");
    }

    static ObjectHandle addCube() { return sim::addPolyhedron(fixtures::unitCube()); }

    // Records a fresh cube the way a mirror does: entry, then its watch.
    static ObjectHandle recordCube(int32_t firstNewVertex = 4) {
        // EXPECT is used here because the ASSERT macros return without a value and cannot stand in
        // a function that returns a handle.
        const ObjectHandle object = addCube();
        EXPECT_EQ(historyRecord(object, firstNewVertex), 1);
        // Without this watch a deletion by the host would not reach the history, and the
        // unregister calls that clearing makes could not be told from calls for an unwatched
        // object.
        tsxRegisterNotifyCallback(object, onCreatedObjectNotify, 1);
        return object;
    }

    // The pointers belong to the history. They stay usable after historyForget, which keeps the
    // entry, but not after historyClear, which frees it.
    static std::vector<HistoryEntry*> entries() {
        std::vector<HistoryEntry*> out;
        for (HistoryEntry* e = pluginState.historyHead; e != nullptr; e = e->next) out.push_back(e);
        return out;
    }

    // A forgotten entry appears here as 0, because its place in the list remains.
    static std::vector<ObjectHandle> objects() {
        std::vector<ObjectHandle> out;
        for (HistoryEntry* e : entries()) out.push_back(e->object);
        return out;
    }

    // Every vertex index of the polyhedron selected at the host.
    static std::vector<int32_t> range(int32_t from, int32_t to) {
        // The upper end is excluded: range(2, 8) gives 2 to 7, and the result is empty when from
        // is not below to.
        std::vector<int32_t> out;
        for (int32_t i = from; i < to; ++i) out.push_back(i);
        return out;
    }
};

TEST_F(HistoryTest, RecordsInCreationOrderWithBackups) {
    const ObjectHandle a = recordCube(8);
    const ObjectHandle b = recordCube(9);
    const ObjectHandle c = recordCube(10);

    ASSERT_EQ(objects(), (std::vector<ObjectHandle>{a, b, c}));
    // Each cube was recorded with a different first vertex, 8, 9 and 10, so counting up along the
    // list proves that every value stayed with its own entry.
    int32_t expectedFirst = 8;
    for (HistoryEntry* e : entries()) {
        EXPECT_EQ(e->firstNewVertex, expectedFirst++);
        EXPECT_EQ(e->alive, 1);
        EXPECT_EQ(e->deleteOnClear, 0);
        EXPECT_TRUE(fileExists(e->backupPath)) << e->backupPath;
    }
    EXPECT_EQ(entries().back()->next, nullptr);
    EXPECT_EQ(tempFiles().size(), 3u);
    EXPECT_TRUE(sim::messages().empty());
}

TEST_F(HistoryTest, RecordOfNoObjectDoesNothing) {
    const uint64_t allocations = sim::allocationCount();
    sim::recordCalls(true);
    EXPECT_EQ(historyRecord(0, 4), 0);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(sim::allocationCount(), allocations);
    EXPECT_EQ(pluginState.historyHead, nullptr);
    EXPECT_TRUE(sim::messages().empty());
}

TEST_F(HistoryTest, RecordWithoutMemoryShowsTheCapitalMessageAndKeepsTheList) {
    const ObjectHandle a = recordCube();
    const ObjectHandle b = addCube();
    // The failure is armed after both cubes exist, so it falls on the allocation historyRecord
    // makes for its entry.
    sim::failAllocation(1);

    EXPECT_EQ(historyRecord(b, 4), 0);
    EXPECT_EQ(objects(), (std::vector<ObjectHandle>{a}));
    EXPECT_EQ(entries().front()->next, nullptr);
    ASSERT_EQ(sim::messages().size(), 1u);
    // The capital E matters: selectNewPoints shows the same sentence with "error" in lower case,
    // and each test compares its text exactly.
    EXPECT_EQ(sim::messages()[0].text, "Memory Error. You need more!");
    EXPECT_FALSE(sim::messages()[0].hasCaption);
    EXPECT_EQ(sim::messages()[0].owner, nullptr);
    EXPECT_EQ(sim::messages()[0].flags, MB_OK);
    EXPECT_EQ(tempFiles().size(), 1u); // no backup for the unrecorded object
}

TEST_F(HistoryTest, BackupNameIsTheSystemNameWithCobAndTheReservationIsGone) {
    // Fixing the number makes the whole path predictable. GetTempFileNameA creates an empty file
    // to reserve the name it returns, and that "qbr1A2B.TMP" must be gone once the .cob name is in
    // use.
    sim::setNextTempNumber(0x1A2B);
    const ObjectHandle a = recordCube();
    const HistoryEntry* e = pluginState.historyHead;

    EXPECT_STREQ(e->backupPath, "C:\\Windows\\Temp\\qbr1A2B.TMP.cob");
    EXPECT_EQ(tempFiles(), (std::vector<std::string>{"qbr1A2B.TMP.cob"}));
    sim::MeshDesc saved;
    // Decoding the file shows that the backup holds the recorded object and is not just an empty
    // file with the right name.
    const std::vector<uint8_t> bytes = fixtures::readFile(hostFile(e->backupPath));
    ASSERT_TRUE(sim::decodeObject(bytes.data(), bytes.size(), &saved));
    EXPECT_EQ(saved.vertices.size(), sim::meshOf(a).vertices.size());
    EXPECT_EQ(saved.faces.size(), sim::meshOf(a).faces.size());

    // any number the system picks keeps the same form
    char path[kPathSize];
    // makeBackupPath on its own yields a name and leaves no file behind, so the count of temporary
    // files stays at the one saved above.
    makeBackupPath(path);
    EXPECT_TRUE(isSystemName(path, "C:\\Windows\\Temp", ".cob")) << path;
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(tempFiles().size(), 1u);
}

// Where the backup goes when the configured directory cannot give a name.
struct FallbackCase {
    const char* name;
    std::string directoryOnDrive;  // created under C:\ when not empty
    std::string tempDirectory;     // the configured TempDirectory
    std::string systemTemp;        // what GetTempPathA answers
    std::string expectedDirectory; // "" for no name at all
};

// 245 characters: with "\qbrABCD.TMP" the name has 257, too long for ".cob".
const std::string kLong245 = std::string(120, 'a') + "\\" + std::string(121, 'b');
// 243 characters: the name has 255 and ".cob" fits exactly.
const std::string kLong243 = std::string(120, 'a') + "\\" + std::string(119, 'b');

// With the ending zero, 255 + 4 + 1 makes 260 characters for the longest name that is accepted,
// while 257 + 4 + 1 makes 262 and forces the fallback. The two long strings must stay above this
// table, since objects in one source file are initialized in order of definition and the table
// copies them.
const FallbackCase kFallbackCases[] = {
    {"configured directory works", "Backups", "C:\\Backups", "C:\\Windows\\Temp\\", "C:\\Backups"},
    {"missing directory", "", "C:\\Missing", "C:\\Windows\\Temp\\", "C:\\Windows\\Temp"},
    {"empty directory", "", "", "C:\\Windows\\Temp\\", "C:\\Windows\\Temp"},
    {"name exactly fits with .cob", kLong243, "C:\\" + kLong243, "C:\\Windows\\Temp\\", "C:\\" + kLong243},
    {"name too long for .cob", kLong245, "C:\\" + kLong245, "C:\\Windows\\Temp\\", "C:\\Windows\\Temp"},
    {"system directory missing too", "", "C:\\Missing", "C:\\Nowhere\\", ""},
    {"system directory too long too", kLong245, "C:\\" + kLong245, "C:\\" + kLong245 + "\\", ""},
};

TEST_F(HistoryTest, BackupNameFallsBackToTheSystemDirectoryThenToNothing) {
    for (const FallbackCase& c : kFallbackCases) {
        SCOPED_TRACE(c.name);
        if (!c.directoryOnDrive.empty()) {
            std::string hostDir = c.directoryOnDrive;
            std::replace(hostDir.begin(), hostDir.end(), '\\', '/');
            std::filesystem::create_directories(root() / hostDir);
        }
        std::strcpy(pluginState.prefs.TempDirectory, c.tempDirectory.c_str());
        sim::setSystemTempPath(c.systemTemp);
        // The snapshot comes after the directories are made and before the call, so a difference
        // later can only come from makeBackupPath or the save.
        const std::vector<std::string> filesBefore = allFiles();
        sim::clearCalls();
        sim::recordCalls(true);

        char path[kPathSize];
        // Filling the buffer with a letter exposes a result that was never written or never
        // terminated. The search for the zero has to pass before the buffer is read as a string.
        std::memset(path, 'Z', sizeof path);
        // Four hex digits give the longest name the system can form, which the length cases are
        // calculated for.
        sim::setNextTempNumber(0xABCD);
        makeBackupPath(path);
        sim::recordCalls(false);

        ASSERT_NE(std::memchr(path, '\0', sizeof path), nullptr);
        if (c.expectedDirectory.empty()) {
            EXPECT_STREQ(path, "");
        } else {
            EXPECT_TRUE(isSystemName(path, c.expectedDirectory, ".cob")) << path;
        }
        // no reservation file is left anywhere, and nothing else appeared
        EXPECT_EQ(allFiles(), filesBefore);
        // only names the system just made are deleted
        for (const std::string& d : callsNamed({"DeleteFileA"})) {
            // The opening DeleteFileA(" takes 13 characters and the closing quote and parenthesis
            // take 2, hence 13 and 15.
            const std::string arg = d.substr(13, d.size() - 15); // DeleteFileA("...")
            // The directory is taken from the argument itself, so either directory is accepted.
            // The empty suffix makes a deleted .cob file fail the test.
            EXPECT_TRUE(isSystemName(arg, arg.substr(0, arg.rfind('\\')), "")) << d;
        }
        // A missing backup name does not stop the recording: historyRecord still answers 1, and
        // the entry carries an empty path.
        if (c.expectedDirectory.empty()) {
            // the save of an empty path writes nothing; its deletion finds nothing
            EXPECT_EQ(historyRecord(addCube(), 4), 1);
            EXPECT_EQ(allFiles(), filesBefore);
            historyClear();
        }
    }
}

TEST_F(HistoryTest, ForgetClearsOnlyTheFirstMatchAndKeepsTheEntry) {
    const ObjectHandle a = recordCube();
    ASSERT_EQ(historyRecord(a, 6), 1); // the same handle twice
    // Both entries are marked before the forgetting, so the check on deleteOnClear below can show
    // that forgetting leaves the mark alone.
    historyMarkAllForDeletion();
    const std::string firstBackup = entries()[0]->backupPath;

    // Zero is what a forgotten entry holds in place of its object, so it must not be accepted as a
    // handle to look for.
    EXPECT_EQ(historyForget(0), 0);
    EXPECT_EQ(historyForget(a + 1000), 0);
    EXPECT_EQ(historyForget(a), 1);

    // The entry has to stay in the list because its backup file still needs deleting when the
    // history is cleared.
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0]->object, 0u);
    EXPECT_EQ(entries()[0]->alive, 0);
    EXPECT_EQ(entries()[0]->deleteOnClear, 1);
    EXPECT_EQ(entries()[0]->backupPath, firstBackup);
    EXPECT_EQ(entries()[1]->object, a);
    EXPECT_EQ(entries()[1]->alive, 1);
}

struct LastAliveCase {
    const char* name;
    int count;
    std::vector<int> forgotten;
    int expected; // position, -1 for none
};

// The forgotten numbers are positions in creation order. With three entries and {2} forgotten, the
// answer is the entry at position 1.
const LastAliveCase kLastAliveCases[] = {
    {"empty list", 0, {}, -1},
    {"all alive", 3, {}, 2},
    {"last forgotten", 3, {2}, 1},
    {"middle forgotten", 3, {1}, 2},
    {"first two forgotten", 3, {0, 1}, 2},
    {"all forgotten", 3, {0, 1, 2}, -1},
};

TEST_F(HistoryTest, LastAliveIsTheLastEntryNotForgotten) {
    for (const LastAliveCase& c : kLastAliveCases) {
        SCOPED_TRACE(c.name);
        historyClear();
        std::vector<ObjectHandle> made;
        for (int i = 0; i < c.count; ++i) made.push_back(recordCube());
        // The list is captured before anything is forgotten, so the expected position can be
        // turned into the exact entry pointer.
        const std::vector<HistoryEntry*> list = entries();
        for (int i : c.forgotten) historyForget(made[i]);
        EXPECT_EQ(historyLastAlive(), c.expected < 0 ? nullptr : list[c.expected]);
    }
    historyClear();
}

TEST_F(HistoryTest, MarkAllMarksLiveAndForgottenEntries) {
    const ObjectHandle a = recordCube();
    recordCube();
    // Forgetting comes before marking, so that the mark has to reach an entry whose object is
    // already 0.
    historyForget(a);
    historyMarkAllForDeletion();
    for (HistoryEntry* e : entries()) EXPECT_EQ(e->deleteOnClear, 1);
}

TEST_F(HistoryTest, ClearUnregistersBeforeDeletingAndTouchesNoForgottenObject) {
    const ObjectHandle a = recordCube(); // alive, marked
    const ObjectHandle b = recordCube(); // forgotten, marked
    const ObjectHandle c = recordCube(); // alive, not marked
    historyMarkAllForDeletion();
    entries()[2]->deleteOnClear = 0;
    historyForget(b);
    // The paths are copied into strings because clearing frees the entries that hold them.
    const std::vector<std::string> paths = {entries()[0]->backupPath, entries()[1]->backupPath,
                                            entries()[2]->backupPath};
    // After the clear these pointers serve only as addresses to ask the allocator about and must
    // not be followed.
    const std::vector<HistoryEntry*> released = entries();

    sim::recordCalls(true);
    historyClear();
    sim::recordCalls(false);

    // A deletion notifies the callbacks still registered on the object, which would change the
    // entry while the list is being cleared. That is why the unregistering of the first object
    // precedes its deletion. The forgotten second entry gives a file deletion alone, and the
    // unmarked third loses its watch and file but not its object.
    EXPECT_EQ(
        callsNamed({"tsxRegisterNotifyCallback", "tsxSobjDelete", "DeleteFileA"}),
        (std::vector<std::string>{notifyUnregister(a), sobjDeleteCall(a), deleteFileCall(paths[0]),
                                  deleteFileCall(paths[1]), notifyUnregister(c), deleteFileCall(paths[2])}));
    EXPECT_EQ(pluginState.historyHead, nullptr);
    for (HistoryEntry* e : released) EXPECT_FALSE(sim::ownsBlock(e));
    EXPECT_EQ(sim::allocatorErrors(), 0u);
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_FALSE(sim::exists(a));
    EXPECT_TRUE(sim::exists(b)); // forgotten: never deleted by the plug-in
    EXPECT_TRUE(sim::exists(c)); // not marked: stays in the scene
    EXPECT_EQ(sim::notifyCallbackCount(c), 0u);
}

TEST_F(HistoryTest, ClearOfAnEmptyListMakesNoCall) {
    sim::recordCalls(true);
    historyClear();
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(pluginState.historyHead, nullptr);
}

// Vertex selection at deactivation, for objects of the cube's 8 vertices.
struct SelectCase {
    const char* name;
    int32_t firstNewVertex;
    int32_t reportedVertexCount; // what the host says; 8 is the truth
    bool selectObject;
    std::vector<int32_t> selected;
};

// Indices run from firstNewVertex up to the reported count, so 4 and 8 give 4 to 7. A first vertex
// at or past the count, or a negative value on either side, selects nothing.
const SelectCase kSelectCases[] = {
    {"last four", 4, 8, true, {4, 5, 6, 7}},
    {"all", 0, 8, true, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"last one", 7, 8, true, {7}},
    {"no vertex added", 8, 8, true, {}},
    {"object lost vertices", 8, 5, true, {}},
    {"negative vertex count", 4, -3, true, {}},
    {"negative first vertex", -2, 8, true, {}},
    {"not the current selection", 4, 8, false, {}},
};

TEST_F(HistoryTest, SelectNewPointsSelectsFromTheFirstNewVertexToTheEnd) {
    for (const SelectCase& c : kSelectCases) {
        SCOPED_TRACE(c.name);
        historyClear();
        const ObjectHandle object = recordCube(c.firstNewVertex);
        // The false count is set after recording, so the backup is saved from an intact cube.
        if (c.reportedVertexCount != 8) sim::setVertexCount(object, c.reportedVertexCount);
        sim::select(c.selectObject ? object : 0);
        const uint64_t allocations = sim::allocationCount();

        selectNewPoints();
        // The true count is put back before the object is inspected and the history is cleared.
        if (c.reportedVertexCount != 8) sim::setVertexCount(object, 8);
        EXPECT_EQ(sim::selectedVertices(object), c.selected);
        // The buffer for the selection is allocated just when there is something to select, so the
        // empty cases must cost no allocation.
        EXPECT_EQ(sim::allocationCount() - allocations, c.selected.empty() ? 0u : 1u);
        EXPECT_TRUE(sim::messages().empty());
        EXPECT_NE(pluginState.historyHead, nullptr);
    }
    historyClear();
}

TEST_F(HistoryTest, SelectNewPointsUsesTheLastLiveEntry) {
    const ObjectHandle a = recordCube(2);
    const ObjectHandle b = recordCube(6);
    // With the newer entry forgotten, the older one supplies the first vertex: 2 gives the indices
    // 2 to 7, where the forgotten entry's 6 would give 6 and 7.
    historyForget(b);
    sim::select(a);
    selectNewPoints();
    EXPECT_EQ(sim::selectedVertices(a), range(2, 8));
    EXPECT_TRUE(sim::selectedVertices(b).empty());
    historyClear();
}

TEST_F(HistoryTest, SelectNewPointsWithoutMemoryClearsTheHistoryThenShowsTheMessage) {
    const ObjectHandle a = recordCube(4);
    // Marking makes the clear delete the object too, so the whole sequence can be checked.
    historyMarkAllForDeletion();
    const std::string backup = pluginState.historyHead->backupPath;
    sim::select(a);
    sim::failAllocation(1);

    sim::recordCalls(true);
    selectNewPoints();
    sim::recordCalls(false);

    // The history is cleared before the message box opens. tsxPolyhSelectVertices is in the filter
    // so that its absence from the expected calls proves no selection was attempted.
    EXPECT_EQ(callsNamed({"tsxRegisterNotifyCallback", "tsxSobjDelete", "DeleteFileA", "MessageBoxA",
                          "tsxPolyhSelectVertices"}),
              (std::vector<std::string>{notifyUnregister(a), sobjDeleteCall(a), deleteFileCall(backup),
                                        "MessageBoxA(0, \"Memory error. You need more!\", 0, 0)"}));
    ASSERT_EQ(sim::messages().size(), 1u);
    EXPECT_EQ(sim::messages()[0].text, "Memory error. You need more!");
    EXPECT_FALSE(sim::messages()[0].hasCaption);
    EXPECT_EQ(pluginState.historyHead, nullptr);
    EXPECT_TRUE(tempFiles().empty());
}

// Notifications on a created object: only (3, 50) forgets and unregisters.
struct NotifyCase {
    const char* name;
    bool withData;
    int32_t first;
    int32_t second;
    bool forgets;
};

// Both words must match, in this order. The last case passes a null pointer, so its 3 and 50 never
// reach the callback.
const NotifyCase kNotifyCases[] = {
    {"deletion", true, 3, 50, true},
    {"3 with another word", true, 3, 49, false},
    {"another word with 50", true, 2, 50, false},
    {"swapped", true, 50, 3, false},
    {"no data", false, 3, 50, false},
};

TEST_F(HistoryTest, CreatedObjectNotifications) {
    for (const NotifyCase& c : kNotifyCases) {
        SCOPED_TRACE(c.name);
        historyClear();
        const ObjectHandle object = recordCube();
        int32_t data[2] = {c.first, c.second};
        onCreatedObjectNotify(object, c.withData ? data : nullptr);

        // Each pass starts from a cleared history, so the head is the entry of the cube just
        // recorded.
        EXPECT_EQ(pluginState.historyHead->alive, c.forgets ? 0 : 1);
        EXPECT_EQ(pluginState.historyHead->object, c.forgets ? 0u : object);
        EXPECT_EQ(sim::notifyCallbackCount(object), c.forgets ? 0u : 1u);
    }
    historyClear();
}

TEST_F(HistoryTest, HostDeletionReachesTheHistory) {
    const ObjectHandle a = recordCube();
    // The test calls the host's own delete instead of the callback, which checks the whole path
    // from registration in recordCube to the forgotten entry and the removed watch.
    tsxSobjDelete(a);
    EXPECT_EQ(pluginState.historyHead->alive, 0);
    EXPECT_EQ(pluginState.historyHead->object, 0u);
    EXPECT_EQ(sim::notifyCallbackCount(a), 0u);
    historyClear();
}

} // namespace
