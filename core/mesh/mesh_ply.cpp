// PLY, text and binary (either byte order): the vertex element's x, y, z and the
// face element's vertex_indices (or vertex_index) list; every other element and
// property is skipped by its type. The writer writes little-endian binary.
#include "mesh_io.h"
#include "mesh_attributes.h"
#include "parallel_format.h"
#include "precision.h"
#include "text_out.h"
#include "text_pieces.h"
#include "text_scan.h"

#include <algorithm>
#include <tuple>
#include <atomic>
#include <cstring>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace cli {
namespace {

using scan::where;

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

bool typeFromName(std::string_view s, Type* type) {
    struct Entry {
        const char* name;
        Type type;
    };
    static const Entry entries[] = {
        {"char", Type::Int8},       {"int8", Type::Int8},       {"uchar", Type::UInt8},
        {"uint8", Type::UInt8},     {"short", Type::Int16},     {"int16", Type::Int16},
        {"ushort", Type::UInt16},   {"uint16", Type::UInt16},   {"int", Type::Int32},
        {"int32", Type::Int32},     {"uint", Type::UInt32},     {"uint32", Type::UInt32},
        {"float", Type::Float32},   {"float32", Type::Float32}, {"double", Type::Float64},
        {"float64", Type::Float64},
    };
    for (const Entry& e : entries)
        if (s == e.name) {
            *type = e.type;
            return true;
        }
    return false;
}

size_t typeSize(Type t) {
    switch (t) {
    case Type::Int8:
    case Type::UInt8:
        return 1;
    case Type::Int16:
    case Type::UInt16:
        return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
        return 4;
    case Type::Float64:
        return 8;
    }
    return 1;
}

bool isInteger(Type t) { return t != Type::Float32 && t != Type::Float64; }

struct Property {
    std::string name;
    Type type = Type::Float32; // the item type of a list
    bool isList = false;
    Type countType = Type::UInt8;
};

enum class Role { Other, Vertex, Face };

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
    Role role = Role::Other;
    int coordinate[3] = {-1, -1, -1}; // property positions of x, y, z
    int indexList = -1;               // position of the corner list
    size_t headerLine = 0;
    std::vector<int> slot;   // per property: where its value goes (Slot), or -1
    bool attributes = false; // some property has a slot past the coordinates
    bool normal = false, colour = false, alpha = false, uv = false;
    Type slotType[16] = {};
};

// Where a property's value goes: the coordinates, then the attributes kept.
enum Slot { kX, kY, kZ, kNx, kNy, kNz, kRed, kGreen, kBlue, kAlpha, kU, kV, kSlots };

// The property names of each attribute slot, as writers spell them.
int vertexSlot(const std::string& name) {
    static const std::pair<const char*, int> names[] = {
        {"x", kX},
        {"y", kY},
        {"z", kZ},
        {"nx", kNx},
        {"ny", kNy},
        {"nz", kNz},
        {"red", kRed},
        {"green", kGreen},
        {"blue", kBlue},
        {"alpha", kAlpha},
        {"diffuse_red", kRed},
        {"diffuse_green", kGreen},
        {"diffuse_blue", kBlue},
        {"diffuse_alpha", kAlpha},
        {"u", kU},
        {"v", kV},
        {"s", kU},
        {"t", kV},
        {"texture_u", kU},
        {"texture_v", kV},
        {"texture_s", kU},
        {"texture_t", kV},
    };
    for (const auto& [n, s] : names)
        if (name == n) return s;
    return -1;
}

int faceSlot(const std::string& name) {
    if (name == "red") return kRed;
    if (name == "green") return kGreen;
    if (name == "blue") return kBlue;
    if (name == "alpha") return kAlpha;
    return -1;
}

// A colour component from 0 to 1: integer types by their largest value.
float colourValue(double v, Type t) {
    switch (t) {
    case Type::UInt8:
    case Type::Int8:
        return static_cast<float>(v / 255.0);
    case Type::UInt16:
    case Type::Int16:
        return static_cast<float>(v / 65535.0);
    case Type::UInt32:
    case Type::Int32:
        return static_cast<float>(v / 4294967295.0);
    default:
        return static_cast<float>(v);
    }
}

struct Header {
    bool binary = false;
    bool bigEndian = false;
    std::vector<Element> elements;
    size_t bodyOffset = 0; // first byte after end_header
    size_t bodyLine = 0;   // line number of the first body line
};

