// glTF 2.0: the JSON form (.gltf, buffers in data: URIs or in files beside it)
// and the binary form (.glb), read through tinygltf.
#ifndef PARVILUNE_CLI_MESH_GLTF_H
#define PARVILUNE_CLI_MESH_GLTF_H

#include "mesh_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class ChunkedOut;

// True for a GLB header, or for text that opens a JSON object naming an asset.
bool looksLikeGlb(const char* data, size_t size);
bool looksLikeGltf(const char* data, size_t size);

// Reads the triangles of the default scene, either form (the bytes decide),
// with the node transforms applied. Positions that the file repeats at
// attribute seams become one vertex; normals, texture coordinates and colours
// stay per corner. Buffers named by URI are read only when they are plain
// relative file names inside source.directory.
bool readGltf(const ReadSource& source, Mesh* mesh, Report* report);

// The real path of the file `name` (a relative path, %-escapes decoded) names
// below `directory`, as the reader follows buffer URIs: no absolute path,
// scheme, drive letter or "..", and no link that leads out. Empty, with *why
// set, otherwise; an empty `directory` (standard input) names no files.
std::string fileBelowDirectory(const std::string& directory, const std::string& name, std::string* why);

// A file a glTF names (a buffer, an image), read whole into `bytes`: opened
// without waiting, so that a FIFO put in its place cannot hang the read, and
// refused when it is not a regular file or holds more than `limit` bytes.
// For a failed open, *openErrno is the open's errno. For std::string and
// std::vector<unsigned char>.
enum class NamedFileRead { done, cannotOpen, notRegular, tooLarge };
template <typename Bytes>
NamedFileRead readNamedFile(const std::string& path, uint64_t limit, Bytes* bytes, int* openErrno);

// Writes triangles: each polygon is split into a fan from its first corner.
// One primitive per material; the buffer goes into a data: URI (.gltf) or the
// binary chunk (.glb).
void writeGltf(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report);
void writeGlb(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report);

} // namespace cli

#endif
