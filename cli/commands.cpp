// The three commands of the parvilune tool and their argument handling.
#include "commands.h"

#include "face_rules.h"
#include "host_session.h"
#include "mesh_convert.h"
#include "mesh_io.h"
#include "text_scan.h"

#include "frame/plugin_state.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace cli {
namespace {

// ---- texts -----------------------------------------------------------------------

const char* const kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  usage error: unknown command or option, missing or bad argument\n"
    "  2  input error: the mesh file cannot be read or is not valid\n"
    "  3  nothing created: a pick made no object (the reason is printed)\n"
    "  4  output error: the result cannot be written\n"
    "  5  the plug-in refused to start, or the stored options cannot be read or stored\n";

const char* const kMainHelp =
    "parvilune - mirror a polyhedron across one of its faces with the Parvilune plug-in\n"
    "\n"
    "Usage: parvilune COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  mirror   mirror a mesh file across faces, as the tool does in the modeller\n"
    "  info     counts, closedness and how each face would be picked\n"
    "  options  show or change the plug-in's stored options\n"
    "  help     this text\n"
    "\n"
    "Run 'parvilune COMMAND --help' for the options of a command.\n"
    "Mesh files: Wavefront OBJ (.obj), OFF (.off), PLY text or binary (.ply).\n"
    "\n";

const char* const kMirrorHelp =
    "Usage: parvilune mirror INPUT -o OUTPUT (--face N | --face-at X,Y,Z)... [OPTIONS]\n"
    "\n"
    "Loads INPUT as a polyhedron into the simulated modeller, activates the Parvilune\n"
    "tool on it and picks each face in turn. Every pick mirrors the newest object\n"
    "across the axis-aligned plane through the picked face, so repeated picks chain.\n"
    "The tool is then deactivated and the last object created is written to OUTPUT:\n"
    "every vertex slot in order, the faces in the polyhedron's order.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE        the result; '-' writes standard output (needs a format)\n"
    "  --face N                 pick face N (from 0, in order) of the newest object\n"
    "  --face-at X,Y,Z          pick the face whose centroid lies nearest the point\n"
    "  --erase, --no-erase      delete (keep) each source after its mirror, this run only\n"
    "  --selected, --no-selected\n"
    "                           select (do not select) the new points at deactivation,\n"
    "                           this run only\n"
    "  --format F               obj, off, ply or ply-binary, for input and output\n"
    "  --input-format F         the input's format (INPUT '-' reads standard input)\n"
    "  --output-format F        the output's format (ply-binary: binary PLY)\n"
    "  -q, --quiet              no summary\n"
    "  -h, --help               this text\n"
    "\n"
    "Without --erase or --selected the stored options apply (see 'parvilune options').\n"
    "\n";

const char* const kInfoHelp =
    "Usage: parvilune info INPUT [--all] [--format F]\n"
    "\n"
    "Prints the vertex and face counts of a mesh, whether it is closed (every edge\n"
    "used exactly twice, in opposite directions), and for each face the axis its\n"
    "normal snaps to and the mirror plane a pick would give, or why the face cannot\n"
    "be picked. The first 10 faces are listed unless --all is given.\n"
    "\n"
    "Options:\n"
    "  --all          list every face\n"
    "  --format F     obj, off or ply (INPUT '-' reads standard input)\n"
    "  -h, --help     this text\n"
    "\n";

const char* const kOptionsHelp =
    "Usage: parvilune options [--selected on|off] [--erase on|off] [--temp-dir DIR]\n"
    "\n"
    "Shows the plug-in's three stored options; with any option, changes them through\n"
    "the plug-in's own options dialog (ticks the boxes, types the directory, presses\n"
    "OK) and stores them. The options live in the registry store of the simulated\n"
    "host, kept in $XDG_DATA_HOME/parvilune/registry (~/.local/share/parvilune/registry).\n"
    "\n"
    "Options:\n"
    "  --selected on|off   select the points a mirror added when the tool is deactivated\n"
    "  --erase on|off      delete the source object after each mirror\n"
    "  --temp-dir DIR      directory for the backup files; a Linux path is stored as\n"
    "                      Z:\\path, as wine names it; drive C: is\n"
    "                      $XDG_CACHE_HOME/parvilune/c (~/.cache/parvilune/c)\n"
    "  -h, --help          this text\n"
    "\n";

// The most characters the options dialog takes from its directory box.
constexpr size_t kMaxTempDirectory = 254;
constexpr int kCheckSelected = 1000;
constexpr int kCheckErase = 1001;
constexpr int kEditDirectory = 1002;
constexpr size_t kFacesListed = 10;

// ---- arguments -------------------------------------------------------------------

// Walks the arguments of one command; "--name=value" and "--name value" alike.
struct Arguments {
    const std::vector<std::string>& args;
    size_t next = 1;
    std::string current;
    std::optional<std::string> inlineValue;
    std::ostream& err;
    std::string command;

