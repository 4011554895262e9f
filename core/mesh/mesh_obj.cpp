// Wavefront OBJ: v (with an optional colour), vt, vn and f lines, polygons of
// any size, v/vt/vn corner forms, negative indices, usemtl, mtllib, g, o and s.
#include "mesh_io.h"

#include "float_text.h"
#include "parallel_format.h"
#include "mesh_attributes.h"
#include "precision.h"
#include "text_out.h"
#include "text_pieces.h"
#include "text_scan.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <cmath>
#include <map>
#include <unordered_map>

namespace cli {
namespace {

using scan::where;

constexpr size_t kMaxMaterials = 32766;

// Statements read and dropped, reported once each with the first line.
struct IgnoredKind {
    size_t firstLine = 0;
    size_t count = 0;
};

// A positive index beyond the vertices (texture points, normals) read so far:
// legal only if the file defines that many by its end.
struct ForwardIndex {
    size_t line;
    int64_t index;
    int kind; // 0 vertex, 1 texture point, 2 normal
};

const char* const kIndexKinds[3] = {"vertex", "texture coordinate", "normal"};

// Per-face values that start when a file first sets one: earlier faces get `none`.
struct FaceValues {
    std::vector<int32_t> values;
    int32_t current;
    int32_t none;
    bool started = false;
    void add(size_t facesBefore) {
        if (!started && current != none) {
            values.assign(facesBefore, none);
            started = true;
        }
        if (started) values.push_back(current);
    }
};

// Names given an index each in the order they first come.
struct NameTable {
    std::unordered_map<std::string, int32_t> ids;
    int32_t id(const std::string& name, std::vector<std::string>* names) {
        auto found = ids.emplace(name, static_cast<int32_t>(names->size()));
        if (found.second) names->push_back(name);
        return found.first->second;
    }
};

struct ObjReader {
    ObjReader(const std::string& n, Mesh* m, Report* r) : name(n), mesh(m), report(r) {}

