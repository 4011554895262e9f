// Mesh files for the command-line tool: OBJ, OFF and PLY readers and writers
// that keep vertex indices exactly as the file has them.
#ifndef PARVILUNE_CLI_MESH_IO_H
#define PARVILUNE_CLI_MESH_IO_H

#include "frame/host_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A polygon mesh as a file holds it: faces as runs of corners in one array.
struct Mesh {
    std::vector<Vec3f> vertices;
    std::vector<uint32_t> faceStarts{0};  // faceCount + 1 offsets into corners
    std::vector<int32_t> corners;         // 0-based vertex indices
    std::vector<int32_t> faceMaterials;   // per face, index into materialNames or -1; may be empty
    std::vector<std::string> materialNames;
    std::vector<std::string> materialLibraries; // OBJ mtllib names, written back as they came

    size_t faceCount() const { return faceStarts.size() - 1; }
    uint32_t cornerCount(size_t face) const { return faceStarts[face + 1] - faceStarts[face]; }
    const int32_t* faceCorners(size_t face) const { return corners.data() + faceStarts[face]; }
    int32_t materialOf(size_t face) const { return face < faceMaterials.size() ? faceMaterials[face] : -1; }
    void addFace(const int32_t* indices, uint32_t count, int32_t material);
};

enum class Format { Unknown, Obj, Off, Ply, PlyBinary };

// "obj", "off", "ply", "ply-binary"; Unknown for anything else.
Format formatFromName(std::string_view name);
// By the file's extension, without regard to case; Unknown when none fits.
Format formatFromPath(std::string_view path);
const char* formatName(Format format);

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
bool parseObj(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
bool parseOff(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);
bool parsePly(const char* data, size_t size, const std::string& name, Mesh* mesh, Report* report);

// Where a writer hands on its bytes, a chunk at a time (a file being written,
// for one).
class ByteSink {
public:
    virtual void put(const char* data, size_t size) = 0;

protected:
    ~ByteSink() = default;
};

// Appends the file's bytes to *out. Coordinates are written in the shortest form
// that reads back as the same float32 value. Formats that cannot hold material
// names add a warning when the mesh has some.
void writeMesh(const Mesh& mesh, Format format, const std::string& name, std::string* out,
               Report* report);
// The same bytes handed to a sink in chunks, without holding the whole file.
void writeMesh(const Mesh& mesh, Format format, const std::string& name, ByteSink* out, Report* report);
void writeObj(const Mesh& mesh, std::string* out);
void writeOff(const Mesh& mesh, std::string* out);
void writePly(const Mesh& mesh, bool binary, std::string* out);

} // namespace cli

#endif
