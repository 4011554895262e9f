// The registry stand-in: RegCreateKeyExA, RegSetValueExA, RegQueryValueExA and
// RegCloseKey over an in-memory tree under HKEY_LOCAL_MACHINE, with the
// switches that tests use to make the registry misbehave.
#include "call_log.h"
#include "registry_store.h"

#include <cstring>
#include <map>

namespace sim::win32 {
namespace {

// Access rights the stand-in checks.
constexpr REGSAM kKeyQueryValue = 0x0001;
constexpr REGSAM kKeySetValue = 0x0002;
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// A handle remembers its key by folded path and serial, not by pointer, so a key that is removed
// and then created again at the same path does not come back to life for old handles.
struct OpenHandle {
    std::string path; // folded
    uint64_t serial;  // of the key when the handle was made
    REGSAM access;
};

// Both counters keep running through registryReset, so a handle value or serial from before a
// reset is not given out again.
struct RegistryState {
    KeyMap keys;
    std::map<uintptr_t, OpenHandle> handles;
    uintptr_t nextHandle = 0x1000;
    uint64_t nextSerial = 1;
    LSTATUS failCreate = ERROR_SUCCESS;
    // Zero means no failure is pending; 1 makes the next RegSetValueExA the failing one.
    unsigned failWriteCountdown = 0;
};

RegistryState& state() {
    static RegistryState s;
    return s;
}

// The predefined roots are the eight values 0x80000000 to 0x80000007. newHandle counts up from
// 0x1000, far below them.
bool isPredefinedKey(HKEY key) {
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return value >= 0x80000000u && value <= 0x80000007u;
}

// Generic rights map onto the key rights, as the system's key objects map them.
REGSAM effectiveAccess(REGSAM access) {
    // The generic bits stay set and the key rights are added to them: 0x40000000 becomes
    // 0x40000002, which passes the check for setting values but not the one for querying.
    if (access & (kGenericAll | kMaximumAllowed)) access |= kKeyQueryValue | kKeySetValue;
    if (access & kGenericRead) access |= kKeyQueryValue;
    if (access & kGenericWrite) access |= kKeySetValue;
    return access;
}

// The key a handle names; kErrorKeyDeleted for a handle whose key was removed.
LSTATUS resolveHandle(HKEY key, const OpenHandle** out) {
    auto found = state().handles.find(reinterpret_cast<uintptr_t>(key));
    if (found == state().handles.end()) return kErrorInvalidHandle;
    auto stored = state().keys.find(found->second.path);
    // The path alone is not enough: a key recreated under the same path carries a higher serial,
    // and the old handle must still count as deleted.
    if (stored == state().keys.end() || stored->second.serial != found->second.serial)
        return kErrorKeyDeleted;
    *out = &found->second;
    return ERROR_SUCCESS;
}

// The result of the split is ignored because the argument is the stored path of an existing key,
// which ensureKey built from valid components.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> components;
    splitKeyPath(path, &components);
    return components;
}

// Joining the split parts normalises a path: "A\B\" splits into A and B and comes back as "A\B",
// the form under which keys are stored.
std::string joinPath(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& c : components) {
        if (!path.empty()) path += '\\';
        path += c;
    }
    return path;
}

// Null for a malformed path as well as for a missing key. The empty path also gives null, since
// ensureKey stores no entry for the root.
StoredKey* findKey(const std::string& path) {
    std::vector<std::string> components;
    if (!splitKeyPath(path, &components)) return nullptr;
    auto found = state().keys.find(foldName(joinPath(components)));
    return found == state().keys.end() ? nullptr : &found->second;
}

// Rights are widened once here, so the value calls need to test just the two key rights. The
// caller passes the serial of the key as it is now.
HKEY newHandle(const std::string& foldedPath, uint64_t serial, REGSAM access) {
    uintptr_t value = state().nextHandle;
    state().nextHandle += 8;
    state().handles[value] = OpenHandle{foldedPath, serial, effectiveAccess(access)};
    return reinterpret_cast<HKEY>(value);
}

} // namespace

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale. Keys and values are both looked up by folded name, while the original spelling is kept
// beside them.
std::string foldName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// False for a malformed path, with the parts read so far left in components. The empty path is
// valid and means the root, with no components.
bool splitKeyPath(const std::string& path, std::vector<std::string>* components) {
    components->clear();
    if (path.empty()) return true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        // An empty component is accepted only at the very end. "A\" reaches start 2, the size, and
        // passes; "A\\B" has an empty part at 2 of 4 and fails; "\A" fails at start 0.
        if (end == start) return end == path.size() && start != 0; // trailing backslash only
        components->push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// This is the live map, not a copy: clearing or swapping it changes what open handles resolve to.
KeyMap& registryKeys() { return state().keys; }

// Walks down from the first component and creates what is missing: with "A" present, "A\B\C" adds
// "A\B" and "A\B\C". The reference stays valid while other keys are added, because map nodes do
// not move, and ends when the key is erased.
StoredKey& ensureKey(KeyMap& keys, const std::vector<std::string>& components, bool* created) {
    std::string path;
    StoredKey* key = nullptr;
    bool made = false;
    for (const std::string& component : components) {
        if (!path.empty()) path += '\\';
        path += component;
        auto [it, inserted] = keys.try_emplace(foldName(path));
        if (inserted) {
            it->second.path = path;
            // Serials come from the shared counter even when the map is a separate one, as in
            // decodeStore, so loaded keys never match handles opened before the load.
            it->second.serial = state().nextSerial++;
        }
        // Overwritten on each turn, so it ends up telling whether the last component was new,
        // whatever happened to its parents.
        made = inserted;
        key = &it->second;
    }
    if (created) *created = made;
    static StoredKey none; // callers never pass an empty path
    return key ? *key : none;
}

} // namespace sim::win32

