// The parvilune.tsx under test; see module_file.h.
#include "module_file.h"

#include <cstdlib>

namespace {

// Loads the module file named by an environment variable and parses it as a PE image, keeping any
// failure as text for the tests to report.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

ModuleFile load() {
    ModuleFile r;
    std::string path = environment("PARVILUNE_TSX");
    if (path.empty()) {
        r.error = "PARVILUNE_TSX names no file";
        return r;
    }
    if (!pe::readFile(path, &r.bytes, &r.error)) return r;
    r.ok = pe::readImage(r.bytes, &r.image, &r.error);
    // The parser gets only the bytes, so the path is added here.
    if (!r.ok) r.error = path + ": " + r.error;
    return r;
}

} // namespace

const ModuleFile& moduleFile() {
    // Loaded on the first call; a failure is kept as well and not retried.
    static const ModuleFile m = load();
    return m;
}

std::string sourcePath(const std::string& relative) {
    std::string root = environment("PARVILUNE_SOURCE_DIR");
    return (root.empty() ? std::string(PARVILUNE_SOURCE_ROOT) : root) + "/" + relative;
}
