// The view's host session: the mirror command's steps, one page action at a time.
#include "view_session.h"

#include "mesh_files.h"
#include "display_mesh.h"
#include "face_rules.h"
#include "mesh_attributes.h"
#include "mesh_convert.h"
#include "mesh_gltf.h"
#include "side_pick.h"
#include "terminal_text.h"
#include "tool_actions.h"

#include "frame/plugin_state.h"
#include "resources/resource_ids.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace cli::view {
namespace {

using nlohmann::json;

// Room for one more element, made before a change that must not fail halfway.
template <typename T>
void roomForOneMore(std::vector<T>* list) {
    if (list->size() == list->capacity()) list->reserve(list->size() * 2 + 1);
}

Answer failure(int status, const std::string& error) { return {status, json{{"error", error}}}; }

std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// "parvilune: x" as the page shows it: "x".
std::string withoutPrefix(std::string line) {
    const std::string prefix = "parvilune: ";
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    return line;
}

// The extension a file of the format gets: its first, or for a variant named
// only by the options (ply-binary) that of the format read the same way.
std::string extensionOf(Format format) {
    const FormatRow* row = formatRow(format);
    for (const FormatRow& other : formatTable())
        if (row->extensions[0] == '\0' && other.read == row->read && other.extensions[0] != '\0')
            row = &other;
    const std::string extensions = row->extensions;
    return extensions.substr(0, extensions.find(' '));
}

std::string dialogText(int id) {
    for (const sim::DialogControl& c : sim::optionsDialogTemplate())
        if (c.id == id) return c.text;
    return "";
}

json faceJson(const sim::MeshDesc& mesh, const FaceVerdict& v, int sign, size_t index) {
    json j{{"index", index}, {"corners", mesh.faces[index].vertices.size()}, {"pickable", v.pickable}};
    if (v.pickable) {
        const std::string axis(1, "xyz"[v.axis]);
        j["axis"] = axis;
        j["sign"] = sign < 0 ? "-" : "+";
        j["plane"] = v.plane;
        j["pivotVertex"] = v.pivotVertex;
        j["text"] = axisLabel(v.axis, sign) + " side, plane " + axis + " = " + floatText(v.plane) +
                    " (through vertex " + std::to_string(v.pivotVertex) + ")";
        j["info"] = planeText(v, sign);
    } else {
        j["reason"] = v.reason;
        j["text"] = "cannot be picked: " + v.reason;
        j["info"] = j["text"];
    }
    return j;
}

} // namespace

ViewSession::ViewSession(ViewSettings settings, Environment env, std::ostream& log)
    : settings_(std::move(settings)), env_(std::move(env)), log_(log) {}

ViewSession::~ViewSession() { close(); }

void ViewSession::open() {
    // the host and the module, as the mirror command starts them
    std::string error;
    if (!host_.start(env_, log_, &error)) {
        error_ = error;
        exitCode_ = kExitPlugin;
        return;
    }
    hostStarted_ = true;

    // the input, as the polyhedron the tool will work on
    std::ostringstream messages;
    Mesh mesh;
    std::istringstream noStdin;
    if (loadMesh(settings_.input, settings_.inputFormat, noStdin, messages, &mesh) != kExitOk) {
        log_ << messages.str();
        error_ = withoutPrefix(lastLine(messages.str()));
        exitCode_ = kExitInput;
        return;
    }
    log_ << messages.str();
    readAs_ = mesh.readAs;
    // what the host cannot hold goes around it, as mirror carries it
    const bool carrying = carriesMoreThanTheHost(mesh);
    const sim::MeshDesc desc = toMeshDesc(std::move(mesh));
    if (carrying) originalCarried_ = std::move(mesh);
    carried_ = originalCarried_;
    const ObjectHandle object = sim::addPolyhedron(desc);
    if (object == 0) {
        error_ = displayName(settings_.input) + ": the host cannot hold this mesh";
        exitCode_ = kExitInput;
        return;
    }

    // activation, as a click on the tool button
    const size_t before = sim::messages().size();
    if (sim::clickToolButton() == 0) {
        const std::vector<sim::MessageRecord> shown = sim::messages();
        error_ = "the plug-in did not activate its tool" +
                 (shown.size() > before ? ": it said \"" + shown.back().text + "\"" : std::string());
        exitCode_ = kExitPlugin;
        return;
    }
    toolActivated_ = true;
    const std::string missing = backups_.check();
    if (!missing.empty()) log_ << "parvilune: warning: " << terminalText(missing) << "\n";
    setCurrent(sim::currentSelection(), UINT32_MAX);
}

