// One run of the plug-in on one mesh, for every front end (the mirror
// command, the viewer, the web page, the tests): open a mesh, describe a face
// or its side, pick, read and set the options through the plug-in's dialog,
// revert, take the result and write it.
//
// Every step answers with data: the notes it made on the way (warnings, and
// the plug-in's message boxes, in the order they came), and an error value
// when it failed, with its kind, the file it concerns and the line of that
// file. Nothing is printed here: the front ends say it their way. Each check
// (the host's 32-bit limits, the warnings about walls, tilt, coincident faces
// and what a format will not keep) is made here once.
//
// The steps run on the caller's thread; with `plain` set in the setup no
// other thread is started (no background saves, no page warmer, no file
// written ahead, no check beside the write). Not thread-safe: one caller at
// a time.
#ifndef PARVILUNE_SESSION_SESSION_H
#define PARVILUNE_SESSION_SESSION_H

#include "exit_codes.h"
#include "face_rules.h"
#include "files.h"
#include "formats.h"
#include "host_session.h"
#include "mesh_io.h"
#include "side_pick.h"
#include "sim_host.h"
#include "tool_actions.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class VerticesAhead;

enum class ErrorKind { Usage, Input, NothingCreated, Output, Plugin };

// The exit code a front end ends with for an error of this kind.
ExitCode exitCodeFor(ErrorKind kind);

struct SessionError {
    ErrorKind kind = ErrorKind::Input;
    std::string text;         // one sentence, without the program's name
    std::string file;         // the file it concerns ("<stdin>" for standard input), empty for none
    size_t line = 0;          // the line of that file where the fault is, 0 for none
    bool outOfMemory = false; // memory ran out; a pick was then refused whole
};

// Something a step said on the way: a warning, or a message box of the plug-in.
struct Note {
    enum Kind { Warning, Message };
    Kind kind = Warning;
    std::string text;
    std::string caption; // a message box's caption, when it has one
    bool hasCaption = false;
};

struct Outcome {
    std::vector<Note> notes;
    std::optional<SessionError> error;
    bool ok() const { return !error; }
    // The texts of the warnings among the notes, in order.
    std::vector<std::string> warnings() const;
    // The message boxes among the notes, in order.
    std::vector<Note> messages() const;
};

struct SessionSetup {
    Environment env;
    // Where the result will be written, and in what format: a mirror's OBJ
    // file may start while the plug-in mirrors. Empty when not known.
    std::string output;
    Format outputFormat = Format::Unknown;
    // The name the output goes by in warnings about what it will not keep
    // (by default the output's: "<stdout>" for "-").
    std::string outputName;
    // This run only: delete each source after its mirror, select the new
    // points at deactivation (unset: the stored options).
    std::optional<bool> erase, selected;
    // How far a corner may lie from a plane and still count as in it (unset:
    // the mesh's default, defaultPlaneTolerance).
    std::optional<double> tolerance;
    bool force = false;    // replace an output the user may not write
    bool plain = false;    // no thread but the caller's (also when the run is set to one thread)
    bool canRevert = true; // keep the input's carried attributes for a revert
    bool canUndo = true;   // keep what each pick replaced, for an undo
};

// The mesh as opened.
struct OpenSummary {
    std::string name; // as messages name it
    size_t vertices = 0, faces = 0;
    std::string welded;              // weldedText of the mesh read
    Format readAs = Format::Unknown; // the encoding the reader met (binary PLY, text STL)
    Format format = Format::Unknown; // the format it was read in
};

// A pick: a face by number or the face nearest a point, alone or with its
// whole flat side; or a plane named by axis and value, what lies in it made
// one face (pickAtPlane).
struct PickRequest {
    bool byPoint = false;
    bool byPlane = false;
    int64_t face = 0;
    Vec3f point{0, 0, 0};
    int axis = -1;   // of the plane, by plane
    float value = 0; // of the plane, by plane
    bool wholeSide = false;
    std::string text;         // how the user named it ("face 3"), for the label
    bool summary = true;      // work out which way the face looks out, for the summary
    bool writtenNext = false; // the result is written to the setup's output right after this pick
};

// "x = 0.5": an axis-aligned plane as the messages name it.
std::string axisPlaneText(int axis, float value);
// Whether they name a plane: an axis 0 to 2 (x, y, z) and a finite value.
bool validPlane(int axis, float value);
// A pick at the plane world[axis] == value, named as mirror's --plane is ("plane x=0.5").
PickRequest planePick(int axis, float value);

