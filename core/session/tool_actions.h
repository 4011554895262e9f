// What a user does with the tool in the simulated modeller, for the commands
// that drive it (mirror, view): the deactivating click on every way out, one
// pick of a face of the current selection with the reason when it made
// nothing, and the options dialog's check boxes, directory and OK.
#ifndef PARVILUNE_CLI_TOOL_ACTIONS_H
#define PARVILUNE_CLI_TOOL_ACTIONS_H

#include "face_rules.h"
#include "host_session.h"
#include "mesh_io.h"
#include "sim_host.h"

#include <optional>
#include <string>

namespace cli {

// Deactivates the tool on every way out, so that its backup files go.
struct ToolGuard {
    ToolGuard() = default;
    ToolGuard(const ToolGuard&) = delete;
    ToolGuard& operator=(const ToolGuard&) = delete;
    ~ToolGuard();
};

// One pick of face `face` of the current selection through the host's mouse
// tool. `verdict` is what judgeFace said of that face before the pick.
struct PickOutcome {
    ObjectHandle created = 0; // the newest object the pick created, 0 when none
    std::string whyNothing;   // when none: the verdict's reason, the plug-in's message, or the range problem
    bool outOfMemory = false; // when none: because the host's memory ran out (whyNothing says which)
};

// Whether the host ran out of memory since this was made: a block the
// plug-in asked for that the host could not give, or a host call that could
// not get memory of its own. ranOut() says which, or is empty.
class HostMemory {
public:
    HostMemory() : refused_(sim::refusedAllocations()), libraryFailures_(sim::libraryFailures()) {}
    std::string ranOut() const;

private:
    uint64_t refused_;
    size_t libraryFailures_;
};
PickOutcome pickSelectedFace(int32_t face, const FaceVerdict& verdict);

// The backups the plug-in makes while the tool is active: the original
// object's at activation and one per mirror. check() answers, once a run, the
// warning that one of them could not be made (no free name, a directory that
// cannot take the file), naming the directory; empty otherwise. activated()
// starts over after the tool was switched on again.
class BackupWatch {
public:
    std::string check();
    void activated() { originalSeen_ = false, entriesSeen_ = 0; }

private:
    bool originalSeen_ = false;
    size_t entriesSeen_ = 0; // of the history, in its order
    bool warned_ = false;
};

// Leaves out the spare slots at the end of a mirror's vertex array: those past
// the source's vertices that no face uses (the mirror fills the slots after the
// source's in order, each for a face). Returns how many went.
size_t dropSpareSlots(Mesh* result, size_t sourceVertices);

// The directory as the plug-in is to store it (a Linux path as the host
// names it, "Z:\..."), or false with why it cannot be stored faithfully.
bool storedDirectory(const std::string& dir, const std::string& workingDir, std::string* stored,
                     std::string* problem);

// The user's part in the plug-in's options dialog: tick or untick the boxes
// given, type the directory given (as the host names it), OK; then the
// registry goes back to its file. False with *error when the dialog did not
// take them or they were not stored (the plug-in's message is on the
// session's message stream).
bool applyOptionsThroughDialog(const HostSession& session, std::optional<bool> selected,
                               std::optional<bool> erase, const std::optional<std::string>& tempDirectory,
                               std::string* error);

} // namespace cli

#endif
