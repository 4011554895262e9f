// The mesh record, and the dispatch of the readers and writers through the
// format table.
#include "mesh_io.h"

#include "position_weld.h"

#include "float_text.h"
#include "parallel_format.h"
#include "text_out.h"

#include "mesh_attributes.h"
#include "text_encoding.h"
#include "mesh_gltf.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cli {

// Vertex lines "x y z" and face lines "n i j k ...", as OFF and text PLY have them.
void writeTextBody(const Mesh& mesh, ChunkedOut& o, const TextExtras& extras) {
    // Row i of the flat value array starts at i * vw, so with vw = 3 vertex 2 takes entries 6 to
    // 8. A width of 0 leaves bare positions, and the arrays are then not touched.
    const size_t vw = extras.vertexWidth, fw = extras.faceWidth;
    formatInOrder(o, mesh.vertices.size(), 30 + 10 * vw, [&](ChunkedOut& out, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const Vec3f& v = mesh.vertices[i];
            // Room for the whole line is taken at once; p runs through it, and commit is given the
            // end actually reached.
            char* p = out.room(2 + (3 + vw) * kFloatRoom);
            p = writeFloatTriple(p, v.x, v.y, v.z);
            for (size_t k = 0; k < vw; ++k) {
                *p++ = ' ';
                p = writeFloat(p, extras.vertexValues[i * vw + k]);
            }
            *p++ = '\n';
            out.commit(p);
        }
    });
    formatInOrder(o, mesh.faceCount(), 32 + 10 * fw, [&](ChunkedOut& out, size_t first, size_t last) {
        for (size_t f = first; f < last; ++f) {
            const uint32_t n = mesh.cornerCount(f);
            const int32_t* c = mesh.faceCorners(f);
            char* head = out.room(16);
            // to_chars writes no terminator and returns one past the last digit, which is what
            // commit needs. A uint32_t has at most 10 digits, so 16 bytes suffice.
            out.commit(std::to_chars(head, head + 16, n).ptr);
            for (uint32_t k = 0; k < n; ++k) {
                char* p = out.room(16);
                *p++ = ' ';
                // The longest int32_t, -2147483648, takes 11 characters; with the space before it
                // that is 12 of the 16 bytes.
                out.commit(std::to_chars(p, p + 12, c[k]).ptr);
            }
            for (size_t k = 0; k < fw; ++k) {
                char* p = out.room(2 + kFloatRoom);
                *p++ = ' ';
                out.commit(writeFloat(p, extras.faceValues[f * fw + k]));
            }
            char* p = out.room(2);
            *p++ = '\n';
            out.commit(p);
        }
    });
}

// Folds per-corner attributes into one value per vertex. An attribute the mesh lacks leaves its
// vector empty, which textExtras takes as "no columns".
PerVertex perVertexAttributes(const Mesh& mesh, const std::string& name, const char* format, Report* report) {
    PerVertex out;
    size_t conflicts = 0;
    if (!mesh.normals.empty()) {
        out.normals = valuesPerVertex(mesh, mesh.normals, Vec3f{0, 0, 0}, &conflicts);
        warnPerVertex(name, "normals", format, conflicts, report);
    }
    if (!mesh.colours.empty()) {
        out.colours = valuesPerVertex(mesh, mesh.colours, Colour{1, 1, 1, 1}, &conflicts);
        warnPerVertex(name, "vertex colours", format, conflicts, report);
    }
    if (!mesh.uvs.empty()) {
        out.uvs = valuesPerVertex(mesh, mesh.uvs, Vec2f{0, 0}, &conflicts);
        warnPerVertex(name, "texture coordinates", format, conflicts, report);
    }
    return out;
}