    const std::string& name;
    Mesh* mesh;
    Report* report;
    std::vector<int32_t> faceBuffer;
    std::unordered_map<std::string, int32_t> materialIds;
    int32_t currentMaterial = -1;
    bool anyMaterial = false;
    std::map<std::string, IgnoredKind> ignored;
    std::vector<ForwardIndex> forward;
    // texture points, normals and vertex colours as the file lists them
    std::vector<Vec2f> uvs;
    std::vector<Vec3f> normals;
    std::vector<Colour> colours; // per vertex once the first colour comes
    size_t firstThirdTextureValue = 0;
    size_t firstColourAlpha = 0;
    std::vector<int32_t> uvIndex, normalIndex; // per corner, once the first comes
    bool haveUvIndex = false, haveNormalIndex = false;
    FaceValues groups{{}, -1, -1}, objects{{}, -1, -1}, smoothing{{}, 0, 0};
    NameTable groupNames, objectNames;
    PrecisionWatch precision;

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
            if (precision.shortCoordinate(p, end, &c, line)) continue;
            if (!scan::parseFloat(p, end, &c))
                return fail(line, "bad number '" + scan::tokenText(token, end) + "' in a vertex");
            if (!std::isfinite(c)) return fail(line, scan::notFinite(token, end));
            precision.text(token, p, c, line);
        }
        // a weight w or a colour r g b (a) may follow
        const char* after = p;
        int extra = 0;
        float w = 1;
        for (;;) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') break;
            const char* token = p;
            float value;
            if (extra == 4 || !scan::parseFloat(p, end, &value))
                return fail(line, scan::unexpected(token, end, "the vertex"));
            if (extra == 0) w = value;
            ++extra;
        }
        // w weighs the control points of rational curves and surfaces; a face's
        // corners are the points x y z, as other programs read them
        if (extra == 1 && w != 1 && weightedVertices++ == 0) firstWeight = line;
        if (extra == 2)
            return fail(line, "a vertex line holds x y z and then w or a colour, not two more numbers");
        if (extra >= 3) {
            // r g b (a), as many programs write them
            float rgba[4] = {1, 1, 1, 1};
            const char* q = after;
            for (int k = 0; k < extra; ++k) {
                q = scan::skipBlanks(q, end);
                scan::parseFloat(q, end, &rgba[k]);
            }
            if (extra == 4 && rgba[3] != 1 && firstColourAlpha == 0) firstColourAlpha = line;
            if (colours.size() < mesh->vertices.size())
                colours.resize(mesh->vertices.size(), Colour{1, 1, 1, 1});
            colours.push_back({rgba[0], rgba[1], rgba[2], 1});
            hasColour.resize(mesh->vertices.size(), false);
            hasColour.push_back(true);
        }
        mesh->vertices.push_back({xyz[0], xyz[1], xyz[2]});
        return true;
    }

    std::vector<bool> hasColour; // per vertex, once the first colour comes
    size_t weightedVertices = 0, firstWeight = 0;
    IgnoredKind emptyFaces;

    // vt u [v [w]] and vn x y z
    bool texturePoint(const char* p, const char* end, size_t line) {
        float uvw[3] = {0, 0, 0};
        int n = 0;
        for (;;) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') break;
            const char* token = p;
            scan::Decimal d;
            if (n == 3 || !(scan::parseShortFloat(p, end, &uvw[n], &d) || scan::parseFloat(p, end, &uvw[n])))
                return fail(line, n == 3 ? scan::unexpected(token, end, "the texture coordinate")
                                         : "bad number '" + scan::tokenText(token, end) +
                                               "' in a texture coordinate");
            ++n;
        }
        if (n == 0) return fail(line, "a texture coordinate needs at least one number");
        if (n == 3 && uvw[2] != 0 && firstThirdTextureValue == 0) firstThirdTextureValue = line;
        uvs.push_back({uvw[0], uvw[1]});
        return true;
    }

    bool normal(const char* p, const char* end, size_t line) {
        float xyz[3];
        for (float& c : xyz) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') return fail(line, "a normal needs three numbers");
            const char* token = p;
            scan::Decimal d;
            if (!scan::parseShortFloat(p, end, &c, &d) && !scan::parseFloat(p, end, &c))
                return fail(line, "bad number '" + scan::tokenText(token, end) + "' in a normal");
        }
        p = scan::skipBlanks(p, end);
        if (p < end && *p != '#') return fail(line, scan::unexpected(p, end, "the normal"));
        normals.push_back({xyz[0], xyz[1], xyz[2]});
        return true;
    }

    // One index of a corner: 1-based, or negative from the end of what came before.
    bool resolve(int64_t* index, int kind, size_t line) {
        const int64_t known = static_cast<int64_t>(kind == 0   ? mesh->vertices.size()
                                                   : kind == 1 ? uvs.size()
                                                               : normals.size());
        if (*index > 0 && *index <= known) { // the common case, first
            *index -= 1;
            return true;
        }
        const std::string what = kIndexKinds[kind];
        const char* const plural[3] = {"vertices", "texture coordinates", "normals"};
        if (*index == 0) return fail(line, what + " index 0 in a face (OBJ indices start at 1)");
        if (*index < 0) {
            if (-*index > known)
                return fail(line, "relative " + what + " index " + std::to_string(*index) +
                                      " is out of range (" + std::to_string(known) + " " + plural[kind] +
                                      " defined before this line)");
            *index = known + *index;
        } else {
            if (*index > INT32_MAX)
                return fail(line, what + " index " + std::to_string(*index) + " is out of range");
            forward.push_back({line, *index, kind});
            *index -= 1;
        }
        return true;
    }

    bool face(const char* p, const char* end, size_t line) {
        faceBuffer.clear();
        uvBuffer.clear();
        normalBuffer.clear();
        for (;;) {
            p = scan::skipBlanks(p, end);
            if (p >= end || *p == '#') break;
            const char* token = p;
            int64_t index[3] = {0, -1, -1}; // v, vt, vn; -1 for none
            if (!scan::parseInt(p, end, &index[0], "/"))
                return fail(line, "bad vertex index '" + scan::tokenText(token, end) + "' in a face");
            if (index[0] > 0 && index[0] <= static_cast<int64_t>(mesh->vertices.size()))
                index[0] -= 1; // the common case, without the call
            else if (!resolve(&index[0], 0, line))
                return false;
            if (p < end && *p == '/') {
                // v/vt, v//vn, v/vt/vn
                const char* tokenStop = scan::tokenEnd(p, end);
                for (int kind = 1; kind < 3; ++kind) {
                    if (p >= tokenStop) break;
                    ++p;                                                   // the '/'
                    if (kind == 1 && p < tokenStop && *p == '/') continue; // v//vn
                    if (p >= tokenStop && kind == 1) break;
                    if (!scan::parseInt(p, tokenStop, &index[kind], "/") || (p < tokenStop && *p != '/') ||
                        (kind == 2 && p < tokenStop))
                        return fail(line, "bad vertex index '" + scan::tokenText(token, end) + "' in a face");
                    if (!resolve(&index[kind], kind, line)) return false;
                }
                p = tokenStop;
            }
            faceBuffer.push_back(static_cast<int32_t>(index[0]));
            if (index[1] >= 0 || haveUvIndex || !uvBuffer.empty()) {
                uvBuffer.resize(faceBuffer.size() - 1, -1);
                uvBuffer.push_back(static_cast<int32_t>(index[1]));
            }
            if (index[2] >= 0 || haveNormalIndex || !normalBuffer.empty()) {
                normalBuffer.resize(faceBuffer.size() - 1, -1);
                normalBuffer.push_back(static_cast<int32_t>(index[2]));
            }
        }
        // corners after the last one with a value have none
        if (!uvBuffer.empty()) uvBuffer.resize(faceBuffer.size(), -1);
        if (!normalBuffer.empty()) normalBuffer.resize(faceBuffer.size(), -1);
        if (faceBuffer.empty()) {
            // some exporters write a bare "f" for a face they had nothing for
            if (emptyFaces.count++ == 0) emptyFaces.firstLine = line;
            return true;
        }
        if (faceBuffer.size() < 3)
            return fail(line, "a face needs at least three corners, this one has " +
                                  std::to_string(faceBuffer.size()));
        if (faceBuffer.size() > kMaxFaceCorners)
            return fail(line, "a face has " + std::to_string(faceBuffer.size()) + " corners, at most " +
                                  std::to_string(kMaxFaceCorners) + " are supported");
        const size_t cornersBefore = mesh->corners.size();
        const size_t facesBefore = mesh->faceCount();
        mesh->addFace(faceBuffer.data(), static_cast<uint32_t>(faceBuffer.size()), currentMaterial);
        cornerValues(uvBuffer, &uvIndex, &haveUvIndex, cornersBefore);
        cornerValues(normalBuffer, &normalIndex, &haveNormalIndex, cornersBefore);
        if (groups.started || groups.current != groups.none) groups.add(facesBefore);
        if (objects.started || objects.current != objects.none) objects.add(facesBefore);
        if (smoothing.started || smoothing.current != smoothing.none) smoothing.add(facesBefore);
        return true;
    }

    std::vector<int32_t> uvBuffer, normalBuffer;

    // The face's corner indices appended, started with -1 for the corners before.
    static void cornerValues(const std::vector<int32_t>& face, std::vector<int32_t>* all, bool* started,
                             size_t cornersBefore) {
        if (face.empty()) return; // no corner has one, and none before did
        if (!*started) {
            bool any = false;
            for (int32_t i : face) any = any || i >= 0;
            if (!any) return;
            all->assign(cornersBefore, -1);
            *started = true;
        }
        all->insert(all->end(), face.begin(), face.end());
    }

    static std::string restOfLine(const char* p, const char* end) {
        p = scan::skipBlanks(p, end);
        while (end > p && scan::isBlank(end[-1])) --end;
        return std::string(p, static_cast<size_t>(end - p));
    }

    bool useMaterial(const char* p, const char* end, size_t line) {
        std::string material = restOfLine(p, end);
        auto found = materialIds.find(material);
        if (found == materialIds.end()) {
            // the host numbers a polyhedron's materials in 16 bits, one taken by its default
            if (mesh->materials.size() >= kMaxMaterials)
                return fail(line, "more than " + std::to_string(kMaxMaterials) + " materials");
            found = materialIds.emplace(material, static_cast<int32_t>(mesh->materials.size())).first;
            mesh->materials.push_back(Material{material});
        }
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
        } else if (key == "vt") {
            return texturePoint(keyEnd, end, number);
        } else if (key == "vn") {
            return normal(keyEnd, end, number);
        } else if (key == "g") {
            const std::string names = restOfLine(keyEnd, end);
            groups.current = names.empty() || names == "default" ? -1
                                                                 : groupNames.id(names, &mesh->groupNames);
        } else if (key == "o") {
            const std::string names = restOfLine(keyEnd, end);
            objects.current = names.empty() ? -1 : objectNames.id(names, &mesh->objectNames);
        } else if (key == "s") {
            const std::string value = restOfLine(keyEnd, end);
            int64_t group = 0;
            const char* q = value.data();
            // "s" alone and "s off" turn smoothing off, "s on" is group 1
            if (value == "on")
                group = 1;
            else if (!value.empty() && value != "off" &&
                     !(scan::parseInt(q, value.data() + value.size(), &group) &&
                       q == value.data() + value.size() && group >= 0 && group <= INT32_MAX))
                return fail(number,
                            "a smoothing group is 'off', 'on' or a number from 0, not '" + value + "'");
            smoothing.current = static_cast<int32_t>(group);
        } else {
            ignore(std::string(key.substr(0, 20)), number);
        }
        return true;
    }

    bool finish() {
        const int64_t totals[3] = {static_cast<int64_t>(mesh->vertices.size()),
                                   static_cast<int64_t>(uvs.size()), static_cast<int64_t>(normals.size())};
        const char* const plural[3] = {"vertices", "texture coordinates", "normals"};
        for (const ForwardIndex& f : forward)
            if (f.index > totals[f.kind])
                return fail(f.line, std::string(kIndexKinds[f.kind]) + " index " + std::to_string(f.index) +
                                        " is out of range (the file has " + std::to_string(totals[f.kind]) +
                                        " " + plural[f.kind] + ")");
        if (haveUvIndex) {
            mesh->uvs.values = std::move(uvs);
            mesh->uvs.index = std::move(uvIndex);
        }
        if (haveNormalIndex) {
            mesh->normals.values = std::move(normals);
            mesh->normals.index = std::move(normalIndex);
        }
        if (!colours.empty()) {
            colours.resize(mesh->vertices.size(), Colour{1, 1, 1, 1});
            hasColour.resize(mesh->vertices.size(), false);
            mesh->colours.values = std::move(colours);
            mesh->colours.byVertex = true;
            mesh->colours.index.resize(mesh->corners.size());
            for (size_t c = 0; c < mesh->corners.size(); ++c)
                mesh->colours.index[c] = hasColour[static_cast<size_t>(mesh->corners[c])] ? mesh->corners[c]
                                                                                          : -1;
        }
        if (groups.started) mesh->faceGroups = std::move(groups.values);
        if (objects.started) mesh->faceObjects = std::move(objects.values);
        if (smoothing.started) mesh->faceSmoothing = std::move(smoothing.values);
        precision.warn(name, false, report);
        if (firstThirdTextureValue)
            report->warnings.push_back(where(name, firstThirdTextureValue) +
                                       "not kept: the third (w) texture coordinate");
        if (firstColourAlpha)
            report->warnings.push_back(where(name, firstColourAlpha) +
                                       "not kept: the alpha of vertex colours");
        if (weightedVertices)
            report->warnings.push_back(where(name, firstWeight) + "not kept: the weight w of " +
                                       std::to_string(weightedVertices) + " vertices (" +
                                       "it weighs rational curves and surfaces; faces use x y z)");
        if (emptyFaces.count)
            report->warnings.push_back(where(name, emptyFaces.firstLine) + std::to_string(emptyFaces.count) +
                                       " 'f' line" + (emptyFaces.count == 1 ? "" : "s") +
                                       " without corners skipped");
        if (anyMaterial)
            mesh->faceMaterials.resize(mesh->faceCount(), -1);
        else
            mesh->faceMaterials.clear();
        for (const auto& [keyword, kind] : ignored)
            report->warnings.push_back(where(name, kind.firstLine) + std::to_string(kind.count) + " '" +
                                       keyword + "' line" + (kind.count == 1 ? "" : "s") + " ignored");
        return true;
    }
};

