// What the view's page draws of a polyhedron: triangles for display only,
// each knowing the face it belongs to, the polygon edges, and what a pick of
// each face would give, in one binary buffer.
#ifndef PARVILUNE_CLI_VIEW_DISPLAY_MESH_H
#define PARVILUNE_CLI_VIEW_DISPLAY_MESH_H

#include "face_rules.h"
#include "frame/host_api.h"
#include "mesh_io.h"
#include "sim_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli::view {

// Triangles covering one polygon, as corner positions (0 .. count - 1) in
// threes: a fan when the polygon is convex, ear clipping in the polygon's
// own plane otherwise (a fan again past kMaxClippedCorners corners, where
// ear clipping would grow with the square of the corner count).
constexpr uint32_t kMaxClippedCorners = 1024;
void triangulatePolygon(const Vec3f* world, const int32_t* corners, uint32_t count,
                        std::vector<uint32_t>* out);

// Layout of the geometry buffer, all little-endian, every array 4-aligned:
//   char[4] "PVG1"
//   uint32 vertexCount V, faceCount F, triangleCount T, edgeCount E,
//          firstMirroredFace (F when the object is no mirror's result)
//   float32 positions[3V]      world space
//   uint32 triangles[3T]       vertex indices
//   uint32 triangleFaces[T]    the face of each triangle, non-decreasing
//   uint32 edges[2E]           each polygon edge once, triangulation inner edges left out
//   float32 planes[F]          the mirror plane's coordinate on its axis
//   uint8 axes[F]              axis * 2 (+1 when the face looks out to the negative side,
//                              by `rule`), 255: cannot be picked
// Faces whose corners name no vertex add no triangles and no edges.
//
// When `look` (the attributes the file carries, face for face as `mesh`)
// holds colours or textured materials, a block follows, which readers of the
// part above may ignore:
//   char[4] "LOOK"
//   uint32 flags (kLookColours, kLookUvs), textureCount M
//   uint8 colours[4 * 3T]      with kLookColours: RGBA of each triangle corner, the
//                              corner's colour times its face's times its material's
//                              base colour, as the file gives them (0 .. 255)
//   float32 uvs[2 * 3T]        with kLookUvs: each triangle corner's texture coordinates
//                              (glTF's: v runs down the image), (0, 0) where it has none
//   uint32 faceTextures[F]     with M > 0: the texture of each face (0 .. M - 1, served
//                              by its index) or kNoTexture
// then zeros to a multiple of 4. Texture k is material k's base colour texture.
constexpr uint8_t kNotPickable = 255;
constexpr uint32_t kLookColours = 1, kLookUvs = 2;
constexpr uint32_t kNoTexture = 0xffffffffu;
std::string encodeDisplayMesh(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world,
                              uint32_t firstMirroredFace, const Outward& rule, const Mesh* look = nullptr);

// True when `look` describes the faces of `mesh`: as many faces, each with as
// many corners.
bool lookFits(const sim::MeshDesc& mesh, const Mesh& look);

} // namespace cli::view

#endif
