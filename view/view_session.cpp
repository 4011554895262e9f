// The view's host session: the session's steps, one page action at a time,
// their outcomes as the page's JSON answers.
#include "view_session.h"

#include "display_mesh.h"
#include "face_rules.h"
#include "mesh_files.h"
#include "mesh_gltf.h"
#include "terminal_text.h"

#include <cstring>
#include <filesystem>
#include <sstream>

namespace cli::view {
namespace {

using nlohmann::json;

// Carries out the page's actions on the session and shapes the outcomes into Answers, a status
// with a JSON body. open() loads the input and activates the tool; picks, undo, revert, save and
// the descriptions then test ready() first. When the object changes, setCurrent() renews the
// counts and the display buffer. The lists of pick texts, requests and warning counts follow the
// session's own undo history, and changes_ against savedChanges_ tells whether the present object
// was written. A failure that ends the tool leaves its text in error_ and its code in exitCode_.
Answer failure(int status, const std::string& error) { return {status, json{{"error", error}}}; }

json faceJson(const FaceDescription& d) {
    const FaceVerdict& v = d.verdict;
    json j{{"index", d.index}, {"corners", d.corners}, {"pickable", v.pickable}};
    if (v.pickable) {
        // Picks the letter by number, 0 to 2 for x to z, so the axis must be in that range; a
        // pickable verdict is relied on to have one.
        const std::string axis(1, "xyz"[v.axis]);
        j["axis"] = axis;
        j["sign"] = d.sign < 0 ? "-" : "+";
        j["plane"] = v.plane;
        j["pivotVertex"] = v.pivotVertex;
        j["text"] = axisLabel(v.axis, d.sign) + " side, plane " + axis + " = " + floatText(v.plane) +
                    " (through vertex " + std::to_string(v.pivotVertex) + ")";
        j["info"] = planeText(v, d.sign);
    } else {
        j["reason"] = v.reason;
        j["text"] = "cannot be picked: " + v.reason;
        // Set in both branches, so the page finds text and info whatever the verdict is.
        j["info"] = j["text"];
    }
    if (!d.warnings.empty()) j["warnings"] = d.warnings;
    return j;
}

// The name a download of the input's result goes by: "cube-mirrored.obj".
std::string mirroredName(const std::string& inputPath) {
    const std::filesystem::path input(inputPath);
    // "cube.stl" becomes "cube-mirrored.stl"; "cube", which has no extension, becomes
    // "cube-mirrored.obj".
    std::string name = input.stem().string() + "-mirrored" + input.extension().string();
    if (input.extension().empty()) name += ".obj";
    return name;
}

// The extension a file of the format gets: its first, or for a variant named
// only by the options (ply-binary) that of the format read the same way.
std::string extensionOf(Format format) {
    const FormatRow* row = formatRow(format);
    // The test looks at the row held now, so the first match with an extension ends the search in
    // effect: later rows no longer pass it.
    for (const FormatRow& other : formatTable())
        if (row->extensions[0] == '\0' && other.read == row->read && other.extensions[0] != '\0')
            row = &other;
    const std::string extensions = row->extensions;
    // The extensions are one text separated by spaces; without a space find gives npos and the
    // whole text is taken.
    return extensions.substr(0, extensions.find(' '));
}

SessionSetup setupFor(const ViewSettings& settings, const Environment& env) {
    SessionSetup setup;
    setup.env = env;
    // Without an OUTPUT the session still gets a name, the one made from the input's.
    setup.outputName = settings.output.empty() ? mirroredName(settings.input) : settings.output;
    setup.force = settings.force;
    return setup;
}

} // namespace

// session_ is set up from the members, since the parameters have been moved from by then. Members
// are initialised in the order the class declares them, so settings_ and env_ must stay declared
// before session_.
ViewSession::ViewSession(ViewSettings settings, Environment env, std::ostream& log)
    : settings_(std::move(settings)), env_(std::move(env)), log_(log), session_(setupFor(settings_, env_)) {}

// Runs close() again after serveView's own call, so closing has to bear being repeated.
ViewSession::~ViewSession() { close(); }

// Sends the notes two ways: to the log through terminalText, and to the page as they are. A null
// answer, as open() and close() pass, means the log alone.
void ViewSession::noteAnswer(const Outcome& outcome, json* answer) {
    json messages = json::array();
    for (const Note& n : outcome.notes) {
        if (n.kind == Note::Warning) {
            log_ << "parvilune: warning: " << terminalText(n.text) << "\n";
            // Indexing creates the key and push_back turns its null into an array, so "warnings"
            // exists only when there is one, while "messages" is set even when empty.
            if (answer) (*answer)["warnings"].push_back(n.text);
        } else {
            log_ << "parvilune: plug-in: "
                 << (n.hasCaption && !n.caption.empty() ? terminalText(n.caption) + ": " : "")
                 << terminalText(n.text) << "\n";
            // A message without a caption gets null, which the page can tell from a caption that
            // is an empty text.
            messages.push_back(
                {{"text", n.text}, {"caption", n.hasCaption ? json(n.caption) : json(nullptr)}});
        }
    }
    if (answer) (*answer)["messages"] = messages;
}

void ViewSession::open() {
    // the input, as the polyhedron the tool will work on
    std::istringstream noStdin;
    const Outcome opened = session_.open(settings_.input, settings_.inputFormat, noStdin);
    noteAnswer(opened, nullptr);
    // The failure is kept rather than thrown: state() shows error_ to the page, and exitCode_ is
    // there for the end of the run.
    if (!opened.ok()) {
        log_ << "parvilune: " << terminalText(opened.error->text) << "\n";
        error_ = opened.error->text;
        exitCode_ = exitCodeFor(opened.error->kind);
        return;
    }
    // the host and the module, and the tool activated on the input
    const Outcome activated = session_.activate();
    noteAnswer(activated, nullptr);
    if (!activated.ok()) {
        // When the plug-in refused and showed messages, the last of them is quoted as the reason;
        // otherwise the error's own text is used.
        const std::vector<Note> shown = activated.messages();
        error_ = activated.error->kind == ErrorKind::Plugin && !shown.empty()
                     ? "the plug-in did not activate its tool: it said \"" + shown.back().text + "\""
                     : activated.error->text;
        exitCode_ = exitCodeFor(activated.error->kind);
        return;
    }
    setCurrent();
}

void ViewSession::close() {
    const Outcome closed = session_.close();
    noteAnswer(closed, nullptr);
    // Drops this session's hold on the buffer; a response still being written keeps its own.
    geometry_.reset();
}

bool ViewSession::setCurrent() {
    // Must come first: geometry() builds only when the pointer is empty, and would otherwise hand
    // out the buffer of the previous object.
    geometry_.reset();
    // Running out of memory ends here as false, so undo() and revert() can go on: the buffer is
    // then empty and geometry() tries again when the page asks. pickAndKeep() takes false as a
    // reason to give the pick up.
    try {
        ObjectSummary summary;
        if (!session_.summary(&summary).ok()) return false;
        counts_ = {summary.vertices, summary.faces, summary.closed, summary.closedText};
        // what the page asks for first, made before it asks
        geometry();
        return true;
    } catch (const std::bad_alloc&) {
        geometry_.reset();
        return false;
    }
}

// Prefers the text of the failure that ended the session's work to the general one.
Answer ViewSession::notReady() const { return failure(409, error_.empty() ? "there is no object" : error_); }

Answer ViewSession::state() const {
    json s{{"input", settings_.input},
           {"output", settings_.output.empty() ? json(nullptr) : json(settings_.output)},
           {"picks", picks_},
           {"canRevert", session_.canRevert()},
           {"canUndo", session_.canUndo()},
           {"canRedo", !redo_.empty()},
           {"unsaved", unsavedPicks() > 0}};
    if (!warnings_.empty()) s["warnings"] = warnings_;
    // Still a 200 when there is no object: the page gets the reason and the lists, but no counts.
    if (!ready()) {
        s["error"] = error_.empty() ? "there is no object" : error_;
        return {200, s};
    }
    s["vertices"] = counts_.vertices;
    s["faces"] = counts_.faces;
    s["closed"] = counts_.closed;
    s["closedText"] = counts_.closedText;
    s["firstMirroredFace"] = session_.firstMirroredFace();
    return {200, s};
}

std::shared_ptr<const std::string> ViewSession::geometry() {
    if (!ready()) return nullptr;
    // Built once for an object and then shared by later requests, until setCurrent() or close()
    // drops it.
    if (!geometry_) {
        const sim::MeshDesc* mesh = session_.current();
        const std::vector<Vec3f>* world = session_.currentWorld();
        const Outward* rule = session_.currentRule();
        // Null here becomes the 409 that route sends for a missing object.
        if (!mesh || !world || !rule) return nullptr;
        geometry_ = std::make_shared<const std::string>(encodeDisplayMesh(
            *mesh, *world, static_cast<uint32_t>(session_.firstMirroredFace()), *rule, session_.look()));
    }
    return geometry_;
}

Answer ViewSession::describeFace(int64_t index) {
    if (!ready()) return notReady();
    FaceDescription face;
    const Outcome described = session_.describeFace(index, &face);
    if (!described.ok()) return failure(404, described.error->text);
    return {200, faceJson(face)};
}

Answer ViewSession::describeSide(int64_t index) {
    if (!ready()) return notReady();
    SideDescription described;
    const Outcome outcome = session_.describeSide(index, &described);
    if (!outcome.ok()) return failure(404, outcome.error->text);
    const Side& side = described.side;
    const size_t count = side.faces.size();
    json j{{"face", index}, {"faceCount", count}, {"pickable", described.pickable}};
    // A negative axis means that the side lies in no axis plane, so both keys are left out.
    if (side.axis >= 0) {
        j["axis"] = std::string(1, "xyz"[side.axis]);
        j["plane"] = side.plane;
    }
    // The text goes by the number of faces and their shape, while "pickable" was taken from the
    // description above. A lone face can therefore read "this face alone" and still not be
    // pickable.
    if (count <= 1) {
        j["text"] = "side: this face alone";
    } else if (side.disc) {
        j["text"] = "side: " + std::to_string(count) + " faces in the plane, merged into one for the pick";
    } else {
        j["text"] = "side of " + std::to_string(count) + " faces cannot be picked: " + side.problem;
        j["reason"] = side.problem;
    }
    if (!described.warnings.empty()) j["warnings"] = described.warnings;
    return {200, j};
}

bool ViewSession::sideFaces(int64_t index, std::string* bytes) {
    if (!ready()) return false;
    SideDescription described;
    if (!session_.describeSide(index, &described).ok()) return false;
    const Side& side = described.side;
    // The face numbers go out as raw 32-bit integers in the machine's byte order, with no count in
    // front: 3 faces make 12 bytes, and the reader gets the number from the length.
    bytes->assign(reinterpret_cast<const char*>(side.faces.data()), side.faces.size() * sizeof(int32_t));
    return true;
}

Answer ViewSession::pick(int64_t face, bool side) {
    PickAsked asked;
    asked.face = face;
    asked.side = side;
    // False marks a new pick, which clears the redo list if it succeeds. The request itself is
    // kept in pickedAs_, so that redo() can repeat it with the same mode.
    return pickAndKeep(asked, false);
}

Answer ViewSession::pickPlane(int axis, float value) {
    PickAsked asked;
    asked.byPlane = true;
    asked.axis = axis;
    asked.value = value;
    return pickAndKeep(asked, false);
}

Answer ViewSession::describePlane(int axis, float value) {
    if (!ready()) return notReady();
    PlaneDescription plane;
    const Outcome outcome = session_.describePlane(axis, value, &plane);
    if (!outcome.ok())
        return failure(outcome.error->kind == ErrorKind::Usage ? 400 : 409, outcome.error->text);
    const std::string name = axisPlaneText(axis, value);
    json j{{"axis", std::string(1, "xyz"[axis])}, {"plane", value}, {"pickable", plane.pickable}};
    if (plane.pickable) {
        j["face"] = plane.face;
        j["merged"] = plane.merged;
        // sideText can end in ", ", ready for more words to follow, so that ending is cut: "3
        // faces, " becomes "3 faces". An empty text is replaced by the number of the face.
        std::string how = plane.sideText;
        if (how.size() >= 2 && how.compare(how.size() - 2, 2, ", ") == 0) how.resize(how.size() - 2);
        j["text"] = "plane " + name + ": " + (how.empty() ? "face " + std::to_string(plane.face) : how);
    } else {
        j["reason"] = plane.reason;
        j["text"] = "plane " + name + " cannot be picked: " + plane.reason;
    }
    if (!plane.warnings.empty()) j["warnings"] = plane.warnings;
    return {200, j};
}

// A pick is made whole or not at all: the session refuses one that runs out
// of memory on the way, and one whose page cannot be made afterwards is
// taken back as an undo takes it.
Answer ViewSession::pickAndKeep(const PickAsked& asked, bool redoing) {
    if (!ready()) return notReady();
    const sim::MeshDesc* mesh = session_.current();
    if (!mesh) return notReady();
    const int64_t face = asked.face;
    // What the page sent is checked before the session is touched: 400 for a bad plane, 404 for a
    // face out of range.
    if (asked.byPlane && !validPlane(asked.axis, asked.value))
        return failure(400, "a plane takes an axis x, y or z and a finite value");
    // The sign is tested before the cast, as a negative number would turn into a huge unsigned
    // one.
    if (!asked.byPlane && (face < 0 || static_cast<uint64_t>(face) >= mesh->faces.size()))
        return failure(404, "face " + std::to_string(face) + " does not exist: the object has " +
                                std::to_string(mesh->faces.size()) + " faces");
    const std::string refused =
        "there was not enough memory for this pick: it was refused whole, the object is as it was";
    // Tells later whether the session has kept a pick by the time something fails.
    const size_t picksBefore = session_.pickCount();
    // what the page shows now, shown again when the pick is refused
    std::shared_ptr<const std::string> shownGeometry = geometry_;
    Counts shownCounts = counts_;
    // Moves the saved pointer and counts back, so restoring them needs no new memory.
    auto showAsBefore = [&] {
        geometry_ = std::move(shownGeometry);
        counts_ = std::move(shownCounts);
    };
    try {
        PickRequest request = asked.byPlane ? planePick(asked.axis, asked.value) : PickRequest{};
        if (!asked.byPlane) {
            request.face = face;
            request.wholeSide = asked.side;
            request.text = "face " + std::to_string(face);
        }
        PickSummary picked;
        const Outcome outcome = session_.pick(request, &picked);
        json answer;
        noteAnswer(outcome, &answer);
        if (!outcome.ok()) {
            log_ << "parvilune: " << terminalText(outcome.error->text) << "\n";
            if (outcome.error->outOfMemory) {
                // Out of memory does not settle whether the object changed; the session's count
                // does.
                const bool kept = session_.pickCount() > picksBefore;
                if (kept) {
                    // Erase took the source: the new object is all there is, without undo
                    redo_.clear();
                    // From here picks_ is longer than pickedAs_ and pickWarnings_, which is why
                    // undo() tests each list for emptiness on its own.
                    pickedAs_.clear();
                    pickWarnings_.clear();
                    picks_.push_back("a pick whose source Erase deleted");
                    ++changes_;
                    setCurrent();
                } else {
                    showAsBefore();
                }
                // "created" tells whether the object changed, and "outOfMemory" is set only when
                // it did not.
                return {503, json{{"created", kept},
                                  {"outOfMemory", !kept},
                                  {"error", outcome.error->text},
                                  {"state", state().body}}};
            }
            // An ordinary refusal is a 200 with created false and the reason, so a caller must
            // look at "created" and not at the status alone; redo() does so.
            answer["created"] = false;
            answer["reason"] = outcome.error->text;
            // The failure may have ended the tool as well; then it becomes the session's error and
            // decides the exit code.
            if (!session_.active()) {
                error_ = outcome.error->text;
                exitCode_ = exitCodeFor(outcome.error->kind);
            }
            answer["state"] = state().body;
            return {200, answer};
        }
        const std::string text = asked.byPlane ? "the plane " + axisPlaneText(asked.axis, asked.value)
                                 : picked.sideFaces > 1 ? "the side of face " + std::to_string(face) + " (" +
                                                              std::to_string(picked.sideFaces) + " faces)"
                                                        : "face " + std::to_string(face);
        // The line in the page's list of picks, such as "the side of face 12 (4 faces) → 38
        // faces", or "face 7 → 22 faces" when no side was merged.
        std::string line = text + " → " + std::to_string(picked.createdFaces) + " faces";
        const std::vector<std::string> said = outcome.warnings();
        // Room is taken in the lists before any of them changes, so an allocation that fails here
        // reaches the catch with their contents as they were.
        warnings_.reserve(warnings_.size() + said.size());
        pickWarnings_.reserve(pickWarnings_.size() + 1);
        pickedAs_.reserve(pickedAs_.size() + 1);
        picks_.reserve(picks_.size() + 1);
        // Comes before the lists grow: if the new object cannot be shown, the catch undoes the
        // pick and the lists need no repair.
        if (!setCurrent()) throw std::bad_alloc();
        // kept: the lists have their room
        warnings_.insert(warnings_.end(), said.begin(), said.end());
        // The number of warnings this pick added, so that undo() can cut as many from the end of
        // warnings_.
        pickWarnings_.push_back(said.size());
        pickedAs_.push_back(asked);
        picks_.push_back(std::move(line));
        // A new pick makes the undone ones obsolete, while a redo leaves the rest of them to be
        // redone.
        if (!redoing) redo_.clear();
        ++changes_;
        answer["created"] = true;
        answer["state"] = state().body;
        return {200, answer};
    } catch (const std::bad_alloc&) {
        // what the session kept goes again, as an undo takes it
        if (session_.pickCount() > picksBefore) session_.undo();
        // Puts back the buffer that setCurrent() may have dropped, together with its counts.
        showAsBefore();
        return {503, json{{"created", false}, {"outOfMemory", true}, {"error", refused}}};
    }
}

Answer ViewSession::undo() {
    if (!ready()) return notReady();
    if (!session_.canUndo()) return failure(409, "there is no pick to undo");
    // Reserved before the session undoes anything: the push below then needs no new room, and a
    // failure here leaves the pick in place.
    redo_.reserve(redo_.size() + 1);
    const Outcome outcome = session_.undo();
    if (!outcome.ok()) return failure(409, outcome.error->text);
    json answer;
    noteAnswer(outcome, &answer);
    // the face and mode of the pick taken back, for a redo
    if (!pickedAs_.empty()) {
        redo_.push_back(pickedAs_.back());
        pickedAs_.pop_back();
    }
    if (!picks_.empty()) picks_.pop_back();
    if (!pickWarnings_.empty()) {
        // With 5 warnings of which the last pick brought 3, 2 remain. The min keeps the unsigned
        // subtraction from going below zero.
        warnings_.resize(warnings_.size() - std::min(warnings_.size(), pickWarnings_.back()));
        pickWarnings_.pop_back();
    }
    // An undo counts as a change too: after a save at 3, a pick makes 4 and its undo 5, so the
    // object counts as changed since the save.
    ++changes_;
    setCurrent();
    answer["undone"] = true;
    answer["state"] = state().body;
    return {200, answer};
}

Answer ViewSession::redo() {
    if (!ready()) return notReady();
    if (redo_.empty()) return failure(409, "there is no undone pick to redo");
    const PickAsked again = redo_.back();
    // Taken off before the pick, so that canRedo in the answer's state already speaks of the
    // remaining list.
    redo_.pop_back();
    Answer answer = pickAndKeep(again, true);
    // Both tests are needed: a refusal by the session comes as a 200 with created false.
    if (answer.status != 200 || !answer.body.value("created", false)) {
        redo_.push_back(again); // into the room it left
        // The state in the answer was made while the entry was off the list, so it is made again
        // for canRedo to be right.
        if (answer.body.contains("state")) answer.body["state"] = state().body;
    }
    return answer;
}

// The counters differ once anything has changed since the last save or download; the whole list of
// picks then counts, and an object without picks gives 0.
size_t ViewSession::unsavedPicks() const { return changes_ != savedChanges_ ? picks_.size() : 0; }

Answer ViewSession::options() const {
    OptionsState options;
    if (!session_.options(&options).ok()) return failure(409, error_);
    const OptionsLabels labels = Session::optionsLabels();
    return {200, json{{"selected", options.selected},
                      {"erase", options.erase},
                      {"tempDirectory", options.tempDirectory},
                      {"labels",
                       {{"selected", labels.selected},
                        {"erase", labels.erase},
                        {"directory", labels.directory},
                        {"revert", labels.revert},
                        {"ok", labels.ok}}}}};
}

Answer ViewSession::setOptions(std::optional<bool> selected, std::optional<bool> erase,
                               std::optional<std::string> directory) {
    OptionsState state;
    // Asks for the options first only to learn whether the session has any, and answers 409 if
    // not.
    if (!session_.options(&state).ok()) return failure(409, error_);
    const Outcome outcome = session_.setOptions(selected, erase, directory, &state);
    // A usage error is the request's own fault and gets a 400. Other failures go on below, where
    // the error is added to a normal answer.
    if (!outcome.ok() && outcome.error->kind == ErrorKind::Usage) return failure(400, outcome.error->text);
    // Read again after the change, so the page shows the options in force and not the ones it
    // asked for.
    Answer answer = options();
    noteAnswer(outcome, &answer.body);
    if (!outcome.ok()) answer.body["error"] = outcome.error->text;
    return answer;
}

Answer ViewSession::revert() {
    if (!ready()) return notReady();
    if (!session_.canRevert()) return failure(409, "there is nothing to revert: no mirror yet");
    bool reverted = false;
    const Outcome outcome = session_.revert(&reverted);
    json answer;
    noteAnswer(outcome, &answer);
    // Goes by the flag and not by the outcome: a revert can have taken effect although the call
    // reports an error, and then the lists must go as well.
    if (reverted) {
        picks_.clear();
        warnings_.clear();
        pickWarnings_.clear();
        pickedAs_.clear();
        redo_.clear();
        ++changes_;
    }
    // A failed revert is taken as the session's error, and the display is not renewed;
    // setCurrent() is for a revert that went through.
    if (!outcome.ok()) {
        error_ = outcome.error->text;
        exitCode_ = exitCodeFor(outcome.error->kind);
    } else if (reverted) {
        setCurrent();
    }
    answer["reverted"] = reverted;
    answer["state"] = state().body;
    return {200, answer};
}

Answer ViewSession::save() {
    if (!ready()) return notReady();
    if (settings_.output.empty()) return failure(409, "no OUTPUT was given: download the result instead");
    WriteSummary wrote;
    // A format named by the user is taken as it is. Otherwise inputEncodingKept adjusts the
    // output's format with regard to how the input was read.
    const Format format = settings_.outputFormatNamed
                              ? settings_.outputFormat
                              : inputEncodingKept(settings_.outputFormat, session_.opened().readAs);
    const Outcome outcome = session_.write(settings_.output, format, false, false, &wrote);
    json answer;
    noteAnswer(outcome, &answer);
    // The page gets only the warnings of a save; the messages are already in the log.
    answer.erase("messages");
    if (!outcome.ok()) {
        log_ << "parvilune: " << terminalText(outcome.error->text) << "\n";
        Answer failed = failure(500, outcome.error->text);
        // failure() starts a new body, so the warnings gathered before have to be carried over.
        if (answer.contains("warnings")) failed.body["warnings"] = answer["warnings"];
        return failed;
    }
    answer["saved"] = settings_.output;
    answer["vertices"] = wrote.vertices;
    answer["faces"] = wrote.faces;
    // Set before state() is called, so the answer already says that nothing is unsaved.
    savedChanges_ = changes_;
    answer["state"] = state().body;
    return {200, answer};
}

std::string ViewSession::downloadName() const { return mirroredName(settings_.input); }

namespace {

// The largest texture image served: larger ones are no texture a page can draw.
constexpr size_t kMaxTextureBytes = size_t(256) << 20;

// The image type by its first bytes: the ones a browser draws.
const char* imageType(const std::string& bytes) {
    // compare() cuts the range at the end of the text, so data shorter than the signature simply
    // does not match.
    auto starts = [&](const char* magic, size_t size) { return bytes.compare(0, size, magic, size) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts("GIF8", 4)) return "image/gif";
    // A WebP file is a RIFF container: the tag, 4 bytes of size, then "WEBP" from byte 8. The
    // length is tested first because compare() throws when its start lies past the end.
    if (bytes.size() >= 12 && starts("RIFF", 4) && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    return nullptr;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URI's %-escapes decoded; false for a broken one.
bool percentDecoded(const std::string& uri, std::string* out) {
    out->clear();
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out->push_back(uri[i]);
            continue;
        }
        // For "a%20b" the digits 2 and 0 give 32, a space, and the index skips both. A cut escape
        // such as "%4" at the end leaves low at -1 and is refused.
        const int high = i + 1 < uri.size() ? hexDigit(uri[i + 1]) : -1;
        const int low = i + 2 < uri.size() ? hexDigit(uri[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// The bytes of a base64 text; false at a character outside the alphabet.
bool base64Decoded(const char* text, size_t size, std::string* out) {
    out->clear();
    out->reserve(size / 4 * 3);
    // bits collects 6 per character and held counts those not yet written, at most 12. In "TWFu",
    // T and W are 19 and 22: 12 bits are held, the upper 8 give 77, "M", and 4 wait for the next
    // character. Older bits run off the top unused.
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        int value;
        // Takes the standard alphabet and the URL one, with - and _ for 62 and 63. The first "="
        // ends the text, and leftover bits that make no whole byte are dropped.
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else if (c == '=')
            break;
        else
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out->push_back(static_cast<char>((bits >> held) & 0xff));
        }
    }
    return true;
}

// A regular file read whole, up to kMaxTextureBytes.
bool readImageFile(const std::string& path, std::string* bytes, std::string* error) {
    int openErrno = 0;
    switch (readNamedFile(path, kMaxTextureBytes, bytes, &openErrno)) {
    case NamedFileRead::done:
        return true;
    case NamedFileRead::cannotOpen:
        *error = std::strerror(openErrno);
        return false;
    case NamedFileRead::notRegular:
        *error = "it is not a regular file";
        return false;
    // Leaves the switch for the message below, which gives the limit as 256 MiB.
    case NamedFileRead::tooLarge:
        break;
    }
    *error = "it is larger than " + std::to_string(kMaxTextureBytes >> 20) + " MiB";
    return false;
}

} // namespace

bool ViewSession::texture(int64_t index, std::string* bytes, std::string* contentType, int* status,
                          std::string* error) {
    // The index is that of a material, so a material without a texture is answered like one that
    // does not exist.
    const Mesh* look = session_.look(true);
    if (!look || index < 0 || static_cast<uint64_t>(index) >= look->materials.size() ||
        look->materials[static_cast<size_t>(index)].texture.empty()) {
        *status = 404;
        *error = "texture " + std::to_string(index) + " does not exist";
        return false;
    }
    const std::string& uri = look->materials[static_cast<size_t>(index)].texture;
    // An embedded image is named in words, since its URI holds the whole image and would flood the
    // message.
    const std::string shown = uri.rfind("data:", 0) == 0 ? "the embedded image" : "'" + uri + "'";
    *status = 415;
    if (uri.rfind("data:", 0) == 0) {
        const size_t comma = uri.find(',');
        // "data:" and ";base64" take 12 characters, so an earlier comma cannot follow both;
        // "data:;base64," has it at 12. The test also keeps comma - 7 within the text.
        if (comma == std::string::npos || comma < 12 || uri.compare(comma - 7, 7, ";base64") != 0 ||
            !base64Decoded(uri.data() + comma + 1, uri.size() - comma - 1, bytes)) {
            *error = "texture " + std::to_string(index) + ": " + shown + " is not base64 data";
            return false;
        }
    } else {
        std::string name, why;
        // Decoded before the path is checked, so "%2e%2e/" is judged as the "../" that it means.
        if (!percentDecoded(uri, &name)) {
            *error = "texture " + std::to_string(index) + ": " + shown + " is not a valid URI";
            return false;
        }
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        // standard input has no directory: it names no files
        std::string directory;
        if (settings_.input != "-") {
            directory = std::filesystem::path(settings_.input).parent_path().string();
            // An input such as "cube.obj" has an empty parent path, which stands for the current
            // directory. An empty name is thus left to standard input.
            if (directory.empty()) directory = ".";
        }
        const std::string real = fileBelowDirectory(directory, name, &why);
        // why comes from whichever step failed: with no path found the read is not tried. What is
        // opened is the path that fileBelowDirectory returned, not the name from the URI.
        if (real.empty() || !readImageFile(real, bytes, &why)) {
            *status = 403;
            *error = "texture " + std::to_string(index) + ": " + shown + " is not read: " + why;
            return false;
        }
    }
    // The type is judged by the bytes, whatever the file's extension or the data URI says, and
    // anything else is dropped instead of sent.
    const char* type = imageType(*bytes);
    if (!type) {
        bytes->clear();
        *status = 415;
        *error = "texture " + std::to_string(index) + ": " + shown + " is no PNG, JPEG, GIF or WebP image";
        return false;
    }
    *contentType = type;
    return true;
}

bool ViewSession::download(std::string* bytes, std::string* fileName, std::string* error, Format format,
                           std::vector<std::string>* warnings) {
    if (!ready()) {
        *error = error_.empty() ? "there is no object" : error_;
        return false;
    }
    const std::filesystem::path input(settings_.input);
    std::string extension = input.extension().string();
    // Without a format asked for, the input's own is used, or OBJ when its name tells none.
    if (format == Format::Unknown) {
        format = formatFromPath(settings_.input);
        if (format == Format::Unknown) format = Format::Obj;
        format = inputEncodingKept(format, session_.opened().readAs);
        if (extension.empty()) extension = ".obj";
    } else if (format != formatFromPath(settings_.input)) {
        // Only a format other than the input's changes the extension; asking for the input's own
        // format keeps the one it has.
        extension = extensionOf(format);
    }
    *fileName = input.stem().string() + "-mirrored" + extension;
    WriteSummary wrote;
    const Outcome outcome = session_.writeBytes(format, *fileName, false, bytes, &wrote);
    // There is no JSON answer to hold the notes here, so warnings go to the log and to the
    // caller's list, which route sends as a header.
    for (const Note& n : outcome.notes)
        if (n.kind == Note::Warning) {
            log_ << "parvilune: warning: " << terminalText(n.text) << "\n";
            if (warnings) warnings->push_back(n.text);
        }
    if (!outcome.ok()) *error = outcome.error->text;
    // A download counts as a save, in whichever format it was made, so its picks are no longer
    // reported as unsaved.
    if (outcome.ok()) savedChanges_ = changes_;
    return outcome.ok();
}

} // namespace cli::view