using namespace sim;
using namespace sim::win32;

// ---- control surface ------------------------------------------------------------

namespace sim {

void registryReset() {
    RegistryState& s = state();
    s.keys.clear();
    s.handles.clear();
    s.failCreate = ERROR_SUCCESS;
    s.failWriteCountdown = 0;
}

// The empty path names the root, which has no entry in the store but counts as existing.
bool registryKeyExists(const std::string& key) {
    std::vector<std::string> components;
    if (!splitKeyPath(key, &components)) return false;
    return components.empty() || findKey(key) != nullptr;
}

// out may be null to ask whether the value exists; it is left untouched when the answer is false.
bool registryGet(const std::string& key, const std::string& name, RegValue* out) {
    StoredKey* stored = findKey(key);
    if (!stored) return false;
    auto value = stored->values.find(foldName(name));
    if (value == stored->values.end()) return false;
    if (out) *out = value->second.value;
    return true;
}

// Creates missing keys on the way and ignores a malformed or empty path. It bypasses handles,
// access rights and the failure switches.
void registrySet(const std::string& key, const std::string& name, DWORD type,
                 const std::vector<uint8_t>& bytes) {
    std::vector<std::string> components;
    if (!splitKeyPath(key, &components) || components.empty()) return;
    StoredKey& stored = ensureKey(state().keys, components);
    StoredValue& value = stored.values[foldName(name)];
    // The first spelling wins: writing "ERASE" over "Erase" changes the data but keeps the name
    // "Erase".
    if (value.name.empty()) value.name = name;
    value.value.type = type;
    value.value.bytes = bytes;
}

void registryRemoveValue(const std::string& key, const std::string& name) {
    if (StoredKey* stored = findKey(key)) stored->values.erase(foldName(name));
}

// Removes the key with everything below it. Handles to removed keys stay open and answer
// kErrorKeyDeleted until they are closed.
void registryRemoveKey(const std::string& key) {
    std::vector<std::string> components;
    if (!splitKeyPath(key, &components) || components.empty()) return;
    const std::string folded = foldName(joinPath(components));
    // The added backslash keeps siblings apart: removing "a\b" takes "a\b\c" but spares "a\bc".
    const std::string below = folded + '\\';
    KeyMap& keys = state().keys;
    // The whole map is scanned because a subtree need not follow its key directly: "a\b-x" sorts
    // between "a\b" and "a\b\c".
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->first == folded || it->first.compare(0, below.size(), below) == 0)
            it = keys.erase(it);
        else
            ++it;
    }
}

// The error stays in force for later RegCreateKeyExA calls, opening existing keys included, until
// it is set to ERROR_SUCCESS or the registry is reset.
void registryFailCreate(LSTATUS error) { state().failCreate = error; }

// The k-th RegSetValueExA from now fails, once. With k = 2 the first call counts down to 1 and
// goes on, the second reaches 0 and fails, and later calls are unaffected; k = 0 cancels.
void registryFailWrite(unsigned k) { state().failWriteCountdown = k; }

// Handles whose key was removed still count, since only RegCloseKey and registryReset take entries
// out.
size_t registryOpenHandles() { return state().handles.size(); }

std::vector<std::string> registryKeyNames() {
    std::vector<std::string> names;
    for (const auto& [folded, key] : state().keys) names.push_back(key.path);
    return names;
}

} // namespace sim

// ---- the API ----------------------------------------------------------------------

