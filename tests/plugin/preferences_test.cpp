// The options' registry store: first run, existing keys, odd stored values,
// failing registry calls, and the key closed on every path.
#include "plugin_fixture.h"

#include <cstring>
#include <functional>

namespace {

using fixtures::bytesOf;
using fixtures::callsNamed;
using fixtures::dword;
using fixtures::kKeyPath;

// Other recorded calls are filtered out, so the tests can compare whole sequences of these four.
const char* const kRegistryCalls[] = {"RegCreateKeyExA", "RegSetValueExA", "RegQueryValueExA", "RegCloseKey"};

std::vector<std::string> registryCalls() {
    return callsNamed({kRegistryCalls[0], kRegistryCalls[1], kRegistryCalls[2], kRegistryCalls[3]});
}

// Load and save both open the key with this one call, whether or not the key exists yet. Its
// outcome decides if a load writes defaults or reads values.
const std::string kCreate = "RegCreateKeyExA(\"Software\\Quibrant\\Parvilune\", 0x2001F)";
const std::string kClose = "RegCloseKey()";

// A missing value is reported as a test failure and comes back empty. Where absence is a valid
// outcome, hasValue asks the same question without failing.
sim::RegValue storedValue(const std::string& name) {
    sim::RegValue v;
    EXPECT_TRUE(sim::registryGet(kKeyPath, name, &v)) << name;
    return v;
}

bool hasValue(const std::string& name) {
    sim::RegValue v;
    return sim::registryGet(kKeyPath, name, &v);
}

// A record whose every byte is a marker, to see what a load touched.
Preferences markedRecord() {
    Preferences p;
    // An untouched flag reads as 0x5A5A5A5A, and one with only its first two bytes filled by 01 00
    // reads as 0x5A5A0001. Text without a NUL would run on into the marker bytes, so a missing
    // terminator shows too.
    std::memset(&p, 0x5A, sizeof p);
    return p;
}

// The tests call loadPreferences and savePreferences directly on records of their own, so the
// plugin is not loaded here. Calls are recorded from the start of each test.
class PreferencesTest : public fixtures::PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        sim::recordCalls(true);
    }
};

TEST_F(PreferencesTest, FirstRunCreatesTheKeyWithDefaultsAndQueriesNothing) {
    Preferences p = markedRecord();
    EXPECT_EQ(loadPreferences(&p), 1);

    // The numbers are the registry type and the size in bytes. The default directory has 15
    // characters, and with its NUL that makes 16. No query follows, because the record is filled
    // from the same defaults that were written.
    EXPECT_EQ(registryCalls(),
              (std::vector<std::string>{kCreate, "RegSetValueExA(\"Selected\", 4, 4)",
                                        "RegSetValueExA(\"Erase\", 4, 4)",
                                        "RegSetValueExA(\"TempDirectory\", 1, 16)", kClose}));
    EXPECT_EQ(storedValue("Selected").bytes, dword(0));
    EXPECT_EQ(storedValue("Selected").type, REG_DWORD);
    EXPECT_EQ(storedValue("Erase").bytes, dword(0));
    EXPECT_EQ(storedValue("TempDirectory").type, REG_SZ);
    EXPECT_EQ(storedValue("TempDirectory").bytes, bytesOf("C:\\Windows\\Temp", true));

    // These replace the marker bytes, so the load did fill in the record although it read nothing
    // back.
    EXPECT_EQ(p.Erase, 0u);
    EXPECT_EQ(p.Selected, 0u);
    EXPECT_STREQ(p.TempDirectory, "C:\\Windows\\Temp");
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
}

TEST_F(PreferencesTest, ExistingKeyIsReadInOrderAndNothingWritten) {
    fixtures::storeOptions(1, 1, "D:\\Backups");
    Preferences p = markedRecord();
    EXPECT_EQ(loadPreferences(&p), 1);

    // Each query names the room offered: 4 bytes for a flag, 256 for the directory. The order
    // matters, because a failure at one value leaves the later ones unread.
    EXPECT_EQ(registryCalls(),
              (std::vector<std::string>{kCreate, "RegQueryValueExA(\"Selected\", 4)",
                                        "RegQueryValueExA(\"Erase\", 4)",
                                        "RegQueryValueExA(\"TempDirectory\", 256)", kClose}));
    EXPECT_EQ(p.Selected, 1u);
    EXPECT_EQ(p.Erase, 1u);
    EXPECT_STREQ(p.TempDirectory, "D:\\Backups");
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
}