    bool more() const { return next < args.size(); }

    const std::string& take() {
        current = args[next++];
        inlineValue.reset();
        const size_t eq = current.find('=');
        if (current.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = current.substr(eq + 1);
            current.resize(eq);
        }
        return current;
    }

    bool value(std::string* out) {
        if (inlineValue) {
            *out = *inlineValue;
            return true;
        }
        if (next >= args.size()) {
            usage(current + " needs a value");
            return false;
        }
        *out = args[next++];
        return true;
    }

    bool isOption() const { return current.size() > 1 && current[0] == '-'; }

    int usage(const std::string& message) {
        err << "parvilune " << command << ": " << message << "\n"
            << "Run 'parvilune " << command << " --help' for its options.\n";
        return kExitUsage;
    }
};

bool parseFormat(Arguments& a, Format* format) {
    std::string name;
    if (!a.value(&name)) return false;
    *format = formatFromName(name);
    if (*format == Format::Unknown) {
        a.usage("unknown format '" + name + "': use obj, off, ply or ply-binary");
        return false;
    }
    return true;
}

bool parseOnOff(Arguments& a, bool* on) {
    std::string v;
    if (!a.value(&v)) return false;
    if (v == "on" || v == "1" || v == "yes") *on = true;
    else if (v == "off" || v == "0" || v == "no") *on = false;
    else {
        a.usage(a.current + " takes on or off, not '" + v + "'");
        return false;
    }
    return true;
}

bool parsePoint(const std::string& text, Vec3f* point) {
    float xyz[3];
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        const char* comma = i < 2 ? std::find(p, end, ',') : end;
        if (comma == end && i < 2) return false;
        auto r = fast_float::from_chars(p, comma, xyz[i]);
        if (r.ec != std::errc() || r.ptr != comma || p == comma) return false;
        p = comma + 1;
    }
    *point = {xyz[0], xyz[1], xyz[2]};
    return true;
}

// ---- files -----------------------------------------------------------------------

std::string displayName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// Reads and parses the input; messages on err. kExitOk or kExitInput.
int loadMesh(const std::string& path, Format format, std::istream& in, std::ostream& err, Mesh* mesh) {
    const std::string name = displayName(path);
    if (format == Format::Unknown) {
        err << "parvilune: " << name << ": unknown format: name the file .obj, .off or .ply, or give --format\n";
        return kExitInput;
    }
    std::string data, error;
    if (path == "-") {
        readWholeStream(in, &data);
    } else if (!readWholeFile(path, &data, &error)) {
        err << "parvilune: " << error << "\n";
        return kExitInput;
    }
    Report report;
    const bool ok = parseMesh(data.data(), data.size(), format, name, mesh, &report);
    for (const std::string& w : report.warnings) err << "parvilune: warning: " << w << "\n";
    if (!ok) {
        err << "parvilune: " << report.error << "\n";
        return kExitInput;
    }
    return kExitOk;
}

// A corner that names no vertex would make a file nobody can read back.
bool checkWritable(const Mesh& mesh, std::string* problem) {
    const int64_t vertices = static_cast<int64_t>(mesh.vertices.size());
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        if (mesh.cornerCount(f) < 3) {
            *problem = "face " + std::to_string(f) + " has " + std::to_string(mesh.cornerCount(f)) + " corners";
            return false;
        }
        for (uint32_t k = 0; k < mesh.cornerCount(f); ++k) {
            const int32_t v = mesh.faceCorners(f)[k];
            if (v < 0 || v >= vertices) {
                *problem = "face " + std::to_string(f) + " corner " + std::to_string(k) + " names vertex " +
                           std::to_string(v) + ", which does not exist";
                return false;
            }
        }
    }
    return true;
}

