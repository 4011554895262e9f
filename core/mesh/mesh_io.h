// Mesh files for the command-line tool: the mesh as a file holds it, and the
// readers and writers that keep vertex indices exactly as the file has them.
#ifndef PARVILUNE_CLI_MESH_IO_H
#define PARVILUNE_CLI_MESH_IO_H

#include "formats.h"
#include "frame/host_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct Vec2f {
    float u, v;
};

// Red, green, blue and alpha from 0 to 1.
struct Colour {
    float r, g, b, a;
};

// Values attached to the corners of the faces: `index` runs parallel to
// Mesh::corners and names an entry of `values`, or -1 where a corner has none.
// An empty `index` means no corner has one. Corners share a value by sharing
// its index, as OBJ's vt and vn do; a format that holds values per vertex (PLY,
// OFF, OBJ colours) is read with the vertex's index as the value's and sets
// byVertex.
template <typename T>
struct CornerValues {
    std::vector<T> values;
    std::vector<int32_t> index;
    // values[v] is vertex v's own value for every vertex v; corners may still
    // name other entries (a mirrored normal at a vertex both halves share)
    bool byVertex = false;

    bool empty() const { return index.empty(); }
    void clear() {
        values.clear();
        index.clear();
        byVertex = false;
    }
};

// An image of a glTF texture: the URI of a file beside the glTF, or the bytes
// the file held (in a buffer view or a data: URI) with their media type.
struct GltfImage {
    std::string uri;
    std::string mimeType;
    std::string bytes;
    std::string name;
};

// A glTF texture as its file gave it: its JSON, in which "source" (and any
// extension's "source") names an entry of `images` and "sampler", when
// there is one, is 0 for `sampler`, the sampler's JSON.
struct GltfTexture {
    std::string json;
    std::string sampler;
    std::vector<GltfImage> images;
};

// A material of the faces: its name, and what glTF says of its look.
struct Material {
    Material() = default;
    explicit Material(std::string named) : name(std::move(named)) {}

    std::string name;
    bool hasBaseColour = false;
    Colour baseColour{1, 1, 1, 1};
    std::string texture;       // the base colour texture's file name or URI; empty for none
    std::string normalTexture; // the normal map's, likewise
    // glTF: the material's JSON as the file gave it (every field, extensions
    // and extras), each texture reference's "index" naming an entry of
    // gltfTextures; empty for a material that came from no glTF file
    std::string gltfJson;
    std::vector<GltfTexture> gltfTextures;
    std::vector<std::string> gltfRequired; // the extensions it uses that its file required
};

// A polygon mesh as a file holds it: faces as runs of corners in one array,
// and what the file attaches to the corners, the faces and the whole.
struct Mesh {
    std::vector<Vec3f> vertices;
    std::vector<uint32_t> faceStarts{0}; // faceCount + 1 offsets into corners
    std::vector<int32_t> corners;        // 0-based vertex indices

    // per corner
    CornerValues<Vec2f> uvs;
    CornerValues<Vec3f> normals;
    CornerValues<Colour> colours;

    // per face; each array is empty or has one entry per face
    std::vector<int32_t> faceMaterials; // index into materials or -1
    std::vector<Colour> faceColours;
    std::vector<int32_t> faceGroups;    // index into groupNames or -1 (OBJ g)
    std::vector<int32_t> faceObjects;   // index into objectNames or -1 (OBJ o)
    std::vector<int32_t> faceSmoothing; // OBJ s: the group number, 0 for off

    std::vector<Material> materials;
    std::vector<std::string> groupNames; // the names of a g line, as written
    std::vector<std::string> objectNames;
    std::vector<std::string> materialLibraries; // OBJ mtllib names, written back as they came
    // glTF: the names of the one mesh and node that the faces came from
    std::string meshName, nodeName;

    // what the reader did to the file's own data
    size_t weldedCorners = 0; // corners joined to an earlier vertex at the same position (STL, glTF)
    // the encoding of a format that has two (Ply or PlyBinary, Stl or StlAscii);
    // Unknown for the others: a write to the same format keeps it
    Format readAs = Format::Unknown;

