// One run of the plug-in on one mesh: the steps every front end takes.
#include "session.h"

#include "mesh_attributes.h"
#include "mesh_convert.h"
#include "mesh_files.h"
#include "parallel_format.h"
#include "threads.h"
#include "tool_actions.h"
#include "vertices_ahead.h"

#include "frame/plugin_state.h"
#include "resources/resource_ids.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <sstream>

namespace cli {
namespace {

std::string planeName(const FaceVerdict& v) { return axisPlaneText(v.axis, v.plane); }

std::string facesText(size_t n) { return std::to_string(n) + (n == 1 ? " face" : " faces"); }

// The line a reader's error names: "NAME:LINE: ..." gives LINE, else 0.
size_t lineOf(const std::string& text, const std::string& name) {
    // The name must start the text, be followed by a colon and leave at least one character after
    // it. With name "a.obj", "a.obj:12: bad" reads from index 6 and gives 12, while "a.obj: bad"
    // meets a blank there and gives 0. An empty name gives 0 too, so an error without a file
    // carries no line.
    if (name.empty() || text.compare(0, name.size(), name) != 0 || text.size() <= name.size() + 1 ||
        text[name.size()] != ':')
        return 0;
    size_t line = 0, i = name.size() + 1;
    // The cast matters: isdigit is undefined for a negative char, which a byte above 127 in a
    // message can be.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        line = line * 10 + static_cast<size_t>(text[i] - '0');
    // Digits count as a line only when a colon closes them, so a number that merely follows the
    // name in a message is not taken for one.
    return i < text.size() && text[i] == ':' ? line : 0;
}

// The text of the first control with this id in the dialog's template, or "" when no control has
// it.
std::string dialogText(int id) {
    for (const sim::DialogControl& c : sim::optionsDialogTemplate())
        if (c.id == id) return c.text;
    return "";
}

// The label of a control: the static text just above it, across its width.
std::string labelAbove(int id) {
    // Works on the template's rectangles alone, with y growing downwards: the control is found
    // first, then the lowest text that ends at or above its top edge and shares some of its width.
    const std::vector<sim::DialogControl>& controls = sim::optionsDialogTemplate();
    const sim::DialogControl* target = nullptr;
    for (const sim::DialogControl& c : controls)
        if (c.id == id) target = &c;
    if (!target) return "";
    const sim::DialogControl* best = nullptr;
    for (const sim::DialogControl& c : controls) {
        if (c.kind != sim::DialogControl::Static || c.text.empty()) continue;
        // For a control at x 10, y 40, width 100, a text at y 28 with height 8 ends at 36 and
        // stays in; one at y 36 ends at 44 and is left out, as is one that starts at x 110 or ends
        // at x 10.
        if (c.y + c.height > target->y || c.x + c.width <= target->x || c.x >= target->x + target->width)
            continue;
        // The greatest y is the text nearest to the control; of two at the same height the first
        // in the template stays.
        if (!best || c.y > best->y) best = &c;
    }
    return best ? best->text : "";
}

} // namespace

// The axis indexes the letters directly, so 0, 1 and 2 give x, y and z and any other value must be
// kept out by the caller.
std::string axisPlaneText(int axis, float value) {
    return std::string(1, "xyz"[axis]) + " = " + floatText(value);
}

// The precondition for planePick() and axisPlaneText(), which index "xyz" without a check.
// isfinite refuses NaN as well as the infinities, neither of which could be compared with a
// coordinate.
bool validPlane(int axis, float value) { return axis >= 0 && axis <= 2 && std::isfinite(value); }

// Builds the request without testing it; describePlane() runs validPlane() first. The text ends up
// in the label of the pick, and so in its warnings and errors.
PickRequest planePick(int axis, float value) {
    PickRequest request;
    request.byPlane = true;
    request.axis = axis;
    request.value = value;
    request.text = "plane " + std::string(1, "xyz"[axis]) + "=" + floatText(value);
    return request;
}

// The switch has no default, which lets a compiler point out an enumerator added later without a
// case. The return after it serves a value that is none of the enumerators.
ExitCode exitCodeFor(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Usage:
        return kExitUsage;
    case ErrorKind::Input:
        return kExitInput;
    case ErrorKind::NothingCreated:
        return kExitNothingCreated;
    case ErrorKind::Output:
        return kExitOutput;
    case ErrorKind::Plugin:
        return kExitPlugin;
    }
    return kExitPlugin;
}

// Copies the texts in the order the notes were added; what the plug-in itself showed is left to
// messages().
std::vector<std::string> Outcome::warnings() const {
    std::vector<std::string> texts;
    for (const Note& n : notes)
        if (n.kind == Note::Warning) texts.push_back(n.text);
    return texts;
}

std::vector<Note> Outcome::messages() const {
    std::vector<Note> shown;
    for (const Note& n : notes)
        if (n.kind == Note::Message) shown.push_back(n);
    return shown;
}

// sideText is either empty or ends in ", ", so it is joined without a separator here; whoever
// fills it must keep that ending. A verdict that is not pickable has no plane to name, hence the
// fixed words.
std::string PickSummary::text() const {
    return "face " + std::to_string(face) + ", " + sideText +
           (verdict.pickable ? planeText(verdict, sign) : std::string("plane as the plug-in found it")) +
           " -> object with " + std::to_string(createdFaces) + " faces";
}

// Nothing is started here. The calls then go in order: open() or openBytes(), the picks (the first
// starts the host and the tool, unless activate() did), finish(), then result(), write() or
// writeBytes(). The output name is filled in because messages use it even when the caller gave
// only a path.
Session::Session(SessionSetup setup) : setup_(std::move(setup)) {
    if (setup_.outputName.empty() && !setup_.output.empty())
        setup_.outputName = setup_.output == "-" ? std::string("<stdout>") : setup_.output;
}

// A destructor is noexcept by default, so an exception leaving close() would end the program; it
// is swallowed for that reason.
Session::~Session() {
    try {
        close();
    } catch (...) {
        // the host answered every call of the plug-in; nothing more can be done here
    }
}

// The line is read from the text before both strings are moved into the error; after the moves
// there would be nothing reliable left to parse.
Outcome Session::failure(ErrorKind kind, std::string text, std::string file) const {
    Outcome outcome;
    const size_t line = lineOf(text, file);
    outcome.error = SessionError{kind, std::move(text), std::move(file), line};
    return outcome;
}

// The kind stays at the default of Note, while messagesSince() sets Note::Message itself;
// warnings() and messages() tell the two apart by that field.
void Session::warn(Outcome* outcome, std::string text) const {
    Note note;
    note.text = std::move(text);
    outcome->notes.push_back(std::move(note));
}

// The host's message list is only read here, never emptied. A caller notes its size before an
// action and passes it in, so that just the messages of that action are added; 0 takes the whole
// list.
void Session::messagesSince(size_t before, Outcome* outcome) const {
    const std::vector<sim::MessageRecord> shown = sim::messages();
    for (size_t i = before; i < shown.size(); ++i) {
        Note note;
        note.kind = Note::Message;
        note.text = shown[i].text;
        note.caption = shown[i].caption;
        note.hasCaption = shown[i].hasCaption;
        outcome->notes.push_back(std::move(note));
    }
}

// Once a failure has been kept in brokenBy_, every later call that lands here repeats that first
// cause instead of the vaguer "there is no object".
Outcome Session::notReady() const {
    if (brokenBy_) {
        Outcome outcome;
        outcome.error = brokenBy_;
        return outcome;
    }
    return failure(ErrorKind::NothingCreated, "there is no object");
}

