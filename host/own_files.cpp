// The host's own files: exclusive creation and a list of what this process
// made that a signal handler can walk.
#include "own_files.h"

#include "signals_held.h"
#include "sim_host.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <atomic>
#include <new>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace sim {

void setDeleteOwnFilesOnly(bool) {}
void removeOwnFiles() {}
void setOwnFileObserver(OwnFileObserver) {}

namespace internal {

std::FILE* createOwnFile(const std::string& hostFile) {
    const int fd = ::_open(hostFile.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = ::_fdopen(fd, "wb");
    if (!f) {
        ::_close(fd);
        std::remove(hostFile.c_str());
    }
    return f;
}

bool reserveOwnFile(const std::string& hostFile, int* error) {
    const int fd = ::_open(hostFile.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    ::_close(fd);
    return true;
}

void removeOwnFile(const std::string& hostFile) { std::remove(hostFile.c_str()); }
bool deleteHostFile(const std::string& hostFile) { return std::remove(hostFile.c_str()) == 0; }

} // namespace internal
} // namespace sim

#else

namespace sim {
namespace internal {
namespace {

// One file made. A record is never freed: one that is no longer live is
// reused, so the list stays as long as the most files alive at once.
struct OwnFile {
    std::atomic<OwnFile*> next{nullptr};
    std::atomic<bool> live{false};
    dev_t device = 0;
    ino_t inode = 0;
    char path[PATH_MAX] = {};
};

std::atomic<OwnFile*> ownFiles{nullptr};
std::atomic<bool> ownOnly{false};
OwnFileObserver observer = nullptr;
// Changes to the list come from the host's thread and from its background
// saves; the signal handler reads it without the lock.
std::mutex listMutex;


// False when no record can be had for lack of memory: the file is then not made.
bool remember(const std::string& hostFile, int fd) {
    std::lock_guard<std::mutex> lock(listMutex);
    struct stat st;
    if (hostFile.size() >= PATH_MAX || ::fstat(fd, &st) != 0) return true;
    OwnFile* slot = ownFiles.load();
    while (slot && slot->live.load()) slot = slot->next.load();
    const bool fresh = slot == nullptr;
    if (fresh) slot = new (std::nothrow) OwnFile;
    if (!slot) return false;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    std::memcpy(slot->path, hostFile.c_str(), hostFile.size() + 1);
    slot->live.store(true);
    if (fresh) {
        slot->next.store(ownFiles.load());
        ownFiles.store(slot);
    }
    if (observer) observer(slot->path, true, uint64_t(st.st_dev), uint64_t(st.st_ino));
    return true;
}

// The live record of this very file: same name, and the name still leads to
// the file that was made.
OwnFile* findOwn(const std::string& hostFile) {
    struct stat st;
    if (::lstat(hostFile.c_str(), &st) != 0) return nullptr;
    for (OwnFile* f = ownFiles.load(); f; f = f->next.load())
        if (f->live.load() && f->device == st.st_dev && f->inode == st.st_ino && hostFile == f->path)
            return f;
    return nullptr;
}

void forget(OwnFile* f) {
    f->live.store(false);
    if (observer) observer(f->path, false, uint64_t(f->device), uint64_t(f->inode));
}

int openNew(const std::string& hostFile) {
    return ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

std::FILE* createOwnFile(const std::string& hostFile) {
    SignalsHeld held;
    const int fd = openNew(hostFile);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(hostFile.c_str());
        return nullptr;
    }
    if (!remember(hostFile, fd)) {
        std::fclose(f);
        ::unlink(hostFile.c_str());
        return nullptr;
    }
    return f;
}

bool reserveOwnFile(const std::string& hostFile, int* error) {
    SignalsHeld held;
    const int fd = openNew(hostFile);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    if (!remember(hostFile, fd)) {
        ::close(fd);
        ::unlink(hostFile.c_str());
        *error = ENOMEM;
        return false;
    }
    ::close(fd);
    return true;
}

void removeOwnFile(const std::string& hostFile) {
    SignalsHeld held;
    std::lock_guard<std::mutex> lock(listMutex);
    if (OwnFile* f = findOwn(hostFile)) forget(f);
    ::unlink(hostFile.c_str());
}

bool deleteHostFile(const std::string& hostFile) {
    SignalsHeld held;
    std::lock_guard<std::mutex> lock(listMutex);
    OwnFile* f = findOwn(hostFile);
    if (!f && ownOnly.load()) return false;
    if (f) forget(f);
    return ::unlink(hostFile.c_str()) == 0;
}

} // namespace internal

void setDeleteOwnFilesOnly(bool on) { internal::ownOnly.store(on); }

void setOwnFileObserver(OwnFileObserver observer) { internal::observer = observer; }

void removeOwnFiles() {
    // only lock-free atomics, lstat and unlink: this runs in signal handlers
    for (internal::OwnFile* f = internal::ownFiles.load(); f; f = f->next.load()) {
        if (!f->live.exchange(false)) continue;
        struct stat st;
        if (::lstat(f->path, &st) == 0 && st.st_dev == f->device && st.st_ino == f->inode) ::unlink(f->path);
    }
}

} // namespace sim

#endif
