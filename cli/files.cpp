// Whole-file reads, atomic writes and the XDG directories.
#include "files.h"

#include <algorithm>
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

// Makes a rename in the file's directory durable. The file itself is already
// in place, so a failure here is not reported.
void syncDirectoryOf(const std::string& path) {
    const std::string directory = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// How much written data may pile up before its write-back to disk is started.
constexpr size_t kWriteBackStep = size_t(8) << 20;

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
    // a regular file is read straight into place, one byte more than its size
    // so that the end shows at once; whatever else there is grows as it comes
    size_t size = 0;
    data->clear();
    data->resize(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 1 << 16);
    for (;;) {
        if (size == data->size()) data->resize(size + std::max<size_t>(size / 2, 1 << 16));
        const ssize_t k = ::read(fd, &(*data)[size], data->size() - size);
        if (k == 0) break;
        if (k < 0) {
            if (errno == EINTR) continue;
            *error = systemError("cannot read", path);
            ::close(fd);
            return false;
        }
        size += static_cast<size_t>(k);
    }
    ::close(fd);
    data->resize(size);
    return true;
}

void readWholeStream(std::istream& in, std::string* data) {
    data->clear();
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data->append(buffer, static_cast<size_t>(in.gcount()));
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    AtomicFile file;
    if (!file.open(path, error)) return false;
    file.put(data.data(), data.size());
    return file.commit(error);
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& path, std::string* error) {
    discard();
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    std::string pattern = (directory / ("." + target.filename().string() + ".parvilune-XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
        *error = systemError("cannot write", path);
        return false;
    }
    path_ = path;
    temporary_ = pattern;
    failedErrno_ = 0;
    written_ = flushedTo_ = 0;
    // mkstemp makes the file private; give it the mode a new file would get
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) failedErrno_ = errno;
    return true;
}

void AtomicFile::put(const char* data, size_t size) {
    if (fd_ < 0 || failedErrno_ != 0) return;
    if (!writeAll(fd_, data, size)) {
        failedErrno_ = errno;
        return;
    }
    written_ += size;
#ifdef SYNC_FILE_RANGE_WRITE
    // start the write-back of what is complete, so that the final fsync has
    // only the tail left to wait for
    if (written_ - flushedTo_ >= kWriteBackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(flushedTo_), static_cast<off_t>(written_ - flushedTo_),
                          SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
#endif
}

bool AtomicFile::commit(std::string* error) {
    if (fd_ < 0) {
        errno = EBADF;
        *error = systemError("cannot write", path_);
        return false;
    }
    if (failedErrno_ == 0 && ::fsync(fd_) != 0) failedErrno_ = errno;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (failedErrno_ == 0 && closed != 0) failedErrno_ = errno;
    if (failedErrno_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) == 0) {
        temporary_.clear();
        syncDirectoryOf(path_);
        return true;
    }
    if (failedErrno_ == 0) failedErrno_ = errno;
    errno = failedErrno_;
    *error = systemError("cannot write", path_);
    discard();
    return false;
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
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
