// parvilune mirror: a mesh file through the tool, one pick after another.
#include "command_common.h"

#include "session.h"
#include "text_scan.h"

#include <filesystem>
#include <optional>
#include <new>

namespace cli {
namespace {

std::string mirrorHelp() {
    return "Usage: parvilune mirror INPUT -o OUTPUT (--face N | --face-at X,Y,Z)... [OPTIONS]\n"
           "\n"
           "Loads INPUT as a polyhedron into the simulated modeller, activates the Parvilune\n"
           "tool on it and picks each face in turn. Every pick mirrors the newest object\n"
           "across the axis-aligned plane through the picked face, so repeated picks chain.\n"
           "The tool is then deactivated and the last object created is written to OUTPUT:\n"
           "its vertices in slot order and its faces in the polyhedron's order, with the\n"
           "vertex indices the host has. Spare slots at the end of the vertex array, which\n"
           "the mirror left empty and no face uses, are left out unless --all-slots is given.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE        the result; '-' writes standard output (needs --format)\n"
           "  --face N                 pick face N (from 0, in order) of the newest object\n"
           "  --face-at X,Y,Z          pick the face nearest the point (the least distance to\n"
           "                           its polygon; the lower number among equals)\n"
           "  --side                   take each picked face's whole flat side: the faces\n"
           "                           joined to it in its mirror plane become one face along\n"
           "                           their boundary before the pick, so the mirror drops\n"
           "                           them all (a side with a hole or a pinch is refused)\n"
           "  --erase, --no-erase      delete (keep) each source after its mirror, this run only\n"
           "  --selected, --no-selected\n"
           "                           select (do not select) the new points at deactivation,\n"
           "                           this run only\n"
           "  --format F               the output's format (also --output-format F)\n"
           "  --input-format F         the input's format; without it the extension decides,\n"
           "                           or for standard input ('-') and unknown extensions the\n"
           "                           content\n"
           "  --all-slots              write every vertex slot of the result, spare ones too\n"
           "  -q, --quiet              no summary\n"
           "  -h, --help               this text\n"
           "\n"
           "Formats (F):\n" +
           formatHelp("  ") +
           "\n"
           "Without --erase or --selected the stored options apply (see 'parvilune options').\n"
           "\n";
}

struct PickArgument {
    bool byPoint = false;
    int64_t face = 0;
    Vec3f point{0, 0, 0};
    std::string text; // as given, for messages
};

struct MirrorOptions {
    std::string input, output;
    Format inputFormat = Format::Unknown, outputFormat = Format::Unknown;
    std::vector<PickArgument> picks;
    std::optional<bool> erase, selected;
    bool allSlots = false;
    bool side = false;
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
            PickArgument pick;
            const char* p = v.data();
            if (!scan::parseInt(p, v.data() + v.size(), &pick.face) || p != v.data() + v.size() ||
                pick.face < 0)
                return a.usage("--face takes a face number from 0, not '" + v + "'");
            pick.text = "face " + v;
            o->picks.push_back(pick);
        } else if (arg == "--face-at") {
            if (!a.value(&v)) return kExitUsage;
            PickArgument pick;
            pick.byPoint = true;
            std::string why;
            if (!parsePoint(v, &pick.point, &why))
                return a.usage("--face-at takes a point X,Y,Z of finite numbers, not '" + v + "': " + why);
            pick.text = "the face nearest " + v;
            o->picks.push_back(pick);
        } else if (arg == "--side") {
            o->side = true;
        } else if (arg == "--erase" || arg == "--no-erase") {
            o->erase = arg == "--erase";
        } else if (arg == "--selected" || arg == "--no-selected") {
            o->selected = arg == "--selected";
        } else if (arg == "--format" || arg == "--output-format") {
            if (!parseFormat(a, &o->outputFormat)) return kExitUsage;
        } else if (arg == "--input-format") {
            if (!parseFormat(a, &o->inputFormat)) return kExitUsage;
        } else if (arg == "--all-slots") {
            o->allSlots = true;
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

// The notes of a step, as the command prints them.
void printNotes(const Outcome& outcome, std::ostream& err) {
    for (const Note& n : outcome.notes) {
        if (n.kind == Note::Warning)
            err << "parvilune: warning: " << n.text << "\n";
        else
            err << "parvilune: plug-in: " << (n.hasCaption && !n.caption.empty() ? n.caption + ": " : "")
                << n.text << "\n";
    }
}

// Prints the notes and the error of a step: its exit code, kExitOk when it went well.
int report(const Outcome& outcome, std::ostream& err) {
    printNotes(outcome, err);
    if (outcome.ok()) return kExitOk;
    err << "parvilune: " << outcome.error->text << "\n";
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
        err << "parvilune: warning: " << (output == "-" ? std::string("<stdout>") : output)
            << ": names the material library '" << library << "' (mtllib), which is not copied: copy "
            << (input == "-" ? library + " from where the input came" : (from / library).string())
            << " beside it, with the textures it names\n";
}

} // namespace

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env) {
    MirrorOptions o;
    bool help = false;
    if (int code = parseMirror(a, &o, &help); code != kExitOk) return code;
    if (help) {
        out << mirrorHelp() << kExitCodes;
        return kExitOk;
    }
    Format written = outputFormat(o.outputFormat, o.output);
    if (written == Format::Unknown)
        return a.usage(o.output == "-" ? std::string("writing standard output needs --format")
                                       : "unknown output format for '" + o.output + "': name it " +
                                             extensionList() + ", or give --format " + formatNameList());
    // the summary never goes into the mesh
    std::ostream& summary = isStandardOutput(o.output) ? err : out;

    // the names a failed allocation's message needs, made while memory is there
    const std::string inputName = displayName(o.input);
    const std::string outputName = o.output == "-" ? std::string("<stdout>") : o.output;
    bool writing = false, stored = false;
    try {
        SessionSetup setup;
        setup.env = env;
        setup.output = o.output;
        setup.outputFormat = written;
        setup.erase = o.erase;
        setup.selected = o.selected;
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
        if (o.outputFormat == Format::Unknown) written = inputEncodingKept(written, session.opened().readAs);
        if (!o.quiet)
            summary << "read " << inputName << ": " << session.opened().vertices << " vertices, "
                    << session.opened().faces << " faces" << session.opened().welded << "\n";

        // each pick mirrors the current object, which becomes the new object
        for (size_t i = 0; i < o.picks.size(); ++i) {
            PickRequest request;
            request.byPoint = o.picks[i].byPoint;
            request.face = o.picks[i].face;
            request.point = o.picks[i].point;
            request.text = o.picks[i].text;
            request.wholeSide = o.side;
            request.summary = !o.quiet;
            request.writtenNext = i + 1 == o.picks.size();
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
                    << " faces, " << wrote.closed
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
            << (writing ? "write it" : "read and mirror it") << "\n";
        return writing ? kExitOutput : kExitInput;
    }
}

} // namespace cli