// Takes the bytes of a writer whose output goes nowhere.
struct DiscardSink final : ByteSink {
    void put(const char*, size_t) override {}
};

int storeMesh(const Mesh& mesh, const std::string& path, Format format, std::ostream& out, std::ostream& err) {
    const std::string name = path == "-" ? "<stdout>" : path;
    std::string problem;
    if (!checkWritable(mesh, &problem)) {
        err << "parvilune: " << name << ": not written: the created polyhedron's " << problem << "\n";
        return kExitOutput;
    }
    Report report;
    std::string bytes, error;
    // a file gets the bytes as they are made, through its temporary
    AtomicFile file;
    const bool toFile = path != "-";
    const bool opened = toFile && format != Format::Unknown && file.open(path, &error);
    if (!toFile) {
        writeMesh(mesh, format, name, &bytes, &report);
    } else if (opened) {
        writeMesh(mesh, format, name, &file, &report);
    } else {
        DiscardSink nowhere; // for the warnings and errors alone
        writeMesh(mesh, format, name, &nowhere, &report);
    }
    for (const std::string& w : report.warnings) err << "parvilune: warning: " << w << "\n";
    if (!report.ok()) {
        err << "parvilune: " << report.error << "\n";
        return kExitOutput;
    }
    if (!toFile) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            err << "parvilune: cannot write standard output\n";
            return kExitOutput;
        }
        return kExitOk;
    }
    if (!opened || !file.commit(&error)) {
        err << "parvilune: " << error << "\n";
        return kExitOutput;
    }
    return kExitOk;
}

std::string countsText(const sim::MeshDesc& mesh) {
    return std::to_string(mesh.vertices.size()) + " vertices, " + std::to_string(mesh.faces.size()) + " faces";
}

std::string planeText(const FaceVerdict& v) {
    return axisLabel(v.axis, v.sign) + " face, plane " + std::string(1, "xyz"[v.axis]) + " = " + floatText(v.plane) +
           " (through vertex " + std::to_string(v.pivotVertex) + ")";
}

// ---- mirror ------------------------------------------------------------------------

struct PickRequest {
    bool byPoint = false;
    int64_t face = 0;
    Vec3f point{0, 0, 0};
    std::string text; // as given, for messages
};

struct MirrorOptions {
    std::string input, output;
    Format format = Format::Unknown, inputFormat = Format::Unknown, outputFormat = Format::Unknown;
    std::vector<PickRequest> picks;
    std::optional<bool> erase, selected;
    bool quiet = false;
};

int parseMirror(Arguments& a, MirrorOptions* o, bool* help) {
    while (a.more()) {
        const std::string& arg = a.take();
        std::string v;
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!a.value(&o->output)) return kExitUsage;
        } else if (arg == "--face") {
            if (!a.value(&v)) return kExitUsage;
            PickRequest pick;
            const char* p = v.data();
            if (!scan::parseInt(p, v.data() + v.size(), &pick.face) || p != v.data() + v.size() || pick.face < 0)
                return a.usage("--face takes a face number from 0, not '" + v + "'");
            pick.text = "face " + v;
            o->picks.push_back(pick);
        } else if (arg == "--face-at") {
            if (!a.value(&v)) return kExitUsage;
            PickRequest pick;
            pick.byPoint = true;
            if (!parsePoint(v, &pick.point)) return a.usage("--face-at takes a point X,Y,Z, not '" + v + "'");
            pick.text = "the face nearest " + v;
            o->picks.push_back(pick);
        } else if (arg == "--erase" || arg == "--no-erase") {
            o->erase = arg == "--erase";
        } else if (arg == "--selected" || arg == "--no-selected") {
            o->selected = arg == "--selected";
        } else if (arg == "--format") {
            if (!parseFormat(a, &o->format)) return kExitUsage;
        } else if (arg == "--input-format") {
            if (!parseFormat(a, &o->inputFormat)) return kExitUsage;
        } else if (arg == "--output-format") {
            if (!parseFormat(a, &o->outputFormat)) return kExitUsage;
        } else if (arg == "-q" || arg == "--quiet") {
            o->quiet = true;
        } else if (a.isOption()) {
            return a.usage("unknown option " + arg);
        } else if (o->input.empty()) {
            o->input = arg;
        } else {
            return a.usage("unexpected argument '" + arg + "'");
        }
    }
    if (o->input.empty()) return a.usage("no INPUT file");
    if (o->output.empty()) return a.usage("no OUTPUT file: give -o OUTPUT");
    if (o->picks.empty()) return a.usage("nothing to pick: give --face N or --face-at X,Y,Z");
    return kExitOk;
}