// Loads from a key that exists, each case with its own stored values.
struct LoadCase {
    const char* name;
    // Runs on an empty registry, so it has to create every value the case needs.
    std::function<void()> store;
    int32_t result;
    // Lists the queries only; the test adds the create before them and the close after them. A
    // list that ends early shows where the load stopped.
    std::vector<std::string> queries; // the names asked, with the size offered
    std::function<void(const Preferences&)> check;
};

// With its NUL this takes 256 bytes, exactly the size of the directory buffer. One more character
// is the first length that fails.
const std::string k255(255, 'd');

// The size a flag query returns is offered to the next one: after a two-byte Selected, Erase is
// asked with 2 bytes. A four-byte Erase then fails and ends the load, while a two-byte one fits
// and the load goes on. The directory is offered its full 256 bytes in either case.
const LoadCase kLoadCases[] = {
    {"missing Selected",
     [] {
         // Erase and the directory are valid here, yet they stay unread, because the load stops at
         // the missing Selected.
         sim::registrySet(kKeyPath, "Erase", REG_DWORD, dword(1));
         sim::registrySet(kKeyPath, "TempDirectory", REG_SZ, bytesOf("D:\\x", true));
     },
     0,
     {"RegQueryValueExA(\"Selected\", 4)"},
     [](const Preferences& p) {
         EXPECT_EQ(p.Erase, 0x5A5A5A5Au);
         EXPECT_EQ(p.TempDirectory[0], 0x5A);
     }},
    {"Selected 2 taken over",
     [] { fixtures::storeOptions(2, 0, "D:\\x"); },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_EQ(p.Selected, 2u); }},
    {"two-byte Selected leaves two bytes for a four-byte Erase",
     [] {
         fixtures::storeOptions(0, 1, "D:\\x");
         // Set after storeOptions, which writes all three values, so that this one replaces the
         // regular Selected.
         sim::registrySet(kKeyPath, "Selected", REG_BINARY, {0x01, 0x00});
     },
     0,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 2)"},
     [](const Preferences& p) {
         EXPECT_EQ(p.Selected, 0x5A5A0001u); // only the low bytes were filled
         // The directory was never asked for, so its first byte is still the marker.
         EXPECT_EQ(p.TempDirectory[0], 0x5A);
     }},
    {"two-byte Selected and two-byte Erase",
     [] {
         fixtures::storeOptions(0, 0, "D:\\x");
         sim::registrySet(kKeyPath, "Selected", REG_BINARY, {0x01, 0x00});
         sim::registrySet(kKeyPath, "Erase", REG_BINARY, {0x01, 0x00});
     },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 2)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) {
         // The load succeeds although only the low half of the flag was filled; the upper two
         // bytes keep what the record held before.
         EXPECT_EQ(p.Erase, 0x5A5A0001u);
         EXPECT_STREQ(p.TempDirectory, "D:\\x");
     }},
    {"256-byte TempDirectory fits",
     [] { fixtures::storeOptions(0, 0, k255); },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_EQ(std::string(p.TempDirectory), k255); }},
    {"257-byte TempDirectory fails",
     [] { fixtures::storeOptions(0, 0, k255 + "e"); },
     0,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_EQ(p.TempDirectory[255], '\0'); }},
    {"256 bytes without NUL are cut to 255 characters",
     [] {
         fixtures::storeOptions(0, 0, "");
         // All 256 bytes are text, so the last one, the "e", gives way to the terminator and 255
         // characters remain.
         sim::registrySet(kKeyPath, "TempDirectory", REG_SZ, bytesOf(k255 + "e", false));
     },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_EQ(std::string(p.TempDirectory), k255); }},
    {"short value without NUL ends at its size",
     [] {
         fixtures::storeOptions(0, 0, "");
         // Four bytes without a NUL. The load has to end the text at the returned size, or the
         // marker bytes behind it would become part of the path.
         sim::registrySet(kKeyPath, "TempDirectory", REG_SZ, bytesOf("D:\\x", false));
     },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_STREQ(p.TempDirectory, "D:\\x"); }},
    {"empty stored value is the empty string",
     [] {
         fixtures::storeOptions(0, 0, "");
         // A value of zero bytes writes nothing into the buffer, so the load itself must put the
         // NUL at the start.
         sim::registrySet(kKeyPath, "TempDirectory", REG_SZ, {});
     },
     1,
     {"RegQueryValueExA(\"Selected\", 4)", "RegQueryValueExA(\"Erase\", 4)",
      "RegQueryValueExA(\"TempDirectory\", 256)"},
     [](const Preferences& p) { EXPECT_STREQ(p.TempDirectory, ""); }},
};

