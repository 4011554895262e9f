// Between a mesh file's contents and the host's description of a polyhedron.
#ifndef PARVILUNE_CLI_MESH_CONVERT_H
#define PARVILUNE_CLI_MESH_CONVERT_H

#include "mesh_io.h"
#include "sim_host.h"

namespace cli {

// The polyhedron for a mesh read from a file: identity vertices-to-world
// matrix, attribute words 0, material 0 the host's default and the named
// materials after it, and normal corners (0, 1, 2) or, where those three
// corners give the plug-in no normal, the first (0, k, k + 1) that does.
sim::MeshDesc toMeshDesc(const Mesh& mesh);
// The same, taking the mesh's vertex array instead of copying it.
sim::MeshDesc toMeshDesc(Mesh&& mesh);

// The normal corners a face read from a file gets (see toMeshDesc).
void chooseNormalCorners(const std::vector<Vec3f>& vertices, const int32_t* corners, uint32_t count,
                         uint8_t normalCorners[3]);

// The mesh to write for a polyhedron: every vertex slot, the faces and their
// corners in order, and the faces' material names.
Mesh fromMeshDesc(const sim::MeshDesc& desc);

// The same, read straight from the host's records of a polyhedron in the
// scene (its description is made only when faces carry materials).
Mesh meshFromHost(ObjectHandle polyh);

} // namespace cli

#endif
