// The registry store in a file: a round trip keeps every key and byte, a torn
// or malformed file is refused with its line and leaves the store alone, and a
// save replaces the file in one step.
#include "scratch_dir.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exercises saving, loading, refusing, ownership checks and locking for the text file behind the
// simulated registry. The store is shared by the whole process, so the fixture empties it before
// and after each test and works in a scratch directory. The round trip and the malformed files are
// judged by comparing a snapshot of the store taken before with one taken after. Loading is all or
// nothing: a refused file leaves the store as it was, while a missing file loads as an empty
// store.
const std::string kKey = "Software\\Quibrant\\Parvilune";

// Returns the bytes unchanged. A file that cannot be opened gives an empty string and no error of
// its own.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a short text leaves nothing of a longer one behind. The stream closes when
// the function returns, so the bytes can be read back at once.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Everything the store holds, for comparisons.
using Snapshot = std::map<std::string, std::map<std::string, std::pair<DWORD, std::vector<uint8_t>>>>;

// Lists the keys from the store but looks values up by name, so a value whose name is not in names
// goes unnoticed.
Snapshot snapshot(const std::vector<std::string>& names) {
    Snapshot out;
    for (const std::string& key : sim::registryKeyNames()) {
        // Indexing creates the entry even when no value is found, so a key with no values still
        // counts in a comparison.
        auto& values = out[key];
        for (const std::string& name : names) {
            sim::RegValue v;
            if (sim::registryGet(key, name, &v)) values[name] = {v.type, v.bytes};
        }
    }
    return out;
}

// Has to cover each value name that fillStore() leaves in the store, or its loss would not show in
// a snapshot. One name holds quotes, a percent sign, a control byte and a byte above 0x7F.
const std::vector<std::string> kNames = {
    "Selected", "Erase", "TempDirectory", "", "odd \"name\" 100% \x01\xE9", "Empty"};

// Fills the store with what a text format could easily lose: all 256 byte values, the largest type
// a DWORD can hold, a value without data, and names that need escaping. Parent keys such as
// Software appear along with their children.
void fillStore() {
    std::vector<uint8_t> every(256);
    for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
    sim::registrySet(kKey, "Selected", REG_DWORD, {2, 0, 0, 0});
    sim::registrySet(kKey, "Erase", REG_BINARY, {1, 0});
    sim::registrySet(kKey, "TempDirectory", REG_SZ, {'C', ':', '\\', 'T', 0});
    sim::registrySet(kKey, "", 0xFFFFFFFFu, every);
    sim::registrySet("Software\\Other Maker\\Tool 100%", "odd \"name\" 100% \x01\xE9", 7, {0xAB});
    sim::registrySet("Software\\Other Maker\\Tool 100%", "Empty", REG_NONE, {});
    // Setting a value creates the key, and removing the value leaves the key in place.
    sim::registrySet("Software\\Bare", "x", REG_DWORD, {0, 0, 0, 0});
    sim::registryRemoveValue("Software\\Bare", "x"); // a key with no values
}

// Serves both as the expected output of a save and as valid input for loads. Parents come before
// their children, and Erase comes before TempDirectory although it is set second. Data is in
// hexadecimal: 43 3A 5C 00 is C, colon, backslash and NUL. The end line counts 3 keys and 2
// values.
const char* const kSmallFile = "parvilune-registry 1\n"
                               "key \"Software\"\n"
                               "key \"Software\\Quibrant\"\n"
                               "key \"Software\\Quibrant\\Parvilune\"\n"
                               "value \"Erase\" 4 00000000\n"
                               "value \"TempDirectory\" 1 433A5C00\n"
                               "end 3 2\n";

class Win32RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        sim::registryReset();
        file_ = dir_ / "registry.txt";
    }
    void TearDown() override { sim::registryReset(); }
    // Directory order is unspecified, so a caller that expects more than one name has to sort the
    // result.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
        return out;
    }
    testsupport::ScratchDir dir_{"regfile"};
    fs::path file_;
};

TEST_F(Win32RegistryFile, RoundTripKeepsEveryKeyValueTypeAndByte) {
    fillStore();
    const Snapshot before = snapshot(kNames);
    std::string error;
    ASSERT_TRUE(sim::registrySaveFile(file_, &error)) << error;
    // Empties the store so that whatever the second snapshot holds must have come from the file.
    sim::registryReset();
    ASSERT_TRUE(sim::registryLoadFile(file_, &error)) << error;
    EXPECT_EQ(sim::registryKeyNames(),
              (std::vector<std::string>{"Software", "Software\\Bare", "Software\\Other Maker",
                                        "Software\\Other Maker\\Tool 100%", "Software\\Quibrant", kKey}));
    EXPECT_TRUE(snapshot(kNames) == before);
}

TEST_F(Win32RegistryFile, TheFormatIsTheDocumentedText) {
    sim::registrySet(kKey, "TempDirectory", REG_SZ, {'C', ':', '\\', 0});
    sim::registrySet(kKey, "Erase", REG_DWORD, {0, 0, 0, 0});
    std::string error;
    ASSERT_TRUE(sim::registrySaveFile(file_, &error)) << error;
    EXPECT_EQ(readText(file_), kSmallFile);
}