void ViewSession::close() {
    if (toolActivated_ && sim::toolIsActive()) sim::clickToolButton();
    toolActivated_ = false;
    current_ = 0;
    mesh_.reset();
    world_.reset();
    rule_.reset();
    geometry_.reset();
}

void ViewSession::setCurrent(ObjectHandle object, uint32_t firstMirroredFace) {
    current_ = object;
    mesh_.reset();
    world_.reset();
    rule_.reset();
    geometry_.reset();
    const uint32_t faces = object != 0 ? static_cast<uint32_t>(std::max(sim::faceCount(object), 0)) : 0;
    firstMirroredFace_ = std::min(firstMirroredFace, faces);
    // what the page asks for first, made before it asks
    if (object != 0) {
        const sim::MeshDesc& mesh = currentMesh();
        counts_ = {mesh.vertices.size(), mesh.faces.size(), isClosed(mesh)};
        // the closed check made once: the outward rule takes the one just made
        rule_ = outwardRule(mesh, currentWorld(), counts_.closed);
        geometry();
    }
}

ViewSession::Prepared ViewSession::prepare(ObjectHandle object, uint32_t firstMirroredFace,
                                           const std::optional<Mesh>& look) const {
    Prepared p;
    p.mesh = sim::meshOf(object);
    p.counts = {p.mesh.vertices.size(), p.mesh.faces.size(), isClosed(p.mesh)};
    p.world = worldVertices(p.mesh);
    p.rule = outwardRule(p.mesh, p.world, p.counts.closed);
    p.geometry = std::make_shared<const std::string>(encodeDisplayMesh(
        p.mesh, p.world, std::min(firstMirroredFace, static_cast<uint32_t>(p.mesh.faces.size())), p.rule,
        look ? &*look : nullptr));
    return p;
}

void ViewSession::adopt(ObjectHandle object, uint32_t firstMirroredFace, Prepared&& p) noexcept {
    current_ = object;
    firstMirroredFace_ = std::min(firstMirroredFace, static_cast<uint32_t>(p.mesh.faces.size()));
    counts_ = p.counts;
    mesh_ = std::move(p.mesh);
    world_ = std::move(p.world);
    rule_ = std::move(p.rule);
    geometry_ = std::move(p.geometry);
}

const sim::MeshDesc& ViewSession::currentMesh() {
    if (!mesh_) mesh_ = sim::meshOf(current_);
    return *mesh_;
}

const Outward& ViewSession::currentRule() {
    if (!rule_) rule_ = outwardRule(currentMesh(), currentWorld(), isClosed(currentMesh()));
    return *rule_;
}

const std::vector<Vec3f>& ViewSession::currentWorld() {
    if (!world_) world_ = worldVertices(currentMesh());
    return *world_;
}

json ViewSession::messagesSince(size_t before) const {
    json list = json::array();
    const std::vector<sim::MessageRecord> shown = sim::messages();
    for (size_t i = before; i < shown.size(); ++i)
        list.push_back({{"text", shown[i].text},
                        {"caption", shown[i].hasCaption ? json(shown[i].caption) : json(nullptr)}});
    return list;
}

Answer ViewSession::notReady() const { return failure(409, error_.empty() ? "there is no object" : error_); }

