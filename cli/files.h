// Files for the command-line tool: whole-file reads, atomic writes, and the
// user's data and cache directories.
#ifndef PARVILUNE_CLI_FILES_H
#define PARVILUNE_CLI_FILES_H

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

// Creates the directory and its parents. False with a message on failure.
bool makeDirectories(const std::string& path, std::string* error);

} // namespace cli

#endif
