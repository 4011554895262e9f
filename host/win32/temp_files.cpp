// GetTempFileNameA, DeleteFileA and GetTempPathA over the host's drive
// mappings. The unique numbers start where the system clock puts them, as the
// system's do, unless a test fixes the start.
#include "call_log.h"
#include "../own_files.h"
#include "host_internal.h"
#include "win32_sim.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::win32 {
namespace {

constexpr unsigned kMaxUnique = 0xFFFF;
const char* const kDefaultTempPath = "C:\\Windows\\Temp\\";

// A number from the clock's finest ticks, 1 to 0xFFFF: no two runs can count
// on meeting at the same names.
unsigned clockNumber() {
    const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                       (static_cast<uint64_t>(::getpid()) << 20);
    const uint64_t mixed = (ticks ^ (ticks >> 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned>(mixed >> 48) % kMaxUnique + 1;
}

struct TempState {
    unsigned nextNumber = clockNumber();
    std::string systemTempPath = kDefaultTempPath;
};

TempState& state() {
    static TempState s;
    return s;
}

unsigned following(unsigned n) { return n >= kMaxUnique ? 1 : n + 1; }

// "<directory>\<prefix><HEX>.TMP", without doubling a backslash the directory ends in.
std::string tempName(const std::string& directory, const std::string& prefix, unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X", number);
    std::string name = directory;
    if (name.empty() || (name.back() != '\\' && name.back() != '/')) name += '\\';
    return name + prefix + digits + ".TMP";
}

bool fitsMaxPath(const std::string& name) { return name.size() + 1 <= MAX_PATH; }

bool isDirectory(const std::string& hostFile) {
    struct stat st;
    return ::stat(hostFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reserves the name by creating the file exclusively: 1 made, 0 taken, -1 failed.
int reserve(const std::string& windowsName) {
    std::string hostFile;
    if (!hostPath(windowsName.c_str(), &hostFile)) return -1;
    int error = 0;
    if (sim::internal::reserveOwnFile(hostFile, &error)) return 1;
    return error == EEXIST ? 0 : -1;
}

// The system picks the number: the first free one from the counter on.
UINT pickUnique(const std::string& directory, const std::string& prefix, std::string* name) {
    unsigned n = state().nextNumber;
    for (unsigned tries = 0; tries < kMaxUnique; ++tries, n = following(n)) {
        std::string candidate = tempName(directory, prefix, n);
        if (!fitsMaxPath(candidate)) return 0;
        int made = reserve(candidate);
        if (made < 0) return 0;
        if (made == 0) continue;
        state().nextNumber = following(n);
        *name = std::move(candidate); // no allocation once the file exists
        return n;
    }
    return 0; // every number is taken
}

UINT tempFileName(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) return 0;
    const std::string directory = pathName;
    const std::string pre = std::string(prefix ? prefix : "").substr(0, 3);

    // a number given by the caller: the name is formed, nothing is created
    std::string name;
    UINT result = 0;
    if (unique != 0) {
        result = unique & kMaxUnique;
        name = tempName(directory, pre, result);
        if (!fitsMaxPath(name)) return 0;
    } else {
        std::string hostDirectory;
        if (!hostPath(pathName, &hostDirectory) || !isDirectory(hostDirectory)) return 0;
        result = pickUnique(directory, pre, &name);
        if (result == 0) return 0;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return result;
}

} // namespace
} // namespace sim::win32

namespace sim {

void setNextTempNumber(unsigned n) {
    n &= win32::kMaxUnique;
    win32::state().nextNumber = n == 0 ? 1 : n;
}

void setSystemTempPath(const std::string& windowsPath) {
    std::string path = windowsPath;
    if (path.empty() || path.back() != '\\') path += '\\';
    win32::state().systemTempPath = path;
}

std::string systemTempPath() { return win32::state().systemTempPath; }

void tempFilesReset() {
    win32::state() = win32::TempState{};
    setDeleteOwnFilesOnly(false);
}

} // namespace sim

using namespace sim::win32;

extern "C" UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) try {
    logLine("GetTempFileNameA(" + quoted(pathName) + ", " + quoted(prefix) + ", " + std::to_string(unique) +
            ")");
    return sim::win32::tempFileName(pathName, prefix, unique, tempFileName);
}
SIM_ENTRY_FAILS_WITH(0)

extern "C" BOOL WINAPI DeleteFileA(LPCSTR fileName) try {
    logLine("DeleteFileA(" + quoted(fileName) + ")");
    std::string hostFile;
    if (!fileName || !sim::hostPath(fileName, &hostFile) || isDirectory(hostFile)) return FALSE;
    return sim::internal::deleteSavedFile(hostFile) ? TRUE : FALSE;
}
SIM_ENTRY_FAILS_WITH(FALSE)

extern "C" DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer) try {
    logLine("GetTempPathA(" + std::to_string(bufferLength) + ")");
    const std::string& path = state().systemTempPath;
    const DWORD length = static_cast<DWORD>(path.size());
    DWORD result = length + 1; // too small: the size needed, terminator included
    if (buffer != nullptr && bufferLength > length) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        result = length;
    }
    return result;
}
SIM_ENTRY_FAILS_WITH(0)
