// The mouse-tool callbacks and the first half of a mirror: the pick is checked,
// the source's vertices are copied into world space and the picked face gives
// an axis-aligned mirror plane through one of its corners.
#include "mirror.h"
#include "vec3f.h"
#include "../frame/bounds.h"
#include "../frame/messages.h"
#include "../frame/plugin_state.h"

#include <string.h>

namespace {

enum {
    kCodeIgnored = 11,  // low 16 bits of a filter code the tool turns down
    kClickPickFlag = 2, // the click handler's flag of a confirmed pick
    kFreeHandSelectionMode = 4,
};

// The picked face record, or 0 when the host's records cannot be read safely:
// the index lies outside the face array, the record or its corners are
// missing, the corner count is not positive, a normal corner lies beyond the
// corners, or a corner names a vertex outside the vertex array.
PolyFace* checkedPickedFace(PolyFace** faces, int32_t faceCount, int32_t index, const Vec3f* hostVertices,
                            int32_t vertexCount) {
    if (!faces || index < 0 || index >= faceCount) return 0;
    PolyFace* face = faces[index];
    if (!face || face->cornerCount < 1 || !face->corners) return 0;
    if (vertexCount < 1 || !hostVertices) return 0;
    const int32_t cornerCount = face->cornerCount;
    for (int32_t j = 0; j < 3; ++j) {
        if (face->normalCorners[j] >= cornerCount) return 0;
    }
    for (int32_t j = 0; j < cornerCount; ++j) {
        const int32_t vertex = face->corners[j].vertexIndex;
        if (vertex < 0 || vertex >= vertexCount) return 0;
    }
    return face;
}

// 2 x vertexCount - cornerCount slots, at least vertexCount so that the copy of
// the source's vertices fits (a face naming a vertex twice can have more
// corners than the polyhedron has vertices; the assembly grows the buffer
// when its welding needs more). 0 when the buffer's bytes would not fit the
// allocator's 32-bit size.
int32_t vertexSlots(int32_t vertexCount, int32_t cornerCount) {
    int64_t slots = 2 * static_cast<int64_t>(vertexCount) - cornerCount;
    if (slots < vertexCount) slots = vertexCount;
    if (slots > kMaxVertexSlots) return 0;
    return static_cast<int32_t>(slots);
}

const Vec3f* cornerPoint(const MirrorJob* job, int32_t corner) {
    return &job->worldVertices[job->pickedFace->corners[corner].vertexIndex];
}

// The corner with the largest |N . v| (see pivotSearchOffer).
Vec3f searchPivot(const MirrorJob* job, const Vec3f* normal, float d) {
    PivotSearch search;
    pivotSearchStart(&search, d);
    for (int32_t j = 0; j < job->pickedFace->cornerCount; ++j)
        pivotSearchOffer(&search, normal, cornerPoint(job, j), j);
    return *cornerPoint(job, search.corner);
}

} // namespace

int32_t TSXCALL toolCodeFilter(int32_t first, int32_t code) {
    (void)first;
    return (code & 0xFFFF) == kCodeIgnored ? 0 : 1;
}

int32_t TSXCALL toolClickHandler(int32_t a, int32_t b, int32_t c, int32_t flags) {
    if (!(flags & kClickPickFlag)) return 1;
    if (tsxMtoolFreeHandSelection(a, b, c, flags, kFreeHandSelectionMode) != 0) mirrorSelectedFace();
    return 1;
}

void mirrorSelectedFace(void) {
    MirrorJob job;
    if (computeMirrorPlane(&job)) buildMirroredPolyhedron(&job);
}

int32_t computeMirrorPlane(MirrorJob* job) {
    memset(job, 0, sizeof(*job));
    if (tsxSobjGetType(tsxGetCurrentSelection()) != kObjectTypePolyhedron) return 0;

    // the source is remembered before anything else can end the operation
    job->source = tsxGetCurrentSelection();
    pluginState.mirrorSource = job->source;

    const int32_t count = tsxPolyhGetSelectedFaces(job->source, 0);
    if (count <= 0) return 0;
    job->selectedFaces = static_cast<int32_t*>(tsxCalloc(count, sizeof(int32_t)));
    if (!job->selectedFaces) {
        showMessage(MSG_MEMORY, CAPTION_ERROR_UPPER);
        return 0;
    }
    tsxPolyhGetSelectedFaces(job->source, job->selectedFaces);
    tsxPolyhDeselectFaces(job->source, count, job->selectedFaces);
    if (count > 1) {
        showMessage(MSG_ONLY_ONE_FACE, CAPTION_ERROR);
        tsxFree(job->selectedFaces);
        return 0;
    }

    // the host's records are checked before anything is read through them
    job->faces = tsxPolyhGetFaceptrArray(job->source);
    job->faceCount = tsxPolyhGetNbrFaces(job->source);
    const Vec3f* hostVertices = tsxPolyhGetVxArray(job->source);
    job->vertexCount = tsxPolyhGetNbrVxs(job->source);
    job->pickedFaceIndex = job->selectedFaces[0];
    job->pickedFace = checkedPickedFace(job->faces, job->faceCount, job->pickedFaceIndex, hostVertices,
                                        job->vertexCount);
    if (job->pickedFace) job->vertexSlotCount = vertexSlots(job->vertexCount, job->pickedFace->cornerCount);
    if (!job->pickedFace || job->vertexSlotCount == 0) {
        tsxFree(job->selectedFaces);
        return 0;
    }

    job->worldVertices = static_cast<Vec3f*>(tsxCalloc(job->vertexSlotCount, sizeof(Vec3f)));
    if (!job->worldVertices) {
        showMessage(MSG_MEMORY, CAPTION_ERROR);
        tsxFree(job->selectedFaces);
        return 0;
    }

    // world-space copy; the host's array is only read
    memcpy(job->worldVertices, hostVertices, static_cast<size_t>(job->vertexCount) * sizeof(Vec3f));
    Txmx matrix;
    memset(&matrix, 0, sizeof(matrix));
    tsxPolyhGetVxTxmx(job->source, &matrix);
    tsxTransformVecs3f(job->vertexCount, job->worldVertices, job->worldVertices, &matrix);

    // the plane of the normal corners, snapped to an axis
    const PolyFace* face = job->pickedFace;
    FacePlane plane;
    faceMirrorPlane(cornerPoint(job, face->normalCorners[0]), cornerPoint(job, face->normalCorners[1]),
                    cornerPoint(job, face->normalCorners[2]), &plane);
    if (!snapMirrorPlane(&plane, &job->plane)) {
        tsxFree(job->worldVertices);
        tsxFree(job->selectedFaces);
        return 0;
    }
    job->plane.pivot = searchPivot(job, &plane.normal, plane.d);
    return 1;
}