    size_t faceCount() const { return faceStarts.size() - 1; }
    uint32_t cornerCount(size_t face) const { return faceStarts[face + 1] - faceStarts[face]; }
    const int32_t* faceCorners(size_t face) const { return corners.data() + faceStarts[face]; }
    int32_t materialOf(size_t face) const { return face < faceMaterials.size() ? faceMaterials[face] : -1; }
    void addFace(const int32_t* indices, uint32_t count, int32_t material);
    // The Keep bits of what this mesh carries.
    uint32_t carries() const;
};

// What a read or a write has to say: warnings are recoverable, an error is fatal.
// Each is a sentence that starts with the file name and the line or byte offset.
struct Report {
    std::vector<std::string> warnings;
    std::string error; // empty when the operation succeeded
    bool ok() const { return error.empty(); }
};

// The most corners a face may have: the host's corner count is 16 bits.
constexpr uint32_t kMaxFaceCorners = 32767;

// Parses a mesh held in memory. `name` is the file name used in messages.
// For PLY the header decides between text and binary (Ply and PlyBinary alike).
// Returns false with report->error set; *mesh is then unspecified.
bool parseMesh(const char* data, size_t size, Format format, const std::string& name, Mesh* mesh,
               Report* report);
bool readMesh(const ReadSource& source, Format format, Mesh* mesh, Report* report);
bool parseObj(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
bool parseOff(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
bool parsePly(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
// Binary or text, as the content says; corners at one position share a vertex.
bool parseStl(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
bool looksLikeStl(const char* data, size_t size);
// True when the size is that of a binary STL of the triangle count its header
// gives (84 + 50 n bytes), whatever its first bytes say.
bool stlSizeFitsBinary(const char* data, size_t size);
// False for bytes the format holds in binary (GLB, a binary STL by its
// size): those are never taken for encoded text.
bool textMayBeEncoded(const char* data, size_t size, Format format);

// Whether reading a file written in `format` gives back other faces than the
// mesh's: STL and glTF hold triangles whose corners are joined by position.
bool readBackChangesShape(Format format);
// The vertices and faces (nothing else) that reading back the mesh written in
// `format` gives: for STL and glTF each face fanned into triangles from its
// first corner, as the writers split them, and corners welded by position as
// the readers join them (glTF's reader then drops triangles with a repeated
// vertex); the mesh's own for the other formats. Vertex numbers may differ
// from the reader's, nothing else.
Mesh shapeAsRead(const Mesh& mesh, Format format);

// Where a writer hands on its bytes, a chunk at a time (a file being written,
// for one).
class ByteSink {
public:
    virtual void put(const char* data, size_t size) = 0;

protected:
    ~ByteSink() = default;
};

// Appends the file's bytes to *out. Coordinates are written in the shortest form
// that reads back as the same float32 value. What the mesh carries and the
// format cannot hold gets one warning.
void writeMesh(const Mesh& mesh, Format format, const std::string& name, std::string* out, Report* report);
// The same bytes handed to a sink in chunks, without holding the whole file.
void writeMesh(const Mesh& mesh, Format format, const std::string& name, ByteSink* out, Report* report);

// An OBJ file in two parts, the first of which may be written before the mesh
// is whole: the v lines of a run of vertices, then the rest of the file of a
// mesh whose vertices start with that run. Only for a mesh whose OBJ file
// starts with its v lines and whose v lines hold positions alone
// (objStartsWithVertexLines: no mtllib lines, no vertex colours); the two
// parts then make the bytes, and the report, writeMesh would make. The v
// lines are formatted on the calling thread alone.
bool objStartsWithVertexLines(const Mesh& mesh);
void writeObjVertexLines(const std::vector<Vec3f>& vertices, ByteSink* out);
void writeObjAfter(const Mesh& mesh, size_t verticesWritten, const std::string& name, ByteSink* out,
                   Report* report);

} // namespace cli

#endif
