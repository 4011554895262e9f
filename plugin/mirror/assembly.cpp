// The second half of a mirror: the copies of the source's faces, their mirrored
// twins with reversed corners welded to the picked face, the hand-over to the
// host and the commit to the scene and the history.
#include "mirror.h"
#include "../frame/bounds.h"
#include "../frame/messages.h"
#include "../frame/plugin_state.h"
#include "../history/history.h"

#include <string.h>

namespace {

// The tag of a vertex that a corner of the picked face names: below every
// copy's tag, so the walk always finds it welded, to itself.
const int32_t kSharedTag = -kMaxInt32 - 1;

// Per source vertex: how the mirrored faces refer to it. The walk tags a
// vertex with 1 + the copy whose mirror last gave it a new twin; the count
// before it uses tags above every copy's, so that the walk reads them as
// "no twin yet" and no pass is needed to clear them.
struct VertexWeld {
    int32_t tag;   // 0 untouched, kSharedTag shared, else the copy tag above
    int32_t index; // the vertex the mirrored faces use: the twin, or the vertex itself when shared
};

// Everything one assembly holds while it builds.
struct Assembly {
    MirrorJob* job;
    int32_t copyCount; // faceCount - 1
    int32_t faceSlots; // 2 x faceCount - 2
    PolyFace** newFaces;
    int32_t storedFaces; // entries of newFaces filled so far
    VertexWeld* welds;   // vertexCount entries
    int32_t nextVertex;
    uint32_t outOfRange; // non-zero once a reflection is not finite
};

void showMemoryError(void) { showMessage(MSG_MEMORY, 0); }

// Releases what the assembly holds, in the order it was taken.
void releaseBuffers(Assembly* as) {
    if (as->welds) tsxFree(as->welds);
    if (as->newFaces) tsxFree(as->newFaces);
    tsxFree(as->job->worldVertices);
    tsxFree(as->job->selectedFaces);
}

void deleteStoredFaces(Assembly* as) {
    for (int32_t i = 0; i < as->storedFaces; ++i) tsxFaceDelete(as->newFaces[i]);
}

// An allocation failed: the faces built so far go first, in array order, then
// the record that was being built, then the message and the buffers.
void abandonAssembly(Assembly* as, PolyFace* unfinished) {
    deleteStoredFaces(as);
    if (unfinished) tsxFaceDelete(unfinished);
    showMemoryError();
    releaseBuffers(as);
}

int32_t allFinite(const Vec3f* vertices, int32_t count) {
    uint32_t bad = 0;
    for (int32_t i = 0; i < count; ++i)
        bad |= isNotFinite(vertices[i].x) | isNotFinite(vertices[i].y) | isNotFinite(vertices[i].z);
    return bad == 0;
}

int32_t isCopied(const MirrorJob* job, int32_t faceIndex) { return faceIndex != job->pickedFaceIndex; }

// Marks the picked face's vertices as shared by both halves.
void markSharedVertices(Assembly* as) {
    const PolyFace* picked = as->job->pickedFace;
    for (int32_t k = 0; k < picked->cornerCount; ++k) {
        const int32_t vid = picked->corners[k].vertexIndex;
        as->welds[vid].tag = kSharedTag;
        as->welds[vid].index = vid;
    }
}

// A vertex tagged below `tag` (and not untouched) already has the vertex the
// mirrored faces use.
inline int32_t isWelded(const VertexWeld* weld, int32_t tag) { return weld->tag != 0 && weld->tag < tag; }

// Checks every face that will be copied and counts the new vertices the
// mirrored faces will create, by the same rule as the walk that creates them.
// -1 when a face record cannot be read safely.
int64_t countNewVertices(Assembly* as) {
    const MirrorJob* job = as->job;
    int64_t needed = 0;
    int32_t tag = as->copyCount + 1; // above every tag of the walk
    for (int32_t i = 0; i < job->faceCount; ++i) {
        if (!isCopied(job, i)) continue;
        const PolyFace* source = job->faces[i];
        if (!source || source->cornerCount < 1 || !source->corners) return -1;
        const FaceCorner* corners = source->corners;
        const int32_t cornerCount = source->cornerCount;
        for (int32_t l = 0; l < cornerCount; ++l) {
            const int32_t vid = corners[l].vertexIndex;
            if (vid < 0 || vid >= job->vertexCount) return -1;
            VertexWeld* weld = &as->welds[vid];
            if (isWelded(weld, tag)) continue;
            weld->tag = tag;
            ++needed;
        }
        ++tag;
    }
    return needed;
}

// Gives the vertex buffer room for the source's vertices and needed twins when
// the spare slots do not suffice. 0 when the buffer cannot be had (nothing
// shown yet), 1 otherwise. Sets *tooLarge when the size cannot be expressed.
int32_t ensureVertexRoom(MirrorJob* job, int64_t needed, int32_t* tooLarge) {
    *tooLarge = 0;
    if (needed <= static_cast<int64_t>(job->vertexSlotCount) - job->vertexCount) return 1;
    const int64_t slots = job->vertexCount + needed;
    if (slots > kMaxVertexSlots) {
        *tooLarge = 1;
        return 0;
    }
    Vec3f* larger = static_cast<Vec3f*>(tsxCalloc(static_cast<int32_t>(slots), sizeof(Vec3f)));
    if (!larger) return 0;
    memcpy(larger, job->worldVertices, static_cast<size_t>(job->vertexCount) * sizeof(Vec3f));
    tsxFree(job->worldVertices);
    job->worldVertices = larger;
    job->vertexSlotCount = static_cast<int32_t>(slots);
    return 1;
}

// A face record with an empty corner array of cornerCount corners, or 0 after
// abandoning the assembly.
PolyFace* allocateFace(Assembly* as, int16_t cornerCount) {
    PolyFace* face = tsxFaceAlloc();
    if (!face) {
        abandonAssembly(as, 0);
        return 0;
    }
    face->cornerCount = cornerCount;
    face->corners = static_cast<FaceCorner*>(tsxCalloc(cornerCount, sizeof(FaceCorner)));
    if (!face->corners) {
        abandonAssembly(as, face);
        return 0;
    }
    return face;
}

// Pass 1: a copy of every source face but the picked one, in ascending order.
int32_t buildCopies(Assembly* as) {
    const MirrorJob* job = as->job;
    for (int32_t i = 0; i < job->faceCount; ++i) {
        if (!isCopied(job, i)) continue;
        const PolyFace* source = job->faces[i];
        PolyFace* copy = allocateFace(as, source->cornerCount);
        if (!copy) return 0;
        for (int32_t l = 0; l < source->cornerCount; ++l)
            copy->corners[l].vertexIndex = source->corners[l].vertexIndex;
        memcpy(copy->normalCorners, source->normalCorners, sizeof(copy->normalCorners));
        as->newFaces[as->storedFaces++] = copy;
    }
    return 1;
}

// P[index] becomes the reflection of P[vid] across the plane; 1 when a
// coordinate of it is not finite (a step went beyond the float32 range).
inline uint32_t reflectVertex(MirrorJob* job, int32_t vid, int32_t index) {
    Vec3f* p = job->worldVertices;
    const Vec3f v = p[vid];
    return reflectPoint(&v, &job->plane, &p[index]);
}

// The vertex a mirrored face of copy `copy` uses for source vertex vid: the
// vertex itself when the picked face has it, the twin an earlier copy's
// mirror made, or a new twin.
inline int32_t weldVertex(Assembly* as, int32_t copy, int32_t vid) {
    VertexWeld* weld = &as->welds[vid];
    const int32_t tag = copy + 1;
    if (isWelded(weld, tag)) return weld->index;
    const int32_t index = as->nextVertex++;
    as->outOfRange |= reflectVertex(as->job, vid, index);
    weld->tag = tag;
    weld->index = index;
    return index;
}

// Pass 2: the mirror of each copy, corners reversed and welded.
int32_t buildMirroredFaces(Assembly* as) {
    as->nextVertex = as->job->vertexCount;
    for (int32_t j = 0; j < as->copyCount; ++j) {
        const PolyFace* copy = as->newFaces[j];
        const int32_t cc = copy->cornerCount;
        PolyFace* mirrored = allocateFace(as, copy->cornerCount);
        if (!mirrored) return 0;
        for (int32_t k = 0; k < cc; ++k)
            mirrored->corners[k].vertexIndex = weldVertex(as, j, copy->corners[cc - 1 - k].vertexIndex);
        const uint8_t low = static_cast<uint8_t>(cc & 0xFF);
        for (int32_t i = 0; i < 3; ++i)
            mirrored->normalCorners[i] = static_cast<uint8_t>(low - copy->normalCorners[2 - i] - 1);
        as->newFaces[as->storedFaces++] = mirrored;
    }
    return 1;
}

ObjectHandle handOver(Assembly* as) {
    ObjectHandle polyhedron = 0;
    tsxPolyhCreate(&polyhedron);
    tsxPolyhSetVxs(polyhedron, as->job->vertexSlotCount, as->job->worldVertices);
    tsxPolyhSetFaces(polyhedron, as->faceSlots, as->newFaces);
    tsxPolyhComputeFaceAdjacency(polyhedron);
    tsxPolyhMarkTopologyChange(polyhedron);
    tsxPolyhMarkGeomChange(polyhedron);
    tsxPolyhInitializeMaterials(polyhedron);
    return polyhedron;
}

// Pass 3: corner attribute words on both halves, and the source material on
// each pair whose first corner's attribute has a clear top byte.
void transferAttributes(const Assembly* as, ObjectHandle polyhedron) {
    const MirrorJob* job = as->job;
    Material* material = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < job->faceCount; ++i) {
        if (!isCopied(job, i)) continue;
        const PolyFace* source = job->faces[i];
        PolyFace* copy = as->newFaces[k];
        PolyFace* mirrored = as->newFaces[as->copyCount + k];
        for (int32_t l = 0; l < source->cornerCount; ++l) {
            const uint32_t attribute = source->corners[l].attribute;
            copy->corners[l].attribute = attribute;
            mirrored->corners[l].attribute = attribute;
        }
        if ((source->corners[0].attribute >> 24) == 0) {
            // a create that fails leaves 0, never the material destroyed before
            material = 0;
            tsxMaterialCreate(&material);
            tsxPolyhGetMaterial(job->source, source->materialIndex, material);
            tsxPolyhPaintFace(polyhedron, k, material, 0);
            tsxPolyhPaintFace(polyhedron, as->copyCount + k, material, 0);
            tsxMaterialDestroy(material);
        }
        ++k;
    }
}

