// Wavefront OBJ: v and f lines, polygons of any size, v/vt/vn corner forms
// (only the vertex index is kept), negative indices, usemtl and mtllib.
#include "mesh_io.h"

#include "float_text.h"
#include "text_out.h"
#include "text_scan.h"

#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

namespace cli {
namespace {

using scan::where;

// Ids therefore run from 0 to 32765.
constexpr size_t kMaxMaterials = 32766;

// Statements read and dropped, reported once each with the first line.
struct IgnoredKind {
    // Means something only once count is above 0.
    size_t firstLine = 0;
    size_t count = 0;
};

// A positive index beyond the vertices read so far: legal only if the file
// defines that many vertices by its end.
struct ForwardIndex {
    size_t line;
    // Still 1-based, as the file wrote it, so that finish() can compare it with the vertex total
    // and quote it unchanged.
    int64_t index;
};

// Holds what one line leaves for the next. line() is called for the lines in file order, and
// finish() once after the last, since only then can forward references be checked and the ignored
// statements be counted up. A false from either means report->error is set and reading must stop.
struct ObjReader {
    const std::string& name;
    Mesh* mesh;
    Report* report;
    // A member rather than a local of face(), so its storage is reused from face to face.
    std::vector<int32_t> faceBuffer;
    std::unordered_map<std::string, int32_t> materialIds;
    // Faces before the first usemtl have no material, which is -1.
    int32_t currentMaterial = -1;
    bool anyMaterial = false;
    // Ordered by keyword, so the warnings come out in alphabetical order, not in file order.
    std::map<std::string, IgnoredKind> ignored;
    std::vector<ForwardIndex> forward;

    // Returns false so that a caller can report and give up in one return statement.
    bool fail(size_t line, const std::string& message) {
        report->error = where(name, line) + message;
        return false;
    }

    void ignore(const std::string& keyword, size_t line) {
        IgnoredKind& kind = ignored[keyword];
        if (kind.count++ == 0) kind.firstLine = line;
    }

    bool vertex(const char* p, const char* end, size_t line) {
        float xyz[3];
        for (float& c : xyz) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') return fail(line, "a vertex needs three coordinates");
            const char* token = p;
            if (!scan::parseFloat(p, end, &c))
                return fail(line, "bad number '" + scan::tokenText(token, end) + "' in a vertex");
            // Text can parse as a number and still be infinite or NaN; such a value must not reach
            // the mesh.
            if (!std::isfinite(c)) return fail(line, scan::notFinite(token, end));
        }
        // a w coordinate or a colour r g b (a) may follow; they are not kept
        int extra = 0;
        // Counts the numbers after z: none, one (w), three (r g b) or four (r g b a) are accepted.
        // A fifth is refused here before it is parsed, and exactly two are refused after the loop,
        // as they fit neither form.
        for (;;) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') break;
            const char* token = p;
            float ignored;
            if (extra == 4 || !scan::parseFloat(p, end, &ignored))
                return fail(line, scan::unexpected(token, end, "the vertex"));
            ++extra;
        }
        if (extra == 2)
            return fail(line, "a vertex line holds x y z and then w or a colour, not two more numbers");
        mesh->vertices.push_back({xyz[0], xyz[1], xyz[2]});
        return true;
    }

