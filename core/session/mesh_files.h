// Mesh files in and out for every front end: the input read and parsed in
// its format, the result written whole or not at all, and the texts that
// describe them.
#ifndef PARVILUNE_SESSION_MESH_FILES_H
#define PARVILUNE_SESSION_MESH_FILES_H

#include "exit_codes.h"
#include "mesh_io.h"
#include "sim_host.h"

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// "<stdin>" for "-", else the path as it is printed (terminalText).
std::string displayName(const std::string& path);

// Reads and parses the input in the format named, else the one its extension
// or, failing that, its content gives; messages on err. kExitOk or kExitInput.
// *read, when given, gets the format the file was read in.
int loadMesh(const std::string& path, Format named, std::istream& in, std::ostream& err, Mesh* mesh,
             Format* read = nullptr);
// The same with the reader's warnings and the error handed back instead.
bool readMeshFile(const std::string& path, Format named, std::istream& in, Mesh* mesh,
                  std::vector<std::string>* warnings, std::string* error, Format* read = nullptr);
// Bytes already in memory, named `name` (the extension tells the format when
// none is named, unless `piped`; else the content), relative references
// resolved in `directory` (empty: none).
bool readMeshBytes(std::string_view data, const std::string& name, const std::string& directory, Format named,
                   bool piped, Mesh* mesh, std::vector<std::string>* warnings, std::string* error,
                   Format* read = nullptr);

// Why the output path cannot be written as a file (it is a directory), or empty.
std::string outputPathProblem(const std::string& path);

// The output's format: as named, else by the extension (Unknown for "-").
Format outputFormat(Format named, const std::string& path);
// The format chosen by extension, in the input's encoding when the input was
// of that format: a binary PLY stays binary, a text STL stays text.
Format inputEncodingKept(Format chosen, Format readAs);

class VerticesAhead;

// Writes the mesh whole or not at all; messages on err. kExitOk or kExitOutput.
// `ahead`, when given, may hold the file with the mesh's first v lines written.
// A file the user may not write is replaced only with `force`.
int storeMesh(const Mesh& mesh, const std::string& path, Format format, std::ostream& out, std::ostream& err,
              VerticesAhead* ahead = nullptr, bool force = false);
// The same with the warnings and the error handed back; for "-" the bytes go
// to *bytes instead of a file.
int writeMeshFile(const Mesh& mesh, const std::string& path, Format format, std::string* bytes,
                  std::vector<std::string>* warnings, std::string* error, VerticesAhead* ahead = nullptr,
                  bool force = false);

// The message for an output that exists and may not be replaced without
// --force (replaceRefusal), printed on err; false then.
bool outputReplaceable(const std::string& path, bool force, std::ostream& err);

// Why a mirror of a mesh this size is beyond the host's limits (which limit,
// and the mesh's size), or empty when it is within them. The plug-in sizes its
// blocks in 32 bits: a mirror's vertex buffer holds two entries of 12 bytes
// per vertex, its face array two pointers per face.
std::string hostLimitText(size_t vertexCount, size_t faceCount);

// What bounds the memory a run may take, for the messages of a run that ran
// out: " (the address space is limited to N MiB: ulimit -v)", or the data
// segment's limit (ulimit -d), or "" when neither is set.
std::string memoryLimitText();

std::string countsText(const sim::MeshDesc& mesh);
// " (N corners welded)" when the reader joined corners at one position, else "".
std::string weldedText(const Mesh& mesh);

} // namespace cli

#endif