Answer ViewSession::state() const {
    json s{{"input", settings_.input},
           {"output", settings_.output.empty() ? json(nullptr) : json(settings_.output)},
           {"picks", picks_},
           {"canRevert", hostStarted_ && pluginState.mirrorCount > 1},
           {"canUndo", !steps_.empty()},
           {"canRedo", !redo_.empty()},
           {"unsaved", unsavedPicks() > 0}};
    if (!ready()) {
        s["error"] = error_.empty() ? "there is no object" : error_;
        return {200, s};
    }
    s["vertices"] = counts_.vertices;
    s["faces"] = counts_.faces;
    s["closed"] = counts_.closed;
    s["firstMirroredFace"] = firstMirroredFace_;
    return {200, s};
}

std::shared_ptr<const std::string> ViewSession::geometry() {
    if (!ready()) return nullptr;
    if (!geometry_)
        geometry_ = std::make_shared<const std::string>(encodeDisplayMesh(currentMesh(), currentWorld(),
                                                                          firstMirroredFace_, currentRule(),
                                                                          carried_ ? &*carried_ : nullptr));
    return geometry_;
}

Answer ViewSession::describeFace(int64_t index) {
    if (!ready()) return notReady();
    const sim::MeshDesc& mesh = currentMesh();
    if (index < 0 || static_cast<uint64_t>(index) >= mesh.faces.size())
        return failure(404, "face " + std::to_string(index) + " does not exist: the object has " +
                                std::to_string(mesh.faces.size()) + " faces");
    const size_t face = static_cast<size_t>(index);
    const FaceVerdict verdict = judgeFace(mesh, currentWorld(), face);
    const int sign = verdict.pickable ? outwardSign(mesh, currentWorld(), face, verdict, currentRule()) : 0;
    return {200, faceJson(mesh, verdict, sign, face)};
}

Answer ViewSession::describeSide(int64_t index) {
    if (!ready()) return notReady();
    const sim::MeshDesc& mesh = currentMesh();
    if (index < 0 || static_cast<uint64_t>(index) >= mesh.faces.size())
        return failure(404, "face " + std::to_string(index) + " does not exist");
    const Side side = sideOfFace(mesh, currentWorld(), static_cast<int32_t>(index),
                                 defaultPlaneTolerance(currentWorld()));
    const size_t count = side.faces.size();
    json j{{"face", index}, {"faceCount", count}, {"pickable", count == 1 || side.disc}};
    if (side.axis >= 0) {
        j["axis"] = std::string(1, "xyz"[side.axis]);
        j["plane"] = side.plane;
    }
    if (count <= 1) {
        j["text"] = "side: this face alone";
    } else if (side.disc) {
        j["text"] = "side: " + std::to_string(count) + " faces in the plane, merged into one for the pick";
    } else {
        j["text"] = "side of " + std::to_string(count) + " faces cannot be picked: " + side.problem;
        j["reason"] = side.problem;
    }
    return {200, j};
}

bool ViewSession::sideFaces(int64_t index, std::string* bytes) {
    if (!ready()) return false;
    const sim::MeshDesc& mesh = currentMesh();
    if (index < 0 || static_cast<uint64_t>(index) >= mesh.faces.size()) return false;
    const Side side = sideOfFace(mesh, currentWorld(), static_cast<int32_t>(index),
                                 defaultPlaneTolerance(currentWorld()));
    bytes->assign(reinterpret_cast<const char*>(side.faces.data()), side.faces.size() * sizeof(int32_t));
    return true;
}

Answer ViewSession::pick(int64_t face, bool side) { return pickAndKeep(face, side, false); }

// A pick is made whole or not at all: when memory runs out on the way, what
// it made goes again (as an undo would take it) and the object the page
// shows stays current.
Answer ViewSession::pickAndKeep(int64_t face, bool side, bool redoing) {
    if (!ready()) return notReady();
    PickUnderway underway;
    underway.geometry = geometry_;
    try {
        return pickWhole(face, side, redoing, &underway);
    } catch (const std::bad_alloc&) {
        return pickOutOfMemory(&underway);
    }
}

