// Arbitrary registry contents (types, sizes, bytes, missing values, an empty
// key, failing creates and writes) through loadPreferences, checked against a
// model of what the load must answer and read; a loaded record saved and
// loaded again must come back the same. The key is never left open and
// TempDirectory is always a NUL-terminated string of at most 255 characters.
#include "fuzz_input.h"
#include "settings/preferences.h"
#include "win32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kKey = kOptionsKeyName;
const char* const kNames[] = {"Selected", "Erase", "TempDirectory"};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "registry_fuzz: %s\n", what);
    std::abort();
}

void checkRecord(const Preferences& prefs) {
    if (std::memchr(prefs.TempDirectory, 0, sizeof prefs.TempDirectory) == nullptr)
        fail("TempDirectory not terminated");
    if (sim::registryOpenHandles() != 0) fail("key left open");
}

// What a load of the stored values must give: the result and, on success, the
// record. A flag takes the stored bytes over its low bytes; "Erase" is offered
// as many bytes as "Selected" had; the directory ends at its first NUL or at
// 255 characters.
struct Expected {
    int32_t result = 0;
    Preferences prefs;
};

void copyValue(void* field, const sim::RegValue& value) {
    if (!value.bytes.empty()) std::memcpy(field, value.bytes.data(), value.bytes.size());
}

Expected model(bool keyExists, const bool present[3], const sim::RegValue values[3],
               const Preferences& start) {
    Expected e;
    e.prefs = start;
    if (!keyExists) {
        e.result = 1;
        e.prefs.Selected = 0;
        e.prefs.Erase = 0;
        std::memset(e.prefs.TempDirectory, 0, sizeof e.prefs.TempDirectory);
        std::strcpy(e.prefs.TempDirectory, "C:\\Windows\\Temp");
        return e;
    }
    if (!present[0] || values[0].bytes.size() > 4) return e;
    copyValue(&e.prefs.Selected, values[0]);
    if (!present[1] || values[1].bytes.size() > values[0].bytes.size()) return e;
    copyValue(&e.prefs.Erase, values[1]);
    if (!present[2] || values[2].bytes.size() > 256) return e;
    copyValue(e.prefs.TempDirectory, values[2]);
    if (values[2].bytes.size() < 256) e.prefs.TempDirectory[values[2].bytes.size()] = '\0';
    e.prefs.TempDirectory[255] = '\0';
    e.result = 1;
    return e;
}

bool sameOptions(const Preferences& a, const Preferences& b) {
    return a.Selected == b.Selected && a.Erase == b.Erase &&
           std::strcmp(a.TempDirectory, b.TempDirectory) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    sim::registryReset();

    // bit 7: the key exists; bits 0-2: which values it holds; bit 6: failures
    const uint8_t present = in.take<uint8_t>();
    const bool keyExists = (present & 0x80) != 0;
    bool has[3] = {false, false, false};
    sim::RegValue values[3];
    if (keyExists) {
        sim::registrySet(kKey, "Other", REG_DWORD, {1, 0, 0, 0});
        sim::registryRemoveValue(kKey, "Other");
        for (int i = 0; i < 3; ++i) {
            if (!(present & (1u << i))) continue;
            has[i] = true;
            values[i].type = in.take<uint8_t>() % 12;
            const size_t length = in.take<uint16_t>() % 300;
            values[i].bytes = in.bytes(length);
            sim::registrySet(kKey, kNames[i], values[i].type, values[i].bytes);
        }
    }
    const bool failures = (present & 0x40) != 0;
    if (failures) {
        const uint8_t how = in.take<uint8_t>();
        if (how & 0x80) sim::registryFailCreate(5); // ERROR_ACCESS_DENIED
        sim::registryFailWrite(how & 3);
    }

    Preferences prefs;
    std::memset(&prefs, in.take<uint8_t>(), sizeof prefs);
    prefs.TempDirectory[255] = '\0'; // the record a module holds is a string
    const Preferences start = prefs;
    const int32_t result = loadPreferences(&prefs);
    checkRecord(prefs);

    if (!failures) {
        const Expected expected = model(keyExists, has, values, start);
        if (result != expected.result) fail("load result differs from the model");
        if (result == 1 && !sameOptions(prefs, expected.prefs)) fail("loaded options differ from the model");
    }
    if (result != 1) return 0;

    // what was loaded, saved and loaded again, is the same
    sim::registryFailCreate(0);
    sim::registryFailWrite(0);
    if (savePreferences(&prefs) != 1) fail("save after a load failed");
    checkRecord(prefs);
    Preferences again;
    std::memset(&again, 0, sizeof again);
    if (loadPreferences(&again) != 1) fail("load after a save failed");
    checkRecord(again);
    if (!sameOptions(prefs, again)) fail("options changed through a save and a load");
    return 0;
}
