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

#include <nlohmann/json.hpp>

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
    // The geometry buffer of the current object (display_mesh.h); empty when
    // there is none.
    const std::string& geometry();
    Answer describeFace(int64_t index);
    Answer describeSide(int64_t index);
    // The side's faces as uint32 values; false when the face has no side to pick.
    bool sideFaces(int64_t index, std::string* bytes);
    Answer pick(int64_t face, bool side);
    Answer options() const;
    Answer setOptions(std::optional<bool> selected, std::optional<bool> erase,
                      std::optional<std::string> directory);
    Answer revert();
    Answer save();
    // The current object in the input's format, for a download.
    bool download(std::string* bytes, std::string* fileName, std::string* error);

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
    // The carried attributes onto the object a pick created, or dropped with a warning.
    void carryOnto(ObjectHandle created, size_t sourceVertices, int32_t face, int axis,
                   nlohmann::json* answer);

    ViewSettings settings_;
    Environment env_;
    std::ostream& log_;
    HostSession host_;
    bool hostStarted_ = false;
    bool toolActivated_ = false;
    std::string error_; // why there is nothing to show
    int exitCode_ = 0;
    ObjectHandle current_ = 0; // the object the page shows and the next pick mirrors
    uint32_t firstMirroredFace_ = 0;
    std::vector<std::string> picks_;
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
    std::optional<std::string> geometry_;
};

} // namespace cli::view

#endif
