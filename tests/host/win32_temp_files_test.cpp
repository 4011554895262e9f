// GetTempFileNameA, DeleteFileA and GetTempPathA over a mapped C: drive.
#include "sim_host.h"
#include "scratch_dir.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the temporary-file calls by passing them Windows paths and then looking at the result on
// the host's disk. The fixture maps drive C: to a scratch directory, so C:\Temp\x and root_ /
// "Temp" / "x" are the same file. The number for the next temporary name, the drive mappings, the
// temp path and the call record are state of the simulation that outlives a test, which is why
// they are set before and cleared after each one. Tests that depend on exact names rely on the
// counter starting at 1.
class Win32TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::tempFilesReset();
        // Must come after tempFilesReset, which makes the numbers start from the clock again; the
        // names in the tests would then be unpredictable.
        sim::setNextTempNumber(1);
        sim::clearDriveMappings();
        fs::create_directories(root_ / "Temp");
        sim::mapDrive('C', root_.string());
    }
    void TearDown() override {
        sim::recordCalls(false);
        // The mapping is dropped while root_ still exists, as members are destroyed only after
        // TearDown.
        sim::clearDriveMappings();
        sim::tempFilesReset();
    }

    std::vector<std::string> filesIn(const fs::path& dir) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        // A directory iterator gives no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Writes one byte, which tells such a file apart from a reservation, whose size is 0.
    void touch(const fs::path& file) { std::ofstream(file).put('x'); }

    testsupport::ScratchDir root_{"temp"};
};

struct NameCase {
    const char* name;
    const char* path;
    const char* prefix;
    unsigned next;        // setNextTempNumber before the call
    const char* expected; // the name written
    UINT result;
    const char* reserved; // the file made under C:\ (relative)
};

TEST_F(Win32TempFiles, TheSystemPicksANumberAndReservesTheName) {
    fs::create_directories(root_ / "Backups" / "Deep");
    const NameCase cases[] = {
        {"plain", "C:\\Temp", "qbr", 1, "C:\\Temp\\qbr1.TMP", 1, "Temp/qbr1.TMP"},
        {"path ending in a backslash", "C:\\Temp\\", "qbr", 1, "C:\\Temp\\qbr1.TMP", 1, "Temp/qbr1.TMP"},
        {"prefix cut to three characters", "C:\\Temp", "parvilune", 1, "C:\\Temp\\par1.TMP", 1,
         "Temp/par1.TMP"},
        {"short prefix", "C:\\Temp", "q", 1, "C:\\Temp\\q1.TMP", 1, "Temp/q1.TMP"},
        {"empty prefix", "C:\\Temp", "", 1, "C:\\Temp\\1.TMP", 1, "Temp/1.TMP"},
        {"null prefix", "C:\\Temp", nullptr, 1, "C:\\Temp\\1.TMP", 1, "Temp/1.TMP"},
        {"upper-case hex, no leading zeros", "C:\\Temp", "qbr", 0xABC, "C:\\Temp\\qbrABC.TMP", 0xABC,
         "Temp/qbrABC.TMP"},
        {"four digits", "C:\\Temp", "qbr", 0xFFFF, "C:\\Temp\\qbrFFFF.TMP", 0xFFFF, "Temp/qbrFFFF.TMP"},
        {"nested directory", "C:\\Backups\\Deep", "qbr", 7, "C:\\Backups\\Deep\\qbr7.TMP", 7,
         "Backups/Deep/qbr7.TMP"},
        {"drive root", "C:\\", "qbr", 2, "C:\\qbr2.TMP", 2, "qbr2.TMP"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, since every reservation moves the counter on.
        sim::setNextTempNumber(c.next);
        char buffer[MAX_PATH];
        // No byte is zero beforehand, so the string comparison also depends on the call writing
        // the NUL.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(GetTempFileNameA(c.path, c.prefix, 0, buffer), c.result);
        EXPECT_STREQ(buffer, c.expected);
        const fs::path reserved = root_ / c.reserved;
        EXPECT_TRUE(fs::is_regular_file(reserved));
        EXPECT_EQ(fs::file_size(reserved), 0u);
        // Frees the name for the next row: the first two rows both expect qbr1.TMP, and the second
        // would get qbr2.TMP if the file stayed.
        fs::remove(reserved);
    }
}

TEST_F(Win32TempFiles, NumbersSkipTakenNamesAndMoveOn) {
    touch(root_ / "Temp" / "qbr1.TMP");
    touch(root_ / "Temp" / "qbr2.TMP");
    char buffer[MAX_PATH];
    // 1 and 2 are taken, so 3 is reserved and the counter stands at 4.
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 3u);
    EXPECT_STREQ(buffer, "C:\\Temp\\qbr3.TMP");
    EXPECT_EQ(fs::file_size(root_ / "Temp" / "qbr1.TMP"), 1u) << "a taken file was touched";

    // the counter moves past a name even once its file is gone again
    ASSERT_TRUE(DeleteFileA(buffer));
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 4u);

    // another prefix is another name: 5 is free for it
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "zz", 0, buffer), 5u);
    EXPECT_STREQ(buffer, "C:\\Temp\\zz5.TMP");
}