// Reads a scalar of type t at p as a double (exact for every type); `swap` for
// big-endian data.
double loadScalar(const uint8_t* p, Type t, bool swap) {
    uint8_t reversed[8];
    if (swap) {
        const size_t n = typeSize(t);
        for (size_t i = 0; i < n; ++i) reversed[i] = p[n - 1 - i];
        p = reversed;
    }
    switch (t) {
    case Type::Int8:
        return static_cast<int8_t>(p[0]);
    case Type::UInt8:
        return p[0];
    case Type::Int16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Type::UInt16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Type::Int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Type::UInt32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Type::Float32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Type::Float64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
    return 0;
}

float loadCoordinate(const uint8_t* p, Type t, bool swap) {
    if (t == Type::Float32) {
        uint32_t b;
        std::memcpy(&b, p, 4);
        if (swap) b = (b >> 24) | ((b >> 8) & 0xff00u) | ((b << 8) & 0xff0000u) | (b << 24);
        float v;
        std::memcpy(&v, &b, 4);
        return v; // bit for bit
    }
    return static_cast<float>(loadScalar(p, t, swap));
}

// An integer property (the header allows no other type for counts and indices);
// every integer type is exact as a double.
int64_t loadInteger(const uint8_t* p, Type t, bool swap) {
    return static_cast<int64_t>(loadScalar(p, t, swap));
}

const char* const kAxisNames[3] = {"x", "y", "z"};

struct PlyReader {
    const char* data;
    size_t size;
    const std::string& name;
    Mesh* mesh;
    Report* report;
    Header header;
    std::vector<int32_t> faceBuffer;
    int64_t declaredVertices = 0;
    std::unordered_set<std::string> elementNames;

    bool fail(size_t line, const std::string& message) {
        report->error = where(name, line) + message;
        return false;
    }
    bool failAt(size_t offset, const std::string& message) {
        report->error = name + ": byte " + std::to_string(offset) + ": " + message;
        return false;
    }

    // ---- header --------------------------------------------------------------

    bool parseHeader() {
        scan::LineCursor lines(data, size);
        const char* first;
        const char* last;
        if (!lines.nextLine(&first, &last)) return fail(1, "not a PLY file: the first line must be 'ply'");
        first = scan::skipBlanks(first, last);
        while (last > first && scan::isBlank(last[-1])) --last;
        if (std::string_view(first, static_cast<size_t>(last - first)) != "ply")
            return fail(1, "not a PLY file: the first line must be 'ply'");
        bool haveFormat = false;
        size_t looseLines = 0, firstLoose = 0;
        std::string looseWord;
        for (;;) {
            if (!lines.nextLine(&first, &last))
                return fail(lines.lineNumber, "the header has no 'end_header' line");
            const size_t line = lines.lineNumber;
            std::vector<std::string_view> words;
            for (const char* p = scan::skipBlanks(first, last); p < last; p = scan::skipBlanks(p, last)) {
                const char* e = scan::tokenEnd(p, last);
                words.emplace_back(p, static_cast<size_t>(e - p));
                p = e;
            }
            if (words.empty()) continue;
            const std::string_view key = words[0];
            if (key == "comment" || key == "obj_info") continue;
            if (key == "end_header") {
                if (words.size() > 1)
                    return fail(line, scan::unexpected(words[1].data(), last, "'end_header'"));
                header.bodyOffset = static_cast<size_t>(lines.next - data);
                header.bodyLine = line + 1;
                break;
            }
            if (key == "format") {
                if (words.size() < 3) return fail(line, "the format line needs a format and a version");
                if (words.size() > 3)
                    return fail(line, scan::unexpected(words[3].data(), last, "the format line's version"));
                if (words[1] == "ascii")
                    header.binary = false;
                else if (words[1] == "binary_little_endian")
                    header.binary = true;
                else if (words[1] == "binary_big_endian")
                    header.binary = header.bigEndian = true;
                else
                    return fail(line, "unknown PLY format '" + std::string(words[1]) + "'");
                if (words[2] != "1.0")
                    return fail(line, "unknown PLY version '" + std::string(words[2]) + "'");
                haveFormat = true;
            } else if (key == "element") {
                if (!haveFormat) return fail(line, "an element comes before the format line");
                if (!element(words, line)) return false;
            } else if (key == "property") {
                if (header.elements.empty()) return fail(line, "a property comes before any element");
                if (!property(words, line)) return false;
            } else {
                // a line some old exporters write ("Created by ..."): a comment,
                // unless it reads as a misspelt property, which would shift the values
                Type type;
                if (words.size() >= 3 && (words[1] == "list" || typeFromName(words[1], &type)))
                    return fail(line, "unknown header line '" + std::string(key) + "'");
                if (looseLines++ == 0) {
                    firstLoose = line;
                    looseWord = scan::tokenText(key.data(), last);
                }
            }
        }
        if (looseLines)
            report->warnings.push_back(where(name, firstLoose) + std::to_string(looseLines) + " header line" +
                                       (looseLines == 1 ? "" : "s") +
                                       " that start with no PLY keyword read as comments (the first: '" +
                                       looseWord + "')");
        if (!haveFormat) return fail(lines.lineNumber, "the header has no format line");
        return finishHeader();
    }

    bool element(const std::vector<std::string_view>& words, size_t line) {
        if (words.size() != 3) return fail(line, "an element line needs a name and a count");
        Element e;
        e.name = std::string(words[1]);
        e.headerLine = line;
        const char* p = words[2].data();
        int64_t count;
        if (!scan::parseInt(p, p + words[2].size(), &count) || count < 0)
            return fail(line, "bad element count '" + std::string(words[2]) + "'");
        e.count = static_cast<uint64_t>(count);
        if (!elementNames.insert(e.name).second)
            return fail(line, "element '" + e.name + "' is declared twice");
        header.elements.push_back(std::move(e));
        return true;
    }

    bool property(const std::vector<std::string_view>& words, size_t line) {
        Property prop;
        if (words.size() >= 2 && words[1] == "list") {
            if (words.size() != 5)
                return fail(line, "a list property needs a count type, an item type and a name");
            prop.isList = true;
            if (!typeFromName(words[2], &prop.countType))
                return fail(line, "unknown property type '" + std::string(words[2]) + "'");
            if (!isInteger(prop.countType))
                return fail(line,
                            "a list count must have an integer type, not '" + std::string(words[2]) + "'");
            if (!typeFromName(words[3], &prop.type))
                return fail(line, "unknown property type '" + std::string(words[3]) + "'");
            prop.name = std::string(words[4]);
        } else {
            if (words.size() != 3) return fail(line, "a property line needs a type and a name");
            if (!typeFromName(words[1], &prop.type))
                return fail(line, "unknown property type '" + std::string(words[1]) + "'");
            prop.name = std::string(words[2]);
        }
        header.elements.back().properties.push_back(prop);
        return true;
    }

    bool finishHeader() {
        bool sawVertex = false;
        for (Element& e : header.elements) {
            if (e.name == "vertex") {
                e.role = Role::Vertex;
                sawVertex = true;
                const char* const* axes = kAxisNames;
                for (int a = 0; a < 3; ++a) {
                    for (size_t i = 0; i < e.properties.size(); ++i)
                        if (e.properties[i].name == axes[a]) e.coordinate[a] = static_cast<int>(i);
                    if (e.coordinate[a] < 0)
                        return fail(e.headerLine,
                                    std::string("the vertex element has no property '") + axes[a] + "'");
                    if (e.properties[e.coordinate[a]].isList)
                        return fail(e.headerLine,
                                    std::string("the vertex property '") + axes[a] + "' is a list");
                }
                if (e.count > INT32_MAX / 2) return fail(e.headerLine, "too many vertices");
                declaredVertices = static_cast<int64_t>(e.count);
                assignSlots(e, vertexSlot);
            } else if (e.name == "face") {
                e.role = Role::Face;
                for (size_t i = 0; i < e.properties.size(); ++i)
                    if (e.properties[i].name == "vertex_indices" || e.properties[i].name == "vertex_index")
                        e.indexList = static_cast<int>(i);
                if (e.indexList < 0)
                    return fail(e.headerLine, "the face element has no 'vertex_indices' property");
                const Property& list = e.properties[e.indexList];
                if (!list.isList)
                    return fail(e.headerLine, "the face property 'vertex_indices' is not a list");
                if (!isInteger(list.type))
                    return fail(e.headerLine, "the vertex indices must have an integer type");
                if (e.count > INT32_MAX) return fail(e.headerLine, "too many faces");
                assignSlots(e, faceSlot);
            } else if (!e.properties.empty() && e.count > 0) {
                dropped.push_back("element '" + e.name + "'");
            }
        }
        if (!sawVertex) return fail(header.bodyLine - 1, "the header declares no vertex element");
        return countsFit();
    }

    // Each record takes at least a known number of bytes: its scalars and list
    // lengths in binary; in text a digit and a separator for each of those, or a
    // line end for a record of nothing. A header that declares more records than
    // the rest of the file can hold is refused before any of them is read.
    bool countsFit() {
        const uint64_t bodySize = size - header.bodyOffset;
        uint64_t left = bodySize + (header.binary ? 0 : 1); // the last token needs no separator
        for (const Element& e : header.elements) {
            uint64_t least = 0;
            for (const Property& p : e.properties)
                least += header.binary ? typeSize(p.isList ? p.countType : p.type) : 2;
            if (least == 0 && !header.binary) least = 1;
            if (least == 0) continue; // records of nothing, in binary: skipped at once
            if (e.count > left / least)
                return fail(e.headerLine, "element '" + e.name + "' declares " + std::to_string(e.count) +
                                              " records, more than the rest of the file (" +
                                              std::to_string(bodySize) + " bytes) can hold");
            left -= e.count * least;
        }
        return true;
    }

    std::vector<std::string> dropped; // what the file has and the mesh does not keep, for one warning

    // Each property of a vertex or face element its slot: coordinates and whole
    // groups of attributes (nx ny nz; red green blue, alpha; u v) are kept.
    void assignSlots(Element& e, int (*slotOf)(const std::string&)) {
        e.slot.assign(e.properties.size(), -1);
        int at[kSlots];
        std::fill(std::begin(at), std::end(at), -1);
        for (size_t i = 0; i < e.properties.size(); ++i) {
            const Property& p = e.properties[i];
            const int s = p.isList ? -1 : slotOf(p.name);
            if (s >= 0 && at[s] < 0) at[s] = static_cast<int>(i);
        }
        if (e.role == Role::Vertex)
            for (int a = 0; a < 3; ++a) at[a] = e.coordinate[a];
        else
            at[kX] = at[kY] = at[kZ] = -1;
        e.normal = at[kNx] >= 0 && at[kNy] >= 0 && at[kNz] >= 0;
        e.colour = at[kRed] >= 0 && at[kGreen] >= 0 && at[kBlue] >= 0;
        e.alpha = e.colour && at[kAlpha] >= 0;
        e.uv = at[kU] >= 0 && at[kV] >= 0;
        const bool keep[kSlots] = {true,     true,     true,     e.normal, e.normal, e.normal,
                                   e.colour, e.colour, e.colour, e.alpha,  e.uv,     e.uv};
        for (int s = 0; s < kSlots; ++s)
            if (at[s] >= 0 && keep[s]) {
                e.slot[static_cast<size_t>(at[s])] = s;
                e.slotType[s] = e.properties[static_cast<size_t>(at[s])].type;
                if (s >= kNx) e.attributes = true;
            }
        for (size_t i = 0; i < e.properties.size(); ++i)
            if (e.slot[i] < 0 && static_cast<int>(i) != e.indexList)
                dropped.push_back(e.name + " property '" + e.properties[i].name + "'");
    }

    // The attributes of a record read into raw values by slot.
    void keepAttributes(const Element& e, const double* raw) {
        if (e.role == Role::Vertex) {
            if (e.normal)
                mesh->normals.values.push_back({static_cast<float>(raw[kNx]), static_cast<float>(raw[kNy]),
                                                static_cast<float>(raw[kNz])});
            if (e.colour)
                mesh->colours.values.push_back(
                    {colourValue(raw[kRed], e.slotType[kRed]), colourValue(raw[kGreen], e.slotType[kGreen]),
                     colourValue(raw[kBlue], e.slotType[kBlue]),
                     e.alpha ? colourValue(raw[kAlpha], e.slotType[kAlpha]) : 1.0f});
            if (e.uv) mesh->uvs.values.push_back({static_cast<float>(raw[kU]), static_cast<float>(raw[kV])});
        } else if (e.role == Role::Face && e.colour) {
            mesh->faceColours.push_back({colourValue(raw[kRed], e.slotType[kRed]),
                                         colourValue(raw[kGreen], e.slotType[kGreen]),
                                         colourValue(raw[kBlue], e.slotType[kBlue]),
                                         e.alpha ? colourValue(raw[kAlpha], e.slotType[kAlpha]) : 1.0f});
        }
    }

    // The corners name their vertices' values; one warning for what was dropped.
    void finishAttributes() {
        for (CornerValues<Vec3f>* n : {&mesh->normals})
            if (!n->values.empty()) {
                n->byVertex = true;
                n->index = mesh->corners;
            }
        if (!mesh->colours.values.empty()) {
            mesh->colours.byVertex = true;
            mesh->colours.index = mesh->corners;
        }
        if (!mesh->uvs.values.empty()) {
            mesh->uvs.byVertex = true;
            mesh->uvs.index = mesh->corners;
        }
        if (!dropped.empty()) {
            std::string list;
            for (const std::string& d : dropped) list += (list.empty() ? "" : ", ") + d;
            report->warnings.push_back(name + ": not kept: " + list);
        }
    }

    bool addFace(uint32_t count, const std::string& whereText, size_t line, size_t offset) {
        if (count > kMaxFaceCorners) {
            std::string msg = "a face has " + std::to_string(count) + " corners, at most " +
                              std::to_string(kMaxFaceCorners) + " are supported";
            return header.binary ? failAt(offset, whereText + msg) : fail(line, msg);
        }
        mesh->addFace(faceBuffer.data(), count, -1);
        return true;
    }

    std::string indexError(int64_t index) const {
        return "vertex index " + std::to_string(index) + " is out of range (the file has " +
               std::to_string(declaredVertices) + " vertices)";
    }

    // ---- binary body -------------------------------------------------------------

    bool binaryBody() {
        const uint8_t* base = reinterpret_cast<const uint8_t*>(data);
        const bool swap = header.bigEndian;
        size_t at = header.bodyOffset;
        for (const Element& e : header.elements) {
            // a fixed record size lets a whole element be checked and skipped at once
            bool fixed = true;
            size_t recordSize = 0;
            for (const Property& p : e.properties) {
                if (p.isList)
                    fixed = false;
                else
                    recordSize += typeSize(p.type);
            }
            // reserve no more than the bytes left could hold
            const uint64_t fits = (size - at) / std::max<size_t>(recordSize, 1);
            if (e.role == Role::Vertex) mesh->vertices.reserve(std::min<uint64_t>(e.count, fits));
            if (e.role == Role::Face)
                mesh->faceStarts.reserve(1 + std::min<uint64_t>(e.count, (size - at) / 4));
            if (fixed && e.role != Role::Face) {
                if (recordSize != 0 && e.count > (size - at) / recordSize) {
                    const uint64_t complete = (size - at) / recordSize;
                    return failAt(size, "the file ends inside " + e.name + " " + std::to_string(complete) +
                                            " of " + std::to_string(e.count) + " (truncated)");
                }
                if (e.role == Role::Vertex && !readVertices(base, at, e, recordSize)) return false;
                at += recordSize * e.count;
                continue;
            }
            for (uint64_t i = 0; i < e.count; ++i) {
                const size_t recordStart = at;
                auto label = [&] {
                    return e.name + " " + std::to_string(i) + " of " + std::to_string(e.count);
                };
                uint32_t corners = 0;
                bool haveCorners = false;
                float xyz[3] = {0, 0, 0};
                double raw[kSlots] = {};
                for (size_t k = 0; k < e.properties.size(); ++k) {
                    const Property& p = e.properties[k];
                    if (!p.isList) {
                        if (size - at < typeSize(p.type))
                            return failAt(size, "the file ends inside " + label() + " (truncated)");
                        const int s = e.slot.empty() ? -1 : e.slot[k];
                        if (s >= 0 && s < 3 && e.role == Role::Vertex) {
                            xyz[s] = loadCoordinate(base + at, p.type, swap);
                            if (!std::isfinite(xyz[s]))
                                return failAt(at, label() + ": " + notFinite(s, xyz[s]));
                            if (p.type != Type::Float32)
                                precision.value(loadScalar(base + at, p.type, swap), xyz[s], at);
                        } else if (s >= 3) {
                            raw[s] = loadScalar(base + at, p.type, swap);
                        }
                        at += typeSize(p.type);
                        continue;
                    }
                    const size_t countSize = typeSize(p.countType);
                    if (size - at < countSize)
                        return failAt(size, "the file ends inside " + label() + " (truncated)");
                    const int64_t n = loadInteger(base + at, p.countType, swap);
                    const size_t countOffset = at;
                    at += countSize;
                    if (n < 0)
                        return failAt(countOffset, label() + ": negative list length " + std::to_string(n));
                    const size_t itemSize = typeSize(p.type);
                    if (static_cast<uint64_t>(n) > (size - at) / itemSize)
                        return failAt(size, "the file ends inside " + label() + " (truncated)");
                    if (e.role == Role::Face && static_cast<int>(k) == e.indexList) {
                        if (n < 3)
                            return failAt(countOffset,
                                          label() + ": a face needs at least three corners, this one has " +
                                              std::to_string(n));
                        faceBuffer.resize(static_cast<size_t>(n));
                        for (int64_t c = 0; c < n; ++c) {
                            const int64_t index = loadInteger(base + at + static_cast<size_t>(c) * itemSize,
                                                              p.type, swap);
                            if (index < 0 || index >= declaredVertices)
                                return failAt(at + static_cast<size_t>(c) * itemSize,
                                              label() + ": " + indexError(index));
                            faceBuffer[static_cast<size_t>(c)] = static_cast<int32_t>(index);
                        }
                        corners = static_cast<uint32_t>(n);
                        haveCorners = true;
                    }
                    at += static_cast<size_t>(n) * itemSize;
                }
                if (e.role == Role::Vertex) mesh->vertices.push_back({xyz[0], xyz[1], xyz[2]});
                if (haveCorners && !addFace(corners, label() + ": ", 0, recordStart)) return false;
                if (e.attributes) keepAttributes(e, raw);
            }
        }
        if (at < size)
            report->warnings.push_back(name + ": byte " + std::to_string(at) + ": " +
                                       std::to_string(size - at) + " bytes after the last element ignored");
        return true;
    }

    static std::string notFinite(int axis, float value) {
        return std::string("coordinate ") + kAxisNames[axis] + " is " +
               (std::isnan(value) ? "not a number" : "infinite");
    }

    // The vertex records of fixed size from byte `at` on; a coordinate that is
    // not finite is refused with the offset of its bytes.
    bool readVertices(const uint8_t* base, size_t at, const Element& e, size_t recordSize) {
        const bool swap = header.bigEndian;
        const uint8_t* p = base + at;
        size_t offsets[3];
        Type types[3];
        for (int a = 0; a < 3; ++a) {
            size_t off = 0;
            for (int i = 0; i < e.coordinate[a]; ++i) off += typeSize(e.properties[i].type);
            offsets[a] = off;
            types[a] = e.properties[e.coordinate[a]].type;
        }
        for (uint64_t i = 0; i < e.count; ++i, p += recordSize) {
            const Vec3f v{loadCoordinate(p + offsets[0], types[0], swap),
                          loadCoordinate(p + offsets[1], types[1], swap),
                          loadCoordinate(p + offsets[2], types[2], swap)};
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
                const int a = !std::isfinite(v.x) ? 0 : !std::isfinite(v.y) ? 1 : 2;
                const float value = a == 0 ? v.x : a == 1 ? v.y : v.z;
                return failAt(static_cast<size_t>(p - base) + offsets[a],
                              e.name + " " + std::to_string(i) + " of " + std::to_string(e.count) + ": " +
                                  notFinite(a, value));
            }
            mesh->vertices.push_back(v);
            for (int a = 0; a < 3; ++a)
                if (types[a] != Type::Float32)
                    precision.value(loadScalar(p + offsets[a], types[a], swap),
                                    a == 0   ? v.x
                                    : a == 1 ? v.y
                                             : v.z,
                                    static_cast<size_t>(p - base) + offsets[a]);
            if (e.attributes) {
                double raw[kSlots] = {};
                size_t off = 0;
                for (size_t k = 0; k < e.properties.size(); ++k) {
                    const int s = e.slot[k];
                    if (s >= 3) raw[s] = loadScalar(p + off, e.properties[k].type, swap);
                    off += typeSize(e.properties[k].type);
                }
                keepAttributes(e, raw);
            }
        }
        return true;
    }

    // ---- text body ---------------------------------------------------------------

    // Values of the text body, read as a stream of tokens: an element may go on
    // over several lines, but it ends its last line.
    bool textBody() {
        scan::TokenCursor tokens(data + header.bodyOffset, size - header.bodyOffset);
        tokens.lines.lineNumber = header.bodyLine - 1;
        const char* token;
        const char* end;
        auto lineNow = [&] { return tokens.line ? tokens.line : tokens.lines.lineNumber; };
        for (const Element& e : header.elements) {
            if (e.properties.empty()) continue; // records of nothing
            if (e.role == Role::Vertex) mesh->vertices.reserve(std::min<uint64_t>(e.count, size / 6));
            for (uint64_t i = 0; i < e.count; ++i) {
                float xyz[3] = {0, 0, 0};
                double raw[kSlots] = {};
                uint32_t corners = 0;
                bool haveCorners = false;
                size_t elementLine = 0;
                for (size_t k = 0; k < e.properties.size(); ++k) {
                    const Property& prop = e.properties[k];
                    auto ends = [&] {
                        return fail(lineNow(), "the file ends inside " + e.name + " " + std::to_string(i) +
                                                   " of " + std::to_string(e.count));
                    };
                    if (!tokens.next(&token, &end)) return ends();
                    if (k == 0) elementLine = tokens.line;
                    if (!prop.isList) {
                        const int s = e.slot.empty() ? -1 : e.slot[k];
                        const int axis = e.role == Role::Vertex && s >= 0 && s < 3 ? s : -1;
                        if (!scalarToken(token, end, prop.type, axis >= 0 ? &xyz[axis] : nullptr, tokens.line,
                                         s >= 3 ? &raw[s] : nullptr))
                            return false;
                        continue;
                    }
                    int64_t n;
                    const char* q = token;
                    if (!scan::parseInt(q, end, &n) || n < 0)
                        return fail(tokens.line, "bad list length '" + scan::tokenText(token, end) + "'");
                    const bool isIndexList = e.role == Role::Face && static_cast<int>(k) == e.indexList;
                    if (isIndexList) {
                        if (n < 3)
                            return fail(tokens.line, "a face needs at least three corners, this one has " +
                                                         std::to_string(n));
                        if (n > kMaxFaceCorners)
                            return fail(tokens.line, "a face has " + std::to_string(n) +
                                                         " corners, at most " +
                                                         std::to_string(kMaxFaceCorners) + " are supported");
                        faceBuffer.resize(static_cast<size_t>(n));
                    }
                    for (int64_t c = 0; c < n; ++c) {
                        if (!tokens.next(&token, &end)) return ends();
                        if (!isIndexList) {
                            if (!scalarToken(token, end, prop.type, nullptr, tokens.line)) return false;
                            continue;
                        }
                        int64_t index;
                        const char* r = token;
                        if (!scan::parseInt(r, end, &index))
                            return fail(tokens.line,
                                        "bad vertex index '" + scan::tokenText(token, end) + "'");
                        if (index < 0 || index >= declaredVertices)
                            return fail(tokens.line, indexError(index));
                        faceBuffer[static_cast<size_t>(c)] = static_cast<int32_t>(index);
                    }
                    if (isIndexList) {
                        corners = static_cast<uint32_t>(n);
                        haveCorners = true;
                    }
                }
                if (const char* extra = tokens.restOfLine())
                    return fail(
                        tokens.line,
                        scan::unexpected(
                            extra, tokens.last,
                            (e.name + " " + std::to_string(i) + " of " + std::to_string(e.count)).c_str()));
                if (e.role == Role::Vertex) mesh->vertices.push_back({xyz[0], xyz[1], xyz[2]});
                if (haveCorners && !addFace(corners, "", elementLine, 0)) return false;
                if (e.attributes) keepAttributes(e, raw);
            }
        }
        if (tokens.next(&token, &end))
            report->warnings.push_back(where(name, tokens.line) + "data after the last element ignored");
        return true;
    }

    // ---- a large text body in pieces -----------------------------------------

    // A body of nothing but the vertex lines "x y z" and then the face lines
    // "n i j k ...", one record a line as writers put them, under a header of
    // just those two elements (float x, y, z; the corner list alone), read in
    // pieces cut at line ends, several a thread. The pieces' lines are counted
    // first, so that each knows whose record each of its lines holds: the
    // vertices go straight to their place, the faces are copied in behind one
    // another. Anything else (a record over two lines, a blank line among
    // them, an index out of range, data after the last face) leaves the body
    // to textBody, which gives the same mesh and the exact messages: false
    // then, and the mesh is as it was.
    bool textBodyInPieces() {
        const size_t bodySize = size - header.bodyOffset;
        const unsigned threads = pieces::threadsFor(bodySize);
        if (threads == 0 || header.elements.size() != 2) return false;
        const Element& v = header.elements[0];
        const Element& f = header.elements[1];
        if (v.role != Role::Vertex || f.role != Role::Face || v.properties.size() != 3 ||
            f.properties.size() != 1 || v.count == 0 || f.count == 0)
            return false;
        for (int a = 0; a < 3; ++a)
            if (v.coordinate[a] != a || isInteger(v.properties[a].type)) return false;
        const size_t vertexCount = static_cast<size_t>(v.count), faceCount = static_cast<size_t>(f.count);

        struct Piece : pieces::Piece {
            size_t lines = 0, firstLine = 0; // body lines, from 0
        };
        const char* const body = data + header.bodyOffset;
        const char* const stop = data + size;
        std::vector<Piece> pieces = pieces::cut<Piece>(body, stop, threads);
        // the lines as scan::LineCursor counts them: LF, CR or CR LF ends one,
        // and the last counts without
        runSideBySide(threads, pieces.size(), [&](size_t t) {
            Piece& piece = pieces[t];
            size_t n = 0;
            if (!std::memchr(piece.begin, '\r', static_cast<size_t>(piece.end - piece.begin))) {
                n = static_cast<size_t>(std::count(piece.begin, piece.end, '\n'));
            } else {
                for (const char* p = piece.begin; p < piece.end; ++p)
                    n += *p == '\n' || (*p == '\r' && !(p + 1 < piece.end && p[1] == '\n'));
            }
            if (piece.end == stop && piece.end > piece.begin && piece.end[-1] != '\n' &&
                piece.end[-1] != '\r')
                ++n;
            piece.lines = n;
        });
        size_t lines = 0;
        for (Piece& piece : pieces) {
            piece.firstLine = lines;
            lines += piece.lines;
        }
        if (lines < vertexCount + faceCount) return false;

        // room taken here, from the heap the rest of the run reuses
        try {
            mesh->vertices.resize(vertexCount);
            for (Piece& piece : pieces) {
                const size_t bytes = static_cast<size_t>(piece.end - piece.begin);
                piece.faceStarts.reserve(bytes / 8 + 1);
                piece.corners.reserve(bytes / 4);
            }
        } catch (const std::bad_alloc&) {
            mesh->vertices.clear();
            return false;
        }
        const bool plain = pieces::readAll(
            threads, pieces, [&](Piece& piece) { return readPiece(piece, vertexCount, faceCount); });
        const pieces::Places at = pieces::place(pieces, 0, 0, 0);
        if (!plain || at.corners > UINT32_MAX || at.faces != faceCount) {
            mesh->vertices.clear();
            return false;
        }
        mesh->corners.resize(at.corners);
        mesh->faceStarts.resize(at.faces + 1);
        pieces::join(threads, pieces, 0, at, mesh, [](size_t) {});
        // the pieces count their lines from the body's start
        pieces::mergePrecision(pieces, &precision, [](size_t) { return size_t(0); });
        return true;
    }

    static bool inlineBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

    // The piece's lines, each the record its number says; false for anything else.
    template <typename Piece>
    bool readPiece(Piece& piece, size_t vertexCount, size_t faceCount) {
        const char* const end = piece.end;
        auto lineEnd = [end](const char* p) {
            while (p < end && *p != '\n' && *p != '\r') ++p;
            return p;
        };
        auto atLineEnd = [end](const char* p) { return p == end || *p == '\n' || *p == '\r'; };
        // an unsigned index or count: digits, or what parseInt takes
        auto integer = [&](const char*& p, int64_t* value) {
            if (static_cast<unsigned char>(*p - '0') <= 9)
                return scan::parseDigits(p, end, value) && (atLineEnd(p) || inlineBlank(*p));
            return scan::parseInt(p, lineEnd(p), value);
        };
        const char* p = piece.begin;
        for (size_t k = piece.firstLine; p < end; ++k) {
            const size_t number = header.bodyLine + k;
            while (p < end && inlineBlank(*p)) ++p;
            if (k < vertexCount) {
                float xyz[3];
                for (float& c : xyz) {
                    while (p < end && inlineBlank(*p)) ++p;
                    const char* token = p;
                    if (piece.precision.shortCoordinate(p, end, &c, number)) continue;
                    const char* stopAt = lineEnd(p);
                    if (p >= stopAt || !scan::parseFloat(p, stopAt, &c) || !std::isfinite(c)) return false;
                    piece.precision.text(token, p, c, number);
                }
                mesh->vertices[k] = {xyz[0], xyz[1], xyz[2]};
            } else if (k < vertexCount + faceCount) {
                int64_t n = 0;
                if (atLineEnd(p) || !integer(p, &n) || n < 3 || n > kMaxFaceCorners) return false;
                for (int64_t c = 0; c < n; ++c) {
                    while (p < end && inlineBlank(*p)) ++p;
                    int64_t index = 0;
                    if (atLineEnd(p) || !integer(p, &index) || index < 0 ||
                        index >= static_cast<int64_t>(vertexCount))
                        return false;
                    piece.corners.push_back(static_cast<int32_t>(index));
                }
                piece.faceStarts.push_back(static_cast<uint32_t>(piece.corners.size()));
            }
            while (p < end && inlineBlank(*p)) ++p;
            if (!atLineEnd(p)) return false;
            if (p < end && *p++ == '\r' && p < end && *p == '\n') ++p;
        }
        return true;
    }

    bool scalarToken(const char* token, const char* end, Type type, float* coordinate, size_t line,
                     double* attribute = nullptr) {
        const char* q = token;
        if (isInteger(type)) {
            int64_t v;
            if (!scan::parseInt(q, end, &v))
                return fail(line, "bad integer '" + scan::tokenText(token, end) + "'");
            if (coordinate) *coordinate = static_cast<float>(v);
            if (coordinate) precision.value(static_cast<double>(v), *coordinate, line);
            if (attribute) *attribute = static_cast<double>(v);
            return true;
        }
        float f;
        scan::Decimal d;
        if (scan::parseShortFloat(q, end, &f, &d)) {
            if (attribute) *attribute = f;
            if (coordinate) *coordinate = f;
            if (coordinate) precision.decimal(d.digits, d.mantissa, d.scale, d.value, f, line);
            return true;
        }
        if (!scan::parseFloat(q, end, &f))
            return fail(line, "bad number '" + scan::tokenText(token, end) + "'");
        if (attribute) *attribute = f;
        if (coordinate && !std::isfinite(f)) return fail(line, scan::notFinite(token, end));
        if (coordinate) *coordinate = f;
        if (coordinate) precision.text(token, end, f, line);
        return true;
    }

    PrecisionWatch precision;
};

} // namespace

