// A scratch directory of one's own: a fresh, uniquely named directory under
// $TMPDIR (or /tmp), removed with everything in it when the object goes out of
// scope, also when the test that holds it fails.
//
//   ScratchDir scratch("cli");          // $TMPDIR/parvilune-cli-XXXXXX
//   writeFile(scratch / "in.obj", ...);
//
// Hold one as a fixture member (a fresh directory per test) or, for a whole
// program such as a benchmark or a fuzz target, as a function-local static.
// Nothing is ever created outside the directory, and the name is made with
// mkdtemp, so a planted file or link in the temporary directory is never used.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class ScratchDir {
public:
    // Creates $TMPDIR/parvilune-<tag>-XXXXXX; throws std::system_error when it cannot.
    explicit ScratchDir(const std::string& tag = "test") {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
        std::string pattern = (base / ("parvilune-" + tag + "-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = name.data();
    }

    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::string string() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Empties the directory, keeping it (and its name).
    void clear() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