Answer ViewSession::pickWhole(int64_t face, bool side, bool redoing, PickUnderway* underway) {
    const size_t before = sim::messages().size();
    const sim::MeshDesc& mesh = currentMesh();
    if (face < 0 || static_cast<uint64_t>(face) >= mesh.faces.size())
        return failure(404, "face " + std::to_string(face) + " does not exist: the object has " +
                                std::to_string(mesh.faces.size()) + " faces");
    std::string text = "face " + std::to_string(face);
    // the page shows the object the pick mirrors
    if (sim::currentSelection() != current_) sim::select(current_);

    // a whole side: merged into one face, as a polyhedron of its own that
    // the pick then mirrors, as the mirror command's --side does
    int32_t picked = static_cast<int32_t>(face);
    bool sideMerged = false;
    std::optional<Mesh> mergedCarried; // the carried attributes through the merge
    std::string carryProblem;
    if (side) {
        const Side found = sideOfFace(mesh, currentWorld(), picked, defaultPlaneTolerance(currentWorld()));
        if (found.faces.size() > 1) {
            sim::MeshDesc merged = mesh;
            std::string problem;
            if (!mergeSide(&merged, found, &picked, &problem))
                return {200, json{{"created", false},
                                  {"reason", "the flat side of face " + std::to_string(face) + " (" +
                                                 std::to_string(found.faces.size()) +
                                                 " faces) cannot become one face: " + problem},
                                  {"messages", messagesSince(before)},
                                  {"state", state().body}}};
            // the vertices inside the side are used no more: they go, as mirror --side drops them
            std::vector<int32_t> moved;
            dropUnusedVertices(&merged, found.inner, &moved);
            if (carried_) {
                mergedCarried = *carried_;
                if (!mergeCarriedSide(&*mergedCarried, found.faces, found.seed,
                                      merged.faces[static_cast<size_t>(picked)].vertices, moved,
                                      &carryProblem))
                    mergedCarried.reset();
            }
            underway->helper = sim::addPolyhedron(merged);
            if (underway->helper == 0) {
                sim::select(current_);
                return failure(500, "the host cannot hold the merged object");
            }
            text = "the side of face " + std::to_string(face) + " (" + std::to_string(found.faces.size()) +
                   " faces)";
            mesh_ = std::move(merged);
            sideMerged = true;
            world_.reset();
            rule_.reset();
        }
    }
    const FaceVerdict verdict = judgeFace(*mesh_, currentWorld(), static_cast<size_t>(picked));
    const size_t sourceVertices = mesh_->vertices.size();
    mesh_.reset();
    world_.reset();
    rule_.reset();
    const PickOutcome step = pickSelectedFace(picked, verdict);
    json answer{{"messages", messagesSince(before)}};
    if (const std::string missing = backups_.check(); !missing.empty()) {
        log_ << "parvilune: warning: " << terminalText(missing) << "\n";
        answer["warnings"].push_back(missing);
    }
    if (step.created == 0) {
        dropHelper(underway);
        answer["created"] = false;
        answer["reason"] = step.whyNothing;
        answer["state"] = state().body;
        return {200, answer};
    }
    underway->created = step.created;

    // the result as the page will see it, made before anything is kept
    std::optional<Mesh> carried = carried_;
    if (sideMerged && carried) {
        if (mergedCarried) {
            carried = std::move(mergedCarried);
        } else {
            const std::string warning = "not kept: " + keepWords(carried->carries() & ~kKeepMaterialNames) +
                                        " (they could not follow the merged side: " + carryProblem + ")";
            answer["warnings"].push_back(warning);
            carried.reset();
        }
    }
    carryOnto(step.created, sourceVertices, picked, verdict.pickable ? verdict.axis : -1, &carried, &answer);
    const uint32_t faces = static_cast<uint32_t>(std::max(sim::faceCount(step.created), 0));
    Prepared shown = prepare(step.created, faces / 2, carried);
    PickStep kept{current_, underway->helper, firstMirroredFace_, carried_, sourceVertices_, face, side};
    std::string line = text + " → " + std::to_string(faces) + " faces";
    roomForOneMore(&steps_);
    roomForOneMore(&picks_);
    if (answer.contains("warnings"))
        for (const json& w : answer["warnings"])
            log_ << "parvilune: warning: " << w.get<std::string>() << "\n";

    // kept: nothing below needs memory
    steps_.push_back(std::move(kept));
    picks_.push_back(std::move(line));
    if (!redoing) redo_.clear();
    carried_ = std::move(carried);
    sourceVertices_ = sourceVertices;
    adopt(step.created, faces / 2, std::move(shown));
    underway->created = 0;
    underway->helper = 0;
    ++changes_;

    answer["created"] = true;
    answer["state"] = state().body;
    return {200, answer};
}