bool parsePly(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report) {
    *mesh = Mesh{};
    PlyReader reader{data, size, name, mesh, report, {}, {}, 0, {}, {}, {}};
    if (!reader.parseHeader()) return false;
    const bool ok = reader.header.binary ? reader.binaryBody()
                                         : reader.textBodyInPieces() || reader.textBody();
    mesh->faceMaterials.clear();
    if (ok) reader.finishAttributes();
    if (ok) reader.precision.warn(name, reader.header.binary, report);
    mesh->readAs = reader.header.binary ? Format::PlyBinary : Format::Ply;
    return ok;
}

// ---- writer ------------------------------------------------------------------------

void writePly(const Mesh& mesh, bool binary, const std::string& name, ChunkedOut& o, Report* report) {
    const size_t faces = mesh.faceCount();
    uint32_t largest = 0;
    for (size_t f = 0; f < faces; ++f) largest = std::max(largest, mesh.cornerCount(f));
    const bool wideCounts = largest > 255;
    const PerVertex per = perVertexAttributes(mesh, name, "PLY", report);
    bool alpha = false;
    for (const Colour& c : per.colours) alpha = alpha || c.a != 1;
    bool faceAlpha = false;
    for (const Colour& c : mesh.faceColours) faceAlpha = faceAlpha || c.a != 1;

    // the values after x y z, as floats (normals, texture points) and bytes (colours)
    const size_t bytesAfter = per.colours.empty() ? 0 : alpha ? 4 : 3;
    const TextExtras extras = textExtras(mesh, per, ColourForm{true, alpha}, ColourForm{true, faceAlpha});

    o.text("ply\n");
    o.text(binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
    o.text("comment written by parvilune\n");
    o.text("element vertex " + std::to_string(mesh.vertices.size()) + "\n");
    o.text("property float x\nproperty float y\nproperty float z\n");
    if (!per.normals.empty()) o.text("property float nx\nproperty float ny\nproperty float nz\n");
    if (!per.colours.empty()) o.text("property uchar red\nproperty uchar green\nproperty uchar blue\n");
    if (alpha) o.text("property uchar alpha\n");
    if (!per.uvs.empty()) o.text("property float s\nproperty float t\n");
    o.text("element face " + std::to_string(faces) + "\n");
    o.text(wideCounts ? "property list int int vertex_indices\n"
                      : "property list uchar int vertex_indices\n");
    if (extras.faceWidth) o.text("property uchar red\nproperty uchar green\nproperty uchar blue\n");
    if (faceAlpha) o.text("property uchar alpha\n");
    o.text("end_header\n");
    if (!binary) {
        writeTextBody(mesh, o, extras);
        return;
    }
    // binary: the same values in the header's order and types
    auto putVertexExtras = [&](size_t v) {
        const float* x = extras.vertexValues.data() + v * extras.vertexWidth;
        size_t k = 0;
        if (!per.normals.empty()) {
            o.bytes(reinterpret_cast<const char*>(x), 12);
            k = 3;
        }
        for (size_t b = 0; b < bytesAfter; ++b) {
            const char byte = static_cast<char>(static_cast<uint8_t>(x[k + b]));
            o.bytes(&byte, 1);
        }
        k += bytesAfter;
        if (!per.uvs.empty()) o.bytes(reinterpret_cast<const char*>(x + k), 8);
    };
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Vec3f& p = mesh.vertices[v];
        const float xyz[3] = {p.x, p.y, p.z};
        o.bytes(reinterpret_cast<const char*>(xyz), 12);
        if (extras.vertexWidth) putVertexExtras(v);
    }
    for (size_t f = 0; f < faces; ++f) {
        const uint32_t n = mesh.cornerCount(f);
        if (wideCounts) {
            const int32_t count = static_cast<int32_t>(n);
            o.bytes(reinterpret_cast<const char*>(&count), 4);
        } else {
            const char count = static_cast<char>(static_cast<uint8_t>(n));
            o.bytes(&count, 1);
        }
        o.bytes(reinterpret_cast<const char*>(mesh.faceCorners(f)), n * 4u);
        for (size_t b = 0; b < extras.faceWidth; ++b) {
            const char byte = static_cast<char>(
                static_cast<uint8_t>(extras.faceValues[f * extras.faceWidth + b]));
            o.bytes(&byte, 1);
        }
    }
}

} // namespace cli
