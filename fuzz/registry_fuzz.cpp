// Arbitrary registry contents (types, sizes, bytes, missing values) through
// loadPreferences: it must never read or write out of bounds, must close the
// key, and must leave TempDirectory a NUL-terminated string of at most 255
// characters.
#include "fuzz_input.h"
#include "settings/preferences.h"
#include "win32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kKey = "Software\\Quibrant\\Parvilune";
    static const char* const kNames[] = {"Selected", "Erase", "TempDirectory"};
    FuzzInput in(data, size);
    sim::registryReset();
    const uint8_t present = in.take<uint8_t>();
    if (present & 0x80) {
        for (int i = 0; i < 3; ++i) {
            if (!(present & (1u << i))) continue;
            DWORD type = in.take<uint8_t>() % 12;
            size_t length = in.take<uint16_t>() % 300;
            sim::registrySet(kKey, kNames[i], type, in.bytes(length));
        }
    }
    Preferences prefs;
    std::memset(&prefs, in.take<uint8_t>(), sizeof prefs);
    loadPreferences(&prefs);
    if (std::memchr(prefs.TempDirectory, 0, sizeof prefs.TempDirectory) == nullptr ||
        std::strlen(prefs.TempDirectory) > 255 || sim::registryOpenHandles() != 0) {
        std::fprintf(stderr, "TempDirectory not terminated or key left open\n");
        std::abort();
    }
    return 0;
}
