// The mesh file formats the command reads and writes, one row each: the name
// the options take, the extensions, how the content is recognised, the reader,
// the writer and what the format keeps. Format choice, the help text and the
// "unknown format" messages all come from this table.
#ifndef PARVILUNE_CLI_FORMATS_H
#define PARVILUNE_CLI_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Mesh;
struct Report;
class ChunkedOut;

enum class Format { Unknown, Obj, Off, Ply, PlyBinary, Stl, StlAscii, Gltf, Glb };

// What a mesh carries besides positions and polygons, one bit each; a format's
// row says which of them its files hold.
enum Keep : uint32_t {
    kKeepMaterialNames = 1u << 0,     // a material name per face
    kKeepMaterialLibraries = 1u << 1, // OBJ mtllib names
    kKeepMaterialLooks = 1u << 2,     // a material's base colour and texture
    kKeepUvs = 1u << 3,               // texture coordinates
    kKeepNormals = 1u << 4,           // normals
    kKeepVertexColours = 1u << 5,     // colours at the vertices (or corners)
    kKeepFaceColours = 1u << 6,       // a colour per face
    kKeepGroups = 1u << 7,            // OBJ g groups
    kKeepObjects = 1u << 8,           // OBJ o names
    kKeepSmoothing = 1u << 9,         // OBJ s smoothing groups
    kKeepMeshNames = 1u << 10,        // glTF mesh and node names
};

// Every kept-bit with its words in messages and help ("texture coordinates").
struct KeepName {
    Keep bit;
    const char* words;
};
const std::vector<KeepName>& keepNames();

// The bytes of a file to read, and where it came from.
struct ReadSource {
    const char* data = nullptr;
    size_t size = 0;
    std::string name;      // for messages: the path, or "<stdin>"
    std::string directory; // where files that it names are found; empty for standard input
};

struct FormatRow {
    Format format;
    const char* name;       // as --format and --input-format take it
    const char* title;      // for people: "Wavefront OBJ"
    const char* extensions; // ".obj", space-separated; empty for a variant chosen only by name
    // True when the bytes look like this format; null when the content cannot tell.
    bool (*detect)(const char* data, size_t size);
    // Fills *mesh, or false with report->error set.
    bool (*read)(const ReadSource& source, Mesh* mesh, Report* report);
    // The file for `mesh`; `name` is for messages. Errors and warnings on report.
    void (*write)(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report);
    uint32_t keeps; // Keep bits
};

// Every row, in the order of the help text and of content detection.
const std::vector<FormatRow>& formatTable();
// The row of a format; null for Unknown.
const FormatRow* formatRow(Format format);

// By name as the options take it; Unknown for anything else.
Format formatFromName(std::string_view name);
// By the file's extension, without regard to case; Unknown when none fits.
Format formatFromPath(std::string_view path);
// By the content, for input whose name does not tell; Unknown when nothing fits.
Format formatFromContent(const char* data, size_t size);
const char* formatName(Format format);

// "obj, off, ply or ply-binary", for messages.
std::string formatNameList();
// ".obj, .off or .ply", for messages.
std::string extensionList();
// One line per format: name, title, extensions and what it keeps, for --help.
std::string formatHelp(const char* indent);
// "texture coordinates, normals": the words of the bits set.
std::string keepWords(uint32_t bits);

} // namespace cli

#endif