extern "C" LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                                          DWORD /*options*/, REGSAM access,
                                          const LPSECURITY_ATTRIBUTES /*security*/, PHKEY result,
                                          LPDWORD disposition) try {
    logLine("RegCreateKeyExA(" + quoted(subKey ? subKey : "") + ", " + hex(access) + ")");
    if (result == nullptr) return kErrorInvalidParameter;
    *result = nullptr;
    if (subKey == nullptr) return kErrorInvalidParameter;

    // the key the sub key is relative to: the machine root or a key opened before
    std::vector<std::string> components;
    if (key == HKEY_LOCAL_MACHINE) {
        // root of the store
    } else if (isPredefinedKey(key)) {
        return kErrorInvalidHandle; // only HKEY_LOCAL_MACHINE is simulated
    } else {
        const OpenHandle* base = nullptr;
        if (LSTATUS error = resolveHandle(key, &base)) return error;
        // Starts from the stored path rather than the folded one in the handle, so new sub keys
        // inherit the parent's spelling. The lookup cannot add an entry: resolveHandle has just
        // found the key.
        components = componentsOf(state().keys[base->path].path);
    }
    // Tested after the base handle, so a bad handle reports its own error, and before ensureKey,
    // so a simulated failure creates nothing.
    if (state().failCreate != ERROR_SUCCESS) return state().failCreate;

    std::vector<std::string> below;
    // An empty sub key is valid and gives no components, which reopens the key that the handle
    // names.
    if (subKey[0] == '\\' || !splitKeyPath(subKey, &below)) return kErrorBadPathname;
    components.insert(components.end(), below.begin(), below.end());

    // the root itself is not handed out as a new key
    if (components.empty()) return kErrorInvalidParameter;

    // open the key, or create it with every missing parent
    bool created = false;
    StoredKey& stored = ensureKey(state().keys, components, &created);
    const std::string folded = foldName(stored.path);
    const uint64_t serial = stored.serial;
    *result = newHandle(folded, serial, access);
    // Every success makes a separate handle, even for a key that is already open, and each one has
    // to be closed.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}
SIM_ENTRY_FAILS_WITH(kErrorOutOfMemory)

extern "C" LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD /*reserved*/, DWORD type,
                                         const BYTE* data, DWORD size) try {
    logLine("RegSetValueExA(" + quoted(name ? name : "") + ", " + std::to_string(type) + ", " +
            std::to_string(size) + ")");
    RegistryState& s = state();
    bool failThisOne = false;
    // Counted before the checks below, so a call refused for another reason uses up a count too.
    if (s.failWriteCountdown > 0) failThisOne = --s.failWriteCountdown == 0;

    if (key == HKEY_LOCAL_MACHINE) return ERROR_ACCESS_DENIED;
    const OpenHandle* handle = nullptr;
    if (LSTATUS error = resolveHandle(key, &handle)) return error;
    if (!(handle->access & kKeySetValue)) return ERROR_ACCESS_DENIED;
    // Null data with size 0 is allowed and stores an empty value.
    if (data == nullptr && size > 0) return kErrorNoAccess;
    // Comes last, so a call that is wrong in itself reports its own error rather than the
    // simulated one.
    if (failThisOne) return ERROR_ACCESS_DENIED;

    StoredKey& stored = s.keys[handle->path];
    // A null name and an empty name both mean the key's unnamed value.
    const std::string valueName = name ? name : "";
    StoredValue& value = stored.values[foldName(valueName)];
    if (value.name.empty()) value.name = valueName;
    value.value.type = type;
    value.value.bytes.assign(data, data + size);
    return ERROR_SUCCESS;
}
SIM_ENTRY_FAILS_WITH(kErrorOutOfMemory)

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                           LPDWORD size) try {
    logLine("RegQueryValueExA(" + quoted(name ? name : "") + ", " + std::to_string(size ? *size : 0) + ")");
    if (reserved != nullptr) return kErrorInvalidParameter;
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    if (key == HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND; // the root holds no values
    const OpenHandle* handle = nullptr;
    if (LSTATUS error = resolveHandle(key, &handle)) return error;
    if (!(handle->access & kKeyQueryValue)) return ERROR_ACCESS_DENIED;

    const StoredKey& stored = state().keys[handle->path];
    auto found = stored.values.find(foldName(name ? name : ""));
    if (found == stored.values.end()) return ERROR_FILE_NOT_FOUND;
    const RegValue& value = found->second.value;
    // Set before the size is compared, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type) *type = value.type;

    // a null data pointer asks for the size only
    const DWORD needed = static_cast<DWORD>(value.bytes.size());
    if (data == nullptr) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    // size is not null here, as data without a size was refused above. For a 4-byte value and
    // *size 2, nothing is copied, *size becomes 4 and the caller can retry.
    if (needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (needed) std::memcpy(data, value.bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}
SIM_ENTRY_FAILS_WITH(kErrorOutOfMemory)

extern "C" LSTATUS WINAPI RegCloseKey(HKEY key) try {
    logLine("RegCloseKey()");
    if (isPredefinedKey(key)) return ERROR_SUCCESS;
    // Does not go through resolveHandle, so a handle to a removed key can still be closed. Closing
    // twice gives kErrorInvalidHandle.
    if (state().handles.erase(reinterpret_cast<uintptr_t>(key)) == 0) return kErrorInvalidHandle;
    return ERROR_SUCCESS;
}
SIM_ENTRY_FAILS_WITH(kErrorOutOfMemory)
