// Windows paths on the host's file system: drive letters mapped to folders.
#include "host_internal.h"

#include <cctype>
#include <map>

namespace sim {
namespace {

std::map<char, std::string>& drives() {
    static std::map<char, std::string> d;
    return d;
}

char driveKey(char drive) { return char(std::toupper(static_cast<unsigned char>(drive))); }

} // namespace

void mapDrive(char drive, const std::string& root) { drives()[driveKey(drive)] = root; }

void clearDriveMappings() { drives().clear(); }

#ifdef _WIN32

// The test host on Windows works on the real file system.
bool hostPath(const char* windowsPath, std::string* out) {
    if (!windowsPath || !out) return false;
    *out = windowsPath;
    return true;
}

#else

// "X:\a\b" is root/a/b for the root mapped to X; "." and empty components are
// skipped, ".." refuses the path, as do relative paths and unmapped drives.
bool hostPath(const char* windowsPath, std::string* out) {
    if (!windowsPath || !out) return false;
    std::string path = windowsPath;
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        (path[2] != '\\' && path[2] != '/'))
        return false;
    auto root = drives().find(driveKey(path[0]));
    if (root == drives().end()) return false;
    std::string result = root->second;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    size_t at = 3;
    while (at <= path.size()) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        if (result.empty() || result.back() != '/') result += '/';
        result += part;
    }
    *out = result;
    return true;
}

#endif

} // namespace sim
