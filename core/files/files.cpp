// Whole-file reads, the output file and the XDG directories.
#include "files.h"

#include "interrupt.h"
#include "parallel_format.h"
#include "signals_held.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h> // the file attributes (chattr) of Linux's file systems
#define PARVILUNE_FILE_ATTRIBUTES 1
#else
#define PARVILUNE_FILE_ATTRIBUTES 0
#endif
#include <mutex>
#include <new>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if PARVILUNE_WITH_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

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
constexpr size_t kWriteBackStep = speed::kWriteBackStep;

// From this size on, a replaced file's cached pages are dropped ahead of the
// rename (which otherwise frees them itself, about 0.4 ms a megabyte).
constexpr off_t kDropCacheFrom = off_t(speed::kDropCacheFrom);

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

// A descriptor named as a file: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N and /proc/self/fd/N. -1 for any other path.
int descriptorAlias(const std::string& path) {
    if (path == "/dev/stdin") return STDIN_FILENO;
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from `path` to the name at the end of the chain,
// which need not exist yet; a descriptor alias on the way is answered in
// *alias instead. False with errno set.
bool resolveLinks(const std::string& path, std::string* target, int* alias) {
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        *alias = descriptorAlias(current);
        if (*alias >= 0) return true;
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            *target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        link.resize(static_cast<size_t>(n));
        current = link[0] == '/' ? link : directoryOf(current) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the regular file `target`, as `st` describes it, needs --force to be
// replaced; empty when it does not.
std::string replaceRefusalOf(const std::string& target, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "";
    if (::geteuid() == 0) {
        if ((st.st_mode & 0222) != 0) return "";
        return "it is write-protected (mode " + octalMode(st.st_mode) + ")";
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM))
        return "";
    return "you may not write it (mode " + octalMode(st.st_mode) + ", owner uid " +
           std::to_string(st.st_uid) + ")";
}

// The file attributes of `path` (chattr's flags), or false where the file
// system keeps none or the path cannot be opened without waiting.
#if PARVILUNE_FILE_ATTRIBUTES
bool fileAttributes(const std::string& path, int* flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, flags) == 0;
    ::close(fd);
    return known;
}
#endif

// Why no file can be put in place in the directory, or `target` replaced,
// whoever runs the command: an append-only or immutable directory lets no
// name go (the temporary could be neither renamed nor removed), and such a
// file cannot be renamed over. Empty when nothing says so.
std::string attributeRefusal(const std::string& directory, const std::string& target, bool replacing) {
#if PARVILUNE_FILE_ATTRIBUTES
    int flags = 0;
    if (fileAttributes(directory, &flags)) {
        if (flags & FS_IMMUTABLE_FL) return "its directory '" + directory + "' is immutable (chattr +i)";
        if (flags & FS_APPEND_FL)
            return "its directory '" + directory +
                   "' is append-only (chattr +a): a file written there could be neither renamed into place nor"
                   " removed";
    }
    if (replacing && fileAttributes(target, &flags) && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        return std::string("it is ") +
               (flags & FS_IMMUTABLE_FL ? "immutable (chattr +i)" : "append-only (chattr +a)") +
               ", so it cannot be replaced";
#else
    (void)directory;
    (void)target;
    (void)replacing;
#endif
    return "";
}

} // namespace

std::string replaceRefusal(const std::string& path) {
    std::string target;
    int alias = -1;
    struct stat st;
    if (!resolveLinks(path, &target, &alias) || alias >= 0 || ::stat(target.c_str(), &st) != 0) return "";
    return replaceRefusalOf(target, st);
}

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

void FileBytes::Free::operator()(char* p) const { std::free(p); }

void FileBytes::resize(size_t room) {
    char* block = static_cast<char*>(std::realloc(block_.get(), room));
    if (!block) throw std::bad_alloc();
    block_.release();
    block_.reset(block);
    room_ = room;
}

namespace {

// The first `size` bytes of a large regular file, read side by side in one
// stretch a thread with pread (which leaves the file offset alone). False when
// a stretch came short or failed (the file shrank, a read error): the caller
// then reads the file from its start, as it would have anyway.
bool readStretches(int fd, char* block, size_t size) {
    const unsigned threads = workThreads();
    if (threads < 2 || size < speed::kReadInStretchesFrom) return false;
    std::vector<char> complete(threads, 0);
    auto stretch = [&](unsigned t) {
        size_t at = size / threads * t;
        const size_t stop = t + 1 == threads ? size : size / threads * (t + 1);
        while (at < stop) {
            const ssize_t k = ::pread(fd, block + at, stop - at, static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return;
            at += static_cast<size_t>(k);
        }
        complete[t] = 1;
    };
    runSideBySide(threads, threads, stretch);
    return std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; });
}

} // namespace

