// The table of mesh file formats and what derives from it.
#include "formats.h"

#include "mesh_gltf.h"
#include "mesh_io.h"
#include "text_encoding.h"
#include "text_out.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cli {
namespace {

// ---- content detection ---------------------------------------------------------------

// The first line that is not blank, without its line break and leading blanks.
std::string_view firstLine(const char* data, size_t size) {
    // The returned view points into the caller's buffer, so it lasts no longer than that buffer
    // does. Data that is empty or all blanks gives an empty view.
    const char* p = data;
    const char* end = data + size;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        if (p >= end) return {};
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        return std::string_view(p, static_cast<size_t>(stop - p));
    }
}

bool looksLikeOff(const char* data, size_t size) {
    const std::string_view line = firstLine(data, size);
    // What stands before the first "OFF" may hold only characters of the set below, in whatever
    // order: "COFF" has at = 1 and the prefix "C", while "# OFF" is refused for its '#'. What
    // follows must be a blank or the line's end, so "OFFSET" is refused too.
    const size_t at = line.find("OFF");
    if (at == std::string_view::npos) return false;
    const std::string_view prefix = line.substr(0, at);
    return prefix.find_first_not_of("STCN4n") == std::string_view::npos &&
           (line.size() == at + 3 || line[at + 3] == ' ' || line[at + 3] == '\t');
}

// "ply" alone on the first line, blanks after it allowed
bool looksLikePly(const char* data, size_t size) {
    // Four bytes are the least that can match: the three letters and a line break. Unlike the OFF
    // test this one skips no leading blanks, and data that ends before a line break is refused.
    if (size < 4 || std::memcmp(data, "ply", 3) != 0) return false;
    size_t i = 3;
    while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
    return i < size && (data[i] == '\n' || data[i] == '\r');
}

// The first statements of an OBJ file are comments or OBJ keywords.
bool looksLikeObj(const char* data, size_t size) {
    static const char* const keywords[] = {"v", "vt", "vn", "vp", "f",      "l",
                                           "p", "o",  "g",  "s",  "usemtl", "mtllib"};
    const char* p = data;
    // Looking at no more than 4096 bytes keeps the test cheap on large files.
    const char* end = data + std::min<size_t>(size, 4096);
    bool statement = false;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        // Past this point a non-blank character remains, so key below has at least one character
        // and key[0] exists.
        if (p >= end) break;
        const char* word = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        const std::string_view key(word, static_cast<size_t>(p - word));
        if (key[0] != '#') {
            // One line that starts with another word settles the matter: this must stay strict,
            // because the detectors of later rows are asked only after a refusal here.
            if (std::find(std::begin(keywords), std::end(keywords), key) == std::end(keywords)) return false;
            statement = true;
        }
        while (p < end && *p != '\n' && *p != '\r') ++p;
    }
    // Comments alone are not enough, since other text formats may open with '#' lines too; at
    // least one keyword must have been seen.
    return statement;
}

// ---- readers and writers as the table calls them ----------------------------------------

bool readObj(const ReadSource& s, Mesh* mesh, Report* report) {
    return parseObj(s.data, s.size, s.name, mesh, report);
}
bool readOff(const ReadSource& s, Mesh* mesh, Report* report) {
    return parseOff(s.data, s.size, s.name, mesh, report);
}
bool readPly(const ReadSource& s, Mesh* mesh, Report* report) {
    return parsePly(s.data, s.size, s.name, mesh, report);
}
bool readStl(const ReadSource& s, Mesh* mesh, Report* report) {
    return parseStl(s.data, s.size, s.name, mesh, report);
}

// The writers below fix the binary flag of writePly and writeStl, so that one function can serve
// two rows of the table with the same signature.
void writePlyText(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writePly(mesh, false, name, out, report);
}
void writePlyBinary(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writePly(mesh, true, name, out, report);
}
void writeStlBinary(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writeStl(mesh, true, name, out, report);
}
void writeStlText(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writeStl(mesh, false, name, out, report);
}