TEST_F(PreferencesTest, LoadFromExistingKey) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        c.store();
        // Cleared after the case has prepared its values, so that only the calls of the load are
        // compared.
        sim::clearCalls();
        Preferences p = markedRecord();
        EXPECT_EQ(loadPreferences(&p), c.result);

        std::vector<std::string> expected{kCreate};
        expected.insert(expected.end(), c.queries.begin(), c.queries.end());
        // The close is expected last in every case, including those where a query failed.
        expected.push_back(kClose);
        EXPECT_EQ(registryCalls(), expected);
        c.check(p);
        // whatever was stored, the directory is a string of at most 255 characters
        EXPECT_EQ(p.TempDirectory[255], '\0');
        EXPECT_EQ(sim::registryOpenHandles(), 0u);
    }
}

// The defaults' writes failing one by one while the key is being created.
TEST_F(PreferencesTest, FailingWriteOnCreateStopsAndLeavesTheRecord) {
    const char* const names[] = {"Selected", "Erase", "TempDirectory"};
    // The number says which write fails, counted from 1 in the order of the names above.
    for (unsigned failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        sim::registryReset();
        sim::clearCalls();
        sim::registryFailWrite(failing);
        Preferences p = markedRecord();
        EXPECT_EQ(loadPreferences(&p), 0);

        // The failing write is itself recorded, so the number of calls equals its position and no
        // later write is tried.
        EXPECT_EQ(callsNamed({"RegSetValueExA"}).size(), failing);
        EXPECT_TRUE(callsNamed({"RegQueryValueExA"}).empty());
        EXPECT_EQ(registryCalls().back(), kClose);
        EXPECT_TRUE(sim::registryKeyExists(kKeyPath));
        // With the second write failing, Selected is stored while Erase and TempDirectory are
        // absent. The key is not removed again after the failure.
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(hasValue(names[i]), i + 1 < failing) << names[i];
        EXPECT_EQ(p.Erase, 0x5A5A5A5Au);
        EXPECT_EQ(p.Selected, 0x5A5A5A5Au);
        EXPECT_EQ(p.TempDirectory[0], 0x5A);
        // The last byte of the directory is set to NUL even when the load fails, while the bytes
        // before it keep the marker.
        EXPECT_EQ(p.TempDirectory[255], '\0');
        EXPECT_EQ(sim::registryOpenHandles(), 0u);
    }
    // the incomplete key keeps failing the load at its first missing value
    sim::registryReset();
    // Only Selected gets stored. The second load finds an existing key, so it reads instead of
    // writing defaults, and fails at the missing Erase.
    sim::registryFailWrite(2);
    Preferences p{};
    EXPECT_EQ(loadPreferences(&p), 0);
    EXPECT_EQ(loadPreferences(&p), 0);
}

TEST_F(PreferencesTest, FailingCreateFailsLoadAndSaveWithoutAKey) {
    sim::registryFailCreate(ERROR_ACCESS_DENIED);
    Preferences p{};
    std::strcpy(p.TempDirectory, "D:\\x");
    p.Selected = 1;
    EXPECT_EQ(loadPreferences(&p), 0);
    EXPECT_EQ(savePreferences(&p), 0);

    // No close follows either create, since no key was opened.
    EXPECT_EQ(registryCalls(), (std::vector<std::string>{kCreate, kCreate}));
    // Neither failing call may change the options the caller already holds; the dialog relies on
    // this when a save fails.
    EXPECT_EQ(p.Selected, 1u);
    EXPECT_STREQ(p.TempDirectory, "D:\\x");
    EXPECT_FALSE(sim::registryKeyExists(kKeyPath));
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
}

// Saves, each from its record into the store as it stands.
struct SaveCase {
    const char* name;
    // Prepares the store after it has been emptied. A case that does nothing here makes the save
    // create the key itself.
    std::function<void()> before;
    uint32_t selected;
    uint32_t erase;
    std::string directory;
};