bool readWholeFile(const std::string& path, FileBytes* data, std::string* error) {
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
    data->size_ = 0;
    try {
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        data->resize(regular ? static_cast<size_t>(st.st_size) + 1 : 1 << 16);
        size_t& size = data->size_;
        // the rest, and any bytes added meanwhile, as the loop below reads them
        if (regular && readStretches(fd, data->block_.get(), static_cast<size_t>(st.st_size)) &&
            ::lseek(fd, st.st_size, SEEK_SET) == st.st_size)
            size = static_cast<size_t>(st.st_size);
        for (;;) {
            if (size == data->room_) data->resize(size + std::max<size_t>(size / 2, 1 << 16));
            const ssize_t k = ::read(fd, data->block_.get() + size, data->room_ - size);
            if (k == 0) break;
            if (k < 0) {
                if (errno == EINTR) continue;
                *error = systemError("cannot read", path);
                ::close(fd);
                return false;
            }
            size += static_cast<size_t>(k);
        }
        if (size == data->room_) data->resize(size + 1);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    data->block_.get()[data->size_] = '\0';
    return true;
}

void readWholeStream(std::istream& in, std::string* data) {
    data->clear();
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        data->append(buffer, static_cast<size_t>(in.gcount()));
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    AtomicFile file;
    if (!file.open(path, error)) return false;
    file.put(data.data(), data.size());
    return file.commit(error);
}

// A thread that asks for the file's data to be made durable (fdatasync)
// each time another stretch of it has been written. On a disk whose cache
// must be flushed (a virtual machine's), the final fsync of a file written in
// one go waits for all of it: about 0.75 ms per MB here, 85 ms for 113 MB
// already handed to the disk. Flushed as it is written, the final fsync finds
// only the last stretch.
#if PARVILUNE_WITH_THREADS
struct BackgroundSync {
    explicit BackgroundSync(int fd) : fd(fd), thread([this] { run(); }) {}
    ~BackgroundSync() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    // the bytes up to `size` are written: make them durable when the thread comes to it
    void written(size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            wanted = size;
        }
        wake.notify_one();
    }
    // the first failure of a sync, 0 while there is none
    int failure() {
        std::lock_guard<std::mutex> lock(mutex);
        return failedErrno;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || wanted > synced; });
            if (stopping) return;
            const size_t target = wanted;
            lock.unlock();
            const int result = ::fdatasync(fd);
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            synced = target;
            if (error != 0 && failedErrno == 0) failedErrno = error;
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable wake;
    size_t wanted = 0, synced = 0;
    int failedErrno = 0;
    bool stopping = false;
    std::thread thread; // last: started once the rest is set
};
#else
// without threads the final fsync does all of it: never made
struct BackgroundSync {
    int failure() const { return 0; }
};
#endif

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& path, std::string* error) {
    discard();
    path_ = path;
    target_.clear();
    inPlace_ = false;
    failedErrno_ = 0;
    written_ = flushedTo_ = 0;

    std::string target;
    int alias = -1;
    if (!resolveLinks(path, &target, &alias)) {
        *error = systemError("cannot write", path);
        return false;
    }
    if (alias >= 0) {
        // a descriptor of this process: written where it stands
        fd_ = ::fcntl(alias, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            *error = systemError("cannot write", path);
            return false;
        }
        inPlace_ = true;
        return true;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            *error = systemError("cannot write", path);
            return false;
        }
        return openInPlace(target, error);
    }
    return openTemporary(target, error);
}

bool AtomicFile::openInPlace(const std::string& target, std::string* error) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (target.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            *error = systemError("cannot write", path_);
            return false;
        }
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int saved = errno;
            ::close(fd_);
            fd_ = -1;
            errno = saved;
        }
    } else {
        fd_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        *error = systemError("cannot write", path_);
        return false;
    }
    target_ = target;
    inPlace_ = true;
    return true;
}

