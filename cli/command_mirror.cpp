// parvilune mirror: a mesh file through the tool, one pick after another,
// on the session that every front end shares.
#include "command_common.h"

#include "session.h"
#include "terminal_text.h"
#include "text_scan.h"

#include <filesystem>
#include <optional>
#include <new>

namespace cli {
namespace {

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
    if (int code = walkArguments(a, kMirror, out, option, inputOperand(a, &o->input)); code != kExitOk)
        return code;
    if (o->input.empty()) return a.usage("no INPUT file");
    if (o->output.empty()) return a.usage("no OUTPUT file: give -o OUTPUT");
    if (o->picks.empty()) return a.usage("nothing to pick: give --face N, --face-at X,Y,Z or --plane A=V");
    return kExitOk;
}

// The notes of a step, as the command prints them.
void printNotes(const Outcome& outcome, std::ostream& err) {
    for (const Note& n : outcome.notes) {
        if (n.kind == Note::Warning)
            err << "parvilune: warning: " << terminalText(n.text) << "\n";
        else
            err << "parvilune: plug-in: "
                << (n.hasCaption && !n.caption.empty() ? terminalText(n.caption) + ": " : "")
                << terminalText(n.text) << "\n";
    }
}

// Prints the notes and the error of a step: its exit code, kExitOk when it went well.
int report(const Outcome& outcome, std::ostream& err) {
    printNotes(outcome, err);
    if (outcome.ok()) return kExitOk;
    err << "parvilune: " << terminalText(outcome.error->text) << "\n";
    return exitCodeFor(outcome.error->kind);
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
        err << "parvilune: warning: " << (output == "-" ? std::string("<stdout>") : terminalText(output))
            << ": names the material library '" << terminalText(library)
            << "' (mtllib), which is not copied: copy "
            << terminalText(input == "-" ? library + " from where the input came" : (from / library).string())
            << " beside it, with the textures it names\n";
}

} // namespace

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env) {
    MirrorOptions o;
    if (int code = parseMirror(a, &o, out); code != kExitOk) return code == kParsedAnswered ? kExitOk : code;
    if (const std::string problem = outputPathProblem(o.output); !problem.empty()) {
        err << "parvilune: " << terminalText(problem) << "\n";
        return kExitOutput;
    }
    unsigned threads = 0;
    if (!runThreads(a, o.threads, &threads)) return kExitUsage;
    const ThreadsFor runOn(threads);
    // standard output without --format gets the input's format, known once it is read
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
        SessionSetup setup;
        setup.env = env;
        setup.output = o.output;
        setup.outputFormat = written;
        setup.erase = o.erase;
        setup.selected = o.selected;
        setup.tolerance = o.tolerance;
        setup.force = o.force;
        setup.canRevert = false;
        setup.canUndo = false;
        Session session(setup);
        // what the deactivation on the way out says comes after the error
        struct Closing {
            Session& session;
            std::ostream& err;
            ~Closing() {
                try {
                    printNotes(session.close(), err);
                } catch (...) {
                    // the tool is off; only its last words are lost
                }
            }
        } closing{session, err};

        // the input, as the polyhedron the tool will work on; the first pick's
        // side is merged before the tool starts, as the modeller's user would
        if (int code = report(session.open(o.input, o.inputFormat, in), err); code != kExitOk) return code;
        if (written == Format::Unknown) written = session.opened().format;
        if (o.outputFormat == Format::Unknown) written = inputEncodingKept(written, session.opened().readAs);
        if (!o.quiet)
            summary << "read " << inputName << ": " << session.opened().vertices << " vertices, "
                    << session.opened().faces << " faces" << session.opened().welded << "\n";

        // each pick mirrors the current object, which becomes the new object
        for (size_t i = 0; i < o.picks.size(); ++i) {
            PickRequest request = o.picks[i];
            request.wholeSide = o.side;
            request.summary = !o.quiet;
            request.writtenNext = i + 1 == o.picks.size() && written == Format::Obj;
            PickSummary picked;
            if (int code = report(session.pick(request, &picked), err); code != kExitOk) return code;
            if (!o.quiet) summary << picked.label << ": " << picked.text() << "\n";
        }

        // deactivation, as a second click; then the newest mirror is the result
        std::optional<size_t> selectedPoints;
        if (int code = report(session.finish(&selectedPoints), err); code != kExitOk) return code;
        const Mesh* result = nullptr;
        size_t spare = 0;
        if (int code = report(session.result(o.allSlots, &result, &spare), err); code != kExitOk) return code;
        if (!o.quiet && selectedPoints)
            summary << "selected at deactivation: " << *selectedPoints << " new points\n";
        writing = true;
        WriteSummary wrote;
        if (int code = report(session.write(o.output, written, o.allSlots, !o.quiet, &wrote), err);
            code != kExitOk)
            return code;
        if (written == Format::Obj) warnMaterialLibraries(*result, o.input, o.output, err);
        if (o.output == "-") {
            out.write(wrote.bytes.data(), static_cast<std::streamsize>(wrote.bytes.size()));
            out.flush();
            if (!out) {
                err << "parvilune: cannot write standard output\n";
                return kExitOutput;
            }
        }
        stored = true;
        if (wrote.summaryLost) {
            err << "parvilune: " << outputName << ": written; not enough memory left for the summary\n";
            return kExitOk;
        }
        if (!o.quiet)
            summary << "wrote " << outputName << ": " << wrote.vertices << " vertices, " << wrote.faces
                    << " faces, "
                    << (wrote.reshaped &&
                                (wrote.readFaces != wrote.faces || wrote.readVertices != wrote.vertices)
                            ? "read back as " + std::to_string(wrote.readFaces) + " triangles of " +
                                  std::to_string(wrote.readVertices) + " vertices, "
                            : std::string())
                    << wrote.closed
                    << (wrote.spare ? " (" + std::to_string(wrote.spare) + " spare vertex slot" +
                                          (wrote.spare == 1 ? "" : "s") + " left out; --all-slots keeps them)"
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
