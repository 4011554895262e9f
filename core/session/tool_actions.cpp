// Clicks, picks and the options dialog, as the user makes them.
#include "tool_actions.h"

#include "frame/plugin_state.h"
#include "history/history.h"
#include "mirror/plane_rule.h"
#include "mirror/vec3f.h"
#include "resources/resource_ids.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace cli {
namespace {

// What the plug-in appends to the directory for a backup's name.
const char kBackupName[] = "\\" PARVILUNE_BACKUP_PREFIX "XXXX.TMP" PARVILUNE_BACKUP_EXTENSION;
constexpr size_t kMaxPath = kPathSize; // the plug-in's path fields, NUL included

bool isFinite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

std::string pointText(const Vec3f& v) {
    return "(" + floatText(v.x) + ", " + floatText(v.y) + ", " + floatText(v.z) + ")";
}

// Why the plug-in ends the mirror of a pickable face without a word when the
// result would hold a point that is not finite: a vertex already so in world
// space, or one whose reflection across the plane, by the plug-in's own
// steps, goes beyond the float32 range. Empty when there is none.
std::string rangeReason(const sim::MeshDesc& mesh, const FaceVerdict& verdict, size_t picked) {
    const std::vector<Vec3f> world = worldVertices(mesh);
    for (size_t i = 0; i < world.size(); ++i)
        if (!isFinite(world[i]))
            return "vertex " + std::to_string(i) + " lies at " + pointText(world[i]) +
                   " in world space, which is not a finite point";
    // the plane the plug-in mirrors across
    FacePlane face{verdict.normal, 0.0f, verdict.axis, verdict.sign};
    MirrorPlane plane;
    snapMirrorPlane(&face, &plane);
    plane.pivot = world[static_cast<size_t>(verdict.pivotVertex)];
    std::vector<char> shared(world.size(), 0);
    for (int32_t v : mesh.faces[picked].vertices) shared[static_cast<size_t>(v)] = 1;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (f == picked) continue;
        for (int32_t v : mesh.faces[f].vertices) {
            if (v < 0 || static_cast<size_t>(v) >= world.size() || shared[static_cast<size_t>(v)]) continue;
            Vec3f t;
            if (reflectPoint(&world[static_cast<size_t>(v)], &plane, &t))
                return "the reflection of vertex " + std::to_string(v) + " " +
                       pointText(world[static_cast<size_t>(v)]) + " across the plane " +
                       std::string(1, "xyz"[verdict.axis]) + " = " + floatText(verdict.plane) +
                       " goes beyond the float32 range: the plug-in moves a vertex by twice its distance to the"
                       " plane, in float32 steps";
            shared[static_cast<size_t>(v)] = 1; // once is enough
        }
    }
    return "";
}

// Why a pick of a face with this verdict made nothing. `source` is the object
// picked, which a failed mirror leaves as it was.
std::string whyNothing(const FaceVerdict& verdict, size_t messagesBefore, ObjectHandle source, size_t face) {
    if (!verdict.pickable) return verdict.reason;
    const std::vector<sim::MessageRecord> shown = sim::messages();
    if (shown.size() > messagesBefore) return "the plug-in said \"" + shown.back().text + "\"";
    if (sim::exists(source)) {
        const std::string reason = rangeReason(sim::meshOf(source), verdict, face);
        if (!reason.empty()) return reason;
    }
    return "the plug-in made no object for this face";
}

std::vector<ObjectHandle> createdSince(const std::set<ObjectHandle>& before) {
    std::vector<ObjectHandle> created;
    for (ObjectHandle h : sim::sceneObjects())
        if (!before.count(h) && sim::exists(h)) created.push_back(h);
    return created;
}

} // namespace

