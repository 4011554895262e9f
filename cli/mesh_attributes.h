// The attributes of a mesh file carried around the plug-in: the host's records
// hold positions, faces and materials only, so the command maps the source's
// corner and face attributes onto the mirror's result itself.
#ifndef PARVILUNE_CLI_MESH_ATTRIBUTES_H
#define PARVILUNE_CLI_MESH_ATTRIBUTES_H

#include "mesh_io.h"

#include <string>

namespace cli {

// True when the mesh carries anything that the host's polyhedron does not
// (everything but positions, faces and material names).
bool carriesMoreThanTheHost(const Mesh& mesh);

// A mirror's result lists the copies of the source's faces in order without
// the picked face, then their mirrors in the same order, each with its
// corners reversed. This checks `result` (faces as the host holds them)
// against that order and the source's vertex indices: a copy names the same
// vertices, a mirror the picked face's vertices where the source does and
// otherwise one new vertex (past the source's `sourceVertices`) per source
// vertex. When the check holds, the source's corner and face attributes go
// onto the result: a copy keeps its source face's, its mirror gets them in
// reversed corner order with normals reflected across the plane (component
// `axis` negated; a negative axis: normals not kept), and material colours and
// textures go by material name. False, with *why, leaves `result` as it was.
bool carryAttributes(const Mesh& source, size_t sourceVertices, size_t pickedFace, int axis, Mesh* result,
                     std::string* why);

// The value of each vertex for a format that holds one per vertex: for values
// kept per vertex its own, else the first corner's that names the vertex (and
// `fallback` for a vertex no corner names). *conflicts counts vertices whose
// corners disagree.
template <typename T>
std::vector<T> valuesPerVertex(const Mesh& mesh, const CornerValues<T>& values, const T& fallback,
                               size_t* conflicts);

} // namespace cli

#endif
