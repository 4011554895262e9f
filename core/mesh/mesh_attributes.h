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

// The carried side of a --side merge: the faces `sideFaces` (ascending, the
// seed among them) become the one face `loop` in the seed's place, as the
// host's description was changed, and the vertices renumbered by `moved` (old
// index to new, -1 for a vertex that went). The merged face's corners carry no
// attributes (the pick drops it); every other face keeps its own, per-face
// values follow their faces, the seed's go to the merged face. `mesh` may hold
// no vertices (they went to the host). False, with *why, leaves `mesh` as it
// was: the mesh does not fit the merge.
bool mergeCarriedSide(Mesh* mesh, const std::vector<int32_t>& sideFaces, int32_t seed,
                      const std::vector<int32_t>& loop, const std::vector<int32_t>& moved, std::string* why);

// Faces along `loops` appended after the carried mesh's own, as the host's
// description had faces added to close open boundaries: their corners carry
// no attributes and their per-face values are none (the pick drops them, or a
// merge gives them the seed's). False, with *why, when the corner attributes
// do not cover the corners.
bool appendCarriedFaces(Mesh* mesh, const std::vector<std::vector<int32_t>>& loops, std::string* why);

// The value of each vertex for a format that holds one per vertex: for values
// kept per vertex its own, else the first corner's that names the vertex (and
// `fallback` for a vertex no corner names). *conflicts counts vertices whose
// corners disagree.
template <typename T>
std::vector<T> valuesPerVertex(const Mesh& mesh, const CornerValues<T>& values, const T& fallback,
                               size_t* conflicts);

} // namespace cli

#endif
