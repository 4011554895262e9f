// Mesh files in and out for every front end, and the texts they share.
#include "mesh_files.h"

#include "files.h"
#include "terminal_text.h"
#include "heap.h"
#include "vertices_ahead.h"

#include "float_text.h"
#include "mirror/mirror.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>

namespace cli {

// Moves meshes between files or standard streams and a Mesh, and words the messages that go with
// them. A read passes from loadMesh to readMeshFile, which fetches the bytes, then to
// readMeshBytes, which settles the format and parses. A write passes from storeMesh to
// writeMeshFile, which checks the mesh before any output is opened. The path "-" stands for
// standard input or output. The inner functions hand back warnings and errors as text; loadMesh
// and storeMesh print them through terminalText and return an exit code.
std::string displayName(const std::string& path) { return path == "-" ? "<stdin>" : terminalText(path); }

bool readMeshFile(const std::string& path, Format named, std::istream& in, Mesh* mesh,
                  std::vector<std::string>* warnings, std::string* error, Format* read) {
    // One of these two owns the bytes and `data` only views them, so both have to live until
    // readMeshBytes returns.
    std::string piped;
    FileBytes file;
    if (path != "-") {
        struct stat st;
        // Only a regular file's size foretells how much will be read. A failed stat is passed over
        // here, since readWholeFile reports a file it cannot read.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) prepareHeapFor(size_t(st.st_size));
    }
    if (path == "-") {
        readWholeStream(in, &piped);
    } else if (!readWholeFile(path, &file, error)) {
        return false;
    }
    const std::string_view data = path == "-" ? std::string_view(piped)
                                              : std::string_view(file.data(), file.size());
    std::string directory;
    if (path != "-") {
        directory = std::filesystem::path(path).parent_path().string();
        if (directory.empty()) directory = "."; // a file in the working directory
    }
    return readMeshBytes(data, path == "-" ? "<stdin>" : path, directory, named, path == "-", mesh, warnings,
                         error, read);
}

// The format is settled in order: the one named by the caller, then the name's extension, then the
// content. Piped input skips the extension, because its name is a label and not a path.
bool readMeshBytes(std::string_view data, const std::string& name, const std::string& directory, Format named,
                   bool piped, Mesh* mesh, std::vector<std::string>* warnings, std::string* error,
                   Format* read) {
    ReadSource source;
    source.name = name;
    Format format = named;
    if (format == Format::Unknown && !piped) format = formatFromPath(name);
    if (format == Format::Unknown) format = formatFromContent(data.data(), data.size());
    if (format == Format::Unknown) {
        *error = source.name + ": unknown format: " +
                 (piped ? std::string("the content tells none") : "name the file " + extensionList()) +
                 ", or give --input-format " + formatNameList();
        return false;
    }
    // Set before parsing, so the caller learns the format even when the parse then fails; it stays
    // untouched when no format was found.
    if (read) *read = format;
    source.data = data.data();
    source.size = data.size();
    source.directory = directory;
    Report report;
    const bool ok = readMesh(source, format, mesh, &report);
    // Warnings are appended to what the caller already holds, and are handed over on failure too.
    for (std::string& w : report.warnings) warnings->push_back(std::move(w));
    if (!ok) *error = report.error;
    return ok;
}

int loadMesh(const std::string& path, Format named, std::istream& in, std::ostream& err, Mesh* mesh,
             Format* read) {
    std::vector<std::string> warnings;
    std::string error;
    const bool ok = readMeshFile(path, named, in, mesh, &warnings, &error, read);
    for (const std::string& w : warnings) err << "parvilune: warning: " << terminalText(w) << "\n";
    if (!ok) {
        err << "parvilune: " << terminalText(error) << "\n";
        return kExitInput;
    }
    return kExitOk;
}

std::string outputPathProblem(const std::string& path) {
    std::error_code ec;
    // The error_code overload keeps a path that cannot be examined from throwing; it counts as no
    // directory here, and the trouble is left to show when the file is opened.
    if (path != "-" && std::filesystem::is_directory(path, ec))
        return "cannot write '" + path + "': " + std::strerror(EISDIR) + ": -o takes a file name";
    return {};
}

// Unknown comes back for standard output without a named format, as there is no extension to go
// by.
Format outputFormat(Format named, const std::string& path) {
    if (named != Format::Unknown) return named;
    return path == "-" ? Format::Unknown : formatFromPath(path);
}

// Keeps the input's encoding when the family stays the same: Ply chosen for a PlyBinary input
// gives PlyBinary, while Stl chosen for that same input stays Stl.
Format inputEncodingKept(Format chosen, Format readAs) {
    if (chosen == Format::Ply && readAs == Format::PlyBinary) return Format::PlyBinary;
    if (chosen == Format::Stl && readAs == Format::StlAscii) return Format::StlAscii;
    return chosen;
}

namespace {

// A corner that names no vertex would make a file nobody can read back.
bool checkWritable(const Mesh& mesh, std::string* problem) {
    // Signed and 64 bits wide, so the comparison below never turns a negative corner index into a
    // large unsigned one.
    const int64_t vertices = static_cast<int64_t>(mesh.vertices.size());
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        if (mesh.cornerCount(f) < 3) {
            *problem = "face " + std::to_string(f) + " has " + std::to_string(mesh.cornerCount(f)) +
                       " corners";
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

} // namespace

// For "-" the output lands in `bytes` and the caller sends it on; for a path it goes to a file
// that is committed only after the writer reported no error.
int writeMeshFile(const Mesh& mesh, const std::string& path, Format format, std::string* bytes,
                  std::vector<std::string>* warnings, std::string* error, VerticesAhead* ahead, bool force) {
    const std::string name = path == "-" ? "<stdout>" : path;
    std::string problem;
    if (!checkWritable(mesh, &problem)) {
        *error = name + ": not written: the created polyhedron's " + problem;
        return kExitOutput;
    }
    Report report;
    // a file gets the bytes as they are made, through its temporary; the
    // temporary may have the first v lines already
    AtomicFile own;
    own.setForce(force);
    size_t written = 0;
    // Only OBJ can continue a file begun ahead. A null result means starting afresh with `own`.
    AtomicFile* file = ahead && format == Format::Obj ? ahead->take(mesh, &written) : nullptr;
    const bool toFile = path != "-";
    // `own` is opened only when no file was taken over. If opening fails, its message stays in
    // `error` unless the writer reports an error of its own, which replaces it.
    const bool opened = file || (toFile && format != Format::Unknown && own.open(path, error));
    if (!file) file = &own;
    if (!toFile) {
        writeMesh(mesh, format, name, bytes, &report);
    } else if (opened && written > 0) {
        // The first `written` vertex lines are already in the temporary, so only the rest is
        // added; a taken file with none written goes through writeMesh below.
        writeObjAfter(mesh, written, name, file, &report);
    } else if (opened) {
        writeMesh(mesh, format, name, file, &report);
    } else {
        DiscardSink nowhere; // for the warnings and errors alone
        writeMesh(mesh, format, name, &nowhere, &report);
    }
    for (std::string& w : report.warnings) warnings->push_back(std::move(w));
    if (!report.ok()) {
        *error = report.error;
        // A file taken from `ahead` is not this function's local, so it has to be dropped
        // explicitly; `own` ends with the scope.
        if (file != &own) file->drop();
        return kExitOutput;
    }
    if (!toFile) return kExitOk;
    if (!opened || !file->commit(error)) return kExitOutput;
    return kExitOk;
}

int storeMesh(const Mesh& mesh, const std::string& path, Format format, std::ostream& out, std::ostream& err,
              VerticesAhead* ahead, bool force) {
    std::vector<std::string> warnings;
    std::string bytes, error;
    const int code = writeMeshFile(mesh, path, format, &bytes, &warnings, &error, ahead, force);
    for (const std::string& w : warnings) err << "parvilune: warning: " << terminalText(w) << "\n";
    if (code != kExitOk) {
        err << "parvilune: " << terminalText(error) << "\n";
        return code;
    }
    // The bytes were gathered in full first, so a mesh that fails to write puts nothing on
    // standard output.
    if (path == "-") {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushed before the test, so a failure to deliver buffered bytes shows in the stream's
        // state.
        out.flush();
        if (!out) {
            err << "parvilune: cannot write standard output\n";
            return kExitOutput;
        }
    }
    return kExitOk;
}

bool outputReplaceable(const std::string& path, bool force, std::ostream& err) {
    if (force || path == "-") return true;
    // An empty refusal means nothing speaks against replacing the file.
    const std::string why = replaceRefusal(path);
    if (why.empty()) return true;
    err << "parvilune: not replacing '" << terminalText(path) << "': " << terminalText(why)
        << "; --force replaces it\n";
    return false;
}

// Empty when both counts fit. Vertices are tested first, so they alone are named when both are too
// many.
std::string hostLimitText(size_t vertexCount, size_t faceCount) {
    const uint64_t most = kMaxInt32; // the largest block the plug-in asks for
    // The arithmetic is unsigned: without the guards below, 2 * 1 - 3 or 2 * 0 - 2 would wrap to a
    // huge count and be refused.
    const uint64_t v = vertexCount, f = faceCount;
    // a face has three corners at least, so the vertex buffer takes 2V - 3 entries at most
    const uint64_t vertexSlots = v >= 2 ? 2 * v - 3 : 0;
    // The limit quoted at the end solves 2V - 3 <= slots for V: with 7 slots, (7 + 3) / 2 = 5
    // vertices, which take exactly 7, while 6 would take 9.
    if (vertexSlots > static_cast<uint64_t>(kMaxVertexSlots))
        return std::to_string(v) +
               " vertices are beyond the host's limits: a mirror's vertex buffer would take " +
               std::to_string(vertexSlots * sizeof(Vec3f)) + " bytes (2 x " + std::to_string(v) +
               " - 3 entries of " + std::to_string(sizeof(Vec3f)) +
               "), and the plug-in's blocks hold at most " + std::to_string(most) +
               " bytes (32-bit sizes): at most " + std::to_string((kMaxVertexSlots + 3) / 2) + " vertices";
    const uint64_t faceSlots = f >= 1 ? 2 * f - 2 : 0;
    // Likewise 2F - 2 <= slots gives slots / 2 + 1: with 6 slots, 4 faces take 6 and 5 would take
    // 8.
    if (faceSlots > static_cast<uint64_t>(kMaxFaceSlots))
        return std::to_string(f) + " faces are beyond the host's limits: a mirror's face array would take " +
               std::to_string(faceSlots * sizeof(PolyFace*)) + " bytes (2 x " + std::to_string(f) +
               " - 2 pointers of " + std::to_string(sizeof(PolyFace*)) +
               "), and the plug-in's blocks hold at most " + std::to_string(most) +
               " bytes (32-bit sizes): at most " + std::to_string(kMaxFaceSlots / 2 + 1) + " faces";
    return "";
}

// The try covers the whole body, because building the text allocates and may itself fail when
// memory is short.
std::string memoryLimitText() try {
    struct Limit {
        int resource;
        const char* what;
        const char* option;
    };
    for (const Limit& l :
         {Limit{RLIMIT_AS, "the address space", "-v"}, Limit{RLIMIT_DATA, "the data", "-d"}}) {
        struct rlimit limit;
        // A limit that is unset or cannot be read is skipped; with both set, only the address
        // space is named.
        if (::getrlimit(l.resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
        // The shift turns bytes into whole MiB, rounding down: 2147483648 gives 2048.
        return std::string(" (") + l.what + " is limited to " + std::to_string(limit.rlim_cur >> 20) +
               " MiB: ulimit " + l.option + ")";
    }
    return "";
} catch (const std::bad_alloc&) {
    return ""; // the message goes out without it
}

std::string countsText(const sim::MeshDesc& mesh) {
    return std::to_string(mesh.vertices.size()) + " vertices, " + std::to_string(mesh.faces.size()) +
           " faces";
}

// Starts with a space so that it can be appended straight to other text, and is empty when nothing
// was welded: 12 of 36 gives " (12 of 36 corners welded ...)".
std::string weldedText(const Mesh& mesh) {
    if (mesh.weldedCorners == 0) return "";
    return " (" + std::to_string(mesh.weldedCorners) + " of " + std::to_string(mesh.corners.size()) +
           " corners welded to a vertex at the same position)";
}

} // namespace cli
