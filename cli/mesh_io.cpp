// Format names and the dispatch of the mesh readers and writers.
#include "mesh_io.h"

#include "float_text.h"
#include "text_out.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace cli {

// Vertex lines "x y z" and face lines "n i j k ...", as OFF and text PLY have them.
void writeTextBody(const Mesh& mesh, ChunkedOut& o) {
    for (const Vec3f& v : mesh.vertices) {
        // The room is sized by kFloatRoom, not kMaxFloatText, because writeFloat may store bytes
        // past the end of its text; commit gets p, the true end.
        char* p = o.room(2 + 3 * kFloatRoom);
        p = writeFloatTriple(p, v.x, v.y, v.z);
        *p++ = '\n';
        o.commit(p);
    }
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const uint32_t n = mesh.cornerCount(f);
        const int32_t* c = mesh.faceCorners(f);
        char* head = o.room(16);
        // A uint32_t has at most 10 digits, so to_chars cannot run out of the 16 bytes and its
        // error code needs no check.
        o.commit(std::to_chars(head, head + 16, n).ptr);
        for (uint32_t k = 0; k < n; ++k) {
            char* p = o.room(16);
            *p++ = ' ';
            // The index goes out 0-based, just as Mesh holds it. Even "-2147483648" takes 11
            // characters, which fit the 12 given here and, with the blank, the 16 asked for.
            o.commit(std::to_chars(p, p + 12, c[k]).ptr);
        }
        char* p = o.room(2);
        *p++ = '\n';
        o.commit(p);
    }
}


// Keeps faceMaterials either empty or one entry per face, so a mesh without materials pays nothing
// for them. The first face with a material pads the list with -1 for those before it: after two
// faces of -1, adding one of material 0 gives {-1, -1, 0}. The padding must come before the push
// to faceStarts, since faceCount() then still counts the earlier faces only.
void Mesh::addFace(const int32_t* indices, uint32_t count, int32_t material) {
    if (material >= 0 && faceMaterials.size() < faceCount()) faceMaterials.resize(faceCount(), -1);
    corners.insert(corners.end(), indices, indices + count);
    faceStarts.push_back(static_cast<uint32_t>(corners.size()));
    if (material >= 0 || !faceMaterials.empty()) faceMaterials.push_back(material);
}

Format formatFromName(std::string_view name) {
    if (name == "obj") return Format::Obj;
    if (name == "off") return Format::Off;
    if (name == "ply") return Format::Ply;
    if (name == "ply-binary") return Format::PlyBinary;
    return Format::Unknown;
}

Format formatFromPath(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.obj/mesh" has its dot at 1 and its
    // slash at 5, so it has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return Format::Unknown;
    std::string ext(path.substr(dot + 1));
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter
    // for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "obj") return Format::Obj;
    if (ext == "off") return Format::Off;
    // A path never yields PlyBinary; binary output has to be asked for by the name "ply-binary".
    if (ext == "ply") return Format::Ply;
    return Format::Unknown;
}

const char* formatName(Format format) {
    switch (format) {
    case Format::Obj: return "obj";
    case Format::Off: return "off";
    case Format::Ply: return "ply";
    case Format::PlyBinary: return "ply-binary";
    case Format::Unknown: break;
    }
    return "unknown";
}

bool parseMesh(const char* data, size_t size, Format format, const std::string& name, Mesh* mesh,
               Report* report) {
    switch (format) {
    case Format::Obj: return parseObj(data, size, name, mesh, report);
    case Format::Off: return parseOff(data, size, name, mesh, report);
    case Format::Ply:
    case Format::PlyBinary: return parsePly(data, size, name, mesh, report);
    case Format::Unknown: break;
    }
    report->error = name + ": unknown format: name the file .obj, .off or .ply, or give --format obj|off|ply";
    return false;
}

namespace {

// The sink versions: the chunks go straight on.
void writeObj(const Mesh& mesh, ByteSink* sink) {
    ChunkedOut o(sink);
    writeObj(mesh, o);
}
void writeOff(const Mesh& mesh, ByteSink* sink) {
    ChunkedOut o(sink);
    writeOff(mesh, o);
}
void writePly(const Mesh& mesh, bool binary, ByteSink* sink) {
    ChunkedOut o(sink);
    writePly(mesh, binary, o);
}

// The writer for the format, and the warning for names it cannot hold.
template <typename Out>
void writeFormat(const Mesh& mesh, Format format, const std::string& name, Out* out, Report* report) {
    // Indices outside the name list and empty names do not count, as dropping them loses no name.
    const bool named = std::any_of(mesh.faceMaterials.begin(), mesh.faceMaterials.end(), [&](int32_t m) {
        return m >= 0 && static_cast<size_t>(m) < mesh.materialNames.size() && !mesh.materialNames[m].empty();
    });
    switch (format) {
    // OBJ returns at once because it holds the names; the other formats break to the warning
    // below. The string writers live in cli, hidden by the sink versions above, and are found
    // through the namespace of the Mesh argument.
    case Format::Obj: writeObj(mesh, out); return;
    case Format::Off: writeOff(mesh, out); break;
    case Format::Ply: writePly(mesh, false, out); break;
    case Format::PlyBinary: writePly(mesh, true, out); break;
    case Format::Unknown:
        report->error = name + ": unknown format: name the file .obj, .off or .ply, or give --format obj|off|ply|ply-binary";
        return;
    }
    if (named)
        report->warnings.push_back(name + ": the faces' material names are not kept: " + formatName(format) +
                                   " files cannot hold them");
}

} // namespace

void writeMesh(const Mesh& mesh, Format format, const std::string& name, std::string* out, Report* report) {
    // The type of `out` picks the set of writers inside writeFormat: std::string here, ByteSink in
    // the overload below.
    writeFormat(mesh, format, name, out, report);
}

void writeMesh(const Mesh& mesh, Format format, const std::string& name, ByteSink* out, Report* report) {
    writeFormat(mesh, format, name, out, report);
}

} // namespace cli