void ViewSession::dropHelper(PickUnderway* underway) {
    if (underway->helper != 0 && sim::exists(underway->helper)) tsxSobjDelete(underway->helper);
    underway->helper = 0;
    if (sim::exists(current_)) sim::select(current_);
}

Answer ViewSession::pickOutOfMemory(PickUnderway* underway) {
    const std::string why = "there was not enough memory for this pick";
    mesh_.reset();
    world_.reset();
    rule_.reset();
    geometry_ = underway->geometry;
    if (underway->created != 0 && !sim::exists(current_)) {
        // Erase took the source: the new object is all there is, and the
        // page is to show it, once there is memory for that
        ObjectHandle created = underway->created;
        underway->created = 0;
        underway->helper = 0;
        steps_.clear();
        redo_.clear();
        current_ = created;
        firstMirroredFace_ = static_cast<uint32_t>(std::max(sim::faceCount(created), 0) / 2);
        geometry_.reset();
        carried_.reset();
        ++changes_;
        picks_.push_back("a pick whose source Erase deleted");
        const sim::MeshDesc& made = currentMesh();
        counts_ = {made.vertices.size(), made.faces.size(), isClosed(made)};
        return {503, json{{"created", true},
                          {"error", why + " to be shown, and Erase deleted its source: it stays, but without "
                                          "undo; the attributes the host cannot hold are not kept"},
                          {"state", state().body}}};
    }
    // what the pick made goes again, as an undo takes it
    if (underway->created != 0) tsxSobjDelete(underway->created);
    underway->created = 0;
    dropHelper(underway);
    return {503, json{{"created", false},
                      {"outOfMemory", true},
                      {"error", why + ": it was refused whole, the object is as it was"},
                      {"state", state().body}}};
}

Answer ViewSession::undo() {
    if (!ready()) return notReady();
    if (steps_.empty()) return failure(409, "there is no pick to undo");
    const PickStep& last = steps_.back();
    if (!sim::exists(last.object) || !sim::inScene(last.object))
        return failure(409, "the object before this pick is gone (the Erase option deletes it): "
                            "Revert to Original brings back the original");
    const size_t before = sim::messages().size();
    Prepared shown = prepare(last.object, last.firstMirroredFace, last.carried);
    roomForOneMore(&redo_);
    // as the user deletes the newest object in the modeller: the tool's
    // history forgets it, its backup stays until the tool is switched off
    const ObjectHandle newest = current_;
    if (sim::exists(newest)) tsxSobjDelete(newest);
    if (last.helper != 0 && sim::exists(last.helper)) tsxSobjDelete(last.helper);
    redo_.push_back({last.face, last.side});
    PickStep back = std::move(steps_.back());
    steps_.pop_back();
    picks_.pop_back();
    carried_ = std::move(back.carried);
    sourceVertices_ = back.sourceVertices;
    sim::select(back.object);
    adopt(back.object, back.firstMirroredFace, std::move(shown));
    ++changes_;
    return {200, json{{"undone", true}, {"messages", messagesSince(before)}, {"state", state().body}}};
}

Answer ViewSession::redo() {
    if (!ready()) return notReady();
    if (redo_.empty()) return failure(409, "there is no undone pick to redo");
    const UndonePick again = redo_.back();
    redo_.pop_back();
    Answer answer = pickAndKeep(again.face, again.side, true);
    if (answer.status != 200 || !answer.body.value("created", false)) {
        redo_.push_back(again); // into the room it left
        if (answer.body.contains("state")) answer.body["state"] = state().body;
    }
    return answer;
}