// Scales 0..1 to 0..255, rounding halves away from zero and clamping: 0.5 gives 127.5 and so 128,
// while 1.2 gives 306 and so 255. The result stays a float because it shares an array with
// coordinates.
float colourByte(float c) {
    const float v = std::round(c * 255.0f);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

namespace {

// Appends three values, or four with alpha. That count has to agree with the widths textExtras
// computes, or every later row would be read shifted.
void putColour(const Colour& c, ColourForm form, std::vector<float>* values) {
    if (form.bytes)
        values->insert(values->end(), {colourByte(c.r), colourByte(c.g), colourByte(c.b)});
    else
        values->insert(values->end(), {c.r, c.g, c.b});
    if (form.alpha) values->push_back(form.bytes ? colourByte(c.a) : c.a);
}

} // namespace

// Lays the extra columns out as rows for writeTextBody, in the order normal, colour, texture
// coordinate. Normals, colours with alpha and texture coordinates together make 3 + 4 + 2 = 9
// values per vertex.
TextExtras textExtras(const Mesh& mesh, const PerVertex& per, ColourForm vertexColour,
                      ColourForm faceColour) {
    TextExtras extras;
    extras.vertexWidth = (per.normals.empty() ? 0 : 3) +
                         (per.colours.empty()  ? 0
                          : vertexColour.alpha ? 4
                                               : 3) +
                         (per.uvs.empty() ? 0 : 2);
    extras.faceWidth = mesh.faceColours.empty() ? 0 : faceColour.alpha ? 4 : 3;
    if (extras.vertexWidth) {
        extras.vertexValues.reserve(mesh.vertices.size() * extras.vertexWidth);
        // The vectors in `per` are indexed by mesh vertex, so each one that is not empty must have
        // an entry for every vertex.
        for (size_t v = 0; v < mesh.vertices.size(); ++v) {
            if (!per.normals.empty())
                extras.vertexValues.insert(extras.vertexValues.end(),
                                           {per.normals[v].x, per.normals[v].y, per.normals[v].z});
            if (!per.colours.empty()) putColour(per.colours[v], vertexColour, &extras.vertexValues);
            if (!per.uvs.empty())
                extras.vertexValues.insert(extras.vertexValues.end(), {per.uvs[v].u, per.uvs[v].v});
        }
    }
    extras.faceValues.reserve(mesh.faceColours.size() * extras.faceWidth);
    // One row per face colour, in face order: writeTextBody looks rows up by face number, so
    // colours that are present must cover all faces.
    for (const Colour& c : mesh.faceColours) putColour(c, faceColour, &extras.faceValues);
    return extras;
}

void warnPerVertex(const std::string& name, const char* what, const char* format, size_t conflicts,
                   Report* report) {
    // Callers need not test for conflicts themselves: zero adds no warning.
    if (conflicts == 0) return;
    report->warnings.push_back(name + ": not kept: " + std::string(what) + " at " +
                               std::to_string(conflicts) + " vertices where corners differ (" + format +
                               " holds one per vertex; the first face's is written)");
}

// Appends one polygon. `indices` must not point into this mesh's own corners, since the insert may
// move them.
void Mesh::addFace(const int32_t* indices, uint32_t count, int32_t material) {
    // faceMaterials stays empty until a face has a material; then the earlier faces are filled in
    // with -1. Three plain faces followed by one with material 2 give -1, -1, -1, 2. This must
    // come before faceStarts grows, while faceCount() still leaves the new face out.
    if (material >= 0 && faceMaterials.size() < faceCount()) faceMaterials.resize(faceCount(), -1);
    corners.insert(corners.end(), indices, indices + count);
    // The end of this face is also the start of the next one.
    faceStarts.push_back(static_cast<uint32_t>(corners.size()));
    if (material >= 0 || !faceMaterials.empty()) faceMaterials.push_back(material);
}

// Sets a bit for each kind of data the mesh really holds, to be compared with what a format keeps.
// Vectors that hold nothing but "none" values do not count.
uint32_t Mesh::carries() const {
    uint32_t bits = 0;
    // A name counts only when some face uses its material; an index outside `materials` is passed
    // over.
    const bool named = std::any_of(faceMaterials.begin(), faceMaterials.end(), [&](int32_t m) {
        return m >= 0 && static_cast<size_t>(m) < materials.size() && !materials[m].name.empty();
    });
    if (named) bits |= kKeepMaterialNames;
    if (!materialLibraries.empty()) bits |= kKeepMaterialLibraries;
    // Unlike names, looks count even for a material that no face uses.
    if (std::any_of(materials.begin(), materials.end(), [](const Material& m) {
            return m.hasBaseColour || !m.texture.empty() || !m.normalTexture.empty() || !m.gltfJson.empty();
        }))
        bits |= kKeepMaterialLooks;
    if (!meshName.empty() || !nodeName.empty()) bits |= kKeepMeshNames;
    if (!uvs.empty()) bits |= kKeepUvs;
    if (!normals.empty()) bits |= kKeepNormals;
    if (!colours.empty()) bits |= kKeepVertexColours;
    if (!faceColours.empty()) bits |= kKeepFaceColours;
    if (std::any_of(faceGroups.begin(), faceGroups.end(), [](int32_t g) { return g >= 0; }))
        bits |= kKeepGroups;
    if (std::any_of(faceObjects.begin(), faceObjects.end(), [](int32_t o) { return o >= 0; }))
        bits |= kKeepObjects;
    if (std::any_of(faceSmoothing.begin(), faceSmoothing.end(), [](int32_t s) { return s != 0; }))
        bits |= kKeepSmoothing;
    return bits;
}

namespace {

std::string unknownFormat(const std::string& name) {
    return name + ": unknown format: name the file " + extensionList() + ", or give the format (" +
           formatNameList() + ")";
}

// The writer of the format, and one warning for what its files cannot hold.
template <typename Out, typename Write>
void writeFormatWith(const Mesh& mesh, Format format, const std::string& name, Out* out, Report* report,
                     const Write& write) {
    const FormatRow* row = formatRow(format);
    // With no table row nothing is written, and the caller learns of it through report->error.
    if (!row) {
        report->error = unknownFormat(name);
        return;
    }
    {
        ChunkedOut o(out);
        write(*row, o);
        o.flush(); // here, where a failure can reach the caller
    }
    // What the mesh carries and the format does not keep.
    uint32_t lost = mesh.carries() & ~row->keeps;
    // OBJ keeps material colours and textures in an .mtl file of their own
    const bool looksInMtl = format == Format::Obj && (lost & kKeepMaterialLooks);
    // Taken out of the general list so that the looks are reported once, with their own
    // explanation below.
    if (looksInMtl) lost &= ~static_cast<uint32_t>(kKeepMaterialLooks);
    std::string words;
    if (lost) words = keepWords(lost) + " (" + row->name + " files cannot hold them)";
    if (looksInMtl)
        words += std::string(words.empty() ? "" : "; ") +
                 "material colours and textures (an OBJ file holds them in an .mtl file beside it, which is "
                 "not written: the materials are named in usemtl lines)";
    if (!words.empty()) report->warnings.push_back(name + ": not kept: " + words);
}

template <typename Out>
void writeFormat(const Mesh& mesh, Format format, const std::string& name, Out* out, Report* report) {
    writeFormatWith(mesh, format, name, out, report,
                    [&](const FormatRow& row, ChunkedOut& o) { row.write(mesh, name, o, report); });
}

} // namespace

// Tells whether the bytes may go through text decoding. Binary data must not, as bytes that happen
// to look like an encoding mark would be changed.
bool textMayBeEncoded(const char* data, size_t size, Format format) {
    switch (format) {
    case Format::Stl:
    case Format::StlAscii:
        // Both STL formats get the same test, so a binary file read as StlAscii also keeps its
        // bytes.
        return !stlSizeFitsBinary(data, size);
    case Format::Glb:
    case Format::Gltf:
        return !looksLikeGlb(data, size);
    default:
        // Binary PLY lands here too, because its header is text; readMesh deals with a UTF-16 one
        // separately.
        return true;
    }
}

bool readMesh(const ReadSource& source, Format format, Mesh* mesh, Report* report) {
    const FormatRow* row = formatRow(format);
    if (!row) {
        report->error = unknownFormat(source.name);
        return false;
    }
    if (!textMayBeEncoded(source.data, source.size, format)) return row->read(source, mesh, report);
    // the readers take UTF-8: a mark before the first line goes, UTF-16 is decoded
    ReadSource text = source;
    // `decoded` provides the storage for converted text, so it has to outlive the read call at the
    // end.
    std::string decoded, why;
    TextEncoding encoding = TextEncoding::Utf8;
    if (!asUtf8(&text.data, &text.size, &decoded, &encoding, &why)) {
        report->error = source.name + ": " + why;
        return false;
    }
    const bool wide = encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
    if (wide && (format == Format::Ply || format == Format::PlyBinary)) {
        // a binary body read as UTF-16 would come out as other numbers
        const std::string_view head(text.data, std::min<size_t>(text.size, 4096));
        // Only the start of the decoded text is searched, which spares a scan of a large body.
        if (head.find("format binary") != std::string_view::npos) {
            report->error = source.name + ": the header is " + encodingName(encoding) +
                            " text but declares a binary body, which cannot be read as written";
            return false;
        }
    }
    return row->read(text, mesh, report);
}

// Reads from memory through readMesh. The directory keeps its default here, so a glTF with buffers
// in separate files needs readMesh with source.directory set.
bool parseMesh(const char* data, size_t size, Format format, const std::string& name, Mesh* mesh,
               Report* report) {
    ReadSource source;
    source.data = data;
    source.size = size;
    source.name = name;
    return readMesh(source, format, mesh, report);
}

void writeMesh(const Mesh& mesh, Format format, const std::string& name, std::string* out, Report* report) {
    // An estimate that saves regrowth, added to what `out` already holds: a cube of 8 vertices and
    // 6 quads asks for 256 + 240 + 24 + 192 = 712 bytes more.
    out->reserve(out->size() + 256 + mesh.vertices.size() * 30 + mesh.faceCount() * 4 +
                 mesh.corners.size() * 8);
    writeFormat(mesh, format, name, out, report);
}

void writeMesh(const Mesh& mesh, Format format, const std::string& name, ByteSink* out, Report* report) {
    writeFormat(mesh, format, name, out, report);
}

void writeObjAfter(const Mesh& mesh, size_t verticesWritten, const std::string& name, ByteSink* out,
                   Report* report) {
    // OBJ numbers vertices from 1 across the whole file, so a mesh that follows 8 written vertices
    // must start at 9. Only the writer is replaced; the warnings still come from the OBJ table
    // row.
    writeFormatWith(mesh, Format::Obj, name, out, report, [&](const FormatRow&, ChunkedOut& o) {
        writeObjFrom(mesh, verticesWritten, name, o, report);
    });
}

// These formats hold triangles, not polygons, so faces come back split and equal positions merged.
bool readBackChangesShape(Format format) {
    return format == Format::Stl || format == Format::StlAscii || format == Format::Gltf ||
           format == Format::Glb;
}

// Predicts the vertices and faces a reader would return after `mesh` is written in this format,
// without writing it. Attributes and materials are left out.
Mesh shapeAsRead(const Mesh& mesh, Format format) {
    Mesh out;
    if (!readBackChangesShape(format)) {
        out.vertices = mesh.vertices;
        out.faceStarts = mesh.faceStarts;
        out.corners = mesh.corners;
        return out;
    }
    const bool dropRepeated = format == Format::Gltf || format == Format::Glb;
    size_t triangles = 0;
    // A polygon of n corners makes n - 2 triangles, so a quad and a pentagon make 5. The test for
    // 3 keeps the unsigned subtraction from wrapping.
    for (size_t f = 0; f < mesh.faceCount(); ++f)
        if (mesh.cornerCount(f) >= 3) triangles += mesh.cornerCount(f) - 2;
    out.corners.reserve(triangles * 3);
    out.faceStarts.reserve(triangles + 1);
    PositionWelder weld(&out.vertices, triangles * 3);
    // Vertices are numbered in the order faces first use them, and those no face uses do not
    // appear in the result.
    std::vector<int32_t> welded(mesh.vertices.size(), -1); // each vertex's welded one, once met
    auto vertexOf = [&](int32_t v) {
        int32_t& w = welded[static_cast<size_t>(v)];
        if (w < 0) w = weld.vertexFor(mesh.vertices[static_cast<size_t>(v)]);
        return w;
    };
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        // Every index is checked before vertexOf uses it unchecked; one bad index drops the whole
        // polygon.
        bool named = true;
        for (uint32_t k = 0; k < n; ++k)
            named = named && c[k] >= 0 && static_cast<size_t>(c[k]) < mesh.vertices.size();
        if (!named) continue; // no writer writes such a face
        // A quad 0 1 2 3 becomes 0 1 2 and 0 2 3. Writing the test as k + 1 < n also makes faces
        // of fewer than three corners yield nothing.
        for (uint32_t k = 1; k + 1 < n; ++k) {
            const int32_t t[3] = {vertexOf(c[0]), vertexOf(c[k]), vertexOf(c[k + 1])};
            // The comparison is on welded numbers, so two different vertices at one position also
            // count as repeated. Vertices of a dropped triangle stay in out.vertices, as they were
            // welded just before.
            if (dropRepeated && (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])) continue;
            out.addFace(t, 3, -1);
        }
    }
    out.weldedCorners = weld.welded();
    return out;
}

} // namespace cli