    // Gathers the corners in faceBuffer as 0-based indices and adds the face only when the whole
    // line has passed, so a bad line leaves no partial face. A vertex named twice in one face is
    // kept as it stands.
    bool face(const char* p, const char* end, size_t line) {
        faceBuffer.clear();
        const int64_t known = static_cast<int64_t>(mesh->vertices.size());
        for (;;) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') break;
            const char* token = p;
            int64_t index;
            if (!scan::parseInt(p, end, &index, "/"))
                return fail(line, "bad vertex index '" + scan::tokenText(token, end) + "' in a face");
            p = scan::tokenEnd(p, end); // the /vt/vn parts are not kept
            if (index == 0) return fail(line, "vertex index 0 in a face (OBJ indices start at 1)");
            if (index < 0) {
                // Relative indices count back from the last vertex read so far. With 5 known, -1
                // becomes 4 and -5 becomes 0, while -6 is refused; they can never point forward.
                if (-index > known)
                    return fail(line, "relative vertex index " + std::to_string(index) + " is out of range (" +
                                          std::to_string(known) + " vertices defined before this line)");
                index = known + index;
            } else {
                // Checked while the index is still 64 bits wide, as the cast to int32_t below
                // would otherwise change its value.
                if (index > INT32_MAX) return fail(line, "vertex index " + std::to_string(index) + " is out of range");
                // Noted before the step to 0-based. With 8 vertices known, 8 is stored as 7 at
                // once; 9 is stored as 8 but stays on the list until finish() knows the total.
                if (index > known) forward.push_back({line, index});
                index -= 1;
            }
            faceBuffer.push_back(static_cast<int32_t>(index));
        }
        if (faceBuffer.size() < 3)
            return fail(line, "a face needs at least three corners, this one has " + std::to_string(faceBuffer.size()));
        if (faceBuffer.size() > kMaxFaceCorners)
            return fail(line, "a face has " + std::to_string(faceBuffer.size()) + " corners, at most " +
                                  std::to_string(kMaxFaceCorners) + " are supported");
        mesh->addFace(faceBuffer.data(), static_cast<uint32_t>(faceBuffer.size()), currentMaterial);
        return true;
    }

    // Takes the rest of the line whole, so names may hold blanks or a '#', and several libraries
    // on one mtllib line stay a single string.
    static std::string restOfLine(const char* p, const char* end) {
        p = scan::skipBlanks(p, end);
        while (end > p && scan::isBlank(end[-1])) --end;
        return std::string(p, static_cast<size_t>(end - p));
    }

    bool useMaterial(const char* p, const char* end, size_t line) {
        std::string material = restOfLine(p, end);
        // A name seen before gets its old id back: red, blue, red gives 0, 1, 0. An empty name is
        // a material like the others.
        auto found = materialIds.find(material);
        if (found == materialIds.end()) {
            // the host numbers a polyhedron's materials in 16 bits, one taken by its default
            if (mesh->materials.size() >= kMaxMaterials)
                return fail(line, "more than " + std::to_string(kMaxMaterials) + " materials");
            found = materialIds.emplace(material, static_cast<int32_t>(mesh->materials.size())).first;
            mesh->materials.push_back(Material{material});
        }
        // Holds for the faces that follow until the next usemtl.
        currentMaterial = found->second;
        anyMaterial = true;
        return true;
    }

    void materialLibrary(const char* p, const char* end) {
        std::string library = restOfLine(p, end);
        if (!library.empty()) mesh->materialLibraries.push_back(library);
    }

    bool line(const char* p, const char* end, size_t number) {
        p = scan::skipBlanks(p, end);
        // Blank and comment lines succeed without being counted as ignored.
        if (p >= end || *p == '#') return true;
        const char* keyEnd = scan::tokenEnd(p, end);
        const size_t keyLength = static_cast<size_t>(keyEnd - p);
        if (keyLength == 1 && *p == 'v') return vertex(keyEnd, end, number);
        if (keyLength == 1 && *p == 'f') return face(keyEnd, end, number);
        std::string_view key(p, keyLength);
        if (key == "usemtl") {
            return useMaterial(keyEnd, end, number);
        } else if (key == "mtllib") {
            materialLibrary(keyEnd, end);
        } else {
            // Cut to 20 characters to keep the warning short; longer keywords that share those 20
            // are counted together.
            ignore(std::string(key.substr(0, 20)), number);
        }
        return true;
    }

    // Settles what had to wait for the end of the file. An index that is out of range is fatal and
    // returns before the warnings are made.
    bool finish() {
        const int64_t total = static_cast<int64_t>(mesh->vertices.size());
        for (const ForwardIndex& f : forward)
            if (f.index > total)
                return fail(f.line, "vertex index " + std::to_string(f.index) + " is out of range (the file has " +
                                        std::to_string(total) + " vertices)");
        // When usemtl appears only after the last face, addFace has left the list empty; this
        // fills it with -1 so that it has one entry per face.
        if (anyMaterial) mesh->faceMaterials.resize(mesh->faceCount(), -1);
        else mesh->faceMaterials.clear();
        for (const auto& [keyword, kind] : ignored) {
            std::string what = keyword == "vt" ? " (texture coordinates are not kept)"
                               : keyword == "vn" ? " (normals are not kept)"
                                                 : "";
            report->warnings.push_back(where(name, kind.firstLine) + std::to_string(kind.count) + " '" + keyword +
                                       "' line" + (kind.count == 1 ? "" : "s") + " ignored" + what);
        }
        return true;
    }
};

