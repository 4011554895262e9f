// STL, binary and text: triangles (or, in text files, loops of any size) with
// their own corners. On reading, corners at the same position become one
// vertex; on writing, polygons go out as fans of triangles with facet normals
// computed from the corners.
#include "mesh_io.h"

#include "float_text.h"
#include "position_weld.h"
#include "precision.h"
#include "text_out.h"
#include "text_scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace cli {
namespace {

using scan::where;

constexpr size_t kBinaryHeader = 84; // 80 bytes of header and the triangle count
constexpr size_t kBinaryFacet = 50;  // normal, three corners, attribute word

// Copied with memcpy because p points into raw file bytes and need not be aligned for a uint32_t.
uint32_t loadU32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Only the data is lower-cased, so word must be given in lower case. The match has to end at a
// blank, a newline or the end of the data: "solidify" does not count as "solid".
bool startsWithWord(const char* data, size_t size, const char* word) {
    const char* p = data;
    const char* end = data + size;
    while (p < end && (scan::isBlank(*p) || *p == '\n')) ++p;
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(p[i])) != word[i]) return false;
    return p + n == end || scan::isBlank(p[n]) || p[n] == '\n';
}

// The size test comes first so that bytes 80 to 83 exist before loadU32 reads them. A file of 684
// bytes fits when its count says 12: (684 - 84) / 50 is 12 with nothing left over.
bool sizeFitsBinary(const char* data, size_t size) {
    return size >= kBinaryHeader && (size - kBinaryHeader) / kBinaryFacet == loadU32(data + 80) &&
           (size - kBinaryHeader) % kBinaryFacet == 0;
}

// A text file starts with "solid" and then, after the name, a facet or the end
// of the solid; a binary header may start with "solid" too.
bool looksLikeText(const char* data, size_t size) {
    if (!startsWithWord(data, size, "solid")) return false;
    // The search for the end of the name line stops after 1024 bytes. Without a newline there,
    // only data too short for a binary header still passes as text.
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', std::min<size_t>(size, 1024)));
    if (!nl) return size < kBinaryHeader;
    const size_t rest = size - static_cast<size_t>(nl + 1 - data);
    return rest == 0 || startsWithWord(nl + 1, rest, "facet") || startsWithWord(nl + 1, rest, "endsolid");
}

// Recursive-descent reader over one cursor. The methods that return bool give false on failure;
// all but next and word have then already set report->error, so callers of those two supply the
// message themselves. It keeps a reference to the name and borrowed pointers, which must outlive
// it.
struct TextReader {
    const std::string& name;
    Mesh* mesh;
    Report* report;
    scan::TokenCursor tokens;
    PrecisionWatch precision;

    TextReader(const std::string& n, Mesh* m, Report* r, const char* data, size_t size)
        : name(n), mesh(m), report(r), tokens(data, size) {}

    // Returns false so that a caller can write "return fail(...)". The line number is where the
    // cursor stands now, so call it before reading on.
    bool fail(const std::string& message) {
        report->error = where(name, tokens.line) + message;
        return false;
    }

    // The next token, across lines; false at the end of the file.
    bool next(const char** token, const char** end) { return tokens.next(token, end); }

