// What the commands share: the three command bodies that runCli dispatches
// to, the exit code text, and reading and writing the mesh files.
#ifndef PARVILUNE_CLI_COMMAND_COMMON_H
#define PARVILUNE_CLI_COMMAND_COMMON_H

#include "arguments.h"
#include "commands.h"
#include "face_rules.h"
#include "mesh_io.h"
#include "sim_host.h"

#include <istream>
#include <ostream>
#include <string>

namespace cli {

extern const char* const kExitCodes;

int runMirror(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err, const Environment& env);
int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err);
int runOptions(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env);
int runView(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env);

// "<stdin>" for "-", else the path.
std::string displayName(const std::string& path);

// Reads and parses the input in the format named, else the one its extension
// or, failing that, its content gives; messages on err. kExitOk or kExitInput.
int loadMesh(const std::string& path, Format named, std::istream& in, std::ostream& err, Mesh* mesh);

// The output's format: as named, else by the extension (Unknown for "-").
Format outputFormat(Format named, const std::string& path);

class VerticesAhead;

// Writes the mesh whole or not at all; messages on err. kExitOk or kExitOutput.
// `ahead`, when given, may hold the file with the mesh's first v lines written.
int storeMesh(const Mesh& mesh, const std::string& path, Format format, std::ostream& out, std::ostream& err,
              VerticesAhead* ahead = nullptr);

// Why a mirror of a mesh this size is beyond the host's limits (which limit,
// and the mesh's size), or empty when it is within them. The plug-in sizes its
// blocks in 32 bits: a mirror's vertex buffer holds two entries of 12 bytes
// per vertex, its face array two pointers per face.
std::string hostLimitText(size_t vertexCount, size_t faceCount);

std::string countsText(const sim::MeshDesc& mesh);
// " (N corners welded)" when the reader joined corners at one position, else "".
std::string weldedText(const Mesh& mesh);

} // namespace cli

#endif