// Writes at most 10 digits, with no terminator, and returns the end; the caller must have that
// much room.
char* appendUnsigned(char* p, uint32_t value) {
    return std::to_chars(p, p + 16, value).ptr;
}

} // namespace

bool parseObj(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    *mesh = Mesh{};
    ObjReader reader{name, mesh, report, {}, {}, -1, false, {}, {}};
    // Guesses from the file size, for speed alone: 4000 bytes reserve 100 vertices, 100 faces and
    // 400 corners, and the vectors still grow when that is too few.
    mesh->vertices.reserve(size / 40);
    mesh->faceStarts.reserve(size / 40);
    mesh->corners.reserve(size / 10);
    scan::LineCursor lines(data, size);
    const char* first;
    const char* last;
    // The first fatal line ends the parse, so one error is reported and finish() is skipped.
    while (lines.nextLine(&first, &last))
        if (!reader.line(first, last, lines.lineNumber)) return false;
    return reader.finish();
}

void writeObj(const Mesh& mesh, ChunkedOut& o) {
    const size_t faces = mesh.faceCount();
    for (const std::string& lib : mesh.materialLibraries) {
        o.text("mtllib ");
        o.text(lib);
        o.text("\n");
    }
    for (const Vec3f& v : mesh.vertices) {
        char* p = o.room(4 + 3 * kFloatRoom);
        *p++ = 'v';
        *p++ = ' ';
        p = writeFloatTriple(p, v.x, v.y, v.z);
        *p++ = '\n';
        o.commit(p);
    }
    // OBJ has no way back to "no material": such a face after a named one says "default"
    const bool materials = !mesh.faceMaterials.empty() && !mesh.materials.empty();
    // The material last announced, -1 at the start. Faces of -1, 0, 0, -1 write nothing, then
    // usemtl with the name of 0, then nothing, then "default".
    int32_t written = -1;
    for (size_t f = 0; f < faces; ++f) {
        if (materials) {
            const int32_t m = mesh.materialOf(f);
            if (m != written && !(written == -1 && m < 0)) {
                o.text("usemtl ");
                // A material with an empty name is also written as "default", since usemtl needs a
                // name. Both branches are string_view so that the conditional makes no copy.
                o.text(m >= 0 && !mesh.materials[m].name.empty() ? std::string_view(mesh.materials[m].name)
                                                                 : std::string_view("default"));
                o.text("\n");
                written = m;
            }
        }
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        char* p = o.room(2);
        *p++ = 'f';
        o.commit(p);
        for (uint32_t k = 0; k < n; ++k) {
            p = o.room(16);
            *p++ = ' ';
            // The step to 1-based is done unsigned, so even index 2147483647 becomes 2147483648
            // without signed overflow.
            o.commit(appendUnsigned(p, static_cast<uint32_t>(c[k]) + 1u));
        }
        p = o.room(2);
        *p++ = '\n';
        o.commit(p);
    }
}

} // namespace cli
