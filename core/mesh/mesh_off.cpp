// Object File Format (OFF): a header, the counts, one vertex per line and one
// face per line; colours, normals and texture coordinates after the data are
// ignored.
#include "mesh_io.h"
#include "precision.h"
#include "text_out.h"
#include "text_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cli {
namespace {

using scan::where;

// Reads a text OFF file into a Mesh and writes a Mesh back out in the same form. Reading is one
// forward pass over a line cursor: the header settles how many numbers a vertex line holds, the
// vertices are stored, the faces are checked against them, and a last step scales colours and sets
// up corner indices. The steps share the current line and the header keyword, so they must run in
// that order. The first failure puts a message with its line number in the report and stops the
// read. Writing picks the header letters from the per-vertex attributes the mesh can supply.
struct OffReader {
    OffReader(const std::string& n, Mesh* m, Report* r, const char* data, size_t size)
        : name(n), mesh(m), report(r), lines(data, size) {}

    // Held by reference, as the mesh and report are held by pointer: the reader owns none of them,
    // and they must outlive it.
    const std::string& name;
    Mesh* mesh;
    Report* report;
    scan::LineCursor lines;
    // Bounds of the current line, already cut at a comment and stripped of leading blanks. Each
    // nextDataLine call moves both, so a pointer into an earlier line must not be compared with
    // last afterwards.
    const char* first = nullptr;
    const char* last = nullptr;
    std::string keyword;       // the header keyword, for messages
    int vertexValues = 3;      // numbers on a vertex line: x y z, then normal, colour, texture
    bool vertexColour = false; // a colour of 3 or 4 numbers among them

    // Returns false so that a caller can record the error and leave in a single return statement.
    bool fail(size_t line, const std::string& message) {
        report->error = where(name, line) + message;
        return false;
    }

    // The next line that holds something besides blanks and a comment.
    bool nextDataLine() {
        while (lines.nextLine(&first, &last)) {
            const char* hash = static_cast<const char*>(
                std::memchr(first, '#', static_cast<size_t>(last - first)));
            // Shortening the line before the blank test makes a line holding only a comment count
            // as empty, while "1 2 3 # note" keeps its numbers.
            if (hash) last = hash;
            first = scan::skipBlanks(first, last);
            if (first < last) return true;
        }
        return false;
    }

    // Fills counts with vertices, faces and edges, and sets keyword, vertexValues and
    // vertexColour, which the vertex pass depends on. The counts may follow the keyword on its
    // line or stand on the next data line.
    bool header(int64_t counts[3]) {
        if (!nextDataLine()) return fail(lines.lineNumber, "the file is empty");
        const char* keyEnd = scan::tokenEnd(first, last);
        std::string key(first, static_cast<size_t>(keyEnd - first));
        // The keyword is recognised by its ending, so "OFF" gives an empty prefix and "CNOFF"
        // gives "CN". The prefix letters are accepted in any order.
        const bool isOff = key.size() >= 3 && key.compare(key.size() - 3, 3, "OFF") == 0;
        std::string prefix = isOff ? key.substr(0, key.size() - 3) : "";
        if (!isOff || prefix.find_first_not_of("STCN") != std::string::npos) {
            // Prefixes with 4 or n get a message of their own, since such a file is OFF but not
            // three-dimensional. Other unknown prefixes fall through to the general header error.
            if (isOff && (prefix.find('4') != std::string::npos || prefix.find('n') != std::string::npos))
                return fail(lines.lineNumber,
                            "'" + key + "' files are not three-dimensional; only 3-D OFF is read");
            return fail(lines.lineNumber,
                        "expected the OFF header, found '" + scan::tokenText(first, last) + "'");
        }
        keyword = key;
        // the prefix letters add values to each vertex line: N a normal, C a colour, ST a texture point
        if (prefix.find('N') != std::string::npos) vertexValues += 3;
        // S and T together describe one texture point, so the pair adds two numbers once, not two
        // for each letter.
        if (prefix.find('S') != std::string::npos || prefix.find('T') != std::string::npos) vertexValues += 2;
        // Colour is left out of vertexValues because its length varies: each vertex line may carry
        // three or four colour numbers, which is settled line by line.
        vertexColour = prefix.find('C') != std::string::npos;
        const char* p = scan::skipBlanks(keyEnd, last);
        if (p < last && scan::tokenText(p, last) == "BINARY")
            return fail(lines.lineNumber, "binary OFF is not supported; only the text form is read");
        if (p < last) {
            first = p; // the counts follow the keyword on its line
        } else if (!nextDataLine()) {
            return fail(lines.lineNumber, "the file ends before the vertex and face counts");
        }
        const char* q = first;
        for (int i = 0; i < 3; ++i) {
            q = scan::skipBlanks(q, last);
            // Only the third count may be missing: "8 6" gives 8 vertices, 6 faces and 0 edges,
            // while "8" alone fails as a bad count.
            if (q >= last && i == 2) {
                counts[2] = 0; // the edge count is often left out
                break;
            }
            const char* token = q;
            if (q >= last || !scan::parseInt(q, last, &counts[i]) || counts[i] < 0)
                return fail(lines.lineNumber, "bad count '" + scan::tokenText(token, last) +
                                                  "': expected the vertex, face and edge counts");
        }
        q = scan::skipBlanks(q, last);
        if (q < last)
            return fail(lines.lineNumber, scan::unexpected(q, last, "the vertex, face and edge counts"));
        // Vertex indices are stored as int32_t, so the limit on vertices keeps each index within
        // that type.
        if (counts[0] > INT32_MAX / 2 || counts[1] > INT32_MAX)
            return fail(lines.lineNumber, "the counts are too large");
        return true;
    }