char* appendUnsigned(char* p, uint32_t value) { return writeUnsigned(p, value); }

// A large file of nothing but "v x y z" and "f i j k ..." lines with positive
// indices (and comments and blank lines) is read in pieces cut at line ends,
// one per thread. Each piece keeps its own vertices, faces and rounding
// record; a vertex index must name a vertex of an earlier line, which the
// piece checks once it knows how many vertices the pieces before it hold.
// Anything else in any piece (another statement, a slash, a relative or
// forward index, a malformed line) sends the whole file to the line-by-line
// reader, which gives the same mesh and the exact messages.
struct ObjPiece : pieces::Piece {
    std::vector<Vec3f> vertices;
    size_t lines = 0;
    int64_t verticesNeeded = 0; // vertices the pieces before must hold

    static bool inlineBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

    // The line's end from p on (CR, LF or the end of the piece).
    const char* lineEnd(const char* p) const {
        while (p < end && *p != '\n' && *p != '\r') ++p;
        return p;
    }

    // Past the line end at p, which lineEnd found.
    const char* nextLine(const char* p) const {
        if (p < end && *p++ == '\r' && p < end && *p == '\n') ++p;
        return p;
    }

    // The lines one by one, as scan::LineCursor cuts them.
    void read() {
        const char* p = begin;
        size_t number = 0;
        while (p < end) {
            ++number;
            while (p < end && inlineBlank(*p)) ++p;
            if (p < end && (*p == 'v' || *p == 'f') && p + 1 < end && inlineBlank(p[1])) {
                p = *p == 'v' ? vertex(p + 1, number) : face(p + 1);
                if (!p) {
                    plain = false;
                    return;
                }
            } else if (p < end && *p == '#') {
                p = lineEnd(p);
            } else if (p < end && *p != '\n' && *p != '\r') {
                plain = false;
                return;
            }
            p = nextLine(p);
        }
        lines = number;
    }