// A failed allocation while the session only looked: nothing changed.
Outcome Session::memoryShort() const {
    // Unlike outOfMemory(), this leaves broken_ alone, so the caller can go on picking. It fits
    // the describing methods, which fill caches and work on copies but do not change the object.
    Outcome outcome;
    outcome.error = SessionError{ErrorKind::Input, opened_.name + ": not enough memory to look at it",
                                 opened_.name, 0, true};
    return outcome;
}

// A failed allocation ends the session: what it held may be half made.
Outcome Session::outOfMemory(bool writing) {
    // Raised before the texts are built, as building them needs memory too: even if that fails,
    // the later calls find the session ended.
    broken_ = true;
    Outcome outcome;
    try {
        const std::string& name = writing ? setup_.outputName : opened_.name;
        outcome.error = SessionError{writing ? ErrorKind::Output : ErrorKind::Input,
                                     name + ": not enough memory to " +
                                         (writing ? "write it" : "read and mirror it") +
                                         ": the command's own memory ran out" + memoryLimitText(),
                                     name, 0, true};
        brokenBy_ = outcome.error;
    } catch (const std::bad_alloc&) {
        // The message itself could not be built. The half-made error is dropped and the exception
        // goes on to the caller.
        outcome.error.reset();
        throw;
    }
    return outcome;
}