    // Lower-cases the token, which makes keywords match in any case; the literals compared with it
    // must therefore be lower case.
    bool word(std::string* out) {
        const char* t;
        const char* e;
        if (!next(&t, &e)) return false;
        out->assign(t, static_cast<size_t>(e - t));
        for (char& c : *out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return true;
    }

    bool expect(const char* what) {
        std::string w;
        if (!word(&w)) return fail("the file ends where '" + std::string(what) + "' was expected");
        if (w != what) return fail("expected '" + std::string(what) + "', found '" + w + "'");
        return true;
    }

    // With finite false, infinities and NaN that parse are let through and the value is kept out
    // of the precision check. That suits facet normals, which are read only to move past them.
    bool number(float* out, const char* what, bool finite = true) {
        const char* t;
        const char* e;
        if (!next(&t, &e)) return fail("the file ends inside " + std::string(what));
        const char* q = t;
        if (!scan::parseFloat(q, e, out))
            return fail("bad number '" + scan::tokenText(t, e) + "' in " + what);
        if (finite && !std::isfinite(*out)) return fail(scan::notFinite(t, e));
        if (finite) precision.text(t, e, *out, tokens.line);
        return true;
    }

    void restOfLine() { tokens.skipLine(); } // a solid's name

    bool read() {
        std::vector<Vec3f> loop;
        std::vector<int32_t> face;
        // One welder serves the whole file, so corners shared between separate solids also become
        // one vertex. The second argument is an estimate from the bytes left: 6000 bytes give 100.
        PositionWelder weld(&mesh->vertices,
                            tokens.lines.end - tokens.lines.next > 0
                                ? static_cast<size_t>(tokens.lines.end - tokens.lines.next) / 60
                                : 0);
        bool anySolid = false;
        std::string w;
        while (word(&w)) {
            if (w != "solid")
                return fail(anySolid ? "expected 'solid' or the end of the file, found '" + w + "'"
                                     : "not an STL file: expected 'solid', found '" + w + "'");
            anySolid = true;
            // The name must be skipped as a line, since it may hold several words, or even
            // "facet", which would be taken for keywords.
            restOfLine();
            for (;;) {
                if (!word(&w)) return fail("the file ends inside a solid (no 'endsolid')");
                if (w == "endsolid") {
                    restOfLine();
                    break;
                }
                if (w != "facet") return fail("expected 'facet' or 'endsolid', found '" + w + "'");
                if (!expect("normal")) return false;
                float n;
                for (int i = 0; i < 3; ++i)
                    if (!number(&n, "a facet normal", false)) return false; // recomputed on writing
                if (!expect("outer") || !expect("loop")) return false;
                loop.clear();
                for (;;) {
                    if (!word(&w)) return fail("the file ends inside a facet");
                    if (w == "endloop") break;
                    if (w != "vertex") return fail("expected 'vertex' or 'endloop', found '" + w + "'");
                    Vec3f v;
                    if (!number(&v.x, "a vertex") || !number(&v.y, "a vertex") || !number(&v.z, "a vertex"))
                        return false;
                    // Tested before the push, so loop never grows past kMaxFaceCorners however
                    // long the facet in the file is.
                    if (loop.size() >= kMaxFaceCorners)
                        return fail("a facet has more than " + std::to_string(kMaxFaceCorners) + " corners");
                    loop.push_back(v);
                }
                if (loop.size() < 3)
                    return fail("a facet needs at least three corners, this one has " +
                                std::to_string(loop.size()));
                if (!expect("endfacet")) return false;
                // Corners are welded only once the facet has been read to its "endfacet", so a
                // facet that fails to parse adds no vertices to the mesh.
                face.clear();
                for (const Vec3f& v : loop) face.push_back(weld.vertexFor(v));
                mesh->addFace(face.data(), static_cast<uint32_t>(face.size()), -1);
            }
        }
        if (!anySolid) return fail("the file is empty");
        mesh->weldedCorners = weld.welded();
        precision.warn(name, false, report);
        return true;
    }
};

bool readBinary(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    if (size < kBinaryHeader) {
        report->error =
            name + ": not an STL file: " + std::to_string(size) +
            " bytes, shorter than a binary STL header (84 bytes), and not text starting with 'solid'";
        return false;
    }
    const uint64_t count = loadU32(data + 80);
    // Computed in 64 bits: the largest 32-bit count, 4294967295, needs 214748364834 bytes, which
    // would wrap in 32. The size must match exactly, so extra bytes at the end are refused as well
    // as missing ones.
    const uint64_t needed = kBinaryHeader + count * kBinaryFacet;
    if (needed != size) {
        report->error = name + ": binary STL of " + std::to_string(count) + " triangles needs " +
                        std::to_string(needed) + " bytes, the file has " + std::to_string(size) +
                        (needed > size ? " (truncated)" : "");
        return false;
    }
    // The count has been matched against the real file size by now, so a made-up count in a short
    // file cannot cause a huge reservation.
    mesh->corners.reserve(count * 3);
    mesh->faceStarts.reserve(count + 1);
    PositionWelder weld(&mesh->vertices, count * 3);
    size_t attributed = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const char* facet = data + kBinaryHeader + i * kBinaryFacet;
        int32_t face[3];
        for (int k = 0; k < 3; ++k) {
            float xyz[3];
            // Skips the 12 bytes of the stored normal: the corners start at 12, 24 and 36, and the
            // last one ends at 48, where the attribute word begins.
            std::memcpy(xyz, facet + 12 + 12 * k, 12);
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
                // The offset is that of the corner's first byte, counted from the start of the
                // file: for triangle 1, corner 0 it is 84 + 50 + 12 = 146.
                report->error = name + ": byte " + std::to_string(facet + 12 + 12 * k - data) +
                                ": triangle " + std::to_string(i) +
                                ": a coordinate is not a finite float32 value";
                return false;
            }
            face[k] = weld.vertexFor({xyz[0], xyz[1], xyz[2]});
        }
        // Only counted, so that one warning covers the whole file instead of one for each
        // triangle.
        if (facet[48] != 0 || facet[49] != 0) ++attributed;
        mesh->addFace(face, 3, -1);
    }
    mesh->weldedCorners = weld.welded();
    if (attributed)
        report->warnings.push_back(name + ": not kept: the attribute words of " + std::to_string(attributed) +
                                   " triangles (colours in some writers' dialects)");
    return true;
}