    // After the last number: blanks, then the line end or a comment. Null for anything else.
    const char* rest(const char* p) const {
        while (p < end && inlineBlank(*p)) ++p;
        if (p < end && *p == '#') return lineEnd(p);
        return p == end || *p == '\n' || *p == '\r' ? p : nullptr;
    }

    // "v x y z", from after the v; the line's end, or null when the line is not plain.
    const char* vertex(const char* p, size_t number) {
        float xyz[3];
        for (float& c : xyz) {
            while (p < end && inlineBlank(*p)) ++p;
            const char* token = p;
            if (precision.shortCoordinate(p, end, &c, number)) continue;
            const char* stop = lineEnd(p);
            if (p >= stop || *p == '#' || !scan::parseFloat(p, stop, &c) || !std::isfinite(c)) return nullptr;
            precision.text(token, p, c, number);
        }
        p = rest(p);
        if (p) vertices.push_back({xyz[0], xyz[1], xyz[2]});
        return p;
    }

    // "f i j k ...", from after the f.
    const char* face(const char* p) {
        const int64_t known = static_cast<int64_t>(vertices.size());
        size_t count = 0;
        int32_t held[32]; // the face's corners, handed on in groups
        size_t n = 0;
        for (;;) {
            while (p < end && inlineBlank(*p)) ++p;
            if (p == end || *p == '\n' || *p == '\r') break;
            if (*p == '#') {
                p = lineEnd(p);
                break;
            }
            int64_t index = 0;
            if (static_cast<unsigned char>(*p - '0') <= 9) {
                if (!scan::parseDigits(p, end, &index)) return nullptr;
                if (p < end && !inlineBlank(*p) && *p != '\n' && *p != '\r') return nullptr;
            } else if (!scan::parseInt(p, lineEnd(p), &index) || index > INT32_MAX) {
                return nullptr;
            }
            if (index <= 0) return nullptr;
            verticesNeeded = std::max(verticesNeeded, index - known);
            held[n++] = static_cast<int32_t>(index - 1);
            if (n == 32) {
                corners.insert(corners.end(), held, held + n);
                count += n;
                n = 0;
            }
        }
        corners.insert(corners.end(), held, held + n);
        count += n;
        if (count < 3 || count > kMaxFaceCorners) return nullptr;
        faceStarts.push_back(static_cast<uint32_t>(corners.size()));
        return p;
    }
};

