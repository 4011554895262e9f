// The mirror operation: mouse-tool callbacks, the mirror plane of a picked
// face, and the assembly of the mirrored polyhedron.
#ifndef PARVILUNE_MIRROR_MIRROR_H
#define PARVILUNE_MIRROR_MIRROR_H

#include "../frame/host_api.h"
#include "plane_rule.h"
#include "../frame/bounds.h"

// The most entries a mirror's vertex buffer and face array may have: the
// host's blocks are sized in 32 bits.
const int64_t kMaxVertexSlots = kMaxInt32 / static_cast<int64_t>(sizeof(Vec3f));
const int64_t kMaxFaceSlots = kMaxInt32 / static_cast<int64_t>(sizeof(PolyFace*));

// What the plane computation hands to the assembly.
struct MirrorJob {
    ObjectHandle source;
    int32_t* selectedFaces; // from tsxCalloc; one entry; freed by the assembly
    int32_t pickedFaceIndex;
    PolyFace* pickedFace; // the host's, read only
    PolyFace** faces;     // the host's, read only
    int32_t faceCount;
    int32_t vertexCount;
    Vec3f* worldVertices; // from tsxCalloc, vertexSlotCount entries
    int32_t vertexSlotCount;
    MirrorPlane plane;
};

int32_t TSXCALL toolCodeFilter(int32_t first, int32_t code);
int32_t TSXCALL toolClickHandler(int32_t a, int32_t b, int32_t c, int32_t flags);

void mirrorSelectedFace(void);

// Validates the pick and finds the plane. 1 with *job filled, or 0 when the
// operation ended (any message shown, everything it allocated released).
int32_t computeMirrorPlane(MirrorJob* job);

// Builds, hands over and commits the mirrored polyhedron; releases or hands
// over the job's buffers on every path.
void buildMirroredPolyhedron(MirrorJob* job);

#endif