    // Reads exactly count vertex lines, keeping the position and whatever the header announced
    // after it. Needs header to have run.
    bool vertices(int64_t count) {
        // a vertex line takes at least six bytes
        mesh->vertices.reserve(static_cast<size_t>(std::min<int64_t>(count, lines.bytesLeft() / 6 + 1)));
        // The reserve above is bounded by the input as well as by the count: with 600 bytes left
        // at most 101 vertices are reserved, even if the header claims a billion. The smallest
        // line is "x y z" and its line break; the extra one covers a last line without a break.
        for (int64_t i = 0; i < count; ++i) {
            if (!nextDataLine())
                return fail(lines.lineNumber, "the file ends after " + std::to_string(i) + " of " +
                                                  std::to_string(count) + " vertices");
            float xyz[3];
            const char* p = first;
            for (float& c : xyz) {
                p = scan::skipBlanks(p, last);
                if (p >= last) return fail(lines.lineNumber, "a vertex needs three coordinates");
                const char* token = p;
                // A coordinate accepted here skips the general parse, the finiteness test and the
                // precision.text call below.
                if (precision.shortCoordinate(p, last, &c, lines.lineNumber)) continue;
                if (!scan::parseFloat(p, last, &c))
                    return fail(lines.lineNumber,
                                "bad number '" + scan::tokenText(token, last) + "' in a vertex");
                if (!std::isfinite(c)) return fail(lines.lineNumber, scan::notFinite(token, last));
                precision.text(token, p, c, lines.lineNumber);
            }
            // the normal, colour and texture values the header announced
            int values = 3;
            // The buffer is shared by all vertex and face lines, and numbersToLineEnd only
            // appends, so it has to be emptied for each line.
            extra.clear();
            if (!numbersToLineEnd(p, &values, "a vertex", &extra)) return false;
            // For "STCNOFF" vertexValues is 3 + 3 + 2 = 8, so 11 numbers are expected, or 12 with
            // an alpha. Without a colour only the exact number passes, so the difference handed to
            // keepVertexValues is 0 or 1.
            const int expected = vertexValues + (vertexColour ? 3 : 0);
            if (values != expected && !(vertexColour && values == expected + 1)) {
                return fail(lines.lineNumber,
                            "a vertex line of a '" + keyword + "' file holds " + std::to_string(expected) +
                                (vertexColour ? " or " + std::to_string(expected + 1) : "") +
                                " numbers, this one has " + std::to_string(values));
            }
            mesh->vertices.push_back({xyz[0], xyz[1], xyz[2]});
            keepVertexValues(values - expected);
        }
        // These flags tell finish which attributes need corner indices. They are set from the
        // header, so they hold even when there are no vertices.
        if (prefixHas('N')) mesh->normals.byVertex = true;
        if (vertexColour) mesh->colours.byVertex = true;
        if (prefixHas('S') || prefixHas('T')) mesh->uvs.byVertex = true;
        return true;
    }

    std::vector<float> extra; // the numbers after x y z on the line
    PrecisionWatch precision;
    bool byteColours = false; // a colour component above 1 somewhere: colours from 0 to 255

    // True when the letter stands before the closing "OFF". The subtraction relies on header
    // having accepted a keyword of at least three characters; a letter that is not found gives
    // npos, which fails the comparison.
    bool prefixHas(char letter) const { return keyword.find(letter) < keyword.size() - 3; }