// The mesh of a plain file read in pieces; false (and the mesh untouched) when
// the file is not plain or is too small for the pieces to pay.
bool parsePlainObjInPieces(const char* data, size_t size, const std::string& name, Mesh* mesh,
                           Report* report) {
    const unsigned threads = pieces::threadsFor(size);
    if (threads == 0) return false;
    std::vector<ObjPiece> pieces = pieces::cut<ObjPiece>(data, data + size, threads);
    // room taken here, from the heap the rest of the run reuses, rather than
    // from the threads' own arenas, which keep what they freed to themselves
    // The first piece's room is the whole file's, as the line-by-line reader
    // takes it: the others are then copied in behind its own and its vectors
    // become the mesh's.
    try {
        for (size_t t = pieces.size(); t-- > 0;) {
            ObjPiece& piece = pieces[t];
            const size_t bytes = t == 0 ? size : static_cast<size_t>(piece.end - piece.begin);
            piece.vertices.reserve(bytes / 40);
            piece.faceStarts.reserve(bytes / 40 + 1);
            piece.corners.reserve(bytes / 10);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // once one piece is not plain the line-by-line reader reads it all
    if (!pieces::readAll(threads, pieces, [](ObjPiece& piece) {
            piece.read();
            return piece.plain;
        }))
        return false;
    size_t vertices = 0;
    for (const ObjPiece& piece : pieces) {
        if (piece.verticesNeeded > static_cast<int64_t>(vertices)) return false;
        vertices += piece.vertices.size();
    }
    ObjPiece& head = pieces[0];
    const pieces::Places at = pieces::place(pieces, 1, head.faceStarts.size() - 1, head.corners.size());
    if (at.corners > UINT32_MAX) return false;

    // where each piece's vertices go, worked out before any piece lets its room go
    std::vector<size_t> vertexAt(pieces.size(), 0), firstLine(pieces.size(), 0);
    for (size_t t = 1; t < pieces.size(); ++t) {
        vertexAt[t] = vertexAt[t - 1] + pieces[t - 1].vertices.size();
        firstLine[t] = firstLine[t - 1] + pieces[t - 1].lines;
    }
    *mesh = Mesh{};
    mesh->vertices = std::move(head.vertices);
    mesh->corners = std::move(head.corners);
    mesh->faceStarts = std::move(head.faceStarts);
    mesh->vertices.resize(vertices);
    mesh->corners.resize(at.corners);
    mesh->faceStarts.resize(at.faces + 1);
    pieces::join(threads, pieces, 1, at, mesh, [&](size_t t) {
        ObjPiece& piece = pieces[t];
        std::copy(piece.vertices.begin(), piece.vertices.end(),
                  mesh->vertices.begin() + std::ptrdiff_t(vertexAt[t]));
        std::vector<Vec3f>().swap(piece.vertices);
    });
    PrecisionWatch precision;
    pieces::mergePrecision(pieces, &precision, [&](size_t t) { return firstLine[t]; });
    precision.warn(name, false, report);
    return true;
}

} // namespace

bool parseObj(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    if (parsePlainObjInPieces(data, size, name, mesh, report)) return true;
    *mesh = Mesh{};
    ObjReader reader(name, mesh, report);
    mesh->vertices.reserve(size / 40);
    mesh->faceStarts.reserve(size / 40);
    mesh->corners.reserve(size / 10);
    scan::LineCursor lines(data, size);
    const char* first;
    const char* last;
    std::string joined; // a statement continued over lines that end in a backslash
    size_t joinedLine = 0;
    while (lines.nextLine(&first, &last)) {
        const char* stop = last;
        while (stop > first && scan::isBlank(stop[-1])) --stop;
        const bool continued = stop > first && stop[-1] == '\\' && *scan::skipBlanks(first, stop) != '#';
        if (continued || !joined.empty()) {
            if (joined.empty()) joinedLine = lines.lineNumber;
            joined.append(first, continued ? stop - 1 : last);
            if (continued) {
                joined += ' ';
                continue;
            }
            if (!reader.line(joined.data(), joined.data() + joined.size(), joinedLine)) return false;
            joined.clear();
            continue;
        }
        if (!reader.line(first, last, lines.lineNumber)) return false;
    }
    if (!joined.empty() && !reader.line(joined.data(), joined.data() + joined.size(), joinedLine))
        return false;
    return reader.finish();
}

namespace {

void writeFloats(ChunkedOut& o, const char* key, const float* values, int n) {
    char* p = o.room(8 + static_cast<size_t>(n) * kFloatRoom);
    for (const char* k = key; *k; ++k) *p++ = *k;
    for (int i = 0; i < n; ++i) {
        *p++ = ' ';
        p = writeFloat(p, values[i]);
    }
    *p++ = '\n';
    o.commit(p);
}

// A statement that names a per-face value ("g a b", "s 1") when it changes.
struct FaceStatement {
    const char* key;
    const std::vector<int32_t>& values;
    int32_t written;
    void before(ChunkedOut& o, size_t face, const std::vector<std::string>* names, const char* none) {
        if (values.empty()) return;
        const int32_t v = values[face];
        if (v == written) return;
        written = v;
        o.text(key);
        o.text(" ");
        if (!names)
            o.text(v == 0 ? std::string("off") : std::to_string(v));
        else
            o.text(v >= 0 && static_cast<size_t>(v) < names->size() ? std::string_view((*names)[v]) : none);
        o.text("\n");
    }
};

// Whether every corner of the face has a value.
bool wholeFace(const std::vector<int32_t>& index, size_t from, uint32_t n) {
    if (index.empty()) return false;
    for (uint32_t k = 0; k < n; ++k)
        if (index[from + k] < 0) return false;
    return true;
}

// The usemtl the faces before `first` leave in force, as the face loop below
// tracks it: the last face's material, but -1 while none was ever named.
int32_t materialBefore(const Mesh& mesh, size_t first) {
    for (size_t f = first; f-- > 0;) {
        const int32_t m = mesh.materialOf(f);
        if (m >= -1) return m == -1 ? -1 : mesh.materialOf(first - 1);
    }
    return -1;
}

// The face lines [first, last) with the statements that change before them,
// as if every face before `first` had been written.
void writeObjFaces(const Mesh& mesh, bool materials, size_t first, size_t last, ChunkedOut& o) {
    auto before = [first](const std::vector<int32_t>& values, int32_t none) {
        return first == 0 || values.empty() ? none : values[first - 1];
    };
    FaceStatement object{"o", mesh.faceObjects, before(mesh.faceObjects, -1)};
    FaceStatement group{"g", mesh.faceGroups, before(mesh.faceGroups, -1)};
    FaceStatement smooth{"s", mesh.faceSmoothing, before(mesh.faceSmoothing, 0)};
    int32_t written = materials ? materialBefore(mesh, first) : -1;
    for (size_t f = first; f < last; ++f) {
        object.before(o, f, &mesh.objectNames, "default");
        group.before(o, f, &mesh.groupNames, "default");
        smooth.before(o, f, nullptr, "");
        if (materials) {
            const int32_t m = mesh.materialOf(f);
            if (m != written && !(written == -1 && m < 0)) {
                o.text("usemtl ");
                o.text(m >= 0 && !mesh.materials[m].name.empty() ? std::string_view(mesh.materials[m].name)
                                                                 : std::string_view("default"));
                o.text("\n");
                written = m;
            }
        }
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        const size_t from = mesh.faceStarts[f];
        const bool uv = wholeFace(mesh.uvs.index, from, n);
        const bool normal = wholeFace(mesh.normals.index, from, n);
        // a corner takes 33 bytes at most: " i/t/n", each index up to 10 digits
        constexpr uint32_t kCornersAtOnce = 64;
        char* p = o.room(2 + 33 * std::min(n, kCornersAtOnce));
        *p++ = 'f';
        for (uint32_t k = 0; k < n; ++k) {
            if (k > 0 && k % kCornersAtOnce == 0) {
                o.commit(p);
                p = o.room(33 * kCornersAtOnce);
            }
            *p++ = ' ';
            p = appendUnsigned(p, static_cast<uint32_t>(c[k]) + 1u);
            if (uv || normal) *p++ = '/';
            if (uv) p = appendUnsigned(p, static_cast<uint32_t>(mesh.uvs.index[from + k]) + 1u);
            if (normal) {
                *p++ = '/';
                p = appendUnsigned(p, static_cast<uint32_t>(mesh.normals.index[from + k]) + 1u);
            }
        }
        o.commit(p);
        p = o.room(2);
        *p++ = '\n';
        o.commit(p);
    }
}

} // namespace

namespace {

// The v lines of vertices [from, end), with their colours when there are any;
// formatted on every core, or on this thread alone.
void writeObjVertices(const std::vector<Vec3f>& vertices, const std::vector<Colour>& colours, size_t from,
                      size_t end, ChunkedOut& o, bool sideBySide = true) {
    auto lines = [&](ChunkedOut& out, size_t first, size_t last) {
        for (size_t i = from + first; i < from + last; ++i) {
            const Vec3f& v = vertices[i];
            char* p = out.room(8 + 6 * kFloatRoom);
            *p++ = 'v';
            *p++ = ' ';
            p = writeFloatTriple(p, v.x, v.y, v.z);
            if (!colours.empty()) {
                *p++ = ' ';
                p = writeFloatTriple(p, colours[i].r, colours[i].g, colours[i].b);
            }
            *p++ = '\n';
            out.commit(p);
        }
    };
    if (sideBySide)
        formatInOrder(o, end - from, 30, lines);
    else
        lines(o, 0, end - from);
}

// Everything after the v lines: vt, vn and the faces with their statements.
void writeObjAfterVertices(const Mesh& mesh, ChunkedOut& o) {
    const size_t faces = mesh.faceCount();
    formatInOrder(o, mesh.uvs.values.size(), 20, [&](ChunkedOut& out, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const float uv[2] = {mesh.uvs.values[i].u, mesh.uvs.values[i].v};
            writeFloats(out, "vt", uv, 2);
        }
    });
    formatInOrder(o, mesh.normals.values.size(), 30, [&](ChunkedOut& out, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const Vec3f& n = mesh.normals.values[i];
            const float xyz[3] = {n.x, n.y, n.z};
            writeFloats(out, "vn", xyz, 3);
        }
    });
    // OBJ has no way back to "no material": such a face after a named one says "default"
    const bool materials = !mesh.faceMaterials.empty() && !mesh.materials.empty();
    formatInOrder(o, faces, 32, [&](ChunkedOut& out, size_t first, size_t last) {
        writeObjFaces(mesh, materials, first, last, out);
    });
}

} // namespace

