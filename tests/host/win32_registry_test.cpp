// The registry stand-in: dispositions, queries that fit or don't, missing
// values, handles, access rights and the failure switches.
#include "sim_host.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the registry calls of the host simulation through the Windows API and checks the outcome
// through the sim helpers, or sets a value up with the helpers and reads it back through the API.
// The simulated store, its open handles and its failure switches are shared by the whole process,
// so the fixture resets them around each test, and table-driven tests reset them again for each
// row. Most tests get their handle from the fixture's open(), which expects success; tests of
// refused creates call RegCreateKeyExA directly. Handles are closed by the tests themselves, as
// nothing here closes them automatically.
const char* const kKey = "Software\\Quibrant\\Parvilune";
// The union of the two masks below: 0x20019 | 0x20006 = 0x2001F.
constexpr REGSAM kReadWrite = 0x2001F;
constexpr REGSAM kRead = 0x20019;
constexpr REGSAM kWrite = 0x20006;
// Const rather than constexpr, because a reinterpret_cast is not allowed in a constant expression.
HKEY const kCurrentUser = reinterpret_cast<HKEY>(uintptr_t(0x80000001u));

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> filled(size_t n) {
    std::vector<uint8_t> out(n);
    // Neighbouring bytes differ, so a shifted or repeated copy shows up: filled(4) is 1, 8, 15,
    // 22. The cast keeps the low eight bits for longer runs.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
}

class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::registryReset();
    }
    void TearDown() override {
        // Done here so that recording also ends when a test stops early on a failed ASSERT.
        sim::recordCalls(false);
        sim::registryReset();
    }

    // Opens or creates the key; fails the test when the system refuses.
    HKEY open(const char* subKey = kKey, REGSAM access = kReadWrite, DWORD* disposition = nullptr) {
        // Stays null if the create is refused. The caller then goes on with a null key, because
        // EXPECT_EQ records the failure without leaving the function; ASSERT_EQ cannot be used in
        // a function that returns a value.
        HKEY key = nullptr;
        DWORD ignored = 0;
        // The disposition goes to the caller's variable if one was given, otherwise to a local
        // that is dropped.
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, disposition ? disposition : &ignored),
                  ERROR_SUCCESS);
        return key;
    }
};

// ---- creating and opening keys -------------------------------------------------------

struct DispositionCase {
    const char* name;
    std::vector<const char*> existing; // keys present before
    const char* subKey;
    DWORD disposition;
    // Looked up without regard to case, which the last row uses by asking for the child in lower
    // case.
    std::vector<const char*> afterwards; // keys that must exist then
};