// also while the run unwinds from an allocation that failed
namespace {

// Whether the backup at the host path exists as a file.
bool backupMade(const char* path) {
    std::string local;
    struct stat st;
    return path[0] != '\0' && sim::hostPath(path, &local) && ::stat(local.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// A host directory with the Linux path it maps to, when it has one.
std::string directoryText(const std::string& directory) {
    std::string local;
    if (!sim::hostPath(directory.c_str(), &local)) return directory;
    return directory + " (" + local + ")";
}

} // namespace

std::string BackupWatch::check() {
    if (warned_ || !pluginState.toolActive) return "";
    std::string what;
    if (!originalSeen_) {
        originalSeen_ = true;
        if (!backupMade(pluginState.originalBackupPath)) what = "the original object";
    }
    size_t index = 0;
    for (const HistoryEntry* entry = pluginState.historyHead; entry != nullptr;
         entry = entry->next, ++index) {
        if (index < entriesSeen_) continue;
        entriesSeen_ = index + 1;
        if (what.empty() && !backupMade(entry->backupPath)) what = "a mirrored object";
    }
    if (what.empty()) return "";
    warned_ = true;
    // the plug-in tries the configured directory, then the system's own
    std::string directories = directoryText(pluginState.prefs.TempDirectory);
    std::string systemDirectory = sim::systemTempPath();
    while (systemDirectory.size() > 3 && systemDirectory.back() == '\\') systemDirectory.pop_back();
    if (!systemDirectory.empty() && systemDirectory != pluginState.prefs.TempDirectory)
        directories += ", nor in the system's " + directoryText(systemDirectory);
    return "no backup of " + what + " could be made in " + directories +
           " (no free backup name, or the directory cannot take the file); the run goes on without backups";
}

ToolGuard::~ToolGuard() {
    try {
        if (sim::toolIsActive()) sim::clickToolButton();
    } catch (...) {
        // nothing more can be done here: the host answered every call of the plug-in
    }
}

PickOutcome pickSelectedFace(int32_t face, const FaceVerdict& verdict) {
    const ObjectHandle source = sim::currentSelection();
    std::set<ObjectHandle> before;
    for (ObjectHandle h : sim::sceneObjects()) before.insert(h);
    const size_t messagesBefore = sim::messages().size();
    const HostMemory memory;
    sim::pickFace(face);
    PickOutcome outcome;
    const std::vector<ObjectHandle> created = createdSince(before);
    if (!created.empty()) {
        outcome.created = created.back();
        return outcome;
    }
    outcome.whyNothing = whyNothing(verdict, messagesBefore, source, static_cast<size_t>(face));
    const std::string ranOut = memory.ranOut();
    if (!ranOut.empty()) {
        outcome.outOfMemory = true;
        outcome.whyNothing = ranOut + " (" + outcome.whyNothing + ")";
    }
    return outcome;
}

std::string HostMemory::ranOut() const {
    const uint64_t refused = sim::refusedAllocations() - refused_;
    if (refused > 0)
        return "the host had no memory for a block of " + std::to_string(sim::lastRefusedBytes()) +
               " bytes the plug-in asked for";
    if (sim::libraryFailures() > libraryFailures_)
        return "the host ran out of memory in a call of the plug-in";
    return "";
}

size_t dropSpareSlots(Mesh* result, size_t sourceVertices) {
    size_t keep = std::min(sourceVertices, result->vertices.size());
    for (int32_t v : result->corners)
        if (v >= 0 && static_cast<size_t>(v) >= keep) keep = static_cast<size_t>(v) + 1;
    keep = std::min(keep, result->vertices.size());
    const size_t dropped = result->vertices.size() - keep;
    result->vertices.resize(keep);
    return dropped;
}

bool storedDirectory(const std::string& dir, const std::string& workingDir, std::string* stored,
                     std::string* problem) {
    // the plug-in's paths end at their first NUL: the rest would be lost
    if (const size_t nul = dir.find('\0'); nul != std::string::npos) {
        *problem = "the directory '" + dir.substr(0, nul) + "\\x00" + dir.substr(nul + 1) +
                   "' holds a NUL character (at byte " + std::to_string(nul) +
                   "), which no path can hold: the plug-in would store only '" + dir.substr(0, nul) + "'";
        return false;
    }
    const bool hasDrive = dir.size() >= 2 && dir[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(dir[0]));
    if (!hasDrive && dir.find('\\') != std::string::npos) {
        *problem =
            "the directory '" + dir +
            "' has a backslash in a name: the plug-in's Windows paths take it for a separator, so the backups "
            "would go to another directory";
        return false;
    }
    *stored = hostDirectoryFor(dir, workingDir);
    // a drive's root keeps its backslash ("Z:\"); any other directory has none
    if (stored->size() == 2 && hasDrive) *stored += '\\';
    while (stored->size() > 3 && stored->back() == '\\') stored->pop_back();
    const bool root = !stored->empty() && stored->back() == '\\';
    const size_t longest = stored->size() + std::strlen(kBackupName) - (root ? 1 : 0) + 1;
    if (longest > kMaxPath) {
        *problem = "the directory '" + *stored + "' has " + std::to_string(stored->size()) +
                   " characters: with the backup name " + kBackupName + " it needs " +
                   std::to_string(longest) + " bytes, more than the plug-in's " + std::to_string(kMaxPath) +
                   "; it takes at most " + std::to_string(kMaxPath - 1 - std::strlen(kBackupName)) +
                   " characters";
        return false;
    }
    return true;
}

bool applyOptionsThroughDialog(const HostSession& session, std::optional<bool> selected,
                               std::optional<bool> erase, const std::optional<std::string>& tempDirectory,
                               std::string* error) {
    // an edit box ends its text at a NUL, and so do the plug-in's paths
    if (tempDirectory && tempDirectory->find('\0') != std::string::npos) {
        *error = "the directory holds a NUL character, which the options dialog cannot take";
        return false;
    }
    sim::setDialogScript([&](sim::DialogSession& dialog) {
        if (selected && dialog.checked(IDC_SELECTED) != *selected) dialog.click(IDC_SELECTED);
        if (erase && dialog.checked(IDC_ERASE) != *erase) dialog.click(IDC_ERASE);
        // OK drops one backslash at the end: a root's is typed twice
        if (tempDirectory)
            dialog.type(IDC_TEMP_DIR,
                        *tempDirectory +
                            (tempDirectory->empty() || tempDirectory->back() != '\\' ? "" : "\\"));
        dialog.click(IDOK);
    });
    const int runsBefore = sim::dialogRuns();
    const size_t messagesBefore = sim::messages().size();
    sim::rightClickToolButton();
    sim::setDialogScript(nullptr);
    if (sim::dialogRuns() == runsBefore || sim::dialogLeftOpen()) {
        *error = "the plug-in's options dialog did not take the options";
        return false;
    }
    if (sim::messages().size() > messagesBefore) {
        *error = "the options were not stored";
        return false;
    }
    // what the plug-in stored is the directory typed, not a part of it
    const char* stored = pluginState.prefs.TempDirectory;
    const std::string storedText(stored, strnlen(stored, sizeof pluginState.prefs.TempDirectory));
    if (tempDirectory && storedText != *tempDirectory) {
        *error = "the plug-in stored the directory as '" + storedText + "', not as '" + *tempDirectory + "'";
        return false;
    }
    return session.saveRegistry(error);
}

} // namespace cli