TEST_F(Win32RegistryFile, AMissingFileLoadsAsAnEmptyStore) {
    // Filled beforehand, so the empty key list shows that the load replaced the store.
    fillStore();
    std::string error;
    EXPECT_TRUE(sim::registryLoadFile(dir_ / "none.txt", &error)) << error;
    EXPECT_TRUE(sim::registryKeyNames().empty());
}

TEST_F(Win32RegistryFile, LoadedHandlesStartFreshAndKeysReadThroughTheApi) {
    writeText(file_, kSmallFile);
    std::string error;
    ASSERT_TRUE(sim::registryLoadFile(file_, &error)) << error;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0, 0x2001F, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    // RegCreateKeyExA would also create a missing key; the disposition proves that this one came
    // from the file.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    char text[8] = {};
    // Goes in as the room in the buffer and comes back as the bytes stored, counting the NUL:
    // three characters and a NUL make 4.
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "TempDirectory", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(text, "C:\\");
    RegCloseKey(key);
}

struct MalformedCase {
    const char* name;
    std::string text;
    // Matched as a substring, so a row may give only the start of the message.
    const char* where; // expected in the error: ":<line>: ..." and what was wrong
};

TEST_F(Win32RegistryFile, MalformedFilesAreRefusedAndTheStoreStays) {
    const std::string head = "parvilune-registry 1\nkey \"A\"\n";
    // Names compare without regard to case, so key a repeats A and value X repeats x. The type
    // 4294967296 is one more than a DWORD holds. A missing end line is reported one line past the
    // last: three full lines give :4:.
    const MalformedCase cases[] = {
        {"empty file", "", "empty file"},
        {"another program's file", "[HKEY_LOCAL_MACHINE]\n", ":1: not a registry file"},
        {"a later version", "parvilune-registry 2\nend 0 0\n", ":1: unsupported version 2"},
        {"value before any key", "parvilune-registry 1\nvalue \"x\" 4 00\nend 0 1\n",
         ":2: value before any key"},
        {"odd hex digits", head + "value \"x\" 4 000\nend 1 1\n", ":3: expected hexadecimal"},
        {"not hex", head + "value \"x\" 4 zz\nend 1 1\n", ":3: expected hexadecimal data"},
        {"type too large", head + "value \"x\" 4294967296 00\nend 1 1\n", ":3: expected a smaller"},
        {"unterminated name", head + "value \"x 4 00\nend 1 1\n", ":3: expected a closing quote"},
        {"bad escape", head + "value \"%4\" 4 00\nend 1 1\n", ":3: expected %XX"},
        {"empty key component", "parvilune-registry 1\nkey \"A\\\\B\"\nend 1 0\n", ":2: malformed key path"},
        {"key listed twice", head + "key \"a\"\nend 2 0\n", ":3: key \"a\" listed twice"},
        {"value listed twice", head + "value \"x\" 4 00\nvalue \"X\" 4 01\nend 1 2\n",
         ":4: value \"X\" listed twice"},
        {"unknown line", head + "delete \"A\"\nend 1 0\n", ":3: expected a key, value or end"},
        {"no end line", head + "value \"x\" 4 00\n", ":4: no end line"},
        {"counts disagree", head + "value \"x\" 4 00\nend 1 2\n", ":4: end line counts"},
        {"text after the end", head + "end 1 0\nkey \"B\"\n", ":4: text after the end line"},
        {"trailing spaces", head + "end 1 0 \n", ":3: expected the end of the line"},
        {"last line cut", head + "end 1 0", ":3: line not terminated"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        // Refilled for each row, so a refused file that was applied even in part would change the
        // snapshot.
        fillStore();
        const Snapshot before = snapshot(kNames);
        writeText(file_, c.text);
        std::string error;
        EXPECT_FALSE(sim::registryLoadFile(file_, &error));
        EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
        EXPECT_TRUE(snapshot(kNames) == before) << "store changed by a refused file";
    }
}

TEST_F(Win32RegistryFile, EveryTornCopyOfAGoodFileIsRefused) {
    fillStore();
    std::string error;
    ASSERT_TRUE(sim::registrySaveFile(file_, &error)) << error;
    const std::string good = readText(file_);
    // The cuts run from an empty file to one that lacks only the final newline; that last one must
    // be refused too, although its end line looks complete.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        sim::registryReset();
        // The good file has no such key, so it would vanish if a torn copy were loaded.
        sim::registrySet("Marker", "m", REG_DWORD, {1, 0, 0, 0});
        writeText(file_, good.substr(0, cut));
        EXPECT_FALSE(sim::registryLoadFile(file_, &error)) << "cut at " << cut;
        EXPECT_TRUE(sim::registryKeyExists("Marker")) << "cut at " << cut;
    }
}