size_t ViewSession::unsavedPicks() const { return changes_ != savedChanges_ ? picks_.size() : 0; }

Answer ViewSession::options() const {
    if (!hostStarted_) return failure(409, error_);
    const Preferences& prefs = pluginState.prefs;
    return {200, json{{"selected", prefs.Selected != 0},
                      {"erase", prefs.Erase == 1},
                      {"tempDirectory", prefs.TempDirectory},
                      {"labels",
                       {{"selected", dialogText(IDC_SELECTED)},
                        {"erase", dialogText(IDC_ERASE)},
                        {"directory", "Directory for saving original object."},
                        {"revert", dialogText(IDC_REVERT)},
                        {"ok", dialogText(IDOK)}}}}};
}

Answer ViewSession::setOptions(std::optional<bool> selected, std::optional<bool> erase,
                               std::optional<std::string> directory) {
    if (!hostStarted_) return failure(409, error_);
    if (directory) {
        std::string stored, problem;
        if (!storedDirectory(*directory, env_.workingDir, &stored, &problem)) return failure(400, problem);
        *directory = stored;
    }
    const size_t before = sim::messages().size();
    std::string error;
    const bool stored = applyOptionsThroughDialog(host_, selected, erase, directory, &error);
    Answer answer = options();
    answer.body["messages"] = messagesSince(before);
    if (!stored) answer.body["error"] = error;
    return answer;
}

Answer ViewSession::revert() {
    if (!ready()) return notReady();
    const size_t before = sim::messages().size();
    if (pluginState.mirrorCount <= 1) return failure(409, "there is nothing to revert: no mirror yet");

    // the user's part: the options dialog's "Revert to Original"
    sim::setDialogScript([](sim::DialogSession& dialog) { dialog.click(IDC_REVERT); });
    sim::rightClickToolButton();
    sim::setDialogScript(nullptr);
    json answer{{"messages", messagesSince(before)}};
    if (sim::toolIsActive()) {
        answer["reverted"] = false;
        answer["state"] = state().body;
        return {200, answer};
    }
    // the tool is off and the created objects are gone; switch it on again
    // on the original, as the user would, so that picks go on
    picks_.clear();
    steps_.clear();
    redo_.clear();
    ++changes_;
    sourceVertices_ = 0;
    carried_ = originalCarried_;
    toolActivated_ = sim::clickToolButton() != 0;
    backups_.activated();
    if (!toolActivated_) {
        error_ = "the plug-in did not activate its tool again after the revert";
        exitCode_ = kExitPlugin;
        current_ = 0;
    } else {
        setCurrent(sim::currentSelection(), UINT32_MAX);
    }
    answer["messages"] = messagesSince(before);
    answer["reverted"] = true;
    answer["state"] = state().body;
    return {200, answer};
}

void ViewSession::carryOnto(ObjectHandle created, size_t sourceVertices, int32_t face, int axis,
                            std::optional<Mesh>* carried, json* answer) const {
    if (!*carried) return;
    std::string why;
    Mesh made = meshFromHost(created);
    if (carryAttributes(**carried, sourceVertices, static_cast<size_t>(face), axis, &made, &why)) {
        *carried = std::move(made);
        return;
    }
    const std::string warning = "not kept: " + keepWords((*carried)->carries() & ~kKeepMaterialNames) +
                                " (the result's faces are not in the order the mirror makes them: " + why +
                                ")";
    (*answer)["warnings"].push_back(warning);
    carried->reset();
}

Mesh ViewSession::resultMesh() const {
    Mesh result = carried_ ? *carried_ : meshFromHost(current_);
    if (sourceVertices_ != 0) dropSpareSlots(&result, sourceVertices_);
    return result;
}

