// The modeller behind `parvilune view`: the input loaded as a polyhedron, the
// tool active on it, and each action of the page done as the mirror command
// does it (picks that chain, the options dialog, Revert, the atomic save).
// Not thread-safe: the server calls it under one lock.
#ifndef PARVILUNE_CLI_VIEW_VIEW_SESSION_H
#define PARVILUNE_CLI_VIEW_VIEW_SESSION_H

#include "files.h"
#include "formats.h"
#include "mesh_io.h"
#include "face_rules.h"
#include "host_session.h"
#include "sim_host.h"
#include "tool_actions.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli::view {

struct ViewSettings {
    std::string input;
    std::string output;                    // empty: Save offers a download
    Format inputFormat = Format::Unknown;  // as named on the command line
    Format outputFormat = Format::Unknown; // by OUTPUT's extension
    bool outputFormatNamed = false;        // --format given: the input's encoding does not count
    bool force = false;                    // Save replaces a write-protected OUTPUT
};

// An answer to the page: an HTTP status and a JSON body.
struct Answer {
    int status = 200;
    nlohmann::json body;
};

class ViewSession {
public:
    ViewSession(ViewSettings settings, Environment env, std::ostream& log);
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;
    ~ViewSession(); // closes

    // Starts the host and the plug-in, loads the input and activates the tool.
    // A failure is kept and shown by state() (the page shows it); the exit
    // code the command should end with is then exitCode().
    void open();
    int exitCode() const { return exitCode_; }

    Answer state() const;
    // The geometry buffer of the current object (display_mesh.h); null when
    // there is none. Shared: a later pick does not change what was handed out.
    std::shared_ptr<const std::string> geometry();
    Answer describeFace(int64_t index);
    Answer describeSide(int64_t index);
    // The side's faces as uint32 values; false when the face has no side to pick.
    bool sideFaces(int64_t index, std::string* bytes);
    // Made whole or refused whole, also when memory runs out on the way.
    Answer pick(int64_t face, bool side);
    // The newest pick taken back: its object deleted as the user would (the
    // tool forgets it; its backup stays until the tool goes off), the one
    // before current again. Not past an object that Erase deleted.
    Answer undo();
    // The newest undone pick made again on the object it was made on.
    Answer redo();
    // The picks of the current object when it has changed since the last
    // Save or download; 0 otherwise.
    size_t unsavedPicks() const;
    Answer options() const;
    Answer setOptions(std::optional<bool> selected, std::optional<bool> erase,
                      std::optional<std::string> directory);
    Answer revert();
    Answer save();
    // The image of texture `index` of the geometry buffer (material `index`'s
    // base colour texture): an embedded one, or a file below the input's
    // directory, never one elsewhere. False with *status and *error on refusal.
    bool texture(int64_t index, std::string* bytes, std::string* contentType, int* status,
                 std::string* error);
    // The current object as a file for a download: in `format`, or the
    // input's when that is Unknown; the writer's warnings in *warnings.
    bool download(std::string* bytes, std::string* fileName, std::string* error,
                  Format format = Format::Unknown, std::vector<std::string>* warnings = nullptr);

    // Deactivates the tool (its backups go) and empties the scene. Idempotent.
    void close();

private:
    const sim::MeshDesc& currentMesh();
    const std::vector<Vec3f>& currentWorld();
    const Outward& currentRule();
    void setCurrent(ObjectHandle object, uint32_t firstMirroredFace);
    nlohmann::json messagesSince(size_t before) const;
    bool ready() const { return error_.empty() && current_ != 0; }
    Answer notReady() const;
    // The current object as mirror writes it: spare slots at the end left out.
    Mesh resultMesh() const;
    Format readAs_ = Format::Unknown; // the input's encoding (binary or text PLY and STL)
    // The carried attributes onto the object a pick created, or dropped with a warning.
    void carryOnto(ObjectHandle created, size_t sourceVertices, int32_t face, int axis,
                   std::optional<Mesh>* carried, nlohmann::json* answer) const;
    // The current object's caches made for an object, then taken on (the
    // taking needs no memory).
    struct Prepared;
    Prepared prepare(ObjectHandle object, uint32_t firstMirroredFace, const std::optional<Mesh>& look) const;
    void adopt(ObjectHandle object, uint32_t firstMirroredFace, Prepared&& prepared) noexcept;
    // What a pick made so far, taken back should it fail.
    struct PickUnderway {
        ObjectHandle helper = 0;  // the merged side's polyhedron
        ObjectHandle created = 0; // the mirror's result
        std::shared_ptr<const std::string> geometry;
    };
    Answer pickAndKeep(int64_t face, bool side, bool redoing);
    Answer pickWhole(int64_t face, bool side, bool redoing, PickUnderway* underway);
    Answer pickOutOfMemory(PickUnderway* underway);
    void dropHelper(PickUnderway* underway);

    ViewSettings settings_;
    Environment env_;
    std::ostream& log_;
    HostSession host_;
    bool hostStarted_ = false;
    bool toolActivated_ = false;
    BackupWatch backups_;
    std::string error_; // why there is nothing to show
    int exitCode_ = 0;
    ObjectHandle current_ = 0; // the object the page shows and the next pick mirrors
    uint32_t firstMirroredFace_ = 0;
    std::vector<std::string> picks_;
    // what each pick of picks_ replaced, to go back to on undo
    struct PickStep {
        ObjectHandle object = 0, helper = 0;
        uint32_t firstMirroredFace = 0;
        std::optional<Mesh> carried;
        size_t sourceVertices = 0;
        int64_t face = 0;
        bool side = false;
    };
    std::vector<PickStep> steps_;
    struct UndonePick {
        int64_t face = 0;
        bool side = false;
    };
    std::vector<UndonePick> redo_;
    uint64_t changes_ = 0, savedChanges_ = 0; // of the current object; at the last Save or download
    struct Counts {
        size_t vertices = 0, faces = 0;
        bool closed = false;
    } counts_;                                      // of the current object
    std::optional<Mesh> originalCarried_, carried_; // what the host cannot hold: the input's, the current's
    size_t sourceVertices_ = 0;                     // the last pick's source's vertex count, 0 before any
    // caches of the current object, dropped when it changes
    std::optional<sim::MeshDesc> mesh_;
    std::optional<std::vector<Vec3f>> world_;
    std::optional<Outward> rule_;
    std::shared_ptr<const std::string> geometry_;
    struct Prepared {
        sim::MeshDesc mesh;
        Counts counts;
        std::vector<Vec3f> world;
        Outward rule;
        std::shared_ptr<const std::string> geometry;
    };
};

} // namespace cli::view

#endif