TEST_F(Win32TempFiles, TheCounterWrapsPastFFFFToOne) {
    touch(root_ / "Temp" / "qbrFFFF.TMP");
    sim::setNextTempNumber(0xFFFF);
    char buffer[MAX_PATH];
    // 0xFFFF is taken and the search continues at 1, leaving out 0, which as a return value means
    // failure.
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 1u);
    EXPECT_STREQ(buffer, "C:\\Temp\\qbr1.TMP");
    sim::setNextTempNumber(0); // 0 is never a number the system picks
    // qbr1.TMP is still on disk from the call above, so the first free number is 2.
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 2u);
}

struct FailureCase {
    const char* name;
    std::string path;
};

TEST_F(Win32TempFiles, NoNameWithoutAnExistingMappedDirectory) {
    touch(root_ / "plain.txt");
    const FailureCase cases[] = {
        {"missing directory", "C:\\Missing"},         {"unmapped drive", "D:\\Temp"},
        {"a file, not a directory", "C:\\plain.txt"}, {"relative path", "Temp"},
        {"parent component", "C:\\Temp\\..\\Temp"},   {"empty path", ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused call must leave the caller's buffer alone, so it starts with known text.
        char buffer[MAX_PATH] = "untouched";
        EXPECT_EQ(GetTempFileNameA(c.path.c_str(), "qbr", 0, buffer), 0u);
        EXPECT_STREQ(buffer, "untouched");
    }
    // The path with ".." would lead back to Temp, so an empty directory shows that it was refused
    // before a file was made.
    EXPECT_EQ(filesIn(root_ / "Temp"), std::vector<std::string>{});
}

TEST_F(Win32TempFiles, ANameMustFitMaxPath) {
    // "C:\" + directory + "\qbr1.TMP" is 259 characters, 260 with its NUL
    const std::string fits(259 - 3 - 9, 'd');
    const std::string tooLong(fits.size() + 1, 'd');
    fs::create_directory(root_ / fits);
    fs::create_directory(root_ / tooLong);
    // Eight spare bytes keep a name that is slightly too long inside the array.
    char buffer[MAX_PATH + 8];

    EXPECT_EQ(GetTempFileNameA(("C:\\" + fits).c_str(), "qbr", 0, buffer), 1u);
    EXPECT_EQ(std::strlen(buffer), 259u);
    EXPECT_EQ(GetTempFileNameA(("C:\\" + tooLong).c_str(), "qbr", 0, buffer), 0u);
    EXPECT_TRUE(fs::is_empty(root_ / tooLong));
    // The limit also holds when the number is given and no file would be created.
    EXPECT_EQ(GetTempFileNameA(("C:\\" + tooLong).c_str(), "qbr", 1, buffer), 0u);
    // qbr1.TMP exists by now, yet the call succeeds, because a given number is not checked against
    // the disk.
    EXPECT_EQ(GetTempFileNameA(("C:\\" + fits).c_str(), "qbr", 1, buffer), 1u);
}

TEST_F(Win32TempFiles, AGivenNumberFormsTheNameAndCreatesNothing) {
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0x2A, buffer), 0x2Au);
    EXPECT_STREQ(buffer, "C:\\Temp\\qbr2A.TMP");
    // 0x12345 & 0xFFFF = 0x2345, and the return value is the shortened number too.
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0x12345, buffer), 0x2345u);
    EXPECT_STREQ(buffer, "C:\\Temp\\qbr2345.TMP") << "only the low 16 bits";
    EXPECT_EQ(GetTempFileNameA("C:\\Missing", "qbr", 5, buffer), 5u) << "as on Windows";
    EXPECT_STREQ(buffer, "C:\\Missing\\qbr5.TMP");
    EXPECT_TRUE(filesIn(root_ / "Temp").empty());
    EXPECT_FALSE(fs::exists(root_ / "Missing"));

    // the counter is not used up by a given number
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 1u);
}