void commit(MirrorJob* job, ObjectHandle polyhedron) {
    tsxSceneAddObject(polyhedron, 0);
    // Revert and deactivation reach a created object only through its history
    // entry: one that cannot be recorded (historyRecord has said why) is taken
    // out of the scene again, and the mirror ends as a failed one does, with
    // the source kept, selected again, and the count unchanged
    if (historyRecord(polyhedron, job->vertexCount) != 1) {
        if (polyhedron != 0) tsxSobjDelete(polyhedron);
        tsxSelectSobj(job->source, 0, 0);
        tsxFree(job->selectedFaces);
        return;
    }
    tsxRegisterNotifyCallback(polyhedron, onCreatedObjectNotify, 1);
    tsxFree(job->selectedFaces);
    if (pluginState.prefs.Erase == 1) tsxSobjDelete(pluginState.mirrorSource);
    pluginState.mirrorCount += 1;
}

} // namespace

void buildMirroredPolyhedron(MirrorJob* job) {
    Assembly as;
    memset(&as, 0, sizeof(as));
    as.job = job;

    // a mirror that would produce no face creates nothing
    const int64_t faceSlots = 2 * static_cast<int64_t>(job->faceCount) - 2;
    if (faceSlots < 1 || faceSlots > kMaxFaceSlots) {
        releaseBuffers(&as);
        return;
    }
    as.faceSlots = static_cast<int32_t>(faceSlots);
    as.copyCount = job->faceCount - 1;

    // the host is never handed a vertex that is not finite: such a source, or a
    // reflection beyond the float32 range (below), ends the mirror silently, as
    // a face without a dominant axis does
    if (!allFinite(job->worldVertices, job->vertexCount)) {
        releaseBuffers(&as);
        return;
    }

    as.newFaces = static_cast<PolyFace**>(tsxCalloc(as.faceSlots, sizeof(PolyFace*)));
    if (!as.newFaces) {
        showMemoryError();
        releaseBuffers(&as);
        return;
    }
    as.welds = static_cast<VertexWeld*>(tsxCalloc(job->vertexCount, sizeof(VertexWeld)));
    if (!as.welds) {
        showMemoryError();
        releaseBuffers(&as);
        return;
    }

    // check the other faces and size the vertex buffer before anything is built
    markSharedVertices(&as);
    const int64_t needed = countNewVertices(&as);
    int32_t tooLarge = 0;
    if (needed < 0 || !ensureVertexRoom(job, needed, &tooLarge)) {
        if (needed >= 0 && !tooLarge) showMemoryError();
        releaseBuffers(&as);
        return;
    }

    if (!buildCopies(&as) || !buildMirroredFaces(&as)) return;
    if (as.outOfRange) {
        deleteStoredFaces(&as);
        releaseBuffers(&as);
        return;
    }
    tsxFree(as.welds);
    as.welds = 0;

    const ObjectHandle polyhedron = handOver(&as);
    transferAttributes(&as, polyhedron);
    commit(job, polyhedron);
}
