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
#include "session.h"
#include "sim_host.h"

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

    // Loads the input, starts the host and the plug-in and activates the tool.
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
    // What lies in the plane world[axis] == value (an open seam, faces)
    // made one face and picked, as mirror --plane does; and how it would go.
    Answer pickPlane(int axis, float value);
    Answer describePlane(int axis, float value);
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
    // input's when that is Unknown; what the format does not keep in *warnings.
    bool download(std::string* bytes, std::string* fileName, std::string* error,
                  Format format = Format::Unknown, std::vector<std::string>* warnings = nullptr);

    // Deactivates the tool (its backups go) and empties the scene. Idempotent.
    void close();

private:
    // The current object's counts and geometry made afresh; false when
    // memory ran out for them.
    bool setCurrent();
    // How a pick was asked for: a face, alone or with its side, or a plane.
    struct PickAsked {
        int64_t face = 0;
        bool side = false;
        bool byPlane = false;
        int axis = -1;
        float value = 0;
    };
    Answer pickAndKeep(const PickAsked& asked, bool redoing);
    // Prints the notes to the log as the mirror command would, and puts the
    // warnings and message boxes in the answer.
    void noteAnswer(const Outcome& outcome, nlohmann::json* answer);
    bool ready() const { return error_.empty() && session_.currentObject() != 0; }
    Answer notReady() const;
    std::string downloadName() const;

    ViewSettings settings_;
    Environment env_;
    std::ostream& log_;
    Session session_;
    std::string error_; // why there is nothing to show
    int exitCode_ = 0;
    std::vector<std::string> picks_;
    std::vector<std::string> warnings_; // every warning of the picks so far, as mirror prints them
    std::vector<size_t> pickWarnings_;  // how many of warnings_ each pick gave
    std::vector<PickAsked> pickedAs_;   // how each pick of picks_ was asked for
    std::vector<PickAsked> redo_;
    uint64_t changes_ = 0, savedChanges_ = 0; // of the current object; at the last Save or download
    struct Counts {
        size_t vertices = 0, faces = 0;
        bool closed = false;
        std::string closedText; // "closed", "open", "closed, but ..."
    } counts_;                  // of the current object
    std::shared_ptr<const std::string> geometry_;
};

} // namespace cli::view

#endif