TEST_F(Win32Registry, CreateAnswersTheDispositionAndMakesMissingParents) {
    const DispositionCase cases[] = {
        {"empty store", {}, kKey, REG_CREATED_NEW_KEY, {"Software", "Software\\Quibrant", kKey}},
        {"key present", {kKey}, kKey, REG_OPENED_EXISTING_KEY, {kKey}},
        {"other case", {kKey}, "SOFTWARE\\quibrant\\PARVILUNE", REG_OPENED_EXISTING_KEY, {kKey}},
        {"only the parent present", {"Software"}, kKey, REG_CREATED_NEW_KEY, {"Software\\Quibrant", kKey}},
        {"trailing backslash", {kKey}, "Software\\Quibrant\\Parvilune\\", REG_OPENED_EXISTING_KEY, {kKey}},
        {"a child below an existing key",
         {kKey},
         "Software\\Quibrant\\Parvilune\\Child",
         REG_CREATED_NEW_KEY,
         {kKey, "software\\quibrant\\parvilune\\child"}},
    };
    for (const DispositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty store; otherwise the keys made by one row would turn a
        // later "created" into "opened".
        sim::registryReset();
        // Writing a value brings the key into being, and removing the value again leaves the bare
        // key behind. The row then meets a key that exists but holds nothing.
        for (const char* k : c.existing) sim::registrySet(k, "v", REG_DWORD, bytes({1, 0, 0, 0}));
        for (const char* k : c.existing) sim::registryRemoveValue(k, "v");
        DWORD disposition = 0;
        HKEY key = open(c.subKey, kReadWrite, &disposition);
        EXPECT_NE(key, nullptr);
        EXPECT_EQ(disposition, c.disposition);
        // Missing parents count as well: with only "Software" present, one create must add both
        // "Software\Quibrant" and the key below it.
        for (const char* k : c.afterwards) EXPECT_TRUE(sim::registryKeyExists(k)) << k;
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

struct CreateErrorCase {
    const char* name;
    HKEY root;
    const char* subKey;
    bool nullResult;
    // Handed to registryFailCreate; 0 leaves the switch off, so the refusal has to come from the
    // arguments.
    LSTATUS failSwitch;
    LSTATUS expected;
};

TEST_F(Win32Registry, CreateFailuresLeaveNoKeyAndNoHandle) {
    HKEY const unknown = reinterpret_cast<HKEY>(uintptr_t(0x7777));
    const CreateErrorCase cases[] = {
        {"another root", kCurrentUser, kKey, false, 0, sim::kErrorInvalidHandle},
        {"an unknown handle", unknown, kKey, false, 0, sim::kErrorInvalidHandle},
        {"leading backslash", HKEY_LOCAL_MACHINE, "\\Software\\Quibrant", false, 0, sim::kErrorBadPathname},
        {"empty component", HKEY_LOCAL_MACHINE, "Software\\\\Quibrant", false, 0, sim::kErrorBadPathname},
        {"no result pointer", HKEY_LOCAL_MACHINE, kKey, true, 0, sim::kErrorInvalidParameter},
        {"no sub key", HKEY_LOCAL_MACHINE, nullptr, false, 0, sim::kErrorInvalidParameter},
        {"access denied switch", HKEY_LOCAL_MACHINE, kKey, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"any error from the switch", HKEY_LOCAL_MACHINE, kKey, false, 1450, 1450},
    };
    for (const CreateErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        // Must follow the reset, which clears the switch.
        sim::registryFailCreate(c.failSwitch);
        // Starts as a non-null value so that the null check below proves the failed call cleared
        // the handle. The 99 in disposition works the other way round: it must survive the call.
        HKEY key = reinterpret_cast<HKEY>(uintptr_t(0x1234));
        DWORD disposition = 99;
        EXPECT_EQ(RegCreateKeyExA(c.root, c.subKey, 0, nullptr, 0, kReadWrite, nullptr,
                                  c.nullResult ? nullptr : &key, &disposition),
                  c.expected);
        // With a null result pointer the call never sees key, which then still holds 0x1234.
        if (!c.nullResult) {
            EXPECT_EQ(key, nullptr);
        }
        EXPECT_EQ(disposition, 99u);
        // Looking for the topmost component is enough to show that nothing was made on the way,
        // even for the path whose fault comes only after "Software".
        EXPECT_FALSE(sim::registryKeyExists("Software"));
        EXPECT_EQ(sim::registryOpenHandles(), 0u);
    }
}

TEST_F(Win32Registry, FailCreateLastsUntilDisabled) {
    sim::registryFailCreate(ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Repeated to show that the create switch is not used up by a failure, unlike the write
    // switch, which fails a single call.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, kReadWrite, nullptr, &key, &disposition),
            ERROR_ACCESS_DENIED);
    // Zero turns the switch off; the open() that follows reports a failure if creates are still
    // refused.
    sim::registryFailCreate(0);
    EXPECT_EQ(RegCloseKey(open()), ERROR_SUCCESS);
}

TEST_F(Win32Registry, EveryCreateHandsOutANewHandleAndEachClosesOnce) {
    HKEY first = open();
    HKEY second = open();
    // Both handles lead to the same key, yet each has its own identity and is counted and closed
    // separately.
    EXPECT_NE(first, second);
    EXPECT_EQ(sim::registryOpenHandles(), 2u);
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(sim::registryOpenHandles(), 1u);
    // A second close is refused and must not take the other handle with it: second still closes
    // normally on the next line and brings the count from 1 to 0.
    EXPECT_EQ(RegCloseKey(first), sim::kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
    // A number that was never handed out is refused in the same way as a closed handle.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x4321))), sim::kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // predefined: nothing to close
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
}

TEST_F(Win32Registry, AClosedHandleNoLongerReachesTheKey) {
    HKEY key = open();
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const DWORD zero = 0;
    // The error has to name the handle. "Erase" was never stored, so a query that got through to
    // the key would answer ERROR_FILE_NOT_FOUND instead.
    EXPECT_EQ(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              sim::kErrorInvalidHandle);
    DWORD size = 4;
    DWORD out = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Erase", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              sim::kErrorInvalidHandle);
}

TEST_F(Win32Registry, CreateRelativeToAnOpenKey) {
    // The sub key below is resolved against this handle: "Software" plus "Quibrant\Parvilune"
    // gives the full path in kKey, which is then looked up from the top.
    HKEY base = open("Software");
    HKEY child = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(base, "Quibrant\\Parvilune", 0, nullptr, 0, kReadWrite, nullptr, &child,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(sim::registryKeyExists(kKey));
    RegCloseKey(child);
    RegCloseKey(base);
}

// ---- values -------------------------------------------------------------------------

struct QueryCase {
    const char* name;
    std::vector<uint8_t> stored;
    // The size passed in, which may be smaller than the real buffer.
    DWORD offered;
    LSTATUS result;
    // After success the number of bytes copied, after ERROR_MORE_DATA the number needed: 5 stored
    // bytes against 4 offered leave 5 here.
    DWORD sizeAfter;
    bool copied;
};

TEST_F(Win32Registry, QueryCopiesWhatFitsAndAsksForMoreOtherwise) {
    const QueryCase cases[] = {
        {"exactly the room offered", filled(4), 4, ERROR_SUCCESS, 4, true},
        {"shorter than the room", filled(2), 4, ERROR_SUCCESS, 2, true},
        {"empty value", {}, 4, ERROR_SUCCESS, 0, true},
        {"one byte too many", filled(5), 4, ERROR_MORE_DATA, 5, false},
        {"256 bytes in 256", filled(256), 256, ERROR_SUCCESS, 256, true},
        {"257 bytes in 256", filled(257), 256, ERROR_MORE_DATA, 257, false},
        {"no room at all", filled(1), 0, ERROR_MORE_DATA, 1, false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        sim::registrySet(kKey, "TempDirectory", REG_BINARY, c.stored);
        HKEY key = open();
        // Larger than the longest stored value, 257 bytes, so a copy that ignores the offered size
        // lands inside the vector and is seen as a changed 0xEE.
        std::vector<uint8_t> buffer(300, 0xEE);
        DWORD size = c.offered;
        EXPECT_EQ(RegQueryValueExA(key, "TempDirectory", nullptr, nullptr, buffer.data(), &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.copied) {
            EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), buffer.begin()));
            // The first byte after the value must still hold the fill. For the empty value that is
            // buffer[0], so nothing at all may have been written.
            EXPECT_EQ(buffer[c.stored.size()], 0xEE) << "wrote past the stored bytes";
        } else {
            // A value that doesn't fit is not copied in part; the whole buffer has to keep its
            // fill.
            EXPECT_EQ(buffer, std::vector<uint8_t>(300, 0xEE)) << "buffer touched on failure";
        }
        RegCloseKey(key);
    }
}

TEST_F(Win32Registry, QueryOfAMissingValueIsFileNotFoundAndTouchesNothing) {
    // Another value is stored so that the key exists and only the name asked for is missing.
    sim::registrySet(kKey, "Erase", REG_DWORD, bytes({1, 0, 0, 0}));
    HKEY key = open();
    // Output, size and type all start with recognisable values, since a failed lookup must leave
    // the three of them as they were.
    DWORD out = 0xAAAAAAAA;
    DWORD size = 4;
    DWORD type = 77;
    EXPECT_EQ(RegQueryValueExA(key, "Selected", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, 0xAAAAAAAAu);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, 77u);
    RegCloseKey(key);
}

TEST_F(Win32Registry, QueryArgumentsTheSystemAllowsAndRefuses) {
    // The terminating NUL is part of the stored bytes, which makes the size 3 and lets the buffer
    // be compared as a string.
    sim::registrySet(kKey, "TempDirectory", REG_SZ, bytes({'C', ':', 0}));
    HKEY key = open();
    char buffer[16] = {};

    // the stored type, when asked for; a null type pointer is fine
    DWORD type = 0;
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "TempDirectory", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buffer, "C:");
    // The size is both input and output: the call before left 3 in it, so the full room is offered
    // anew.
    size = sizeof buffer;
    EXPECT_EQ(
        RegQueryValueExA(key, "tempdirectory", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
        ERROR_SUCCESS)
        << "value names compare without case";

    // a null data pointer asks for the size
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "TempDirectory", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);

    // data without a size, or a reserved pointer, is refused
    EXPECT_EQ(
        RegQueryValueExA(key, "TempDirectory", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
        sim::kErrorInvalidParameter);
    DWORD reserved = 0;
    // A valid size again, so that the reserved pointer is the only thing wrong with this call.
    size = sizeof buffer;
    EXPECT_EQ(
        RegQueryValueExA(key, "TempDirectory", &reserved, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
        sim::kErrorInvalidParameter);
    RegCloseKey(key);
}

TEST_F(Win32Registry, SetKeepsAnyTypeAsTheBytesGiven) {
    HKEY key = open();
    const char text[] = "C:\\Windows\\Temp";
    const BYTE odd[] = {0xFF, 0x00, 0x7F};
    // The text has 15 characters and the array 16 bytes with its NUL; passing 15 leaves the NUL
    // out.
    EXPECT_EQ(RegSetValueExA(key, "TempDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 15),
              ERROR_SUCCESS); // no NUL stored, none added
    // Neither the type number nor the length is checked against the other: type 11 is kept with
    // just three bytes.
    EXPECT_EQ(RegSetValueExA(key, "Selected", 0, 11, odd, 3), ERROR_SUCCESS);
    // Null data is accepted when the size is 0 and stores an empty value. With a size of 4, as in
    // the next call, it is refused and no value appears.
    EXPECT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Bad", 0, REG_BINARY, nullptr, 4), sim::kErrorNoAccess);

    sim::RegValue value;
    ASSERT_TRUE(sim::registryGet(kKey, "TempDirectory", &value));
    EXPECT_EQ(value.type, REG_SZ);
    EXPECT_EQ(value.bytes, std::vector<uint8_t>(text, text + 15));
    // Read back in another case than it was written, as value names ignore case here too.
    ASSERT_TRUE(sim::registryGet(kKey, "selected", &value));
    EXPECT_EQ(value.type, 11u);
    EXPECT_EQ(value.bytes, bytes({0xFF, 0x00, 0x7F}));
    ASSERT_TRUE(sim::registryGet(kKey, "Empty", &value));
    EXPECT_TRUE(value.bytes.empty());
    EXPECT_FALSE(sim::registryGet(kKey, "Bad", &value));

    // a second write replaces type and bytes
    const DWORD two = 2;
    // The name differs only in case, so this overwrites the three odd bytes instead of adding a
    // second value. The DWORD 2 is then found as 2, 0, 0, 0, low byte first.
    EXPECT_EQ(RegSetValueExA(key, "SELECTED", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
              ERROR_SUCCESS);
    ASSERT_TRUE(sim::registryGet(kKey, "Selected", &value));
    EXPECT_EQ(value.type, REG_DWORD);
    EXPECT_EQ(value.bytes, bytes({2, 0, 0, 0}));
    RegCloseKey(key);
}

TEST_F(Win32Registry, ValuesSetByTestsReadBackThroughTheApi) {
    // Two bytes where a reader of a DWORD would expect four, under a type that is not REG_DWORD.
    sim::registrySet(kKey, "Selected", REG_BINARY, bytes({2, 0}));
    HKEY key = open();
    // All bits are set beforehand: the stored 02 00 replaces the two low bytes and the high half
    // remains, giving 0xFFFF0002.
    uint32_t flag = 0xFFFFFFFF;
    DWORD size = 4;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Selected", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(flag, 0xFFFF0002u) << "only the stored bytes are copied";
    RegCloseKey(key);
}

struct AccessCase {
    const char* name;
    // Opening succeeds with each of these masks, even 0; the rights are tested when the handle is
    // used.
    REGSAM access;
    LSTATUS write;
    LSTATUS query;
};

TEST_F(Win32Registry, TheHandleCarriesTheAccessAskedFor) {
    const AccessCase cases[] = {
        {"read and write (0x2001F)", kReadWrite, ERROR_SUCCESS, ERROR_SUCCESS},
        {"KEY_READ", kRead, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {"KEY_WRITE", kWrite, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"GENERIC_READ", 0x80000000u, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {"MAXIMUM_ALLOWED", 0x02000000u, ERROR_SUCCESS, ERROR_SUCCESS},
        {"nothing", 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::registryReset();
        // The value must exist, or a permitted query would fail with ERROR_FILE_NOT_FOUND. Setting
        // it through the helper needs no handle and hence no write access.
        sim::registrySet(kKey, "Erase", REG_DWORD, bytes({1, 0, 0, 0}));
        HKEY key = open(kKey, c.access);
        const DWORD zero = 0;
        EXPECT_EQ(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
                  c.write);
        DWORD out = 0;
        DWORD size = 4;
        EXPECT_EQ(RegQueryValueExA(key, "Erase", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
                  c.query);
        RegCloseKey(key);
    }
}

// ---- failure switches and changes behind the plug-in's back --------------------------

TEST_F(Win32Registry, FailWriteHitsOnlyTheKthWriteFromNow) {
    HKEY key = open();
    const DWORD one = 1;
    const BYTE* data = reinterpret_cast<const BYTE*>(&one);
    // Counts from this call on: A is the first write and passes, B is the second and fails, and
    // the switch is then spent, so C passes.
    sim::registryFailWrite(2);
    EXPECT_EQ(RegSetValueExA(key, "A", 0, REG_DWORD, data, 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "B", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(key, "C", 0, REG_DWORD, data, 4), ERROR_SUCCESS);
    // Writing the same name again succeeds, which shows that the failure belonged to the count and
    // not to the name.
    EXPECT_EQ(RegSetValueExA(key, "B", 0, REG_DWORD, data, 4), ERROR_SUCCESS);
    // A null result pointer asks only whether the value exists.
    EXPECT_TRUE(sim::registryGet(kKey, "A", nullptr));
    EXPECT_TRUE(sim::registryGet(kKey, "C", nullptr));

    // Armed for the very next write and then switched off; the write of D would fail if 0 didn't
    // cancel it.
    sim::registryFailWrite(1);
    sim::registryFailWrite(0); // disabled again
    EXPECT_EQ(RegSetValueExA(key, "D", 0, REG_DWORD, data, 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Win32Registry, AFailedWriteStoresNothing) {
    sim::registrySet(kKey, "Erase", REG_DWORD, bytes({1, 0, 0, 0}));
    HKEY key = open();
    sim::registryFailWrite(1);
    const DWORD zero = 0;
    EXPECT_NE(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              ERROR_SUCCESS);
    sim::RegValue value;
    // The old value has to be intact, neither removed nor replaced by the zero.
    ASSERT_TRUE(sim::registryGet(kKey, "Erase", &value));
    EXPECT_EQ(value.bytes, bytes({1, 0, 0, 0}));
    RegCloseKey(key);
}

TEST_F(Win32Registry, RemovedValuesAndKeys) {
    sim::registrySet(kKey, "Erase", REG_DWORD, bytes({1, 0, 0, 0}));
    sim::registrySet(std::string(kKey) + "\\Child", "X", REG_DWORD, bytes({1, 0, 0, 0}));
    // Opened before anything is removed, because the test follows what happens to a handle that is
    // already out.
    HKEY key = open();
    sim::registryRemoveValue(kKey, "ERASE");
    DWORD out = 0;
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Erase", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              ERROR_FILE_NOT_FOUND);

    // a removed key takes its sub keys along; an open handle to it is dead
    sim::registryRemoveKey("software\\QUIBRANT");
    EXPECT_FALSE(sim::registryKeyExists(kKey));
    EXPECT_FALSE(sim::registryKeyExists(std::string(kKey) + "\\Child"));
    EXPECT_TRUE(sim::registryKeyExists("Software"));
    const DWORD zero = 0;
    // The code differs from the one for a closed handle: this handle is still open, but the key
    // behind it is gone.
    EXPECT_EQ(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              sim::kErrorKeyDeleted);
    EXPECT_EQ(RegQueryValueExA(key, "Erase", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              sim::kErrorKeyDeleted);

    // creating the key again makes a new key; the old handle stays dead
    DWORD disposition = 0;
    // The path is the same as before, but a handle belongs to the key it was opened on and not to
    // the path, so the old one does not come back to life.
    HKEY again = open(kKey, kReadWrite, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              sim::kErrorKeyDeleted);
    // A handle to a deleted key still has to be closed, and closing it succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
}

TEST_F(Win32Registry, ResetForgetsKeysHandlesAndSwitches) {
    sim::registrySet(kKey, "Erase", REG_DWORD, bytes({1, 0, 0, 0}));
    // The handle is deliberately dropped without closing, so that the reset has an open one to
    // forget. This comes before the switches are armed, as open() would otherwise be refused.
    open();
    sim::registryFailWrite(1);
    sim::registryFailCreate(ERROR_ACCESS_DENIED);
    sim::registryReset();
    EXPECT_FALSE(sim::registryKeyExists("Software"));
    EXPECT_EQ(sim::registryOpenHandles(), 0u);
    // Succeeds only if the create switch was cleared, and the write after it only if the write
    // switch was.
    HKEY key = open();
    const DWORD zero = 0;
    EXPECT_EQ(RegSetValueExA(key, "Erase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// ---- call record -----------------------------------------------------------------------

TEST_F(Win32Registry, CallsAreRecordedWithTheirArguments) {
    sim::recordCalls(true);
    HKEY key = open();
    const DWORD zero = 0;
    RegSetValueExA(key, "Selected", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    DWORD out = 0;
    DWORD size = 4;
    // "Erase" was never stored, so this query finds nothing; it is recorded all the same.
    RegQueryValueExA(key, "Erase", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size);
    size = 256;
    RegQueryValueExA(key, "Selected", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size);
    RegCloseKey(key);
    // The entries keep call order and show the size offered on entry, so the last query reads 256
    // although the stored value has four bytes. In the write entry the type and the size are both
    // 4.
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                                "RegCreateKeyExA(\"Software\\Quibrant\\Parvilune\", 0x2001F)",
                                "RegSetValueExA(\"Selected\", 4, 4)",
                                "RegQueryValueExA(\"Erase\", 4)",
                                "RegQueryValueExA(\"Selected\", 256)",
                                "RegCloseKey()",
                            }));
    sim::recordCalls(false);
    // A create and a close while recording is off: the list keeps its five entries and gains none.
    RegCloseKey(open());
    EXPECT_EQ(sim::calls().size(), 5u) << "nothing recorded while recording is off";
}

} // namespace
