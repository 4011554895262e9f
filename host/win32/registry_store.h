// The in-memory registry behind the Reg* stand-ins, shared by the API calls,
// the control surface and the file persistence.
#ifndef PARVILUNE_HOST_WIN32_REGISTRY_STORE_H
#define PARVILUNE_HOST_WIN32_REGISTRY_STORE_H

#include "win32_sim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::win32 {

struct StoredValue {
    std::string name; // as first written
    RegValue value;
};

struct StoredKey {
    std::string path;                          // full path under HKEY_LOCAL_MACHINE, as first created
    uint64_t serial = 0;                       // a removed and re-created key is a different key
    std::map<std::string, StoredValue> values; // by folded name
};

// Keys by folded full path; the root (empty path) is implicit and holds no values.
using KeyMap = std::map<std::string, StoredKey>;

// ASCII case folding, as the registry compares names.
std::string foldName(const std::string& name);

// Splits a path at backslashes; false when a component is empty (a trailing
// backslash is allowed and ignored).
bool splitKeyPath(const std::string& path, std::vector<std::string>* components);

// The store's keys; the persistence replaces them wholesale.
KeyMap& registryKeys();

// Adds the key and every missing parent to the map; answers the key.
StoredKey& ensureKey(KeyMap& keys, const std::vector<std::string>& components, bool* created = nullptr);

} // namespace sim::win32

#endif
