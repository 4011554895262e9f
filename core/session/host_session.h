// One run of the plug-in inside the simulated host, set up as the modeller
// sets itself up: drives, the stored registry, the module loaded and its tool
// registered, the plug-in's message boxes sent to a stream.
#ifndef PARVILUNE_CLI_HOST_SESSION_H
#define PARVILUNE_CLI_HOST_SESSION_H

#include "files.h"
#include "interrupt.h"

#include <ostream>
#include <string>

namespace cli {

class HostSession {
public:
    HostSession() = default;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession(); // detaches the message sink and the dialog script

    // Fresh scene and registry, "C:" mapped to the cache directory (with
    // Windows\Temp in it) and "Z:" to "/", the registry loaded from its file,
    // then moduleInit, the four exports attached and the tool registered.
    // The plug-in deletes only files the host made in this run. A store that
    // others could have written is refused (nothing is read from it).
    struct Setup {
        bool lockStore = false;    // hold the store's lock until the session ends
        bool resetOptions = false; // drop the stored options (and a store that
                                   // cannot be read) so the module stores its defaults
        bool plain = false;        // no thread but the caller's: no background saves, no page warmer
    };
    bool start(const Environment& env, std::ostream& messages, std::string* error);
    bool start(const Environment& env, std::ostream& messages, std::string* error, const Setup& setup);

    // Writes the registry store back to its file, atomically.
    bool saveRegistry(std::string* error) const;

    const std::string& registryFile() const { return registryFile_; }

    // When the module could not load its options: a sentence naming the file,
    // the value at fault with its type and size, and the remedy.
    std::string optionsProblem() const;

private:
    std::string registryFile_;
    bool started_ = false;
    int lock_ = -1;
    RunRecord record_; // the host's files of this run, for the clean-up after a kill
};

// The Windows path under which the host sees a directory given on the command
// line: a path that already names a drive ("C:\x", "D:") stays as it is; a
// Linux path becomes absolute and goes through "Z:" ("/tmp/a" is "Z:\tmp\a").
std::string hostDirectoryFor(const std::string& path, const std::string& workingDir);

} // namespace cli

#endif
