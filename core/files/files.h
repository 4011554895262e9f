// Files for the command-line tool: whole-file reads, the output file, and the
// user's data and cache directories.
#ifndef PARVILUNE_CLI_FILES_H
#define PARVILUNE_CLI_FILES_H

#include "mesh_io.h"
#include "threads.h"

#include <istream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace cli {

// Where the tool keeps its state, as the XDG base directories name them.
struct Environment {
    std::string dataHome;         // $XDG_DATA_HOME, else ~/.local/share
    std::string cacheHome;        // $XDG_CACHE_HOME, else ~/.cache
    std::string workingDir;       // for relative paths handed to the host
    unsigned firstTempNumber = 0; // the host's first temporary-name number; 0: from the clock

    static Environment fromProcess();
    std::string registryFile() const; // <dataHome>/parvilune/registry
    std::string driveC() const;       // <cacheHome>/parvilune/c
};

// A file's bytes, in a block that is not cleared before they are read into
// it, with a 0 byte after the last.
class FileBytes {
public:
    const char* data() const { return block_ ? block_.get() : ""; }
    size_t size() const { return size_; }

private:
    friend bool readWholeFile(const std::string& path, FileBytes* data, std::string* error);
    void resize(size_t room); // keeps the bytes there are; std::bad_alloc when there is no memory
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> block_;
    size_t size_ = 0, room_ = 0;
};

// The whole file: a regular file is read straight into a block of its size and
// one byte more, so that its end shows at once; a longer one (it grew while
// read), and anything else (a FIFO, a device), grow as their bytes come.
bool readWholeFile(const std::string& path, FileBytes* data, std::string* error);
void readWholeStream(std::istream& in, std::string* data);

// Writes the whole file as AtomicFile does.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error);

// The command's output, with the bytes handed over in pieces as a writer
// makes them:
// - a target that exists and is not a regular file (a device, a FIFO, a
//   socket, /dev/stdout or /dev/fd/N, a process substitution) is opened and
//   written in place, as the bytes come; it is never renamed over or removed;
// - a symbolic link is followed: the file at its end is the one replaced,
//   in that file's directory, and the link stays;
// - a regular file, or a new one, is replaced whole or not at all: the bytes
//   go to a temporary file beside it (temporaryName(), created exclusively,
//   never through a link), which commit flushes to disk and renames over the
//   target. The file keeps its permission bits (and, for root, its owner and
//   group); a new one gets 0666 less the umask. Dropped before commit, after
//   any failure, or on a signal, the temporary is removed.
// A large regular file about to be replaced has its cached pages dropped on
// another thread while the new bytes are made, so that the rename does not
// pay for them: open it once whatever reads it (it may be an input) is done.
class AtomicFile final : public ByteSink {
public:
    AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    bool open(const std::string& path, std::string* error);
    // Lets open replace a regular file the user may not write (see
    // replaceRefusal), as cp --force does; off by default.
    void setForce(bool force) { force_ = force; }
    // Failures are kept and reported by commit; later bytes are then dropped.
    void put(const char* data, size_t size) override;
    bool commit(std::string* error);
    // Gives the file up: its temporary is removed, a file written in place is left as it is.
    void drop() { discard(); }
    bool inPlace() const { return inPlace_; }

private:
    bool openInPlace(const std::string& path, std::string* error);
    bool openTemporary(const std::string& target, std::string* error);
    void dropCacheOf(const std::string& target, const struct stat& old);
    void discard();
    void endSync();

    std::string path_, target_, temporary_;
    int fd_ = -1;
    int slot_ = -1; // the temporary's entry in the signal clean-up
    bool inPlace_ = false;
    bool force_ = false;
    int failedErrno_ = 0;  // the first failure's errno, 0 while all is well
    size_t written_ = 0;   // bytes written so far
    size_t flushedTo_ = 0; // bytes whose write-back to disk has been started
    // the thread that makes the written part durable while the rest is written
    std::unique_ptr<struct BackgroundSync> sync_;
    SideThread cacheDrop_; // drops the replaced file's cached pages
};

// Why replacing the regular file at `path` (at the end of its links) needs
// --force, or empty when it does not exist or may be replaced. As cp and rm
// do, a file the user may not write is not replaced silently: one that
// access() refuses to write, or, for root (whom access() lets write
// anything), one without a write bit for anyone.
std::string replaceRefusal(const std::string& path);

// Whether writing `path` writes what standard output is.
bool isStandardOutput(const std::string& path);

// Creates the directory and its parents. False with a message on failure.
bool makeDirectories(const std::string& path, std::string* error);

} // namespace cli

#endif