TEST_F(Win32TempFiles, DeleteFileRemovesOnlyAnExistingMappedFile) {
    touch(root_ / "Temp" / "a.TMP");
    fs::create_directory(root_ / "Temp" / "sub");
    EXPECT_TRUE(DeleteFileA("C:\\Temp\\a.TMP"));
    EXPECT_FALSE(fs::exists(root_ / "Temp" / "a.TMP"));
    EXPECT_FALSE(DeleteFileA("C:\\Temp\\a.TMP")) << "already gone";
    EXPECT_FALSE(DeleteFileA("D:\\Temp\\a.TMP")) << "unmapped drive";
    EXPECT_FALSE(DeleteFileA("C:\\Temp\\sub")) << "a directory";
    EXPECT_TRUE(fs::is_directory(root_ / "Temp" / "sub"));
    EXPECT_FALSE(DeleteFileA(nullptr));
}

TEST_F(Win32TempFiles, NumbersStartFromTheClockUnlessFixed) {
    std::set<unsigned> starts;
    char buffer[MAX_PATH];
    for (int run = 0; run < 8; ++run) {
        // Drops the fixed start, so each round takes a fresh one.
        sim::tempFilesReset();
        const UINT n = GetTempFileNameA("C:\\Temp", "qbr", 0, buffer);
        ASSERT_NE(n, 0u);
        starts.insert(n);
        // The name has to be free again for the next round. If the files stayed, even a constant
        // start would give different numbers by skipping them, and the check below would prove
        // nothing.
        DeleteFileA(buffer);
    }
    EXPECT_GT(starts.size(), 1u) << "every run met the same names";
    sim::setNextTempNumber(0x77);
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 0x77u);
}