// What a face looks like to a pick, or what a pick did.
struct PickSummary {
    std::string label;    // "pick 2 (face 3)"
    int32_t face = -1;    // the face the pick takes (after its side was merged)
    FaceVerdict verdict;  // of that face
    int sign = 0;         // the outward sign on the verdict's axis (when summary was asked)
    std::string sideText; // "its side of 2 faces merged into face 1, " or empty
    size_t sideFaces = 1; // the faces of the side taken
    bool merged = false;  // the object was changed before the pick (a side or a plane made one face)
    ObjectHandle created = 0;
    size_t createdFaces = 0;
    // "face 1, +x face, plane x = 1 (through vertex 5) -> object with 10 faces"
    std::string text() const;
};

// A face as the next pick would see it.
struct FaceDescription {
    size_t index = 0;
    size_t corners = 0;
    FaceVerdict verdict;
    int sign = 0;                      // outward sign, when pickable
    std::vector<std::string> warnings; // what a pick of it alone would warn
};

// A face's flat side as the next pick with its whole side would take it.
struct SideDescription {
    Side side;
    bool pickable = false;
    std::vector<std::string> warnings; // what a pick of this side would warn
};

// What a pick at a plane would take: the face it makes (or finds) and how.
struct PlaneDescription {
    bool pickable = false;
    int32_t face = -1;    // the face the pick takes, in the object as the pick changes it
    bool merged = false;  // what lies in the plane becomes one new face
    FaceVerdict verdict;  // of that face
    std::string sideText; // "its open boundary in the plane closed by face 5, " or empty
    std::string reason;   // why there is no pick, when not pickable
    std::vector<std::string> warnings;
};

// The current object's counts and whether it is closed.
struct ObjectSummary {
    size_t vertices = 0, faces = 0;
    bool closed = false;
    std::string closedText; // "closed", "open", or "closed, but ..." with its inner walls
};

struct OptionsState {
    bool selected = false, erase = false;
    std::string tempDirectory;
};

// The options dialog's labels, read from its template.
struct OptionsLabels {
    std::string selected, erase, directory, revert, ok;
};

struct WriteSummary {
    size_t vertices = 0, faces = 0;
    size_t spare = 0;   // spare slots left out
    std::string closed; // closedText of what was written, when asked
    bool closedKnown = false;
    // STL and glTF read back as welded triangles: the counts a reader gets,
    // when they differ from the ones written (reshaped)
    bool reshaped = false;
    size_t readVertices = 0, readFaces = 0;
    bool summaryLost = false; // written whole, but no memory was left for the closed check
    std::string bytes;        // what a write to "-" made, for standard output
};

class Session {
public:
    explicit Session(SessionSetup setup);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session(); // closes

    // Reads the mesh from a path ("-": from `in`), or from bytes with the name
    // they go by and their format (Unknown: by the name's extension, else the
    // content). Checks it has faces and fits the host's limits.
    Outcome open(const std::string& path, Format format, std::istream& in);
    Outcome openBytes(std::string_view bytes, const std::string& name, Format format);
    const OpenSummary& opened() const { return opened_; }

    // Starts the host and the plug-in, puts the mesh in the scene and
    // activates the tool on it, as a click on the tool button. A pick does it
    // when it has not been done.
    Outcome activate();
    bool active() const { return activated_ && !broken_; }

    // The object the next pick mirrors: the opened mesh, or the last pick's result.
    const sim::MeshDesc* current();
    const std::vector<Vec3f>* currentWorld();
    const Outward* currentRule();
    // What the host cannot hold of the current object, for drawing it: its
    // carried attributes (colours, materials, textures); null when the host
    // holds it all. With orOriginal, the input's when the current object's
    // were dropped (their materials still name the same textures).
    const Mesh* look(bool orOriginal = false) const;
    ObjectHandle currentObject() const { return object_; }
    // The first face of the current object's mirrored half (its face count
    // when no pick made it).
    size_t firstMirroredFace() const { return firstMirroredFace_; }
    size_t pickCount() const { return picks_; }

    Outcome summary(ObjectSummary* out);

    // A face or a face's side of the current object as the next pick would
    // take it; an error (NothingCreated) for a face that does not exist.
    Outcome describeFace(int64_t index, FaceDescription* out);
    Outcome describeSide(int64_t index, SideDescription* out);
    // A pick at the plane world[axis] == value as it would go, the object
    // left as it is; not pickable, with the reason, when nothing lies there.
    Outcome describePlane(int axis, float value, PlaneDescription* out);

    Outcome pick(const PickRequest& request, PickSummary* out);

    // The options as the plug-in holds them; set through its dialog and OK,
    // then stored.
    Outcome options(OptionsState* out) const;
    static OptionsLabels optionsLabels();
    Outcome setOptions(std::optional<bool> selected, std::optional<bool> erase,
                       std::optional<std::string> directory, OptionsState* out);
    // The newest pick taken back: its object deleted as the user deletes it
    // in the modeller (the tool forgets it; its backup stays until the tool
    // goes off), the object it was made from current again. Refused when
    // there is none, or when Erase deleted that object.
    Outcome undo();
    bool canUndo() const { return !steps_.empty(); }
    bool canRevert() const;
    // "Revert to Original" in the options dialog; the tool is then activated
    // again on the original. *reverted false when the plug-in did not revert.
    Outcome revert(bool* reverted);