TEST_F(Win32RegistryFile, SaveReplacesTheFileInOneStepAndLeavesNoTemporary) {
    sim::registrySet(kKey, "Erase", REG_DWORD, {0, 0, 0, 0});
    std::string error;
    ASSERT_TRUE(sim::registrySaveFile(file_, &error)) << error;
    const std::string first = readText(file_);

    // a second name for the old file shows that it was replaced, not rewritten
    fs::create_hard_link(file_, dir_ / "old.txt");
    sim::registrySet(kKey, "Erase", REG_DWORD, {1, 0, 0, 0});
    ASSERT_TRUE(sim::registrySaveFile(file_, &error)) << error;
    EXPECT_EQ(readText(dir_ / "old.txt"), first);
    EXPECT_NE(readText(file_), first);
    std::vector<std::string> files = filesInDir();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"old.txt", "registry.txt"}));
}

TEST_F(Win32RegistryFile, SaveIntoAMissingDirectoryFailsWithAReason) {
    std::string error;
    EXPECT_FALSE(sim::registrySaveFile(dir_ / "missing" / "registry.txt", &error));
    // The message has to carry both the path and the system's text for the failure.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(Win32RegistryFile, ADirectoryInPlaceOfTheFileIsRefused) {
    // The path exists but is no file, so a load must not treat it like a missing file and report
    // success with an empty store.
    fs::create_directory(file_);
    std::string error;
    EXPECT_FALSE(sim::registryLoadFile(file_, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sim::registrySaveFile(file_, &error));
    EXPECT_TRUE(fs::is_directory(file_));
    // Only the directory itself may remain: a failed save has to remove any temporary file it
    // made.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"registry.txt"}) << "temporary left behind";
}

} // namespace

namespace {

// A store that someone else could have written is not read at all.
TEST_F(Win32RegistryFile, AStoreOthersCouldWriteIsNotTrusted) {
    struct Case {
        const char* name;
        mode_t fileMode, dirMode;
        uid_t fileOwner, dirOwner; // 0: this user
        const char* said;
    };
    // Any id but this process's own will do; chown does not need an account to exist for it.
    const uid_t other = ::geteuid() + 4242;
    // The modes are octal: 0660 has the group's write bit 020, and 0602 has the write bit 002 for
    // others. 0777 has both, so its expected text stops before saying which one is reported.
    const Case cases[] = {
        {"file of another user", 0600, 0700, other, 0, "belongs to user"},
        {"directory of another user", 0600, 0755, 0, other, "belongs to user"},
        {"file writable by its group", 0660, 0700, 0, 0, "can be written by its group (mode 0660)"},
        {"file writable by others", 0602, 0700, 0, 0, "can be written by others (mode 0602)"},
        {"directory writable by others", 0600, 0777, 0, 0, "can be written by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root the rows that change an owner are passed over silently; the permission rows
        // still run.
        if ((c.fileOwner || c.dirOwner) && ::geteuid() != 0) continue; // giving files away needs root
        const fs::path store = dir_ / "store" / "registry";
        fs::create_directories(store.parent_path());
        writeText(store, kSmallFile);
        // chmod sets the bits exactly, whereas a mode given at creation is cut down by the umask,
        // which could remove the very write bits under test.
        ASSERT_EQ(::chmod(store.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(store.parent_path().c_str(), c.dirMode), 0);
        if (c.fileOwner) {
            // A group of -1 leaves the group unchanged.
            ASSERT_EQ(::chown(store.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0);
        }
        if (c.dirOwner) {
            ASSERT_EQ(::chown(store.parent_path().c_str(), c.dirOwner, static_cast<gid_t>(-1)), 0);
        }
        // kSmallFile holds 0 for this value, so finding 7 afterwards shows that nothing was
        // loaded.
        sim::registrySet(kKey, "Erase", REG_DWORD, {7, 0, 0, 0});
        std::string error;
        EXPECT_FALSE(sim::registryCheckTrust(store.string(), &error));
        EXPECT_FALSE(sim::registryLoadFile(store.string(), &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("not trusted"), std::string::npos) << error;
        sim::RegValue erase;
        ASSERT_TRUE(sim::registryGet(kKey, "Erase", &erase)) << "the store in memory stays";
        EXPECT_EQ(erase.bytes[0], 7);
        // The next row then creates the directory and file anew, without this row's owners and
        // modes.
        fs::remove_all(store.parent_path());
    }
    std::string error;
    EXPECT_TRUE(sim::registryCheckTrust((dir_ / "none" / "registry").string(), &error))
        << "nothing there yet";
}

TEST_F(Win32RegistryFile, TheLockIsHeldUntilReleased) {
    std::string error;
    const int lock = sim::registryLockFile(file_.string(), &error);
    ASSERT_GE(lock, 0) << error;
    // The lock sits on a neighbouring file. A save puts a new file in place of the store, so a
    // lock on the store itself would stay with the replaced one.
    const fs::path lockFile = file_.string() + ".lock";
    struct stat st;
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // flock locks belong to an open file description, so a second open() conflicts with the first
    // even within one process.
    const int other = ::open(lockFile.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the call fail at once instead of blocking the test on its own lock.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "a second run would wait";
    sim::registryUnlockFile(lock);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

} // namespace