bool AtomicFile::openTemporary(const std::string& target, std::string* error) {
    const std::string directory = directoryOf(target);
    removeStaleTemporaries(directory);
    struct stat old;
    const bool replacing = ::lstat(target.c_str(), &old) == 0;
    if (replacing && !force_) {
        const std::string why = replaceRefusalOf(target, old);
        if (!why.empty()) {
            *error = "not replacing '" + path_ + "': " + why + "; --force replaces it";
            return false;
        }
    }
    // found before the temporary is made, which could not be taken away again
    if (const std::string why = attributeRefusal(directory, target, replacing && S_ISREG(old.st_mode));
        !why.empty()) {
        *error = "cannot write '" + path_ + "': " + why;
        return false;
    }
    {
        // the temporary is on the clean-up list from the moment it exists
        sim::SignalsHeld held;
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            std::string name = directory + "/" + temporaryName();
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         replacing ? 0600 : 0666);
            if (fd_ >= 0) {
                temporary_ = std::move(name);
                slot_ = removeOnInterrupt(temporary_);
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (fd_ < 0) {
        *error = systemError("cannot write", path_);
        return false;
    }
    target_ = target;
    // held while the file lives, so that no other run takes it for a leftover
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (replacing) {
        // the replaced file's owner (root can give it), group and permission bits
        bool sameOwner = old.st_uid == ::geteuid();
        if (::geteuid() == 0)
            sameOwner = ::fchown(fd_, old.st_uid, old.st_gid) == 0;
        else if (old.st_gid != ::getegid() && ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0)
            old.st_mode &= ~S_ISGID;
        const mode_t mode = old.st_mode & (sameOwner ? 07777 : 01777);
        if (::fchmod(fd_, mode) != 0) failedErrno_ = errno;
        dropCacheOf(target, old);
    }
    return true;
}

// The pages of the file the rename will free (a large regular file with no
// other name), dropped from the cache on a thread of its own; only clean
// pages that nobody maps go, so nothing but its next read's speed changes.
void AtomicFile::dropCacheOf(const std::string& target, const struct stat& old) {
    if (!S_ISREG(old.st_mode) || old.st_nlink != 1 || old.st_size < kDropCacheFrom) return;
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat now;
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != old.st_dev ||
        now.st_ino != old.st_ino) {
        ::close(fd);
        return;
    }
    const bool dropping = cacheDrop_.start([fd] {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    });
    if (!dropping) ::close(fd); // no thread to be had: the rename frees the pages as before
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
    if (!inPlace_ && written_ - flushedTo_ >= kWriteBackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(flushedTo_), static_cast<off_t>(written_ - flushedTo_),
                          SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
#if PARVILUNE_WITH_THREADS
        if (!sync_ && helperThreadsAllowed()) {
            try {
                sync_ = std::make_unique<BackgroundSync>(fd_);
            } catch (const std::system_error&) {
                // no thread to be had: the final fsync does all of it
            } catch (const std::bad_alloc&) {
            }
        }
        if (sync_) sync_->written(written_);
#endif
    }
#endif
}

// Ends the background syncing, keeping its failure; before the file is closed.
void AtomicFile::endSync() {
    if (!sync_) return;
    const int failed = sync_->failure();
    sync_.reset();
    if (failedErrno_ == 0) failedErrno_ = failed;
}

bool AtomicFile::commit(std::string* error) {
    if (fd_ < 0) {
        errno = EBADF;
        *error = systemError("cannot write", path_);
        return false;
    }
    endSync();
    if (!inPlace_ && failedErrno_ == 0 && ::fsync(fd_) != 0) failedErrno_ = errno;
    cacheDrop_.join();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (failedErrno_ == 0 && closed != 0) failedErrno_ = errno;
    if (failedErrno_ == 0 && inPlace_) return true;
    if (failedErrno_ == 0 && ::rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        keepOnInterrupt(slot_);
        slot_ = -1;
        try {
            syncDirectoryOf(target_);
        } catch (const std::bad_alloc&) {
            // the file is in place; only the directory's sync went without memory
        }
        return true;
    }
    if (failedErrno_ == 0) failedErrno_ = errno;
    errno = failedErrno_;
    *error = systemError("cannot write", path_);
    discard();
    return false;
}

void AtomicFile::discard() {
    cacheDrop_.join();
    sync_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    keepOnInterrupt(slot_);
    slot_ = -1;
}

bool isStandardOutput(const std::string& path) {
    if (path == "-") return true;
    std::string target;
    int alias = -1;
    if (resolveLinks(path, &target, &alias) && alias >= 0) return alias == STDOUT_FILENO;
    struct stat out, file;
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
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