Format sideFormat(Format side, Format both, const std::string& path) {
    if (side != Format::Unknown) return side;
    if (both != Format::Unknown) return both;
    return path == "-" ? Format::Unknown : formatFromPath(path);
}

// Deactivates the tool on every way out, so that its backup files go.
struct ToolGuard {
    ~ToolGuard() {
        if (sim::toolIsActive()) sim::clickToolButton();
    }
};

// Why a pick of a face with this verdict made nothing.
std::string whyNothing(const FaceVerdict& verdict, size_t messagesBefore) {
    if (!verdict.pickable) return verdict.reason;
    const std::vector<sim::MessageRecord> shown = sim::messages();
    if (shown.size() > messagesBefore) return "the plug-in said \"" + shown.back().text + "\"";
    return "the plug-in made no object for this face";
}

std::vector<ObjectHandle> createdSince(const std::set<ObjectHandle>& before) {
    std::vector<ObjectHandle> created;
    for (ObjectHandle h : sim::sceneObjects())
        if (!before.count(h) && sim::exists(h)) created.push_back(h);
    return created;
}

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env) {
    MirrorOptions o;
    bool help = false;
    if (int code = parseMirror(a, &o, &help); code != kExitOk) return code;
    if (help) {
        out << kMirrorHelp << kExitCodes;
        return kExitOk;
    }
    const Format inputFormat = sideFormat(o.inputFormat, o.format, o.input);
    const Format outputFormat = sideFormat(o.outputFormat, o.format, o.output);
    if (outputFormat == Format::Unknown)
        return a.usage(o.output == "-" ? std::string("writing standard output needs --format or --output-format")
                                       : "unknown output format for '" + o.output +
                                             "': name it .obj, .off or .ply, or give --output-format");
    if (o.input == "-" && inputFormat == Format::Unknown)
        return a.usage("reading standard input needs --format or --input-format");
    std::ostream& summary = o.output == "-" ? err : out;

    // the input, as the polyhedron the tool will work on
    Mesh mesh;
    if (int code = loadMesh(o.input, inputFormat, in, err, &mesh); code != kExitOk) return code;
    sim::MeshDesc current = toMeshDesc(std::move(mesh));
    mesh = Mesh{};
    if (!o.quiet) summary << "read " << displayName(o.input) << ": " << countsText(current) << "\n";

    // the host, the module and its options for this run
    HostSession session;
    std::string error;
    if (!session.start(env, err, &error)) {
        err << "parvilune: " << error << "\n";
        return kExitPlugin;
    }
    if (o.erase) pluginState.prefs.Erase = *o.erase ? 1u : 0u;
    if (o.selected) pluginState.prefs.Selected = *o.selected ? 1u : 0u;
    ObjectHandle object = sim::addPolyhedron(current);
    if (object == 0) {
        err << "parvilune: " << displayName(o.input) << ": the host cannot hold this mesh\n";
        return kExitInput;
    }

    // activation, as a click on the tool button
    ToolGuard guard;
    if (sim::clickToolButton() == 0) {
        err << "parvilune: the plug-in did not activate its tool (its message is above)\n";
        return kExitPlugin;
    }

    // each pick mirrors the current selection, which becomes the new object
    ObjectHandle last = 0;
    bool haveCurrent = true; // `current` describes the current selection
    for (size_t i = 0; i < o.picks.size(); ++i) {
        const PickRequest& pick = o.picks[i];
        const ObjectHandle source = sim::currentSelection();
        if (!haveCurrent) current = sim::meshOf(source);
        const std::string label = "pick " + std::to_string(i + 1) + " (" + pick.text + ")";
        int32_t face = pick.byPoint ? nearestFace(current, worldVertices(current), pick.point)
                                    : static_cast<int32_t>(std::min<int64_t>(pick.face, INT32_MAX));
        if (face < 0 || static_cast<size_t>(face) >= current.faces.size()) {
            err << "parvilune: " << label << ": nothing created: "
                << (current.faces.empty() ? std::string("the object has no faces")
                                          : "face " + std::to_string(pick.face) + " does not exist: the object has " +
                                                std::to_string(current.faces.size()) + " faces, 0 to " +
                                                std::to_string(current.faces.size() - 1))
                << "\n";
            return kExitNothingCreated;
        }
        const FaceVerdict verdict = judgeFace(current, worldVertices(current), static_cast<size_t>(face));
        std::set<ObjectHandle> before;
        for (ObjectHandle h : sim::sceneObjects()) before.insert(h);
        const size_t messagesBefore = sim::messages().size();
        // the verdict holds all a failure needs: the description's memory goes
        // to the mirror (the next pick describes the newest object afresh)
        current = sim::MeshDesc{};
        haveCurrent = false;
        sim::pickFace(face);
        const std::vector<ObjectHandle> created = createdSince(before);
        if (created.empty()) {
            err << "parvilune: " << label << ": nothing created from face " << face << ": "
                << whyNothing(verdict, messagesBefore) << "\n";
            return kExitNothingCreated;
        }
        last = created.back();
        if (!o.quiet)
            summary << label << ": face " << face << ", "
                    << (verdict.pickable ? planeText(verdict) : std::string("plane as the plug-in found it"))
                    << " -> object with " << sim::faceCount(last) << " faces\n";
    }

    // deactivation, as a second click; then the newest mirror is the result
    sim::clickToolButton();
    if (!sim::exists(last)) {
        err << "parvilune: the last object created no longer exists after deactivation\n";
        return kExitNothingCreated;
    }
    const Mesh result = meshFromHost(last);
    if (!o.quiet && pluginState.prefs.Selected != 0)
        summary << "selected at deactivation: " << sim::selectedVertices(last).size() << " new points\n";
    if (int code = storeMesh(result, o.output, outputFormat, out, err); code != kExitOk) return code;
    if (!o.quiet)
        summary << "wrote " << (o.output == "-" ? std::string("<stdout>") : o.output) << ": "
                << result.vertices.size() << " vertices, " << result.faceCount() << " faces, "
                << (isClosed(result) ? "closed" : "open") << "\n";
    return kExitOk;
}