    // normal, colour (with alpha when `alpha` is 1), texture point, in that order
    void keepVertexValues(int alpha) {
        // k is the position in extra of the next attribute. With normal, colour, alpha and texture
        // point, the normal takes 0 to 2, the colour 3 to 6 and the texture point 7 and 8. The
        // length check in vertices guarantees that these entries exist.
        size_t k = 0;
        if (prefixHas('N')) {
            mesh->normals.values.push_back({extra[0], extra[1], extra[2]});
            k = 3;
        }
        if (vertexColour) {
            Colour c{extra[k], extra[k + 1], extra[k + 2], alpha == 1 ? extra[k + 3] : -1.0f};
            mesh->colours.values.push_back(c);
            // One component above 1 marks the vertex colours of the whole file as bytes. The scale
            // can only be known after the last line, so values are stored as read and divided in
            // finish.
            byteColours = byteColours || c.r > 1 || c.g > 1 || c.b > 1 || c.a > 1;
            k += 3 + static_cast<size_t>(alpha);
        }
        if (prefixHas('S') || prefixHas('T')) mesh->uvs.values.push_back({extra[k], extra[k + 1]});
    }

    // Colours given from 0 to 255 brought to 0 to 1; the corners name their vertices' values.
    void finish(int faceColourBytes) {
        // an alpha the file does not give is -1 until here
        auto settle = [](Colour& c, bool bytes) {
            const float k = bytes ? 255.0f : 1.0f;
            // A negative red marks a face without a colour and becomes opaque white. Otherwise,
            // with bytes set, 255 0 51 without alpha becomes 1, 0, 0.2 and alpha 1.
            c = c.r < 0 ? Colour{1, 1, 1, 1} : Colour{c.r / k, c.g / k, c.b / k, c.a < 0 ? 1.0f : c.a / k};
        };
        // Vertex and face colours are judged separately, so one set may be in bytes and the other
        // from 0 to 1.
        for (Colour& c : mesh->colours.values) settle(c, byteColours);
        for (Colour& c : mesh->faceColours) settle(c, faceColourBytes != 0);
        for (CornerValues<Vec3f>* n : {&mesh->normals})
            if (n->byVertex) n->index = mesh->corners;
        // One value was stored per vertex, in vertex order, so a corner's vertex index is also its
        // index into the values. The corners must be complete before this copy, which is why
        // finish follows faces.
        if (mesh->colours.byVertex) mesh->colours.index = mesh->corners;
        if (mesh->uvs.byVertex) mesh->uvs.index = mesh->corners;
        precision.warn(name, false, report);
        if (colourMapFaces)
            report->warnings.push_back(where(name, colourMapLine) + "not kept: the colour-map indices of " +
                                       std::to_string(colourMapFaces) + " faces");
    }

    // Counts the numbers from p to the end of the line into *count; anything
    // else there is an error.
    bool numbersToLineEnd(const char* p, int* count, const char* what, std::vector<float>* values = nullptr) {
        // Adds to *count rather than resetting it: vertices starts at 3 for the coordinates
        // already read, faces at 0. An empty rest of line succeeds and adds nothing.
        for (;;) {
            p = scan::skipBlanks(p, last);
            if (p >= last) return true;
            const char* token = p;
            float value;
            if (!scan::parseFloat(p, last, &value))
                return fail(lines.lineNumber, "bad number '" + scan::tokenText(token, last) + "' in " + what);
            if (values) values->push_back(value);
            ++*count;
        }
    }

    size_t colourMapFaces = 0, colourMapLine = 0;
    bool faceColourBytes = false;