// texture coordinates, normals and colours per vertex, a colour per face
constexpr uint32_t kPerVertexAndFace = kKeepUvs | kKeepNormals | kKeepVertexColours | kKeepFaceColours;

// The order of rows matters: the lookups by content and by path return the first row that matches.
// The rows with no extension and no detector, ply-binary and stl-ascii, are therefore found only
// by name or by their Format value, and a file read by content or path comes out as the plain Ply
// or Stl row.
const std::vector<FormatRow> kFormats = {
    {Format::Obj, "obj", "Wavefront OBJ", ".obj", looksLikeObj, readObj, writeObj,
     kKeepMaterialNames | kKeepMaterialLibraries | kKeepUvs | kKeepNormals | kKeepVertexColours |
         kKeepGroups | kKeepObjects | kKeepSmoothing},
    {Format::Off, "off", "Object File Format", ".off", looksLikeOff, readOff, writeOff, kPerVertexAndFace},
    {Format::Ply, "ply", "PLY, text (reads binary too)", ".ply", looksLikePly, readPly, writePlyText,
     kPerVertexAndFace},
    {Format::PlyBinary, "ply-binary", "PLY, binary little-endian", "", nullptr, readPly, writePlyBinary,
     kPerVertexAndFace},
    {Format::Stl, "stl", "STL, binary (reads text too)", ".stl", looksLikeStl, readStl, writeStlBinary, 0},
    {Format::StlAscii, "stl-ascii", "STL, text", "", nullptr, readStl, writeStlText, 0},
    {Format::Glb, "glb", "glTF 2.0, binary (written as triangles)", ".glb", looksLikeGlb, readGltf, writeGlb,
     kKeepMaterialNames | kKeepMaterialLooks | kKeepUvs | kKeepNormals | kKeepVertexColours | kKeepMeshNames},
    {Format::Gltf, "gltf", "glTF 2.0, JSON (written as triangles)", ".gltf", looksLikeGltf, readGltf,
     writeGltf,
     kKeepMaterialNames | kKeepMaterialLooks | kKeepUvs | kKeepNormals | kKeepVertexColours | kKeepMeshNames},
};

// The order here is the order of the words in keepWords. A bit that has no entry is left out of
// that text without notice, so a new kKeep bit needs a line here.
const std::vector<KeepName> kKeepNames = {
    {kKeepMaterialNames, "material names"},
    {kKeepMaterialLibraries, "material libraries (mtllib)"},
    {kKeepMaterialLooks, "material colours and textures"},
    {kKeepUvs, "texture coordinates"},
    {kKeepNormals, "normals"},
    {kKeepVertexColours, "vertex colours"},
    {kKeepFaceColours, "face colours"},
    {kKeepGroups, "groups (g)"},
    {kKeepObjects, "object names (o)"},
    {kKeepSmoothing, "smoothing groups (s)"},
    {kKeepMeshNames, "mesh and node names"},
};