// ---- info --------------------------------------------------------------------------

int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string input;
    Format format = Format::Unknown;
    bool all = false;
    while (a.more()) {
        const std::string& arg = a.take();
        if (arg == "-h" || arg == "--help") {
            out << kInfoHelp << kExitCodes;
            return kExitOk;
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--format") {
            if (!parseFormat(a, &format)) return kExitUsage;
        } else if (a.isOption()) {
            return a.usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return a.usage("unexpected argument '" + arg + "'");
        }
    }
    if (input.empty()) return a.usage("no INPUT file");
    if (input == "-" && format == Format::Unknown) return a.usage("reading standard input needs --format");
    Mesh mesh;
    if (int code = loadMesh(input, sideFormat(Format::Unknown, format, input), in, err, &mesh); code != kExitOk)
        return code;
    const sim::MeshDesc desc = toMeshDesc(mesh);

    // counts, unused vertices, closedness
    std::vector<bool> used(desc.vertices.size(), false);
    for (const sim::FaceDesc& f : desc.faces)
        for (int32_t v : f.vertices) used[static_cast<size_t>(v)] = true;
    const size_t unused = static_cast<size_t>(std::count(used.begin(), used.end(), false));
    out << displayName(input) << ": " << countsText(desc);
    if (unused) out << " (" << unused << " vertices used by no face)";
    out << ", " << (isClosed(mesh) ? "closed" : "open") << "\n";

    // how each face would be picked
    const std::vector<Vec3f> world = worldVertices(desc);
    const size_t listed = all ? desc.faces.size() : std::min(desc.faces.size(), kFacesListed);
    for (size_t i = 0; i < listed; ++i) {
        const FaceVerdict v = judgeFace(desc, world, i);
        out << "face " << i << ": " << desc.faces[i].vertices.size() << " corners, "
            << (v.pickable ? planeText(v) : "cannot be picked: " + v.reason) << "\n";
    }
    if (listed < desc.faces.size())
        out << "(" << desc.faces.size() - listed << " more faces; --all lists every one)\n";
    return kExitOk;
}

// ---- options -----------------------------------------------------------------------

