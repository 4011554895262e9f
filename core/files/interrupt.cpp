// Clean-up on signals, the record of a run's host files, and the removal of
// what runs that were killed left behind.
#include "interrupt.h"

#include "files.h"
#include "sim_host.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cli {
namespace {

// ---- files removed on a signal ---------------------------------------------------

// The signal handler walks this list with nothing but atomic loads; records
// are reused, never freed.
struct Slot {
    std::atomic<Slot*> next{nullptr};
    std::atomic<bool> live{false};
    char path[PATH_MAX] = {};
};

std::atomic<Slot*> slotList{nullptr};
std::vector<Slot*>& slotsById() {
    static std::vector<Slot*> slots;
    return slots;
}
std::mutex slotMutex;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
    for (Slot* s = slotList.load(); s; s = s->next.load())
        if (s->live.exchange(false)) ::unlink(s->path);
    sim::removeOwnFiles();
    ::_exit(128 + signal);
}

// ---- names -------------------------------------------------------------------------

uint32_t randomWord() {
    uint32_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == sizeof r) return r;
    const auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<uint32_t>((t ^ (t >> 32) ^ uint64_t(::getpid()) << 16) * 2654435761u);
}

// "<head><7 digits>-<8 hex digits><tail>": the process's id, or 0 for another name.
pid_t ownerOf(const char* name, const char* head, const char* tail) {
    const size_t h = std::strlen(head), t = std::strlen(tail);
    if (std::strlen(name) != h + 7 + 1 + 8 + t || std::strncmp(name, head, h) != 0 ||
        std::strcmp(name + h + 16, tail) != 0 || name[h + 7] != '-')
        return 0;
    pid_t pid = 0;
    for (size_t i = h; i < h + 7; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (size_t i = h + 8; i < h + 16; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
    return pid;
}

std::string numberedName(const char* head, const char* tail) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%07u-%08x%s", head, static_cast<unsigned>(::getpid()), randomWord(),
                  tail);
    return name;
}

bool processGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Opens a leftover for its removal: a regular file of this user whose
// process is gone and that no process holds locked. -1 otherwise.
int openLeftover(int directory, const char* name, const char* head, const char* tail) {
    const pid_t pid = ownerOf(name, head, tail);
    if (pid <= 0 || !processGone(pid)) return -1;
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

template <typename Visit>
void forEachName(int directory, Visit visit) {
    const int copy = ::dup(directory);
    if (copy < 0) return;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return;
    }
    std::vector<std::string> names;
    try {
        while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    } catch (...) {
        ::closedir(d); // out of memory: the directory is not left open
        throw;
    }
    ::closedir(d);
    for (const std::string& n : names) visit(n.c_str());
}

// ---- the run record ----------------------------------------------------------------

const char kRecordHead[] = "run-";
const char kRecordTail[] = ".log";
const char kTempHead[] = ".parvilune-";
const char kTempTail[] = ".tmp";

std::atomic<int> recordFd{-1};

// "+ <device> <inode> <length> <path>\n" when the host makes a file, "-" when
// it deletes it. Called with signals held by the host.
// Formatted without allocating: the host calls this while it makes or lets go
// of a file, also when memory has run out.
void recordOwnFile(const char* hostFile, bool made, uint64_t device, uint64_t inode) {
    const int fd = recordFd.load();
    if (fd < 0) return;
    const size_t length = std::strlen(hostFile);
    char line[PATH_MAX + 96];
    const int head = std::snprintf(line, sizeof line, "%c %llu %llu %zu ", made ? '+' : '-',
                                   static_cast<unsigned long long>(device),
                                   static_cast<unsigned long long>(inode), length);
    if (head < 0 || size_t(head) + length + 1 > sizeof line) return;
    std::memcpy(line + head, hostFile, length);
    line[size_t(head) + length] = '\n';
    ssize_t ignored = ::write(fd, line, size_t(head) + length + 1);
    (void)ignored;
}

bool readAll(int fd, std::string* text) {
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text->append(buffer, size_t(n));
    }
}