    // The deactivating click: the last object created is the result from then.
    // *selectedPoints gets the points selected at deactivation when the
    // plug-in selects them, else stays unset.
    Outcome finish(std::optional<size_t>* selectedPoints);

    // The result as it is written: the current object, with the attributes
    // the host could not hold, without the spare slots at the end of its
    // vertices unless allSlots.
    Outcome result(bool allSlots, const Mesh** mesh, size_t* spare);

    // Writes the result to a path whole or not at all, or into bytes; with
    // `closed`, says whether what was written is closed.
    Outcome write(const std::string& path, Format format, bool allSlots, bool closed, WriteSummary* out);
    Outcome writeBytes(Format format, const std::string& name, bool allSlots, std::string* bytes,
                       WriteSummary* out);

    // Deactivates the tool (its backups go) and empties the scene. Idempotent.
    Outcome close();

private:
    Outcome openMesh(Mesh mesh, const std::string& name, std::vector<Note> notes);
    Outcome start();    // activate, keeping the opened mesh's description
    bool plain() const; // no thread but the caller's
    double tolerance(const std::vector<Vec3f>& world) const;
    double currentTolerance(); // of the current object, worked out once
    bool preparePlane(const PickRequest& request, const std::string& label, sim::MeshDesc* mesh,
                      Outcome* outcome, PickSummary* prepared, std::string* carriedProblem);
    void warnOfBackups(Outcome* outcome);
    std::vector<std::string> warningsOfPick(int64_t index, bool wholeSide);
    bool inspect(const PickRequest& request, const std::string& label, const std::string& objectName,
                 const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, Outcome* outcome,
                 double tolerance, PickSummary* prepared, std::optional<Side>* toMerge) const;
    bool prepare(const PickRequest& request, const std::string& label, const std::string& objectName,
                 sim::MeshDesc* mesh, Outcome* outcome, PickSummary* prepared, std::string* carriedProblem);
    void setCurrent(ObjectHandle object, size_t firstMirroredFace);
    const std::string& currentClosedText();
    void dropCaches();
    unsigned threads() const; // for the mesh checks: 1 on the plain path
    void messagesSince(size_t before, Outcome* outcome) const;
    void warn(Outcome* outcome, std::string text) const;
    Outcome failure(ErrorKind kind, std::string text, std::string file = {}) const;
    Outcome notReady() const;
    Outcome outOfMemory(bool writing);
    Outcome memoryShort() const;
    void dropCarried(Outcome* outcome, const std::string& why);
    struct Step;
    void restore(Step& step, bool undoing);
    Outcome pickOutOfMemory(Step* step, ObjectHandle helper, ObjectHandle created);

    SessionSetup setup_;
    OpenSummary opened_;
    struct NullBuffer final : std::streambuf {
        int overflow(int c) override { return c; }
    } nothing_;
    std::ostream nowhere_{&nothing_}; // the host's message sink: the messages go out as notes
    HostSession host_;
    bool hostStarted_ = false, activated_ = false, finished_ = false;
    bool broken_ = false; // a step ran out of memory or the tool could not go on
    std::optional<SessionError> brokenBy_;
    std::optional<sim::MeshDesc> loaded_; // the opened mesh, before it goes to the host
    ObjectHandle object_ = 0;             // the current object, once in the host
    size_t firstMirroredFace_ = 0;
    size_t picks_ = 0;
    size_t sourceVertices_ = 0; // the last pick's source's vertex count, 0 before any
    bool carrying_ = false, originalCarrying_ = false;
    Mesh originalCarried_, carried_; // what the host cannot hold: the input's, the current's
    std::unique_ptr<VerticesAhead> ahead_;
    BackupWatch backups_; // said once, when the plug-in could not make one of its backups
    // what each pick replaced, to go back to on undo
    struct Step {
        ObjectHandle object = 0, helper = 0; // the pick's source, and its merged side's polyhedron
        size_t firstMirroredFace = 0;
        bool carrying = false;
        Mesh carried;
        size_t sourceVertices = 0;
    };
    std::vector<Step> steps_;
    // caches of the current object, dropped when it changes
    std::optional<sim::MeshDesc> mesh_;
    std::optional<std::vector<Vec3f>> world_;
    std::optional<Outward> rule_;
    std::optional<std::string> closedText_;
    std::optional<double> tolerance_;
    std::optional<Mesh> result_;
    bool resultAllSlots_ = false;
    size_t resultSpare_ = 0;
};

} // namespace cli

#endif