std::string flagText(uint32_t value, bool exactlyOne) {
    if (value == 0) return "off";
    if (value == 1) return "on";
    return std::string(exactlyOne ? "off" : "on") + " (stored as " + std::to_string(value) + ")";
}

void printOptions(std::ostream& out, const HostSession& session) {
    const Preferences& prefs = pluginState.prefs;
    out << "Selected: " << flagText(prefs.Selected, false) << "\n";
    out << "Erase: " << flagText(prefs.Erase, true) << "\n";
    out << "TempDirectory: " << prefs.TempDirectory;
    std::string local;
    if (sim::hostPath(prefs.TempDirectory, &local)) out << "  (" << local << ")";
    out << "\n";
    out << "stored in " << session.registryFile() << "\n";
}

int runOptions(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env) {
    std::optional<bool> selected, erase;
    std::optional<std::string> tempDir;
    while (a.more()) {
        const std::string& arg = a.take();
        if (arg == "-h" || arg == "--help") {
            out << kOptionsHelp << kExitCodes;
            return kExitOk;
        } else if (arg == "--selected") {
            bool on;
            if (!parseOnOff(a, &on)) return kExitUsage;
            selected = on;
        } else if (arg == "--erase") {
            bool on;
            if (!parseOnOff(a, &on)) return kExitUsage;
            erase = on;
        } else if (arg == "--temp-dir") {
            std::string dir;
            if (!a.value(&dir)) return kExitUsage;
            tempDir = hostDirectoryFor(dir, env.workingDir);
            if (tempDir->size() > kMaxTempDirectory)
                return a.usage("the directory '" + *tempDir + "' has " + std::to_string(tempDir->size()) +
                               " characters; the plug-in takes at most " + std::to_string(kMaxTempDirectory));
        } else {
            return a.usage(a.isOption() ? "unknown option " + arg : "unexpected argument '" + arg + "'");
        }
    }

    HostSession session;
    std::string error;
    if (!session.start(env, err, &error)) {
        err << "parvilune: " << error << "\n";
        return kExitPlugin;
    }
    if (!pluginState.prefsLoaded) {
        err << "parvilune: the plug-in could not load its options from " << session.registryFile() << "\n";
        return kExitPlugin;
    }
    if (selected || erase || tempDir) {
        // the user's part in the options dialog: tick, untick, type, OK
        sim::setDialogScript([&](sim::DialogSession& dialog) {
            if (selected && dialog.checked(kCheckSelected) != *selected) dialog.click(kCheckSelected);
            if (erase && dialog.checked(kCheckErase) != *erase) dialog.click(kCheckErase);
            if (tempDir) dialog.type(kEditDirectory, *tempDir);
            dialog.click(IDOK);
        });
        const size_t messagesBefore = sim::messages().size();
        sim::rightClickToolButton();
        if (sim::dialogRuns() == 0 || sim::dialogLeftOpen()) {
            err << "parvilune: the plug-in's options dialog did not take the options\n";
            return kExitPlugin;
        }
        if (sim::messages().size() > messagesBefore) {
            err << "parvilune: the options were not stored\n";
            return kExitPlugin;
        }
        if (!session.saveRegistry(&error)) {
            err << "parvilune: " << error << "\n";
            return kExitPlugin;
        }
        std::string local;
        if (tempDir && (!sim::hostPath(pluginState.prefs.TempDirectory, &local) ||
                        !std::filesystem::is_directory(local)))
            err << "parvilune: warning: the directory " << pluginState.prefs.TempDirectory
                << " does not exist; the plug-in cannot save backups there\n";
    }
    printOptions(out, session);
    return kExitOk;
}

} // namespace

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           const Environment& env) {
    if (args.empty()) {
        err << kMainHelp << kExitCodes;
        return kExitUsage;
    }
    const std::string& command = args[0];
    Arguments a{args, 1, {}, {}, err, command};
    if (command == "mirror") return runMirror(a, in, out, err, env);
    if (command == "info") return runInfo(a, in, out, err);
    if (command == "options") return runOptions(a, out, err, env);
    if (command == "help" || command == "-h" || command == "--help") {
        out << kMainHelp << kExitCodes;
        return kExitOk;
    }
    err << "parvilune: unknown command '" << command << "'\n\n" << kMainHelp;
    return kExitUsage;
}

} // namespace cli