// The reservation is a new private file; a link at a name makes it taken,
// whatever the link points to, and the link's target is never created.
TEST_F(Win32TempFiles, AReservationNeverFollowsALink) {
    std::ofstream(root_ / "victim") << "keep";
    fs::create_symlink(root_ / "victim", root_ / "Temp" / "qbr1.TMP");
    // This link points to nothing, so a check that follows links would call the name free, and
    // creating the file through it would make "nowhere".
    fs::create_symlink(root_ / "nowhere", root_ / "Temp" / "qbr2.TMP");
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA("C:\\Temp", "qbr", 0, buffer), 3u);
    // Still the four bytes of "keep": the target was not emptied.
    EXPECT_EQ(fs::file_size(root_ / "victim"), 4u);
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    struct stat st;
    // lstat describes the entry itself, where stat would follow a link and could report a regular
    // file.
    ASSERT_EQ(::lstat((root_ / "Temp" / "qbr3.TMP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask removes the file type and leaves the permission bits: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// With only own files deletable, DeleteFileA removes what the host made and
// nothing else: not a file put there by another, not a file that took the
// place of one it made; removeOwnFiles clears what is left of its own.
TEST_F(Win32TempFiles, OwnFilesOnlyAndRemovingThemAll) {
    sim::setDeleteOwnFilesOnly(true);
    touch(root_ / "Temp" / "foreign.TMP");
    EXPECT_FALSE(DeleteFileA("C:\\Temp\\foreign.TMP"));
    EXPECT_TRUE(fs::exists(root_ / "Temp" / "foreign.TMP"));

    char mine[MAX_PATH], replaced[MAX_PATH], left[MAX_PATH];
    // The three calls take the numbers 1, 2 and 3, so replaced is qbr2.TMP.
    ASSERT_NE(GetTempFileNameA("C:\\Temp", "qbr", 0, mine), 0u);
    ASSERT_NE(GetTempFileNameA("C:\\Temp", "qbr", 0, replaced), 0u);
    ASSERT_NE(GetTempFileNameA("C:\\Temp", "qbr", 0, left), 0u);
    EXPECT_TRUE(DeleteFileA(mine));
    const fs::path other = root_ / "Temp" / "qbr2.TMP";
    touch(root_ / "Temp" / "new");
    // The new file is made while the old one still exists, so the two are certainly distinct; the
    // rename then puts it in the old one's place.
    fs::rename(root_ / "Temp" / "new", other); // another file under the same name
    EXPECT_FALSE(DeleteFileA(replaced));
    EXPECT_TRUE(fs::exists(other));

    // Only qbr3.TMP is left to remove: qbr1.TMP is already deleted, and qbr2.TMP is no longer the
    // file the host made.
    sim::removeOwnFiles();
    EXPECT_EQ(filesIn(root_ / "Temp"), (std::vector<std::string>{"foreign.TMP", "qbr2.TMP"}));
    sim::setDeleteOwnFilesOnly(false);
    EXPECT_TRUE(DeleteFileA("C:\\Temp\\foreign.TMP"));
}

struct TempPathCase {
    const char* name;
    const char* systemPath; // nullptr: the default
    DWORD length;
    bool withBuffer;
    // Without the NUL when the path was written, with it when the room was too small: 16
    // characters fit in 17, while a length of 16 answers 17.
    DWORD result;
    const char* written; // nullptr: the buffer stays untouched
};

TEST_F(Win32TempFiles, GetTempPathAnswersLikeTheSystem) {
    const TempPathCase cases[] = {
        {"default, room enough", nullptr, MAX_PATH, true, 16, "C:\\Windows\\Temp\\"},
        {"exactly the room with its NUL", nullptr, 17, true, 16, "C:\\Windows\\Temp\\"},
        {"one short: the size needed", nullptr, 16, true, 17, nullptr},
        {"size request", nullptr, 0, false, 17, nullptr},
        {"backslash added", "D:\\Tmp", MAX_PATH, true, 7, "D:\\Tmp\\"},
        {"backslash kept", "D:\\Tmp\\", MAX_PATH, true, 7, "D:\\Tmp\\"},
    };
    for (const TempPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the default path, so a path set by one row doesn't reach the next.
        sim::tempFilesReset();
        if (c.systemPath) sim::setSystemTempPath(c.systemPath);
        char buffer[MAX_PATH] = "untouched";
        EXPECT_EQ(GetTempPathA(c.length, c.withBuffer ? buffer : nullptr), c.result);
        EXPECT_STREQ(buffer, c.written ? c.written : "untouched");
    }
}

TEST_F(Win32TempFiles, CallsAreRecordedAsTheyAreEntered) {
    sim::recordCalls(true);
    char buffer[MAX_PATH];
    GetTempFileNameA("C:\\Temp", "qbr", 0, buffer);
    DeleteFileA(buffer);
    GetTempPathA(MAX_PATH, buffer);
    // Arguments only, no results; the name passed to DeleteFileA shows which number was picked.
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                                "GetTempFileNameA(\"C:\\Temp\", \"qbr\", 0)",
                                "DeleteFileA(\"C:\\Temp\\qbr1.TMP\")",
                                "GetTempPathA(260)",
                            }));
}

} // namespace