// The longest directory has 255 characters, which with the NUL fills the record's buffer exactly.
// A longer one would overrun it in the unchecked copy the test makes.
const SaveCase kSaveCases[] = {
    {"over existing values", [] { fixtures::storeOptions(0, 0, "C:\\Old"); }, 1, 0, "D:\\New"},
    {"empty directory is one NUL", [] { fixtures::storeOptions(1, 1, "C:\\Old"); }, 0, 1, ""},
    {"after the key was removed",
     [] {
         fixtures::storeOptions(1, 1, "C:\\Old");
         // The values are stored and the key is then removed, so the save cannot count on a key
         // that existed earlier and must create it again.
         sim::registryRemoveKey(kKeyPath);
     },
     1, 1, "D:\\Again"},
    {"255 characters", [] {}, 0, 0, std::string(255, 'x')},
};

TEST_F(PreferencesTest, SaveWritesAllThreeValues) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        c.before();
        sim::clearCalls();
        Preferences p{};
        p.Selected = c.selected;
        p.Erase = c.erase;
        std::strcpy(p.TempDirectory, c.directory.c_str());
        // A full copy from before the save, used to show that saving leaves the options as they
        // were.
        const Preferences before = p;

        EXPECT_EQ(savePreferences(&p), 1);
        // The stored size counts the NUL: 7 for "D:\New" and 1 for an empty directory.
        const std::string dirSize = std::to_string(c.directory.size() + 1);
        EXPECT_EQ(registryCalls(),
                  (std::vector<std::string>{
                      kCreate, "RegSetValueExA(\"Selected\", 4, 4)", "RegSetValueExA(\"Erase\", 4, 4)",
                      "RegSetValueExA(\"TempDirectory\", 1, " + dirSize + ")", kClose}));
        EXPECT_EQ(storedValue("Selected").bytes, dword(c.selected));
        EXPECT_EQ(storedValue("Erase").bytes, dword(c.erase));
        EXPECT_EQ(storedValue("TempDirectory").type, REG_SZ);
        EXPECT_EQ(storedValue("TempDirectory").bytes, bytesOf(c.directory, true));
        // only the key handle of the record changes
        EXPECT_EQ(p.Selected, before.Selected);
        EXPECT_EQ(p.Erase, before.Erase);
        // Compares the whole buffer, including the bytes behind the terminator, which a string
        // comparison would miss.
        EXPECT_EQ(std::memcmp(p.TempDirectory, before.TempDirectory, sizeof p.TempDirectory), 0);
        EXPECT_EQ(sim::registryOpenHandles(), 0u);
    }
}

TEST_F(PreferencesTest, SaveStopsAtTheFirstFailingWrite) {
    for (unsigned failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        sim::registryReset();
        // Every old value differs from the new one, so each value shows whether it was written.
        fixtures::storeOptions(0, 0, "C:\\Old");
        sim::clearCalls();
        sim::registryFailWrite(failing);
        Preferences p{};
        p.Selected = 1;
        p.Erase = 1;
        std::strcpy(p.TempDirectory, "D:\\New");

        EXPECT_EQ(savePreferences(&p), 0);
        EXPECT_EQ(callsNamed({"RegSetValueExA"}).size(), failing);
        EXPECT_EQ(registryCalls().back(), kClose);
        // the values before the failing one are written, the others keep theirs
        EXPECT_EQ(storedValue("Selected").bytes, dword(failing > 1 ? 1 : 0));
        EXPECT_EQ(storedValue("Erase").bytes, dword(failing > 2 ? 1 : 0));
        // The directory is written last, so it keeps its old text whichever of the three writes
        // fails.
        EXPECT_EQ(storedValue("TempDirectory").bytes, bytesOf("C:\\Old", true));
        EXPECT_EQ(p.Selected, 1u);
        EXPECT_STREQ(p.TempDirectory, "D:\\New");
        EXPECT_EQ(sim::registryOpenHandles(), 0u);
    }
}

TEST_F(PreferencesTest, SaveThenLoadGivesTheSameOptions) {
    Preferences saved{};
    saved.Selected = 1;
    saved.Erase = 1;
    // Unlike the default directory and with a space in it, so a load that fell back to defaults or
    // cut the text would not match.
    std::strcpy(saved.TempDirectory, "E:\\Somewhere else");
    ASSERT_EQ(savePreferences(&saved), 1);

    // Starting from marker bytes, the matching options can only have come from the registry.
    Preferences loaded = markedRecord();
    EXPECT_EQ(loadPreferences(&loaded), 1);
    EXPECT_EQ(loaded.Selected, 1u);
    EXPECT_EQ(loaded.Erase, 1u);
    EXPECT_STREQ(loaded.TempDirectory, "E:\\Somewhere else");
}

} // namespace