// Removes the files a dead run recorded as made and not deleted, when the
// name still leads to the very file it made.
void replayRecord(const std::string& text) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> left;
    size_t at = 0;
    while (at < text.size()) {
        char sign = 0;
        unsigned long long device = 0, inode = 0;
        size_t length = 0;
        int used = 0;
        if (std::sscanf(text.c_str() + at, "%c %llu %llu %zu %n", &sign, &device, &inode, &length, &used) !=
                4 ||
            (sign != '+' && sign != '-') || at + size_t(used) + length >= text.size() ||
            text[at + size_t(used) + length] != '\n')
            break; // a line cut short by the kill: nothing after it
        const std::string path = text.substr(at + size_t(used), length);
        at += size_t(used) + length + 1;
        if (sign == '+')
            left[path] = {device, inode};
        else
            left.erase(path);
    }
    for (const auto& [path, id] : left) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            uint64_t(st.st_dev) == id.first && uint64_t(st.st_ino) == id.second)
            ::unlink(path.c_str());
    }
}

// The runs directory, when it is this user's alone; -1 otherwise.
int openRunsDirectory(const std::string& cacheHome) {
    const std::string parent = cacheHome + "/parvilune";
    std::string ignored;
    if (!makeDirectories(parent, &ignored)) return -1;
    const std::string runs = parent + "/runs";
    ::mkdir(runs.c_str(), 0700);
    const int fd = ::open(runs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void installInterruptHandlers() {
    // a reader that goes away makes a failed write, cleaned up like any other
    ::signal(SIGPIPE, SIG_IGN);
    for (int signal : kSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // e.g. under nohup
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigfillset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

int removeOnInterrupt(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> lock(slotMutex);
    std::vector<Slot*>& slots = slotsById();
    size_t id = 0;
    while (id < slots.size() && slots[id]->live.load()) ++id;
    if (id == slots.size()) {
        Slot* fresh = new Slot;
        fresh->next.store(slotList.load());
        slotList.store(fresh);
        slots.push_back(fresh);
    }
    std::memcpy(slots[id]->path, path.c_str(), path.size() + 1);
    slots[id]->live.store(true);
    return static_cast<int>(id);
}

void keepOnInterrupt(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(slotMutex);
    if (size_t(slot) < slotsById().size()) slotsById()[size_t(slot)]->live.store(false);
}

void RunRecord::start(const std::string& cacheHome) {
    finish();
    // the names first: once the record exists, nothing may throw before it is kept
    const std::string name = numberedName(kRecordHead, kRecordTail);
    std::string path = cacheHome + "/parvilune/runs/" + name;
    const int directory = openRunsDirectory(cacheHome);
    if (directory < 0) return;

    // what runs that were killed left behind
    forEachName(directory, [&](const char* name) {
        const int fd = openLeftover(directory, name, kRecordHead, kRecordTail);
        if (fd < 0) return;
        std::string text;
        if (readAll(fd, &text)) replayRecord(text);
        ::unlinkat(directory, name, 0);
        ::close(fd);
    });

    // this run's record, locked for as long as the run lives
    const int fd = ::openat(directory, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    ::close(directory);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    file_ = std::move(path);
    recordFd.store(fd);
    slot_ = removeOnInterrupt(file_);
    sim::setOwnFileObserver(recordOwnFile);
}

void RunRecord::finish() {
    if (file_.empty()) return;
    // whatever the host made and did not delete goes with the run
    sim::removeOwnFiles();
    sim::setOwnFileObserver(nullptr);
    const int fd = recordFd.exchange(-1);
    ::unlink(file_.c_str());
    if (fd >= 0) ::close(fd);
    keepOnInterrupt(slot_);
    slot_ = -1;
    file_.clear();
}

std::string temporaryName() { return numberedName(kTempHead, kTempTail); }

void removeStaleTemporaries(const std::string& directory) {
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    forEachName(dir, [&](const char* name) {
        const int fd = openLeftover(dir, name, kTempHead, kTempTail);
        if (fd < 0) return;
        ::unlinkat(dir, name, 0);
        ::close(fd);
    });
    ::close(dir);
}

} // namespace cli
