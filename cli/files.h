// Files for the command-line tool: whole-file reads, atomic writes, and the
// user's data and cache directories.
#ifndef PARVILUNE_CLI_FILES_H
#define PARVILUNE_CLI_FILES_H

#include "mesh_io.h"

#include <istream>
#include <string>

namespace cli {

// Where the tool keeps its state, as the XDG base directories name them.
struct Environment {
    std::string dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::string cacheHome;  // $XDG_CACHE_HOME, else ~/.cache
    std::string workingDir; // for relative paths handed to the host

    static Environment fromProcess();
    std::string registryFile() const;  // <dataHome>/parvilune/registry
    std::string driveC() const;        // <cacheHome>/parvilune/c
};

bool readWholeFile(const std::string& path, std::string* data, std::string* error);
void readWholeStream(std::istream& in, std::string* data);

// Writes a temporary file in the same directory and renames it over `path`:
// on failure the old file, if any, is untouched and no temporary is left.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error);

// The same, with the bytes handed over in pieces as a writer makes them: the
// temporary file is made by open, filled by put, and flushed to disk and
// renamed over the target by commit. Dropped before commit, or after any
// failure, it is removed and the target is untouched.
class AtomicFile final : public ByteSink {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    bool open(const std::string& path, std::string* error);
    // Failures are kept and reported by commit; later bytes are then dropped.
    void put(const char* data, size_t size) override;
    bool commit(std::string* error);

private:
    void discard();

    std::string path_, temporary_;
    int fd_ = -1;
    int failedErrno_ = 0; // the first failure's errno, 0 while all is well
    size_t written_ = 0;  // bytes written so far
    size_t flushedTo_ = 0; // bytes whose write-back to disk has been started
};

// Creates the directory and its parents. False with a message on failure.
bool makeDirectories(const std::string& path, std::string* error);

} // namespace cli

#endif