void writeObjFrom(const Mesh& mesh, size_t verticesWritten, const std::string& name, ChunkedOut& o,
                  Report* report) {
    if (verticesWritten == 0) {
        for (const std::string& lib : mesh.materialLibraries) {
            o.text("mtllib ");
            o.text(lib);
            o.text("\n");
        }
    }
    // vertex colours go on the v lines, one per vertex
    size_t conflicts = 0;
    const std::vector<Colour> colours = mesh.colours.empty()
                                            ? std::vector<Colour>{}
                                            : valuesPerVertex(mesh, mesh.colours, Colour{1, 1, 1, 1},
                                                              &conflicts);
    warnPerVertex(name, "vertex colours", "OBJ", conflicts, report);
    writeObjVertices(mesh.vertices, colours, std::min(verticesWritten, mesh.vertices.size()),
                     mesh.vertices.size(), o);
    writeObjAfterVertices(mesh, o);
}

void writeObj(const Mesh& mesh, const std::string& name, ChunkedOut& o, Report* report) {
    writeObjFrom(mesh, 0, name, o, report);
}

void writeObjVertexLines(const std::vector<Vec3f>& vertices, ByteSink* out) {
    ChunkedOut o(out);
    writeObjVertices(vertices, {}, 0, vertices.size(), o, false);
    o.flush();
}

bool objStartsWithVertexLines(const Mesh& mesh) {
    return mesh.materialLibraries.empty() && mesh.colours.empty();
}

} // namespace cli
