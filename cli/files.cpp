// Whole-file reads, atomic writes and the XDG directories.
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// An XDG variable counts only when it holds an absolute path.
std::string baseDirectory(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    return homeDirectory() + "/" + fallback;
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

} // namespace

Environment Environment::fromProcess() {
    Environment env;
    env.dataHome = baseDirectory("XDG_DATA_HOME", ".local/share");
    env.cacheHome = baseDirectory("XDG_CACHE_HOME", ".cache");
    std::error_code ec;
    env.workingDir = std::filesystem::current_path(ec).string();
    return env;
}

std::string Environment::registryFile() const { return dataHome + "/parvilune/registry"; }
std::string Environment::driveC() const { return cacheHome + "/parvilune/c"; }

bool readWholeFile(const std::string& path, std::string* data, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot open", path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        *error = systemError("cannot read", path);
        return false;
    }
    data->clear();
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data->reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t k = ::read(fd, buffer, sizeof buffer);
        if (k == 0) break;
        if (k < 0) {
            if (errno == EINTR) continue;
            *error = systemError("cannot read", path);
            ::close(fd);
            return false;
        }
        data->append(buffer, static_cast<size_t>(k));
    }
    ::close(fd);
    return true;
}

void readWholeStream(std::istream& in, std::string* data) {
    data->clear();
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data->append(buffer, static_cast<size_t>(in.gcount()));
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    std::string pattern = (directory / ("." + target.filename().string() + ".parvilune-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = systemError("cannot write", path);
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(pattern.c_str(), path.c_str()) == 0) return true;
    errno = ok ? errno : savedErrno;
    *error = systemError("cannot write", path);
    ::unlink(pattern.c_str());
    return false;
}

bool makeDirectories(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        *error = "cannot create the directory '" + path + "': " + ec.message();
        return false;
    }
    return true;
}

} // namespace cli