    // Reads exactly count face lines, each a corner count, that many vertex indices and an
    // optional colour. Needs the vertices to be stored already, since the index range comes from
    // them.
    bool faces(int64_t count) {
        std::vector<int32_t> buffer;
        const int64_t vertexCount = static_cast<int64_t>(mesh->vertices.size());
        for (int64_t i = 0; i < count; ++i) {
            if (!nextDataLine())
                return fail(lines.lineNumber, "the file ends after " + std::to_string(i) + " of " +
                                                  std::to_string(count) + " faces");
            const char* p = first;
            int64_t n;
            if (!scan::parseInt(p, last, &n))
                return fail(lines.lineNumber,
                            "bad corner count '" + scan::tokenText(first, last) + "' in a face");
            if (n < 3)
                return fail(lines.lineNumber,
                            "a face needs at least three corners, this one has " + std::to_string(n));
            if (n > kMaxFaceCorners)
                return fail(lines.lineNumber, "a face has " + std::to_string(n) + " corners, at most " +
                                                  std::to_string(kMaxFaceCorners) + " are supported");
            buffer.clear();
            for (int64_t k = 0; k < n; ++k) {
                p = scan::skipBlanks(p, last);
                if (p >= last)
                    return fail(lines.lineNumber, "the face lists " + std::to_string(k) + " of its " +
                                                      std::to_string(n) + " vertex indices");
                const char* token = p;
                int64_t index;
                if (!scan::parseInt(p, last, &index))
                    return fail(lines.lineNumber,
                                "bad vertex index '" + scan::tokenText(token, last) + "' in a face");
                // Indices start at 0, so with 8 vertices the valid range is 0 to 7. The test runs
                // on the 64-bit value, before the narrowing below could change it.
                if (index < 0 || index >= vertexCount)
                    return fail(lines.lineNumber, "vertex index " + std::to_string(index) +
                                                      " is out of range (the file has " +
                                                      std::to_string(vertexCount) + " vertices)");
                buffer.push_back(static_cast<int32_t>(index));
            }
            // a face colour may follow, as a colour-map index (not kept) or 3 or 4 numbers
            int colour = 0;
            extra.clear();
            if (!numbersToLineEnd(p, &colour, "a face", &extra)) return false;
            if (colour == 2 || colour > 4)
                return fail(lines.lineNumber, std::to_string(colour) + " numbers after the face's " +
                                                  std::to_string(n) +
                                                  " vertex indices; a face colour takes 1, 3 or 4");
            // Each such face is counted, but only the first one's line is remembered, for the
            // single warning in finish.
            if (colour == 1 && colourMapFaces++ == 0) colourMapLine = lines.lineNumber;
            if (colour >= 3) {
                // The list stays empty until a face has a colour. If that is the sixth face, five
                // placeholders are put in first, so the new colour lands at the index of its own
                // face. This must come before addFace, while faceCount is still the number of
                // earlier faces.
                if (mesh->faceColours.size() < mesh->faceCount())
                    mesh->faceColours.resize(mesh->faceCount(), {-1, -1, -1, -1});
                const Colour c{extra[0], extra[1], extra[2], colour == 4 ? extra[3] : -1.0f};
                faceColourBytes = faceColourBytes || c.r > 1 || c.g > 1 || c.b > 1 || c.a > 1;
                mesh->faceColours.push_back(c);
            }
            mesh->addFace(buffer.data(), static_cast<uint32_t>(n), -1);
            // Once the list is in use, a face without a colour gets a placeholder too, keeping one
            // entry per face.
            if (!mesh->faceColours.empty() && mesh->faceColours.size() < mesh->faceCount())
                mesh->faceColours.push_back({-1, -1, -1, -1}); // none: white
        }
        return true;
    }
};


} // namespace

// Replaces whatever the mesh held. On failure it returns false with report->error set, and the
// mesh may hold the part read so far.
bool parseOff(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    *mesh = Mesh{};
    OffReader reader(name, mesh, report, data, size);
    int64_t counts[3] = {0, 0, 0};
    if (!reader.header(counts)) return false;
    if (!reader.vertices(counts[0])) return false;
    if (!reader.faces(counts[1])) return false;
    reader.finish(reader.faceColourBytes);
    // Faces were added with -1 for want of a material, so no per-face material list is kept.
    mesh->faceMaterials.clear();
    // Blank and comment lines after the last face pass silently; other content gives one warning
    // and the read still succeeds.
    if (reader.nextDataLine())
        report->warnings.push_back(where(name, reader.lines.lineNumber) + "data after the last face ignored");
    return true;
}

// Writes the header line, the counts and then the body. The report is handed to
// perVertexAttributes, which decides what can be written per vertex.
void writeOff(const Mesh& mesh, const std::string& name, ChunkedOut& o, Report* report) {
    // the header's letters say what follows x y z on a vertex line: a normal (N),
    // a colour r g b a from 0 to 1 (C) and a texture point (ST), in that order
    const PerVertex per = perVertexAttributes(mesh, name, "OFF", report);
    const TextExtras extras = textExtras(mesh, per, ColourForm{}, ColourForm{});
    // A mesh with colours and normals gives "CNOFF", one with positions alone "OFF". The same per
    // selects the extras, so the letters and the numbers on the vertex lines must stay in step.
    const std::string key = std::string(per.uvs.empty() ? "" : "ST") + (per.colours.empty() ? "" : "C") +
                            (per.normals.empty() ? "" : "N") + "OFF";
    // The edge count is written as 0; parseOff reads that count but does not use it.
    o.text(key + "\n" + std::to_string(mesh.vertices.size()) + " " + std::to_string(mesh.faceCount()) +
           " 0\n");
    writeTextBody(mesh, o, extras);
}

} // namespace cli