// The unit normal of triangle (a, b, c), zero where it has no area.
Vec3f facetNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    // The cross product of edges ab and ac, in double so that products of large or tiny float
    // differences neither overflow nor vanish. For (0,0,0), (2,0,0), (0,3,0) it is (0,0,6), of
    // length 6, giving (0,0,1).
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negation so that a NaN length is caught too; this also keeps the division below
    // from dividing by zero.
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
    // + 0.0f: no "-0" in the file
    return {float(nx / length) + 0.0f, float(ny / length) + 0.0f, float(nz / length) + 0.0f};
}

// Calls emit(a, b, c) for each triangle of the fans of the faces.
template <typename Emit>
void eachTriangle(const Mesh& mesh, Emit emit) {
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        // Each triangle shares corner 0 and keeps the face's turning direction: five corners give
        // (0,1,2), (0,2,3), (0,3,4). Testing k + 1 < n avoids the unsigned wrap of n - 1 for an
        // empty face.
        for (uint32_t k = 1; k + 1 < n; ++k)
            emit(mesh.vertices[static_cast<size_t>(c[0])], mesh.vertices[static_cast<size_t>(c[k])],
                 mesh.vertices[static_cast<size_t>(c[k + 1])]);
    }
}

} // namespace

// Stricter about text than parseStl, which goes by the first word alone and so can report where a
// malformed text file goes wrong.
bool looksLikeStl(const char* data, size_t size) {
    return sizeFitsBinary(data, size) || looksLikeText(data, size);
}

bool stlSizeFitsBinary(const char* data, size_t size) { return sizeFitsBinary(data, size); }

bool parseStl(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    *mesh = Mesh{};
    // the size first: a binary header may start with "solid" and even hold "facet"
    // (text whose bytes 80 to 83 counted triangles would be gigabytes long)
    if (!sizeFitsBinary(data, size) && startsWithWord(data, size, "solid")) {
        TextReader reader(name, mesh, report, data, size);
        mesh->readAs = Format::StlAscii;
        return reader.read();
    }
    // Data that neither fits the binary size nor starts with "solid" also lands here, and
    // readBinary words the error.
    mesh->readAs = Format::Stl;
    return readBinary(data, size, name, mesh, report);
}

void writeStl(const Mesh& mesh, bool binary, const std::string& name, ChunkedOut& o, Report* report) {
    size_t triangles = 0;
    // Must agree with the number of triangles eachTriangle emits, because the binary count is
    // written ahead of the facets. A face of n corners gives n - 2, which relies on n being at
    // least 3.
    for (size_t f = 0; f < mesh.faceCount(); ++f) triangles += mesh.cornerCount(f) - 2;
    if (binary) {
        // The count field has 32 bits; the check comes before any output, so a refused mesh writes
        // nothing.
        if (triangles > UINT32_MAX) {
            report->error = name + ": " + std::to_string(triangles) + " triangles do not fit a binary STL";
            return;
        }
        char header[kBinaryHeader];
        std::memset(header, ' ', 80);
        const char title[] = "binary STL written by parvilune";
        // The - 1 leaves out the terminating zero, so the title is followed by the spaces set
        // above. It does not begin with "solid", the word that marks text.
        std::memcpy(header, title, sizeof title - 1);
        const uint32_t count = static_cast<uint32_t>(triangles);
        std::memcpy(header + 80, &count, 4);
        o.bytes(header, kBinaryHeader);
        eachTriangle(mesh, [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
            const Vec3f n = facetNormal(a, b, c);
            const float values[12] = {n.x, n.y, n.z, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
            char* p = o.room(kBinaryFacet);
            std::memcpy(p, values, 48);
            p[48] = 0;
            p[49] = 0;
            o.commit(p + kBinaryFacet);
        });
        return;
    }
    o.text("solid parvilune\n");
    eachTriangle(mesh, [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
        const Vec3f n = facetNormal(a, b, c);
        // Space for the whole facet at once: twelve numbers plus the fixed text, which comes to 74
        // bytes. put does no bounds check, so longer wording must stay within the 200.
        char* p = o.room(200 + 12 * kFloatRoom);
        auto put = [&](const char* text) {
            const size_t len = std::strlen(text);
            std::memcpy(p, text, len);
            p += len;
        };
        put("facet normal ");
        p = writeFloatTriple(p, n.x, n.y, n.z);
        put("\n outer loop\n  vertex ");
        p = writeFloatTriple(p, a.x, a.y, a.z);
        put("\n  vertex ");
        p = writeFloatTriple(p, b.x, b.y, b.z);
        put("\n  vertex ");
        p = writeFloatTriple(p, c.x, c.y, c.z);
        put("\n endloop\nendfacet\n");
        o.commit(p);
    });
    // A mesh without triangles still gets both lines, which parseStl reads back as an empty mesh.
    o.text("endsolid parvilune\n");
}

} // namespace cli
