// The mirror operation: mouse-tool callbacks, the mirror plane of a picked
// face, and the assembly of the mirrored polyhedron.
#ifndef PARVILUNE_MIRROR_MIRROR_H
#define PARVILUNE_MIRROR_MIRROR_H

#include "../frame/host_api.h"

struct MirrorPlane {
    Vec3f axis;    // the snapped normal: one component +1 or -1, the others 0
    Vec3f factors; // (-2,-2,-2) for a +1 axis, (+2,+2,+2) for a -1 axis
    Vec3f pivot;   // world position of one corner of the picked face
};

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