Outcome Session::open(const std::string& path, Format format, std::istream& in) {
    // Set before anything can fail, since outOfMemory() and the error below both take the name
    // from here.
    opened_.name = displayName(path);
    try {
        Mesh mesh;
        std::vector<std::string> warnings;
        std::string error;
        const bool read = readMeshFile(path, format, in, &mesh, &warnings, &error, &opened_.format);
        std::vector<Note> notes;
        // The reader's warnings become notes before the result is looked at, so they reach the
        // user along with an error as well as with a mesh.
        for (std::string& w : warnings) notes.push_back(Note{Note::Warning, std::move(w), {}, false});
        if (!read) {
            Outcome outcome = failure(ErrorKind::Input, std::move(error), opened_.name);
            outcome.notes = std::move(notes);
            return outcome;
        }
        return openMesh(std::move(mesh), opened_.name, std::move(notes));
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

Outcome Session::openBytes(std::string_view bytes, const std::string& name, Format format) {
    opened_.name = name;
    try {
        Mesh mesh;
        std::vector<std::string> warnings;
        std::string error;
        // The empty directory means that relative references in the bytes are not resolved, and
        // false for piped lets the extension of the name tell the format when none is given.
        const bool read = readMeshBytes(bytes, name, std::string(), format, false, &mesh, &warnings, &error,
                                        &opened_.format);
        std::vector<Note> notes;
        for (std::string& w : warnings) notes.push_back(Note{Note::Warning, std::move(w), {}, false});
        if (!read) {
            Outcome outcome = failure(ErrorKind::Input, std::move(error), name);
            outcome.notes = std::move(notes);
            return outcome;
        }
        return openMesh(std::move(mesh), name, std::move(notes));
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

// Takes over the mesh read by open() or openBytes(), refuses it if it is empty or too large for
// the host, and splits the rest in two: loaded_ for the host and, if needed, carried_ for what the
// host has no place for. The host is not touched yet; start() hands loaded_ over.
Outcome Session::openMesh(Mesh mesh, const std::string& name, std::vector<Note> notes) {
    Outcome outcome;
    outcome.notes = std::move(notes);
    // Moves the notes out of outcome, so it may be used only in a return: an outcome returned
    // after it would have lost its warnings.
    auto fail = [&](ErrorKind kind, std::string text) {
        Outcome failed = failure(kind, std::move(text), name);
        failed.notes = std::move(outcome.notes);
        return failed;
    };
    if (mesh.faceCount() == 0)
        return fail(ErrorKind::NothingCreated, name + ": nothing created: the mesh has no faces to pick");
    const std::string beyond = hostLimitText(mesh.vertices.size(), mesh.faceCount());
    if (!beyond.empty()) return fail(ErrorKind::Input, name + ": " + beyond);
    // Both texts are taken while the mesh is still whole, before the conversion below moves parts
    // of it away.
    opened_.welded = weldedText(mesh);
    opened_.readAs = mesh.readAs;
    // what the host cannot hold goes around it: the source's corners and
    // attributes stay here while its vertices go to the host
    carrying_ = carriesMoreThanTheHost(mesh);
    // The mesh is used again after this move. That works because the conversion takes the vertices
    // and leaves the corners and attributes in place; one that emptied the whole mesh would leave
    // carried_ with nothing.
    loaded_ = toMeshDesc(std::move(mesh));
    if (carrying_) {
        carried_ = std::move(mesh);
        // The second copy is paid for only when a revert is possible. Merged sides and picks
        // change carried_, so revert() needs an untouched one to return to.
        originalCarrying_ = setup_.canRevert;
        if (originalCarrying_) originalCarried_ = carried_;
    }
    // Frees what neither loaded_ nor carried_ took, such as the rest of a mesh without extra
    // attributes.
    mesh = Mesh{};
    opened_.vertices = loaded_->vertices.size();
    opened_.faces = loaded_->faces.size();
    return outcome;
}

// Starts the tool without a pick. The host then holds the mesh, so the description is dropped to
// free its memory. start() does not do this itself, because the first pick() still takes loaded_
// as its source.
Outcome Session::activate() {
    Outcome outcome = start();
    if (outcome.ok()) loaded_.reset();
    return outcome;
}

Outcome Session::start() {
    // The order of these tests counts: a broken session repeats its error, a running one is left
    // as it is, and only then is a missing mesh an error. After activation loaded_ is normally
    // gone, so testing it earlier would refuse a running session.
    if (broken_) return notReady();
    if (activated_) return Outcome{};
    if (!loaded_) return failure(ErrorKind::Input, "no mesh was opened");
    try {
        Outcome outcome;
        if (!hostStarted_) {
            std::string error;
            HostSession::Setup hostSetup;
            hostSetup.plain = plain();
            if (!host_.start(setup_.env, nowhere_, &error, hostSetup)) {
                messagesSince(0, &outcome);
                outcome.error = SessionError{ErrorKind::Plugin, error, {}, 0};
                // Each failure from here on ends the session and keeps its error, since the host
                // may be half started or half loaded and a second attempt would build on that.
                broken_ = true;
                brokenBy_ = outcome.error;
                return outcome;
            }
            hostStarted_ = true;
            // An option that was not given leaves the plug-in's preference as it is; only a given
            // true or false overrides it, and before the tool is switched on.
            if (setup_.erase) pluginState.prefs.Erase = *setup_.erase ? 1u : 0u;
            if (setup_.selected) pluginState.prefs.Selected = *setup_.selected ? 1u : 0u;
        }
        const size_t before = sim::messages().size();
        // Made just before the call it watches: ranOut() is then asked afterwards whether the host
        // ran short meanwhile, which separates a lack of memory from a mesh the host cannot hold.
        const HostMemory loadMemory;
        const ObjectHandle object = sim::addPolyhedron(*loaded_);
        if (object == 0 && !loadMemory.ranOut().empty()) {
            messagesSince(before, &outcome);
            outcome.error = SessionError{ErrorKind::Input,
                                         opened_.name +
                                             ": not enough memory to read and mirror it: the host "
                                             "could not take the mesh: " +
                                             loadMemory.ranOut() + memoryLimitText(),
                                         opened_.name, 0, true};
            broken_ = true;
            brokenBy_ = outcome.error;
            return outcome;
        }
        // The same zero handle without a shortage of memory: the mesh itself is the problem, so
        // the error does not carry the flag for memory.
        if (object == 0) {
            messagesSince(before, &outcome);
            outcome.error = SessionError{ErrorKind::Input, opened_.name + ": the host cannot hold this mesh",
                                         opened_.name, 0};
            broken_ = true;
            brokenBy_ = outcome.error;
            return outcome;
        }
        // activation, as a click on the tool button
        const HostMemory activationMemory;
        if (sim::clickToolButton() == 0) {
            // Counted from 0, not from before: what was said while the host started and took the
            // mesh has not been handed on yet and explains a failed activation.
            messagesSince(0, &outcome);
            if (!activationMemory.ranOut().empty()) {
                outcome.error = SessionError{ErrorKind::Input,
                                             opened_.name +
                                                 ": not enough memory to read and mirror it: the "
                                                 "plug-in could not activate its tool: " +
                                                 activationMemory.ranOut() + memoryLimitText(),
                                             opened_.name, 0, true};
                broken_ = true;
                brokenBy_ = outcome.error;
                return outcome;
            }
            // With the preferences loaded, the plug-in's own message tells the cause; without them
            // the host's account of its options does.
            outcome.error = SessionError{
                ErrorKind::Plugin,
                pluginState.prefsLoaded
                    ? std::string("the plug-in did not activate its tool (its message is above)")
                    : host_.optionsProblem(),
                {},
                0};
            broken_ = true;
            brokenBy_ = outcome.error;
            return outcome;
        }
        messagesSince(0, &outcome);
        activated_ = true;
        warnOfBackups(&outcome);
        // The first mirrored face is set to the face count, one past the last face, as nothing is
        // mirrored yet. A negative count from the host becomes 0 before the cast, which would
        // otherwise make it huge.
        setCurrent(object, static_cast<size_t>(std::max(sim::faceCount(object), 0)));
        return outcome;
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

double Session::tolerance(const std::vector<Vec3f>& world) const {
    return setup_.tolerance ? *setup_.tolerance : defaultPlaneTolerance(world);
}

// Worked out once for each object and thrown away by dropCaches(). There must be a current mesh,
// as the result of currentWorld() is used without a test for null.
double Session::currentTolerance() {
    if (!tolerance_) tolerance_ = tolerance(*currentWorld());
    return *tolerance_;
}

// Plain holds by request or wherever helper threads are not allowed. It keeps the work on the
// calling thread: threads() gives 1, pick() writes no vertices ahead and write() starts no side
// thread.
bool Session::plain() const { return setup_.plain || !helperThreadsAllowed(); }

unsigned Session::threads() const { return plain() ? 1u : workThreads(); }

void Session::warnOfBackups(Outcome* outcome) {
    const std::string missing = backups_.check();
    if (!missing.empty()) warn(outcome, missing);
}

// All of these are derived from the current object, some from each other: the rule and the
// tolerance from the world vertices, the rule also from the closed text. They must go together
// whenever object_ or its mesh changes, or a later question would be answered for the old object.
// Pointers handed out by current() and result() end here.
void Session::dropCaches() {
    mesh_.reset();
    world_.reset();
    rule_.reset();
    closedText_.reset();
    tolerance_.reset();
    result_.reset();
}

// The one place a new object becomes current, so the caches cannot outlive the old one. The first
// mirrored face is limited to the face count, and handle 0 gives 0 for both.
void Session::setCurrent(ObjectHandle object, size_t firstMirroredFace) {
    object_ = object;
    dropCaches();
    const size_t faces = object != 0 ? static_cast<size_t>(std::max(sim::faceCount(object), 0)) : 0;
    firstMirroredFace_ = std::min(firstMirroredFace, faces);
}

// Before the tool starts the answer is the loaded mesh, afterwards a description fetched from the
// host at the first question and kept. Null means a broken session, no mesh, or an object the host
// has deleted. The pointer holds until dropCaches() or until loaded_ is given away.
const sim::MeshDesc* Session::current() {
    if (broken_) return nullptr;
    if (object_ == 0) return loaded_ ? &*loaded_ : nullptr;
    if (!sim::exists(object_)) return nullptr;
    if (!mesh_) mesh_ = sim::meshOf(object_);
    return &*mesh_;
}

const std::vector<Vec3f>* Session::currentWorld() {
    const sim::MeshDesc* mesh = current();
    if (!mesh) return nullptr;
    if (!world_) world_ = worldVertices(*mesh);
    return &*world_;
}

const Outward* Session::currentRule() {
    const std::vector<Vec3f>* world = currentWorld();
    if (!world) return nullptr;
    // The closed text is compared with the exact word "open"; any other text counts as closed, as
    // in summary(). Reusing the text spares a second closed check of the same object.
    if (!rule_) rule_ = outwardRule(*current(), *world, currentClosedText() != "open");
    return &*rule_;
}

// The closed check made once for each object: the summary and the outward
// rule take it.
const std::string& Session::currentClosedText() {
    // Expects a current mesh, since the result of current() is used unchecked; summary() and
    // currentRule() test for one first.
    if (!closedText_) closedText_ = closedText(fromMeshDesc(*current()), threads());
    return *closedText_;
}

// The carried mesh follows the picks and is given first. When it was dropped, the caller may ask
// for the attributes as they were opened, which exist only if they were kept for a revert;
// otherwise null.
const Mesh* Session::look(bool orOriginal) const {
    if (carrying_) return &carried_;
    return orOriginal && originalCarrying_ ? &originalCarried_ : nullptr;
}

Outcome Session::summary(ObjectSummary* out) {
    try {
        const sim::MeshDesc* mesh = current();
        if (!mesh) return notReady();
        *out = ObjectSummary{};
        out->vertices = mesh->vertices.size();
        out->faces = mesh->faces.size();
        out->closedText = currentClosedText();
        out->closed = out->closedText != "open";
        return Outcome{};
    } catch (const std::bad_alloc&) {
        return memoryShort();
    }
}

// Finds the face and warns where the result will not be what the user may
// think. False with the error in *outcome. *toMerge gets the face's flat side
// when the pick takes it whole and it has more than that face.
bool Session::inspect(const PickRequest& request, const std::string& label, const std::string& objectName,
                      const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, Outcome* outcome,
                      double tolerance, PickSummary* prepared, std::optional<Side>* toMerge) const {
    // A large index is limited before it is narrowed to 32 bits: 4294967296 would otherwise become
    // face 0, a real face. Limited to 2147483647 it is refused by the range test below, whose
    // message still names the number that was asked for.
    const int32_t face = request.byPoint ? nearestFace(mesh, world, request.point)
                                         : static_cast<int32_t>(std::min<int64_t>(request.face, INT32_MAX));
    if (face < 0 || static_cast<size_t>(face) >= mesh.faces.size()) {
        outcome->error = SessionError{
            ErrorKind::NothingCreated,
            label + ": nothing created: " +
                (mesh.faces.empty() ? objectName + " has no faces"
                                    : "face " + std::to_string(request.face) + " does not exist: " +
                                          objectName + " has " + std::to_string(mesh.faces.size()) +
                                          " faces, 0 to " + std::to_string(mesh.faces.size() - 1)),
            {},
            0};
        return false;
    }
    prepared->face = face;
    prepared->verdict = judgeFace(mesh, world, static_cast<size_t>(face));
    const FaceVerdict& verdict = prepared->verdict;
    if (!verdict.pickable) return true; // the pick reports it

    // a face off its own plane: its corners stay where they are, the mirror's do not meet them
    const PlaneOffset off = farthestCorner(mesh, world, static_cast<size_t>(face), verdict.axis,
                                           verdict.plane);
    // Only a warning: the pick goes on, as the plug-in mirrors such a face all the same. Offsets
    // up to the tolerance count as lying in the plane.
    if (off.distance > tolerance)
        warn(outcome, label + ": face " + std::to_string(face) + " does not lie in its mirror plane " +
                          planeName(verdict) + ": its corner at vertex " + std::to_string(off.vertex) +
                          " lies " + floatText(float(off.distance)) +
                          " from it, so the result will be distorted");

    const bool wholeSide = request.wholeSide;
    Side side = findSide(mesh, world, face, verdict.axis, verdict.plane, wholeSide, tolerance);
    if (!wholeSide) {
        // The side includes the picked face itself, so a side of 3 faces means 2 others, and the
        // singular wording belongs to a size of 2.
        if (side.faces.size() > 1)
            warn(outcome,
                 label + ": " + std::to_string(side.faces.size() - 1) +
                     (side.faces.size() == 2 ? " other face lies" : " other faces lie") + " with face " +
                     std::to_string(face) + " in its plane " + planeName(verdict) +
                     " and will stay inside the result as a wall of zero thickness; --side removes the "
                     "wall");
        return true;
    }
    if (!side.flat) {
        warn(outcome, label + ": --side takes face " + std::to_string(face) +
                          " alone, as it does not lie in its plane");
        return true;
    }
    // Nothing to merge: *toMerge stays empty and prepare() leaves the mesh untouched.
    if (side.faces.size() == 1) return true;
    const std::string sideName = label + ": nothing created: --side: the flat side of face " +
                                 std::to_string(face) + " in plane " + planeName(verdict);
    // Only a side in one piece with one outline can be replaced by a single face; the error names
    // what is wrong with this one, when that is known.
    if (!side.disc) {
        outcome->error = SessionError{
            ErrorKind::NothingCreated,
            sideName + " (" + facesText(side.faces.size()) + ") cannot become one face: " +
                (side.problem.empty() ? std::string("its boundary was not checked") : side.problem),
            {},
            0};
        return false;
    }
    if (side.faces.size() == mesh.faces.size()) {
        outcome->error = SessionError{ErrorKind::NothingCreated,
                                      sideName + " is the whole object (" + facesText(side.faces.size()) +
                                          "): nothing would be left to mirror",
                                      {},
                                      0};
        return false;
    }
    // The count is read before the side is moved out on the next line.
    prepared->sideFaces = side.faces.size();
    *toMerge = std::move(side);
    return true;
}

// Inspects the pick and, when it takes a flat side of more than one face,
// merges that side into one face of *mesh (and of the carried attributes,
// when there are). False with the error in *outcome.
bool Session::prepare(const PickRequest& request, const std::string& label, const std::string& objectName,
                      sim::MeshDesc* mesh, Outcome* outcome, PickSummary* prepared,
                      std::string* carriedProblem) {
    if (request.byPlane) return preparePlane(request, label, mesh, outcome, prepared, carriedProblem);
    std::optional<Side> side;
    {
        // The world vertices live only in this block. They are freed before the merge, which also
        // makes them out of date by dropping vertices.
        const std::vector<Vec3f> world = worldVertices(*mesh);
        if (!inspect(request, label, objectName, *mesh, world, outcome, tolerance(world), prepared, &side))
            return false;
    }
    if (!side) return true;
    const int32_t face = prepared->face;
    const FaceVerdict verdict = prepared->verdict;
    int32_t merged = -1;
    std::string problem;
    if (!mergeSide(mesh, *side, &merged, &problem)) {
        outcome->error = SessionError{ErrorKind::NothingCreated,
                                      label + ": nothing created: --side: the flat side of face " +
                                          std::to_string(face) + " in plane " + planeName(verdict) + " (" +
                                          facesText(side->faces.size()) +
                                          ") cannot become one face: " + problem,
                                      {},
                                      0};
        return false;
    }
    // the vertices inside the side are used no more: they go, the later ones move down
    std::vector<int32_t> moved;
    // moved tells where each vertex went, so that the carried faces, which still use the old
    // numbers, can be matched with the merged face.
    const size_t dropped = dropUnusedVertices(mesh, side->inner, &moved);
    // Runs only while attributes are carried. A failure here does not stop the pick: the reason
    // goes into *carriedProblem, with a default text if none was given, and pick() then drops the
    // attributes with a warning.
    if (carrying_ &&
        !mergeCarriedSide(&carried_, side->faces, side->seed,
                          mesh->faces[static_cast<size_t>(merged)].vertices, moved, carriedProblem) &&
        carriedProblem->empty())
        *carriedProblem = "the merge did not fit them";
    prepared->face = merged;
    prepared->merged = true;
    // Judged afresh, with world vertices computed again: the face has a new number and outline,
    // and its vertices may have moved down.
    prepared->verdict = judgeFace(*mesh, worldVertices(*mesh), static_cast<size_t>(merged));
    prepared->sideText = "its side of " + facesText(side->faces.size()) + " merged into face " +
                         std::to_string(merged) +
                         (dropped ? " (" + std::to_string(dropped) +
                                        (dropped == 1 ? " vertex" : " vertices") + " inside it left out)"
                                  : std::string()) +
                         ", ";
    return true;
}

// A pick at a named plane: what lies in it made one face of *mesh (and of
// the carried attributes, when there are and carriedProblem is given).
bool Session::preparePlane(const PickRequest& request, const std::string& label, sim::MeshDesc* mesh,
                           Outcome* outcome, PickSummary* prepared, std::string* carriedProblem) {
    PlanePick found;
    // Changes *mesh in place, closing loops and merging faces as needed. A caller that only wants
    // to look must pass a copy, as describePlane() does.
    if (!pickAtPlane(mesh, request.axis, request.value, tolerance(worldVertices(*mesh)), &found)) {
        outcome->error = SessionError{
            ErrorKind::NothingCreated, label + ": nothing created: " + found.problem, {}, 0};
        return false;
    }
    // A null carriedProblem marks a trial: the carried attributes are then left alone, although
    // the mesh given is changed.
    if (carrying_ && carriedProblem) {
        // The faces that close open loops are added to the carried mesh first, so that the merge
        // after it works on the same set of faces as the host's mesh.
        bool kept = appendCarriedFaces(&carried_, found.loopsClosed, carriedProblem);
        if (kept && !found.merged.empty()) {
            std::vector<int32_t> moved = found.moved;
            // An empty list means that no vertex moved, while the merge wants a full one: for 4
            // vertices it becomes 0, 1, 2, 3.
            if (moved.empty())
                for (size_t v = 0; v < mesh->vertices.size(); ++v) moved.push_back(static_cast<int32_t>(v));
            kept = mergeCarriedSide(&carried_, found.merged, found.seed,
                                    mesh->faces[static_cast<size_t>(found.face)].vertices, moved,
                                    carriedProblem);
        }
        if (!kept && carriedProblem->empty()) *carriedProblem = "the merge did not fit them";
    }
    prepared->face = found.face;
    prepared->verdict = judgeFace(*mesh, worldVertices(*mesh), static_cast<size_t>(found.face));
    const size_t loops = found.loopsClosed.size();
    // Closing a loop counts as merged even when no faces were joined, because the mesh now differs
    // from the host's object and pick() must hand it over as a polyhedron of its own.
    prepared->merged = loops > 0 || !found.merged.empty();
    if (!found.merged.empty()) prepared->sideFaces = found.merged.size();
    std::string text;
    // The text is built in parts. One loop and 3 mesh faces joined into face 9 give "its open
    // boundary in the plane and its 3 faces in the plane merged into face 9, "; two loops alone
    // give "2 open boundary loops closed by face 9, ".
    if (loops)
        text = loops == 1 ? "its open boundary in the plane" : std::to_string(loops) + " open boundary loops";
    if (found.meshFaces && !found.merged.empty())
        text += (text.empty() ? "its " : " and its ") + facesText(found.meshFaces) + " in the plane";
    if (found.merged.empty() && !loops) return true; // one face of the mesh: picked as it is
    text += (found.merged.empty() || !found.meshFaces ? " closed by face " : " merged into face ") +
            std::to_string(found.face);
    if (found.pieces > 1) text += " (" + std::to_string(found.pieces) + " pieces apart joined)";
    if (found.holes)
        text += " (" + std::to_string(found.holes) + (found.holes == 1 ? " hole" : " holes") + " joined in)";
    if (found.droppedVertices)
        text += " (" + std::to_string(found.droppedVertices) +
                (found.droppedVertices == 1 ? " vertex" : " vertices") + " inside it left out)";
    prepared->sideText = text + ", ";
    return true;
}

// What the next pick of a face of the current object (alone or with its
// whole side) would warn.
std::vector<std::string> Session::warningsOfPick(int64_t index, bool wholeSide) {
    // Runs the same inspect() as a real pick, with the label the next pick would have, so the
    // warnings read alike. The side and any error are thrown away. The caller must have made sure
    // of a current mesh.
    PickRequest request;
    request.face = index;
    request.wholeSide = wholeSide;
    request.text = "face " + std::to_string(index);
    Outcome said;
    PickSummary prepared;
    std::optional<Side> side;
    inspect(request, "pick " + std::to_string(picks_ + 1) + " (" + request.text + ")", "the object",
            *current(), *currentWorld(), &said, currentTolerance(), &prepared, &side);
    return said.warnings();
}

Outcome Session::describeFace(int64_t index, FaceDescription* out) {
    try {
        const sim::MeshDesc* mesh = current();
        if (!mesh) return notReady();
        // The sign is tested first, as a negative index turned unsigned would be a huge number
        // rather than a negative one.
        if (index < 0 || static_cast<uint64_t>(index) >= mesh->faces.size())
            return failure(ErrorKind::NothingCreated, "face " + std::to_string(index) +
                                                          " does not exist: the object has " +
                                                          std::to_string(mesh->faces.size()) + " faces");
        const size_t face = static_cast<size_t>(index);
        *out = FaceDescription{};
        out->index = face;
        out->corners = mesh->faces[face].vertices.size();
        out->verdict = judgeFace(*mesh, *currentWorld(), face);
        // The sign needs the axis and plane of the verdict, so it is left at its default for a
        // face that cannot be picked.
        if (out->verdict.pickable)
            out->sign = outwardSign(*mesh, *currentWorld(), face, out->verdict, *currentRule());
        // what a pick of this face alone would say
        out->warnings = warningsOfPick(index, false);
        return Outcome{};
    } catch (const std::bad_alloc&) {
        return memoryShort();
    }
}

Outcome Session::describePlane(int axis, float value, PlaneDescription* out) {
    try {
        const sim::MeshDesc* mesh = current();
        if (!mesh) return notReady();
        if (!validPlane(axis, value))
            return failure(ErrorKind::Usage, "a plane takes an axis x, y or z and a finite value");
        *out = PlaneDescription{};
        const PickRequest request = planePick(axis, value);
        // preparePlane() edits the mesh it is given, so the trial runs on a copy, and the null at
        // the end of the call keeps the carried attributes out of it.
        sim::MeshDesc changed = *mesh;
        Outcome said;
        PickSummary prepared;
        const std::string label = "pick " + std::to_string(picks_ + 1) + " (" + request.text + ")";
        // A plane that cannot be picked is an answer, not a failure: the reason goes into *out and
        // the outcome is ok.
        if (!preparePlane(request, label, &changed, &said, &prepared, nullptr)) {
            out->reason = said.error->text;
            return Outcome{};
        }
        out->face = prepared.face;
        out->merged = prepared.merged;
        out->verdict = prepared.verdict;
        out->pickable = prepared.verdict.pickable;
        out->sideText = prepared.sideText;
        if (!out->pickable) out->reason = prepared.verdict.reason;
        out->warnings = said.warnings();
        return Outcome{};
    } catch (const std::bad_alloc&) {
        return memoryShort();
    }
}

Outcome Session::describeSide(int64_t index, SideDescription* out) {
    try {
        const sim::MeshDesc* mesh = current();
        if (!mesh) return notReady();
        if (index < 0 || static_cast<uint64_t>(index) >= mesh->faces.size())
            return failure(ErrorKind::NothingCreated, "face " + std::to_string(index) + " does not exist");
        *out = SideDescription{};
        out->side = sideOfFace(*mesh, *currentWorld(), static_cast<int32_t>(index), currentTolerance());
        // A side of one face needs no merge, so its shape does not matter; a larger one must be a
        // disc to become a single face.
        out->pickable = out->side.faces.size() == 1 || out->side.disc;
        out->warnings = warningsOfPick(index, true);
        return Outcome{};
    } catch (const std::bad_alloc&) {
        return memoryShort();
    }
}

void Session::dropCarried(Outcome* outcome, const std::string& why) {
    // The warning comes before the reset because it lists what carried_ holds; afterwards there
    // would be nothing to name. Material names are masked out of that list.
    warn(outcome, setup_.outputName + ": not kept: " + keepWords(carried_.carries() & ~kKeepMaterialNames) +
                      " (" + why + ")");
    carrying_ = false;
    carried_ = Mesh{};
}

Outcome Session::pick(const PickRequest& request, PickSummary* out) {
    // After finish() the tool is off, so no pick can follow, although the object can still be read
    // and written.
    if (broken_ || finished_) return notReady();
    // what the pick made so far, taken back should memory run out
    ObjectHandle helper = 0, created = 0;
    // Filled only for a later pick with undo allowed. It also decides how a lack of memory ends:
    // with a step the pick is taken back, without one the session is over.
    std::optional<Step> step;
    try {
        Outcome outcome;
        *out = PickSummary{};
        out->label = "pick " + std::to_string(picks_ + 1) + " (" + request.text + ")";
        // the input file for the first pick, the object an earlier pick made after it
        const std::string objectName = picks_ == 0 ? opened_.name
                                                   : "the object of pick " + std::to_string(picks_);
        std::string carriedProblem;
        sim::MeshDesc source;
        if (!activated_) {
            // the first pick's side is merged before the tool starts, as the modeller's user would
            if (!loaded_) return failure(ErrorKind::Input, "no mesh was opened");
            // The first pick edits loaded_ itself. The host has not seen the mesh yet, so it gets
            // the merged version directly and no helper object is needed.
            if (!prepare(request, out->label, objectName, &*loaded_, &outcome, out, &carriedProblem))
                return outcome;
            Outcome started = start();
            outcome.notes.insert(outcome.notes.end(), started.notes.begin(), started.notes.end());
            if (!started.ok()) {
                outcome.error = started.error;
                return outcome;
            }
            // the host holds what it was given: its description is the one at hand
            source = std::move(*loaded_);
            // Moving out of an optional leaves it holding an emptied value, so it is reset;
            // current() would otherwise take it for a mesh that was opened.
            loaded_.reset();
        } else {
            if (object_ == 0 || !sim::exists(object_)) return notReady();
            // Saved before prepare(), which may merge faces of carried_; the copy is what a
            // refused pick or an undo goes back to.
            if (setup_.canUndo) {
                step.emplace();
                step->object = object_;
                step->firstMirroredFace = firstMirroredFace_;
                step->carrying = carrying_;
                if (carrying_) step->carried = carried_;
                step->sourceVertices = sourceVertices_;
                // Room for the step is made now, so that storing it after the mirror exists cannot
                // fail. A full list of 3 grows to 7, an empty one to 1.
                if (steps_.size() == steps_.capacity()) steps_.reserve(steps_.size() * 2 + 1);
            }
            // the object shown is the one the pick mirrors
            if (sim::currentSelection() != object_) sim::select(object_);
            // Takes the cached description if a question has already fetched it, else asks the
            // host. The caches are dropped right after, since the cached mesh may just have been
            // emptied.
            source = mesh_ ? std::move(*mesh_) : sim::meshOf(object_);
            dropCaches();
            if (!prepare(request, out->label, objectName, &source, &outcome, out, &carriedProblem)) {
                if (step) restore(*step, false);
                return outcome;
            }
            // the merged side as a polyhedron of its own, selected for the pick
            if (out->merged) {
                // The host's object still has the unmerged faces. The changed mesh is added beside
                // it, leaving the earlier object in place for undo, and the handle is kept so that
                // every way back can delete it.
                helper = sim::addPolyhedron(source);
                if (helper == 0) {
                    if (step) restore(*step, false);
                    outcome.error = SessionError{ErrorKind::NothingCreated,
                                                 out->label + ": the host cannot hold the merged object",
                                                 {},
                                                 0};
                    return outcome;
                }
            }
        }
        // Needed for the first pick above all: questions asked before it may have cached facts
        // about the loaded mesh as it was before the merge.
        dropCaches();
        // The problem was noted during the preparation and is acted on only here, once the pick is
        // known to go ahead.
        if (carrying_ && !carriedProblem.empty())
            dropCarried(&outcome, "they could not follow the merged side: " + carriedProblem);
        // which way the face looks out, for the summary
        out->sign = out->verdict.sign;
        // Finding the outward side takes a look at the whole mesh, so it is done only when a
        // summary is wanted; otherwise the sign of the verdict stands. In plain mode the closed
        // check is told to use one thread.
        if (request.summary && out->verdict.pickable) {
            const std::vector<Vec3f> world = worldVertices(source);
            out->sign = outwardSign(source, world, static_cast<size_t>(out->face), out->verdict,
                                    plain() ? outwardRule(source, world, isClosed(source, 1))
                                            : outwardRule(source, world));
        }
        // the verdict holds all a failure needs: the description's memory goes to the mirror
        const size_t sourceVertices = source.vertices.size();
        // the result's file starts with its source's v lines: written while the plug-in mirrors
        if (request.writtenNext && !carrying_ && !plain() && setup_.outputFormat == Format::Obj &&
            !setup_.output.empty()) {
            ahead_ = std::make_unique<VerticesAhead>();
            // The vertices are moved out, not copied, which is why their number was taken into
            // sourceVertices before. finish() later compares this early work with the vertices of
            // the final object, and write() passes it on for the same path.
            ahead_->start(setup_.output, std::move(source.vertices), setup_.force);
        }
        // Given up before the plug-in runs, so that its memory is free while the mirror is made.
        source = sim::MeshDesc{};
        const size_t before = sim::messages().size();
        const PickOutcome picked = pickSelectedFace(out->face, out->verdict);
        messagesSince(before, &outcome);
        if (picked.created == 0) {
            // The merged copy served only this pick; left behind, it would remain in the scene as
            // an object nobody asked for.
            if (helper != 0 && sim::exists(helper)) tsxSobjDelete(helper);
            if (step) restore(*step, false);
            // Refused without setting broken_: the host ran short, but the session's own data is
            // intact and a later call may still succeed.
            if (picked.outOfMemory) {
                // the host's memory ran out: refused whole, as a failed allocation here is
                outcome.error = SessionError{ErrorKind::Input,
                                             opened_.name + ": not enough memory to read and mirror it: " +
                                                 out->label + ": " + picked.whyNothing + memoryLimitText(),
                                             opened_.name, 0, true};
                return outcome;
            }
            outcome.error = SessionError{ErrorKind::NothingCreated,
                                         out->label + ": nothing created from face " +
                                             std::to_string(out->face) + " of " + objectName + ": " +
                                             picked.whyNothing,
                                         {},
                                         0};
            return outcome;
        }
        // Noted outside the try block, so that a failed allocation in the steps below can still
        // delete the new object.
        created = picked.created;
        warnOfBackups(&outcome);
        if (carrying_) {
            // The geometry comes from the host and the attributes from carried_; carryAttributes()
            // brings them together, and the result then takes the place of carried_ for the next
            // pick.
            Mesh made = meshFromHost(picked.created);
            std::string why;
            // -1 stands for a mirror whose axis is not known. Reflecting a normal means turning
            // round one of its components, so without the axis normals have to be left out.
            const int axis = out->verdict.pickable ? out->verdict.axis : -1;
            if (axis < 0 && !carried_.normals.empty())
                warn(&outcome, setup_.outputName + ": not kept: normals (the plug-in found a plane " +
                                   "the command cannot name, so they cannot be reflected)");
            if (carryAttributes(carried_, sourceVertices, static_cast<size_t>(out->face), axis, &made, &why))
                carried_ = std::move(made);
            else
                dropCarried(&outcome,
                            "the result's faces are not in the order the mirror makes them: " + why);
        }
        out->created = picked.created;
        out->createdFaces = static_cast<size_t>(std::max(sim::faceCount(picked.created), 0));
        // kept: nothing below needs memory
        if (step) {
            step->helper = helper;
            steps_.push_back(std::move(*step));
        }
        ++picks_;
        sourceVertices_ = sourceVertices;
        // Half of the faces come from the source and half from its mirror: in an object of 10
        // faces the mirrored ones start at face 5.
        setCurrent(picked.created, out->createdFaces / 2);
        return outcome;
    } catch (const std::bad_alloc&) {
        // Without a saved step there is no earlier state to put back, so the session ends instead.
        if (!step) return outOfMemory(false);
        return pickOutOfMemory(&*step, helper, created);
    }
}

// Puts back what a pick replaced: the object current again (selected), the
// carried attributes and the count of the picks.
void Session::restore(Step& step, bool undoing) {
    // Only undo() lowers the count; a refused pick had not been counted yet. The step is used up,
    // as its carried mesh is moved out. The object is selected before it becomes current, because
    // the plug-in works on the selection.
    if (undoing) --picks_;
    carrying_ = step.carrying;
    carried_ = std::move(step.carried);
    sourceVertices_ = step.sourceVertices;
    if (sim::exists(step.object)) sim::select(step.object);
    setCurrent(step.object, step.firstMirroredFace);
}

// A pick that ran out of memory is refused whole: what it made goes again
// and the object before it stays current. Only when Erase deleted the pick's
// source does its result stay, without an undo to that source.
Outcome Session::pickOutOfMemory(Step* step, ObjectHandle helper, ObjectHandle created) {
    Outcome outcome;
    if (created != 0 && sim::exists(created) && !sim::exists(step->object)) {
        // The earlier steps and the carried attributes lead back through a source that no longer
        // exists, so both are given up and the new object is counted and shown as an ordinary
        // pick.
        steps_.clear();
        carrying_ = false;
        carried_ = Mesh{};
        ++picks_;
        setCurrent(created, static_cast<size_t>(std::max(sim::faceCount(created), 0)) / 2);
        outcome.error = SessionError{
            ErrorKind::Input,
            "there was not enough memory for this pick to be shown, and Erase deleted "
            "its source: it stays, but without undo; the attributes the host cannot hold "
            "are not kept",
            {},
            0,
            true};
        return outcome;
    }
    // The created object and the helper go first, then restore() selects the earlier object again,
    // so that the selection is right when the call returns.
    if (created != 0 && sim::exists(created)) tsxSobjDelete(created);
    if (helper != 0 && sim::exists(helper)) tsxSobjDelete(helper);
    restore(*step, false);
    outcome.error = SessionError{
        ErrorKind::Input,
        "there was not enough memory for this pick: it was refused whole, the object is "
        "as it was",
        {},
        0,
        true};
    return outcome;
}

Outcome Session::undo() {
    if (broken_ || !activated_) return notReady();
    if (steps_.empty()) return failure(ErrorKind::NothingCreated, "there is no pick to undo");
    Step& last = steps_.back();
    // Tested before anything is deleted, so a refused undo leaves the current object and the list
    // of steps unchanged.
    if (!sim::exists(last.object) || !sim::inScene(last.object))
        return failure(ErrorKind::NothingCreated,
                       "the object before this pick is gone (the Erase option deletes it): "
                       "Revert to Original brings back the original");
    Outcome outcome;
    const size_t before = sim::messages().size();
    // as the user deletes the newest object in the modeller: the tool's
    // history forgets it, its backup stays until the tool is switched off
    if (object_ != 0 && sim::exists(object_)) tsxSobjDelete(object_);
    if (last.helper != 0 && sim::exists(last.helper)) tsxSobjDelete(last.helper);
    // last refers to the element inside the list, which pop_back() destroys; the step is moved out
    // first so that restore() can still use it.
    Step back = std::move(last);
    steps_.pop_back();
    restore(back, true);
    messagesSince(before, &outcome);
    return outcome;
}

Outcome Session::options(OptionsState* out) const {
    if (!hostStarted_) return failure(ErrorKind::Plugin, "the plug-in is not loaded");
    const Preferences& prefs = pluginState.prefs;
    // The two are read differently: any nonzero value switches Selected on, while Erase is on only
    // for exactly 1.
    out->selected = prefs.Selected != 0;
    out->erase = prefs.Erase == 1;
    out->tempDirectory = prefs.TempDirectory;
    return Outcome{};
}

// The labels are read from the dialog's template, so a front end shows the same words as the
// plug-in's dialog. The directory's label comes from the text above its field, the others from the
// controls themselves.
OptionsLabels Session::optionsLabels() {
    return OptionsLabels{dialogText(IDC_SELECTED), dialogText(IDC_ERASE), labelAbove(IDC_TEMP_DIR),
                         dialogText(IDC_REVERT), dialogText(IDOK)};
}

Outcome Session::setOptions(std::optional<bool> selected, std::optional<bool> erase,
                            std::optional<std::string> directory, OptionsState* out) {
    if (!hostStarted_) return failure(ErrorKind::Plugin, "the plug-in is not loaded");
    try {
        if (directory) {
            // The directory is checked and brought into its stored form before the dialog is
            // opened, so a bad one is refused as a usage error with no option changed.
            std::string stored, problem;
            if (!storedDirectory(*directory, setup_.env.workingDir, &stored, &problem))
                return failure(ErrorKind::Usage, problem);
            *directory = stored;
        }
        const size_t before = sim::messages().size();
        std::string error;
        const bool stored = applyOptionsThroughDialog(host_, selected, erase, directory, &error);
        Outcome outcome;
        messagesSince(before, &outcome);
        // Read back after the dialog, on failure too, so *out shows the options in force and not
        // those that were asked for.
        options(out);
        if (!stored) outcome.error = SessionError{ErrorKind::Plugin, error, {}, 0};
        return outcome;
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

bool Session::canRevert() const { return hostStarted_ && pluginState.mirrorCount > 1; }

Outcome Session::revert(bool* reverted) {
    *reverted = false;
    if (broken_ || !activated_) return notReady();
    if (pluginState.mirrorCount <= 1)
        return failure(ErrorKind::NothingCreated, "there is nothing to revert: no mirror yet");
    try {
        const size_t before = sim::messages().size();
        // the user's part: the options dialog's "Revert to Original"
        sim::setDialogScript([](sim::DialogSession& dialog) { dialog.click(IDC_REVERT); });
        // The right click opens the options dialog, and the script set just before answers it with
        // the revert button.
        sim::rightClickToolButton();
        // Removed at once, or the next options dialog would be answered with another revert.
        sim::setDialogScript(nullptr);
        Outcome outcome;
        // The tool is still on, so the revert did not take place. The call ends without an error
        // but with *reverted false, and the plug-in's messages tell why.
        if (sim::toolIsActive()) {
            messagesSince(before, &outcome);
            return outcome;
        }
        // the tool is off and the created objects are gone; switch it on again
        // on the original, as the user would, so that picks go on
        *reverted = true;
        // The steps hold handles of objects that the revert deleted. They go along with the
        // counters, and the attributes start again from the copy kept at opening.
        steps_.clear();
        picks_ = 0;
        sourceVertices_ = 0;
        carrying_ = originalCarrying_;
        carried_ = carrying_ ? originalCarried_ : Mesh{};
        activated_ = sim::clickToolButton() != 0;
        backups_.activated();
        messagesSince(before, &outcome);
        if (!activated_) {
            outcome.error = SessionError{
                ErrorKind::Plugin, "the plug-in did not activate its tool again after the revert", {}, 0};
            broken_ = true;
            brokenBy_ = outcome.error;
            // No object is current any more; the handle and the caches still describe one the
            // revert removed.
            object_ = 0;
            dropCaches();
            return outcome;
        }
        // The plug-in leaves the original selected once its tool is on again, and that selection
        // becomes the current object, with none of its faces mirrored.
        const ObjectHandle original = sim::currentSelection();
        setCurrent(original, static_cast<size_t>(std::max(sim::faceCount(original), 0)));
        return outcome;
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

Outcome Session::finish(std::optional<size_t>* selectedPoints) {
    if (broken_ || !activated_) return notReady();
    try {
        Outcome outcome;
        const size_t before = sim::messages().size();
        // deactivation, as a second click; then the newest mirror is the result
        sim::clickToolButton();
        activated_ = false;
        // Bars further picks and lets result() move the carried mesh out instead of copying it.
        // object_ stays set, since result() and write() still read the object.
        finished_ = true;
        messagesSince(before, &outcome);
        // Switching the tool off can delete objects, so the result is looked for again before
        // anything reads it.
        if (object_ == 0 || !sim::exists(object_)) {
            outcome.error = SessionError{ErrorKind::NothingCreated,
                                         "the last object created no longer exists after deactivation",
                                         {},
                                         0};
            broken_ = true;
            brokenBy_ = outcome.error;
            return outcome;
        }
        if (ahead_)
            ahead_->settle(tsxPolyhGetVxArray(object_),
                           static_cast<size_t>(std::max(0, tsxPolyhGetNbrVxs(object_))));
        // Set only with the Selected option on; otherwise the caller's value is left as it was.
        if (pluginState.prefs.Selected != 0) *selectedPoints = sim::selectedVertices(object_).size();
        return outcome;
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

Outcome Session::result(bool allSlots, const Mesh** mesh, size_t* spare) {
    *mesh = nullptr;
    *spare = 0;
    if (broken_ || object_ == 0 || !sim::exists(object_)) return notReady();
    try {
        // The mesh is kept together with the choice of allSlots it was made for; the other choice
        // builds it anew, and a pointer given out earlier then shows the new content.
        if (!result_ || resultAllSlots_ != allSlots) {
            // after the deactivating click the carried attributes are used no more
            Mesh made = !carrying_ ? meshFromHost(object_) : finished_ ? std::move(carried_) : carried_;
            // carried_ was just moved from, so the flag goes down before a later call could read
            // the emptied mesh.
            if (finished_ && carrying_) carrying_ = false;
            // Slots are dropped only after a pick, as 0 source vertices means that nothing was
            // mirrored. The number is kept beside the mesh, so an answer from the cache reports it
            // as well.
            resultSpare_ = !allSlots && sourceVertices_ != 0 ? dropSpareSlots(&made, sourceVertices_) : 0;
            resultAllSlots_ = allSlots;
            result_ = std::move(made);
        }
        *mesh = &*result_;
        *spare = resultSpare_;
        return Outcome{};
    } catch (const std::bad_alloc&) {
        return outOfMemory(false);
    }
}

Outcome Session::write(const std::string& path, Format format, bool allSlots, bool closed,
                       WriteSummary* out) {
    *out = WriteSummary{};
    const Mesh* mesh = nullptr;
    if (Outcome made = result(allSlots, &mesh, &out->spare); !made.ok()) return made;
    const std::string name = path == "-" ? std::string("<stdout>") : path;
    // Parts the two kinds of memory failure below: before the file is complete it is an error,
    // afterwards only the summary suffers.
    bool stored = false;
    try {
        const Mesh& result = *mesh;
        Outcome outcome;
        out->vertices = result.vertices.size();
        out->faces = result.faceCount();
        // the summary's closedness is worked out on other cores while the file
        // is written, in memory taken here: from this thread's heap, where the
        // source's description left room that is already mapped
        std::string bytes, error;
        std::vector<std::string> warnings;
        int code = kExitOk;
        // closedness as the file will read back: STL and glTF as welded triangles
        out->reshaped = readBackChangesShape(format);
        // Run either on the side thread or after the write, never both at once. It takes the
        // result by reference, which holds because result_ is not replaced until this call
        // returns.
        auto checkClosed = [out, &result, format](unsigned threads, CheckMemory* memory) {
            if (!out->reshaped) return closedText(result, threads, memory);
            const Mesh asRead = shapeAsRead(result, format);
            out->readVertices = asRead.vertices.size();
            out->readFaces = asRead.faceCount();
            return closedText(asRead, threads, memory);
        };
        {
            // Declared before the thread object on purpose: locals are destroyed in reverse order,
            // so the thread is joined while the memory it works in still exists.
            std::optional<CheckMemory> memory;
            // joined on every way out, a failed allocation's unwinding included
            SideThread closedCheck;
            if (closed && !plain()) {
                try {
                    memory.emplace(result);
                    // The inner try is needed because an exception that leaves a thread's function
                    // ends the program. closedKnown is set last, so it is true only when the text
                    // is complete, and it is read only after this block has joined the thread.
                    closedCheck.start([out, &memory, &checkClosed] {
                        try {
                            out->closed = checkClosed(workThreads(), &*memory);
                            out->closedKnown = true;
                        } catch (const std::bad_alloc&) {
                            // tried again after the write
                        }
                    });
                } catch (const std::bad_alloc&) {
                    // no room for it beside the write: worked out after it
                }
            }
            // The early vertices were written for the output named in the setup; for another path
            // they would be of no use.
            VerticesAhead* ahead = path == setup_.output ? ahead_.get() : nullptr;
            code = writeMeshFile(result, path, format, &bytes, &warnings, &error, ahead, setup_.force);
        }
        for (std::string& w : warnings) warn(&outcome, std::move(w));
        if (code != kExitOk) {
            outcome.error = SessionError{ErrorKind::Output, std::move(error), name, 0};
            return outcome;
        }
        stored = true;
        if (path == "-") out->bytes = std::move(bytes);
        // Reached when no thread was started, in plain mode or for lack of memory, or when the
        // thread itself ran short.
        if (closed && !out->closedKnown) {
            CheckMemory memory;
            out->closed = checkClosed(threads(), &memory);
            out->closedKnown = true;
        }
        return outcome;
    } catch (const std::bad_alloc&) {
        if (stored) {
            // written whole: only the summary is lost
            out->closed.clear();
            out->closedKnown = false;
            // The output is in place, so the call still succeeds. The half-made closed text is
            // cleared and the flag tells the caller not to print a summary from it.
            out->summaryLost = true;
            return Outcome{};
        }
        broken_ = true;
        Outcome outcome;
        outcome.error = SessionError{ErrorKind::Output, name + ": not enough memory to write it", name, 0};
        return outcome;
    }
}

Outcome Session::writeBytes(Format format, const std::string& name, bool allSlots, std::string* bytes,
                            WriteSummary* out) {
    *out = WriteSummary{};
    const Mesh* mesh = nullptr;
    if (Outcome made = result(allSlots, &mesh, &out->spare); !made.ok()) return made;
    try {
        Outcome outcome;
        Report report;
        // The buffer is emptied here and again on each failure below, so the caller does not find
        // part of a file in it. Unlike write(), running out of memory while formatting leaves the
        // session usable.
        bytes->clear();
        writeMesh(*mesh, format, name, bytes, &report);
        for (std::string& w : report.warnings) warn(&outcome, std::move(w));
        if (!report.ok()) {
            bytes->clear();
            outcome.error = SessionError{ErrorKind::Output, report.error, name, 0};
            return outcome;
        }
        out->vertices = mesh->vertices.size();
        out->faces = mesh->faceCount();
        return outcome;
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return failure(ErrorKind::Output, name + ": not enough memory to write it", name);
    }
}

Outcome Session::close() {
    Outcome outcome;
    // The tool is clicked only while it is on, as a click on an inactive tool would switch it on.
    // That also lets close() run after finish(), or twice, as happens when the destructor follows
    // an explicit call.
    if (hostStarted_ && sim::toolIsActive()) {
        const size_t before = sim::messages().size();
        sim::clickToolButton();
        messagesSince(before, &outcome);
    }
    activated_ = false;
    object_ = 0;
    dropCaches();
    return outcome;
}

} // namespace cli
