// parvilune mirror: a mesh file through the tool, one pick after another.
#include "command_common.h"

#include "host_session.h"
#include "mesh_attributes.h"
#include "mesh_convert.h"
#include "parallel_format.h"
#include "side_pick.h"
#include "terminal_text.h"
#include "text_scan.h"
#include "tool_actions.h"
#include "vertices_ahead.h"

#include "frame/plugin_state.h"
#include "mirror/vec3f.h"
#include "sim_host.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <new>

namespace cli {
namespace {

struct PickRequest {
    bool byPoint = false;
    bool byPlane = false;
    int64_t face = 0;
    Vec3f point{0, 0, 0};
    int axis = -1; // of the plane, by plane
    float value = 0;
    std::string text; // as given, for messages
};

struct MirrorOptions {
    std::string input, output;
    Format inputFormat = Format::Unknown, outputFormat = Format::Unknown;
    std::vector<PickRequest> picks;
    std::optional<bool> erase, selected;
    bool allSlots = false;
    bool force = false;
    bool side = false;
    std::optional<double> tolerance; // the default, relative to the mesh, when none
    bool quiet = false;
    unsigned threads = 0; // 0: not given
};

int parseMirror(Arguments& a, MirrorOptions* o, std::ostream& out) {
    const auto option = [&](const OptionRecord& r, const std::string& v) -> int {
        switch (r.id) {
        case Opt::Output:
            o->output = v;
            break;
        case Opt::Face: {
            PickRequest pick;
            const char* p = v.data();
            if (!scan::parseInt(p, v.data() + v.size(), &pick.face) || p != v.data() + v.size() ||
                pick.face < 0)
                return a.usage("--face takes a face number from 0, not '" + v + "'");
            pick.text = "face " + v;
            o->picks.push_back(pick);
            break;
        }
        case Opt::FaceAt: {
            PickRequest pick;
            pick.byPoint = true;
            std::string why;
            if (!parsePoint(v, &pick.point, &why))
                return a.usage("--face-at takes a point X,Y,Z of finite numbers, not '" + v + "': " + why);
            pick.text = "the face nearest " + v;
            o->picks.push_back(pick);
            break;
        }
        case Opt::Plane: {
            PickRequest pick;
            pick.byPlane = true;
            std::string why;
            if (!parsePlane(v, &pick.axis, &pick.value, &why))
                return a.usage("--plane takes AXIS=VALUE, as x=0, not '" + v + "': " + why);
            pick.text = "plane " + v;
            o->picks.push_back(pick);
            break;
        }
        case Opt::Tolerance: {
            double d = 0;
            std::string why;
            if (!parseDistance(v, &d, &why))
                return a.usage("--tolerance takes a distance, not '" + v + "': " + why);
            o->tolerance = d;
            break;
        }
        case Opt::Side:
            o->side = true;
            break;
        case Opt::Erase:
            o->erase = a.current == r.name;
            break;
        case Opt::Selected:
            o->selected = a.current == r.name;
            break;
        case Opt::Format:
            if (!parseFormat(a, v, &o->outputFormat)) return kExitUsage;
            break;
        case Opt::InputFormat:
            if (!parseFormat(a, v, &o->inputFormat)) return kExitUsage;
            break;
        case Opt::AllSlots:
            o->allSlots = true;
            break;
        case Opt::Threads:
            if (!parseThreads(a, v, &o->threads)) return kExitUsage;
            break;
        case Opt::Force:
            o->force = true;
            break;
        case Opt::Quiet:
            o->quiet = true;
            break;
        default:
            return a.usage("unexpected option " + a.current);
        }
        return kExitOk;
    };
    const auto operand = [&](const std::string& arg) -> int {
        if (!o->input.empty()) return a.usage("unexpected argument '" + arg + "'");
        o->input = arg;
        return kExitOk;
    };
    if (int code = walkArguments(a, kMirror, out, option, operand); code != kExitOk) return code;
    if (o->input.empty()) return a.usage("no INPUT file");
    if (o->output.empty()) return a.usage("no OUTPUT file: give -o OUTPUT");
    if (o->picks.empty()) return a.usage("nothing to pick: give --face N, --face-at X,Y,Z or --plane A=V");
    return kExitOk;
}

std::string planeName(const FaceVerdict& v) {
    return std::string(1, "xyz"[v.axis]) + " = " + floatText(v.plane);
}

std::string facesText(size_t n) { return std::to_string(n) + (n == 1 ? " face" : " faces"); }

// The face a pick takes, after its side was merged (with --side), and what the
// summary says about it.
struct PreparedPick {
    int32_t face = -1;
    FaceVerdict verdict;
    std::string sideText;       // "its side of 2 faces merged into face 1, "
    bool merged = false;        // the description was changed
    std::string carriedProblem; // why the carried attributes could not follow the merge
};

// A pick at a named plane: what lies in it made one face (and so in *carried).
int preparePlanePick(const PickRequest& pick, const std::string& label, double tolerance,
                     sim::MeshDesc* current, Mesh* carried, std::ostream& err, PreparedPick* prepared) {
    PlanePick found;
    if (!pickAtPlane(current, pick.axis, pick.value, tolerance, &found)) {
        err << "parvilune: " << label << ": nothing created: " << found.problem << "\n";
        return kExitNothingCreated;
    }
    if (carried) {
        std::string why;
        bool kept = appendCarriedFaces(carried, found.loopsClosed, &why);
        if (kept && !found.merged.empty()) {
            std::vector<int32_t> moved = found.moved;
            if (moved.empty())
                for (size_t v = 0; v < current->vertices.size(); ++v)
                    moved.push_back(static_cast<int32_t>(v));
            kept = mergeCarriedSide(carried, found.merged, found.seed,
                                    current->faces[static_cast<size_t>(found.face)].vertices, moved, &why);
        }
        if (!kept) prepared->carriedProblem = why.empty() ? std::string("the merge did not fit them") : why;
    }
    prepared->face = found.face;
    prepared->verdict = judgeFace(*current, worldVertices(*current), static_cast<size_t>(found.face));
    const size_t loops = found.loopsClosed.size();
    prepared->merged = loops > 0 || !found.merged.empty();
    std::string text;
    if (loops)
        text = loops == 1 ? "its open boundary in the plane" : std::to_string(loops) + " open boundary loops";
    if (found.meshFaces && !found.merged.empty())
        text += (text.empty() ? "its " : " and its ") + facesText(found.meshFaces) + " in the plane";
    if (found.merged.empty() && !loops) return kExitOk; // one face of the mesh: picked as it is
    text += (found.merged.empty() || !found.meshFaces ? " closed by face " : " merged into face ") +
            std::to_string(found.face);
    if (found.pieces > 1) text += " (" + std::to_string(found.pieces) + " pieces apart joined)";
    if (found.holes)
        text += " (" + std::to_string(found.holes) + (found.holes == 1 ? " hole" : " holes") + " joined in)";
    if (found.droppedVertices)
        text += " (" + std::to_string(found.droppedVertices) +
                (found.droppedVertices == 1 ? " vertex" : " vertices") + " inside it left out)";
    prepared->sideText = text + ", ";
    return kExitOk;
}

// Finds the face, warns where the result will not be what the user may think,
// and with --side merges the face's flat side into one face of *current (and
// of *carried, the attributes kept around the host, when there is one). A
// corner counts as in a plane within `tolerance`. kExitOk, or
// kExitNothingCreated with the message printed. `objectName` says which object
// is picked: the input file or an earlier pick's result.
int preparePick(const PickRequest& pick, const std::string& label, const std::string& objectName,
                bool wholeSide, const std::optional<double>& givenTolerance, sim::MeshDesc* current,
                Mesh* carried, std::ostream& err, PreparedPick* prepared) {
    const std::vector<Vec3f> world = worldVertices(*current);
    const double tolerance = givenTolerance ? *givenTolerance : defaultPlaneTolerance(world);
    if (pick.byPlane) return preparePlanePick(pick, label, tolerance, current, carried, err, prepared);
    const int32_t face = pick.byPoint ? nearestFace(*current, world, pick.point)
                                      : static_cast<int32_t>(std::min<int64_t>(pick.face, INT32_MAX));
    if (face < 0 || static_cast<size_t>(face) >= current->faces.size()) {
        err << "parvilune: " << label << ": nothing created: "
            << (current->faces.empty() ? objectName + " has no faces"
                                       : "face " + std::to_string(pick.face) + " does not exist: " +
                                             objectName + " has " + std::to_string(current->faces.size()) +
                                             " faces, 0 to " + std::to_string(current->faces.size() - 1))
            << "\n";
        return kExitNothingCreated;
    }
    prepared->face = face;
    prepared->verdict = judgeFace(*current, world, static_cast<size_t>(face));
    const FaceVerdict& verdict = prepared->verdict;
    if (!verdict.pickable) return kExitOk; // the pick reports it

    // a face off its own plane: its corners stay where they are, the mirror's do not meet them
    const PlaneOffset off = farthestCorner(*current, world, static_cast<size_t>(face), verdict.axis,
                                           verdict.plane);
    if (off.distance > tolerance)
        err << "parvilune: warning: " << label << ": face " << face << " does not lie in its mirror plane "
            << planeName(verdict) << ": its corner at vertex " << off.vertex << " lies "
            << floatText(float(off.distance)) << " from it, so the result will be distorted\n";

    const Side side = findSide(*current, world, face, verdict.axis, verdict.plane, wholeSide, tolerance);
    if (!wholeSide) {
        if (side.faces.size() > 1)
            err << "parvilune: warning: " << label << ": " << side.faces.size() - 1
                << (side.faces.size() == 2 ? " other face lies" : " other faces lie") << " with face " << face
                << " in its plane " << planeName(verdict)
                << " and will stay inside the result as a wall of zero thickness; --side removes the wall\n";
        return kExitOk;
    }
    if (!side.flat) {
        err << "parvilune: warning: " << label << ": --side takes face " << face
            << " alone, as it does not lie in its plane\n";
        return kExitOk;
    }
    if (side.faces.size() == 1) return kExitOk;
    int32_t merged = -1;
    std::string problem;
    if (!mergeSide(current, side, &merged, &problem)) {
        err << "parvilune: " << label << ": nothing created: --side: the flat side of face " << face
            << " in plane " << planeName(verdict) << " (" << facesText(side.faces.size())
            << ") cannot become one face: " << problem << "\n";
        return kExitNothingCreated;
    }
    if (current->faces.size() == 1) {
        err << "parvilune: " << label << ": nothing created: --side: the flat side of face " << face
            << " in plane " << planeName(verdict) << " is the whole object (" << facesText(side.faces.size())
            << "): nothing would be left to mirror\n";
        return kExitNothingCreated;
    }
    // the vertices inside the side are used no more: they go, the later ones move down
    std::vector<int32_t> moved;
    const size_t dropped = dropUnusedVertices(current, side.inner, &moved);
    if (carried &&
        !mergeCarriedSide(carried, side.faces, side.seed,
                          current->faces[static_cast<size_t>(merged)].vertices, moved,
                          &prepared->carriedProblem) &&
        prepared->carriedProblem.empty())
        prepared->carriedProblem = "the merge did not fit them";
    prepared->face = merged;
    prepared->verdict = judgeFace(*current, worldVertices(*current), static_cast<size_t>(merged));
    prepared->merged = true;
    prepared->sideText = "its side of " + facesText(side.faces.size()) + " merged into face " +
                         std::to_string(merged) +
                         (dropped ? " (" + std::to_string(dropped) +
                                        (dropped == 1 ? " vertex" : " vertices") + " inside it left out)"
                                  : std::string()) +
                         ", ";
    return kExitOk;
}

// An OBJ file names its .mtl files, which the command does not write: when
// the output is not beside the input, the user is told which to copy.
void warnMaterialLibraries(const Mesh& result, const std::string& input, const std::string& output,
                           std::ostream& err) {
    if (result.materialLibraries.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path from = input == "-" ? fs::path() : fs::path(input).parent_path();
    const fs::path to = output == "-" ? fs::path() : fs::path(output).parent_path();
    const fs::path fromDir = fs::weakly_canonical(from.empty() ? fs::path(".") : from, ec);
    const fs::path toDir = fs::weakly_canonical(to.empty() ? fs::path(".") : to, ec);
    if (input != "-" && output != "-" && !ec && fromDir == toDir) return; // it is beside the output already
    for (const std::string& library : result.materialLibraries)
        err << "parvilune: warning: " << (output == "-" ? std::string("<stdout>") : output)
            << ": names the material library '" << library << "' (mtllib), which is not copied: copy "
            << (input == "-" ? library + " from where the input came" : (from / library).string())
            << " beside it, with the textures it names\n";
}

} // namespace

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env) {
    MirrorOptions o;
    if (int code = parseMirror(a, &o, out); code != kExitOk) return code == kParsedAnswered ? kExitOk : code;
    if (const std::string problem = outputPathProblem(o.output); !problem.empty()) {
        err << "parvilune: " << problem << "\n";
        return kExitOutput;
    }
    // standard output without --format gets the input's format, known once it is read
    unsigned threads = 0;
    if (!runThreads(a, o.threads, &threads)) return kExitUsage;
    const ThreadsFor runOn(threads);
    Format written = outputFormat(o.outputFormat, o.output);
    if (written == Format::Unknown && o.output != "-")
        return a.usage("unknown output format for '" + o.output + "': name it " + extensionList() +
                       ", or give --format " + formatNameList());
    // the summary never goes into the mesh
    std::ostream& summary = isStandardOutput(o.output) ? err : out;
    // an output that will not be replaced is said before the work, not after it
    if (!outputReplaceable(o.output, o.force, err)) return kExitOutput;

    // the names a failed allocation's message needs, made while memory is there
    const std::string inputName = displayName(o.input);
    const std::string outputName = o.output == "-" ? std::string("<stdout>") : terminalText(o.output);
    bool writing = false, stored = false;
    try {
        // the input, as the polyhedron the tool will work on; the first pick's
        // side is merged before the tool starts, as the modeller's user would
        Mesh mesh;
        Format read = Format::Unknown;
        if (int code = loadMesh(o.input, o.inputFormat, in, err, &mesh, &read); code != kExitOk) return code;
        if (written == Format::Unknown) written = read;
        if (o.outputFormat == Format::Unknown) written = inputEncodingKept(written, mesh.readAs);
        if (mesh.faceCount() == 0) {
            err << "parvilune: " << inputName << ": nothing created: the mesh has no faces to pick\n";
            return kExitNothingCreated;
        }
        const std::string beyond = hostLimitText(mesh.vertices.size(), mesh.faceCount());
        if (!beyond.empty()) {
            err << "parvilune: " << inputName << ": " << beyond << "\n";
            return kExitInput;
        }
        const std::string welded = weldedText(mesh);
        // what the host cannot hold goes around it: the source's corners and
        // attributes stay here while its vertices go to the host
        bool carrying = carriesMoreThanTheHost(mesh);
        sim::MeshDesc current = toMeshDesc(std::move(mesh));
        Mesh carried = carrying ? std::move(mesh) : Mesh{};
        mesh = Mesh{};
        const std::string outputName = o.output == "-" ? std::string("<stdout>") : terminalText(o.output);
        if (!o.quiet)
            summary << "read " << displayName(o.input) << ": " << countsText(current) << welded << "\n";
        auto pickLabel = [&](size_t i) {
            return "pick " + std::to_string(i + 1) + " (" + o.picks[i].text + ")";
        };
        PreparedPick prepared;
        if (int code = preparePick(o.picks[0], pickLabel(0), inputName, o.side, o.tolerance, &current,
                                   carrying ? &carried : nullptr, err, &prepared);
            code != kExitOk)
            return code;

        // the host, the module and its options for this run
        HostSession session;
        std::string error;
        if (!session.start(env, err, &error)) {
            err << "parvilune: " << terminalText(error) << "\n";
            return kExitPlugin;
        }
        if (o.erase) pluginState.prefs.Erase = *o.erase ? 1u : 0u;
        if (o.selected) pluginState.prefs.Selected = *o.selected ? 1u : 0u;
        const HostMemory loadMemory;
        ObjectHandle object = sim::addPolyhedron(current);
        if (object == 0 && !loadMemory.ranOut().empty()) {
            err << "parvilune: " << inputName
                << ": not enough memory to read and mirror it: the host could not "
                << "take the mesh: " << loadMemory.ranOut() << memoryLimitText() << "\n";
            return kExitInput;
        }
        if (object == 0) {
            err << "parvilune: " << inputName << ": the host cannot hold this mesh\n";
            return kExitInput;
        }

        // activation, as a click on the tool button
        ToolGuard guard;
        const HostMemory activationMemory;
        const int32_t activated = sim::clickToolButton();
        if (activated == 0 && !activationMemory.ranOut().empty()) {
            err << "parvilune: " << inputName << ": not enough memory to read and mirror it: "
                << "the plug-in could not activate its tool: " << activationMemory.ranOut()
                << memoryLimitText() << "\n";
            return kExitInput;
        }
        if (activated == 0) {
            err << "parvilune: "
                << (pluginState.prefsLoaded
                        ? std::string("the plug-in did not activate its tool (its message is above)")
                        : terminalText(session.optionsProblem()))
                << "\n";
            return kExitPlugin;
        }

        // said once, when the plug-in could not make one of its backups
        BackupWatch backups;
        auto warnOfBackups = [&] {
            const std::string missing = backups.check();
            if (!missing.empty()) err << "parvilune: warning: " << terminalText(missing) << "\n";
        };
        warnOfBackups();

        // each pick mirrors the current selection, which becomes the new object
        VerticesAhead ahead;
        ObjectHandle last = 0;
        size_t lastSourceVertices = 0; // the vertex count of the last pick's source
        for (size_t i = 0; i < o.picks.size(); ++i) {
            const std::string label = pickLabel(i);
            // the input file for the first pick, the object an earlier pick made after it
            const std::string objectName = i == 0 ? inputName : "the object of pick " + std::to_string(i);
            if (i > 0) {
                current = sim::meshOf(sim::currentSelection());
                prepared = PreparedPick{};
                if (int code = preparePick(o.picks[i], label, objectName, o.side, o.tolerance, &current,
                                           carrying ? &carried : nullptr, err, &prepared);
                    code != kExitOk)
                    return code;
                // the merged side as a polyhedron of its own, selected for the pick
                if (prepared.merged && sim::addPolyhedron(current) == 0) {
                    err << "parvilune: " << label << ": the host cannot hold the merged object\n";
                    return kExitNothingCreated;
                }
            }
            if (carrying && !prepared.carriedProblem.empty()) {
                err << "parvilune: warning: " << outputName
                    << ": not kept: " << keepWords(carried.carries() & ~kKeepMaterialNames)
                    << " (they could not follow the merged side: " << prepared.carriedProblem << ")\n";
                carrying = false;
                carried = Mesh{};
            }
            // which way the face looks out, for the summary
            int sign = prepared.verdict.sign;
            if (!o.quiet && prepared.verdict.pickable) {
                const std::vector<Vec3f> world = worldVertices(current);
                sign = outwardSign(current, world, static_cast<size_t>(prepared.face), prepared.verdict,
                                   outwardRule(current, world));
            }
            // the verdict holds all a failure needs: the description's memory goes
            // to the mirror (the next pick describes the newest object afresh)
            lastSourceVertices = current.vertices.size();
            // the result's file starts with its source's v lines: written while the plug-in mirrors
            if (i + 1 == o.picks.size() && !carrying && written == Format::Obj)
                ahead.start(o.output, std::move(current.vertices), o.force);
            current = sim::MeshDesc{};
            const int32_t face = prepared.face;
            const PickOutcome picked = pickSelectedFace(face, prepared.verdict);
            if (picked.created == 0 && picked.outOfMemory) {
                // a failed allocation, as the README's codes name it: the input's run
                err << "parvilune: " << inputName << ": not enough memory to read and mirror it: " << label
                    << ": " << terminalText(picked.whyNothing) << memoryLimitText() << "\n";
                return kExitInput;
            }
            if (picked.created == 0) {
                err << "parvilune: " << label << ": nothing created from face " << face << " of "
                    << objectName << ": " << terminalText(picked.whyNothing) << "\n";
                return kExitNothingCreated;
            }
            last = picked.created;
            warnOfBackups();
            if (carrying) {
                Mesh made = meshFromHost(last);
                std::string why;
                const int axis = prepared.verdict.pickable ? prepared.verdict.axis : -1;
                if (axis < 0 && !carried.normals.empty())
                    err << "parvilune: warning: " << outputName
                        << ": not kept: normals (the plug-in found a plane "
                        << "the command cannot name, so they cannot be reflected)\n";
                if (carryAttributes(carried, lastSourceVertices, static_cast<size_t>(face), axis, &made,
                                    &why)) {
                    carried = std::move(made);
                } else {
                    err << "parvilune: warning: " << outputName
                        << ": not kept: " << keepWords(carried.carries() & ~kKeepMaterialNames)
                        << " (the result's faces are not in the order the mirror makes them: " << why
                        << ")\n";
                    carrying = false;
                    carried = Mesh{};
                }
            }
            if (!o.quiet)
                summary << label << ": face " << face << ", " << prepared.sideText
                        << (prepared.verdict.pickable ? planeText(prepared.verdict, sign)
                                                      : std::string("plane as the plug-in found it"))
                        << " -> object with " << sim::faceCount(last) << " faces\n";
        }

        // deactivation, as a second click; then the newest mirror is the result
        sim::clickToolButton();
        if (!sim::exists(last)) {
            err << "parvilune: the last object created no longer exists after deactivation\n";
            return kExitNothingCreated;
        }
        ahead.settle(tsxPolyhGetVxArray(last), static_cast<size_t>(std::max(0, tsxPolyhGetNbrVxs(last))));
        Mesh result = carrying ? std::move(carried) : meshFromHost(last);
        const size_t spare = o.allSlots ? 0 : dropSpareSlots(&result, lastSourceVertices);
        if (!o.quiet && pluginState.prefs.Selected != 0)
            summary << "selected at deactivation: " << sim::selectedVertices(last).size() << " new points\n";
        writing = true;
        // the summary's closedness is worked out on other cores while the file
        // is written, in memory taken here: from this thread's heap, where the
        // source's description left room that is already mapped
        // (as the file will read back: STL and glTF as welded triangles)
        std::string closed;
        bool closedKnown = false;
        size_t readVertices = 0, readFaces = 0;
        const bool reshaped = readBackChangesShape(written);
        auto checkClosed = [&](unsigned threads, CheckMemory* memory) {
            if (!reshaped) return closedText(result, threads, memory);
            const Mesh asRead = shapeAsRead(result, written);
            readVertices = asRead.vertices.size();
            readFaces = asRead.faceCount();
            return closedText(asRead, threads, memory);
        };
        {
            std::optional<CheckMemory> memory;
            // joined on every way out, a failed allocation's unwinding included
            SideThread closedCheck;
            if (!o.quiet && helperThreadsAllowed()) {
                try {
                    memory.emplace(result);
                    closedCheck.start([&closed, &closedKnown, &memory, &checkClosed] {
                        try {
                            closed = checkClosed(workThreads(), &*memory);
                            closedKnown = true;
                        } catch (const std::bad_alloc&) {
                            // tried again after the write
                        }
                    });
                } catch (const std::bad_alloc&) {
                    // no room for it beside the write: worked out after it
                }
            }
            if (int code = storeMesh(result, o.output, written, out, err, &ahead, o.force); code != kExitOk)
                return code;
            if (written == Format::Obj) warnMaterialLibraries(result, o.input, o.output, err);
        }
        stored = true;
        if (!o.quiet && !closedKnown) {
            CheckMemory memory;
            closed = checkClosed(workThreads(), &memory);
        }
        if (!o.quiet)
            summary << "wrote " << outputName << ": " << result.vertices.size() << " vertices, "
                    << result.faceCount() << " faces, "
                    << (reshaped &&
                                (readFaces != result.faceCount() || readVertices != result.vertices.size())
                            ? "read back as " + std::to_string(readFaces) + " triangles of " +
                                  std::to_string(readVertices) + " vertices, "
                            : std::string())
                    << closed
                    << (spare ? " (" + std::to_string(spare) + " spare vertex slot" +
                                    (spare == 1 ? "" : "s") + " left out; --all-slots keeps them)"
                              : std::string())
                    << "\n";
        return kExitOk;
    } catch (const std::bad_alloc&) {
        // the unwinding has switched the tool off, which removed its backup
        // files, and dropped the output's temporary file
        if (stored) {
            err << "parvilune: " << outputName << ": written; not enough memory left for the summary\n";
            return kExitOk;
        }
        err << "parvilune: " << (writing ? outputName : inputName) << ": not enough memory to "
            << (writing ? "write it" : "read and mirror it") << ": the command's own memory ran out"
            << memoryLimitText() << "\n";
        return writing ? kExitOutput : kExitInput;
    }
}

} // namespace cli
