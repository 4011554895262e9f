// What the command leaves behind when it is stopped: nothing. A signal that
// ends a run (SIGINT, SIGTERM, SIGHUP) removes the output's temporary file and
// every file the host made for the run, and exits with 128 + the signal. What
// a SIGKILL leaves is found and removed by a later run.
#ifndef PARVILUNE_CLI_INTERRUPT_H
#define PARVILUNE_CLI_INTERRUPT_H

#include <string>

namespace cli {

// Installs the handlers; the executable calls it once, first thing.
void installInterruptHandlers();

// A file to remove should a signal end the run; the answer names it for
// keepOnInterrupt once the file is in place or gone.
int removeOnInterrupt(const std::string& path);
void keepOnInterrupt(int slot);

// The run's record of the host's own files (backups, reserved names) in
// <cacheHome>/parvilune/runs, so that a run killed outright can be cleaned up
// after: start removes what runs that are gone left behind, then records this
// run's files until finish (or the destructor) removes the record.
class RunRecord {
public:
    RunRecord() = default;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    ~RunRecord() { finish(); }

    // Failures only cost the clean-up after a kill: they are not reported.
    void start(const std::string& cacheHome);
    void finish();

private:
    std::string file_;
    int slot_ = -1;
};

// The command's temporary output names, ".parvilune-<pid>-<random>.tmp"
// (pid 7 decimal digits, random 8 hexadecimal ones): 31 bytes whatever the
// output is called.
std::string temporaryName();
// Removes from the directory the temporaries whose process is gone: the
// command's names only, regular files of this user that no process holds.
void removeStaleTemporaries(const std::string& directory);

} // namespace cli

#endif