std::string lower(std::string_view text) {
    std::string s(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "a, b or c"
std::string joinOr(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // The last item is joined with " or ", the earlier ones with a comma; two items give "a or
        // b", one stands alone and none gives an empty string.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

std::vector<std::string> extensionsOf(const FormatRow& row) {
    std::vector<std::string> out;
    const char* p = row.extensions;
    while (*p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        // The extensions are one string separated by spaces. The check drops the empty piece that
        // trailing spaces would leave, and an empty string yields an empty list.
        if (p > start) out.emplace_back(start, static_cast<size_t>(p - start));
    }
    return out;
}

} // namespace

const std::vector<FormatRow>& formatTable() { return kFormats; }
const std::vector<KeepName>& keepNames() { return kKeepNames; }

const FormatRow* formatRow(Format format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return &row;
    // No row has Format::Unknown, so callers must be ready for null, as formatName is.
    return nullptr;
}

Format formatFromName(std::string_view name) {
    // Names are compared exactly, case included, whereas extensions are matched in lower case.
    for (const FormatRow& row : kFormats)
        if (name == row.name) return row.format;
    return Format::Unknown;
}

Format formatFromPath(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "dir.v2/mesh" the dot is at 3 and the
    // slash at 6, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return Format::Unknown;
    // Only the path's side is lowered, so extensions in the table must be written in lower case.
    const std::string ext = lower(path.substr(dot));
    for (const FormatRow& row : kFormats)
        for (const std::string& e : extensionsOf(row))
            if (e == ext) return row.format;
    return Format::Unknown;
}

Format formatFromContent(const char* data, size_t size) {
    for (const FormatRow& row : kFormats)
        if (row.detect && row.detect(data, size)) return row.format;
    // text behind a byte order mark, or in UTF-16, as the readers will take it
    std::string decoded, why;
    TextEncoding encoding;
    const char* text = data;
    size_t length = size;
    // A failed decoding is not reported from here: the reason in `why` is dropped and the caller
    // sees only Unknown.
    if (!asUtf8(&text, &length, &decoded, &encoding, &why) || encoding == TextEncoding::Utf8)
        return Format::Unknown;
    // Glb is left out because it is a binary container, which decoded text cannot be.
    for (const FormatRow& row : kFormats)
        if (row.detect && row.format != Format::Glb && row.detect(text, length)) return row.format;
    return Format::Unknown;
}

const char* formatName(Format format) {
    const FormatRow* row = formatRow(format);
    return row ? row->name : "unknown";
}

std::string formatNameList() {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats) names.emplace_back(row.name);
    return joinOr(names);
}

std::string extensionList() {
    std::vector<std::string> all;
    for (const FormatRow& row : kFormats)
        for (const std::string& e : extensionsOf(row)) all.push_back(e);
    return joinOr(all);
}

std::string keepWords(uint32_t bits) {
    std::string text;
    // Zero bits give an empty string, which is why formatHelp tests row.keeps before it adds a
    // comma.
    for (const KeepName& k : kKeepNames)
        if (bits & k.bit) text += (text.empty() ? "" : ", ") + std::string(k.words);
    return text;
}

std::string formatHelp(const char* indent) {
    size_t width = 0;
    for (const FormatRow& row : kFormats) width = std::max(width, std::strlen(row.name));
    std::string text;
    for (const FormatRow& row : kFormats) {
        std::string line = std::string(indent) + row.name;
        // Pads each name to the widest plus two, so titles line up: with "ply-binary" (10) as the
        // widest, "obj" gets 10 + 2 - 3 = 9 spaces.
        line.append(width + 2 - std::strlen(row.name), ' ');
        line += row.title;
        const std::vector<std::string> exts = extensionsOf(row);
        if (!exts.empty()) line += " (" + joinOr(exts) + ")";
        line += ":";
        // the words of what it keeps, wrapped under the title
        const std::string hanging(std::strlen(indent) + width + 2, ' ');
        std::string words = "positions, polygons";
        if (row.keeps) words += ", " + keepWords(row.keeps);
        size_t column = line.size();
        size_t at = 0;
        while (at < words.size()) {
            size_t next = words.find(' ', at);
            if (next == std::string::npos) next = words.size();
            const std::string word = words.substr(at, next - at);
            // The 1 is the space put before each word. Lines stay within 79 columns unless a
            // single word is too long for that, and a phrase may be split at its inner spaces.
            if (column + 1 + word.size() > 79) {
                text += line + "\n";
                // One column short of the title, because the space before the next word fills the
                // last one.
                line = hanging.substr(0, hanging.size() - 1);
                column = line.size();
            }
            line += " " + word;
            column += 1 + word.size();
            // Steps over the space; after the last word this passes words.size() and ends the
            // loop.
            at = next + 1;
        }
        text += line + "\n";
    }
    return text;
}

} // namespace cli