Answer ViewSession::save() {
    if (!ready()) return notReady();
    if (settings_.output.empty()) return failure(409, "no OUTPUT was given: download the result instead");
    std::ostringstream out, err;
    const Mesh result = resultMesh();
    const Format format = settings_.outputFormatNamed ? settings_.outputFormat
                                                      : inputEncodingKept(settings_.outputFormat, readAs_);
    const int code = storeMesh(result, settings_.output, format, out, err, nullptr, settings_.force);
    log_ << err.str();
    if (code != kExitOk) return failure(500, withoutPrefix(lastLine(err.str())));
    json answer{
        {"saved", settings_.output}, {"vertices", result.vertices.size()}, {"faces", result.faceCount()}};
    if (!err.str().empty()) answer["warnings"] = err.str();
    savedChanges_ = changes_;
    answer["state"] = state().body;
    return {200, answer};
}

namespace {

// The largest texture image served: larger ones are no texture a page can draw.
constexpr size_t kMaxTextureBytes = size_t(256) << 20;

// The image type by its first bytes: the ones a browser draws.
const char* imageType(const std::string& bytes) {
    auto starts = [&](const char* magic, size_t size) { return bytes.compare(0, size, magic, size) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts("GIF8", 4)) return "image/gif";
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
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        int value;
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
    // O_NONBLOCK: a FIFO in the file's place must not hang the server
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "it is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxTextureBytes) {
        ::close(fd);
        *error = "it is larger than " + std::to_string(kMaxTextureBytes >> 20) + " MiB";
        return false;
    }
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes->resize(done);
    return true;
}

} // namespace

bool ViewSession::texture(int64_t index, std::string* bytes, std::string* contentType, int* status,
                          std::string* error) {
    const Mesh* look = carried_ ? &*carried_ : originalCarried_ ? &*originalCarried_ : nullptr;
    if (!look || index < 0 || static_cast<uint64_t>(index) >= look->materials.size() ||
        look->materials[static_cast<size_t>(index)].texture.empty()) {
        *status = 404;
        *error = "texture " + std::to_string(index) + " does not exist";
        return false;
    }
    const std::string& uri = look->materials[static_cast<size_t>(index)].texture;
    const std::string shown = uri.rfind("data:", 0) == 0 ? "the embedded image" : "'" + uri + "'";
    *status = 415;
    if (uri.rfind("data:", 0) == 0) {
        const size_t comma = uri.find(',');
        if (comma == std::string::npos || comma < 12 || uri.compare(comma - 7, 7, ";base64") != 0 ||
            !base64Decoded(uri.data() + comma + 1, uri.size() - comma - 1, bytes)) {
            *error = "texture " + std::to_string(index) + ": " + shown + " is not base64 data";
            return false;
        }
    } else {
        std::string name, why;
        if (!percentDecoded(uri, &name)) {
            *error = "texture " + std::to_string(index) + ": " + shown + " is not a valid URI";
            return false;
        }
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        // standard input has no directory: it names no files
        std::string directory;
        if (settings_.input != "-") {
            directory = std::filesystem::path(settings_.input).parent_path().string();
            if (directory.empty()) directory = ".";
        }
        const std::string real = fileBelowDirectory(directory, name, &why);
        if (real.empty() || !readImageFile(real, bytes, &why)) {
            *status = 403;
            *error = "texture " + std::to_string(index) + ": " + shown + " is not read: " + why;
            return false;
        }
    }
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
    if (format == Format::Unknown) {
        format = formatFromPath(settings_.input);
        if (format == Format::Unknown) format = Format::Obj;
        format = inputEncodingKept(format, readAs_);
        if (extension.empty()) extension = ".obj";
    } else if (format != formatFromPath(settings_.input)) {
        extension = extensionOf(format);
    }
    *fileName = input.stem().string() + "-mirrored" + extension;
    Report report;
    writeMesh(resultMesh(), format, *fileName, bytes, &report);
    if (warnings) *warnings = report.warnings;
    if (!report.ok()) *error = report.error;
    if (report.ok()) savedChanges_ = changes_;
    return report.ok();
}

} // namespace cli::view
