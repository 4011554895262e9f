// The host's scene: objects and their handles, the selection, deletion with
// its notify report, and the notify callbacks registered on objects.
#include "host_internal.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace internal {
namespace {

// A handle is a position in objects plus one. A destroyed object leaves a null slot behind, so the
// handles after it stay right and its number is not given out again until sceneReset empties the
// vector. order lists only the objects added to the scene, while objects also holds those created
// but not yet added.
struct Scene {
    std::vector<std::unique_ptr<SceneObject>> objects; // handle h at h - 1
    std::vector<ObjectHandle> order;                   // the scene, in the order added
    // 0 means nothing is selected. The selected object need not be in order.
    ObjectHandle selection = 0;
};

// A namespace-scope object: no guard to test on every handle lookup.
Scene sceneState;

inline Scene& scene() { return sceneState; }

ObjectHandle newObject(int32_t type) {
    Scene& s = scene();
    auto object = std::make_unique<SceneObject>();
    // Numbering starts at 1, which keeps 0 free to mean no object: with two slots in use, dead or
    // alive, the next handle is 3.
    object->handle = ObjectHandle(s.objects.size() + 1);
    object->type = type;
    if (type == kObjectTypePolyhedron) object->polyhedron = std::make_unique<Polyhedron>();
    s.objects.push_back(std::move(object));
    return s.objects.back()->handle;
}

void releaseSelectedVertices(Polyhedron& p) {
    release(p.selectedVertices, "host release", true);
    p.selectedVertices = nullptr;
    p.selectedVertexCount = 0;
}

// The handle must name a live object, as nothing is checked here. order and selection are left
// alone, so callers take the handle out of them first or clear them afterwards.
void destroy(ObjectHandle handle) {
    Scene& s = scene();
    std::unique_ptr<SceneObject>& slot = s.objects[handle - 1];
    if (Polyhedron* p = slot->polyhedron.get()) {
        releaseVertices(*p);
        releaseFaces(*p);
        releaseSelectedVertices(*p);
    }
    // Emptied, not erased: erasing would shift each later object to the wrong handle.
    slot.reset();
}

// Leaves the object's inScene flag set, so it suits only objects that are destroyed straight
// afterwards.
void removeFromScene(ObjectHandle handle) {
    Scene& s = scene();
    auto at = std::find(s.order.begin(), s.order.end(), handle);
    if (at != s.order.end()) s.order.erase(at);
    if (s.selection == handle) s.selection = 0;
}

bool hasNotify(const SceneObject& o, NotifyFn cb) {
    return std::find(o.notify.begin(), o.notify.end(), cb) != o.notify.end();
}

// Every callback registered when the report starts, unless one before it
// unregistered it; the object may change or go while they run.
void deliverNotify(ObjectHandle handle, int32_t first, int32_t second) {
    SceneObject* o = findObject(handle);
    if (!o) return;
    // A callback may register or unregister others, which would invalidate iterators into
    // o->notify. With A, B and C registered, if A removes B and adds D, this report still reaches
    // C but skips B, and D waits for the next one.
    const std::vector<NotifyFn> snapshot = o->notify;
    for (NotifyFn cb : snapshot) {
        // Looked up again before each callback, because the previous one may have deleted the
        // object and left the pointer dangling.
        o = findObject(handle);
        if (!o) return;
        if (!hasNotify(*o, cb)) continue;
        // Filled afresh for each callback, so one that writes to the array does not change what
        // the next one sees.
        int32_t data[2] = {first, second};
        cb(handle, data);
    }
}

} // namespace

// Gives null for 0, for a number not yet given out and for a destroyed object. The pointer
// survives the creation of other objects, since the vector holds owning pointers, but not the
// object's own destruction.
SceneObject* findObject(ObjectHandle handle) {
    Scene& s = scene();
    if (handle == 0 || handle > s.objects.size()) return nullptr;
    return s.objects[handle - 1].get();
}

Polyhedron* findPolyhedron(ObjectHandle handle) {
    SceneObject* o = findObject(handle);
    return o ? o->polyhedron.get() : nullptr;
}

ObjectHandle createPolyhedron() { return newObject(kObjectTypePolyhedron); }

void addToScene(ObjectHandle handle) {
    SceneObject* o = findObject(handle);
    if (!o) return;
    // Adding an object twice keeps its first place in order, but still selects it again.
    if (!o->inScene) {
        o->inScene = true;
        scene().order.push_back(handle);
    }
    scene().selection = handle;
}

void discardObject(ObjectHandle handle) {
    if (!findObject(handle)) return;
    removeFromScene(handle);
    destroy(handle);
}

// A handle with no live object clears the selection instead of keeping the old one.
void setSelection(ObjectHandle handle) { scene().selection = findObject(handle) ? handle : 0; }

void releaseVertices(Polyhedron& p) {
    settleSaves(&p);
    release(p.vertices, "host release", true);
    p.vertices = nullptr;
    p.vertexCount = 0;
    p.vertexCountLie = false;
}

void releaseFaces(Polyhedron& p) {
    settleSaves(&p);
    // The faces go before the array that holds them, since the loop reads each one from it.
    for (int32_t i = 0; i < p.faceCount; ++i) faceDelete(p.faces[i], "host release");
    release(p.faces, "host release", true);
    p.faces = nullptr;
    p.faceCount = 0;
    p.faceCountLie = false;
    p.selectedFaces.clear();
}

// With pooled blocks the allocator's reset, which follows, ends every block at
// once, so the objects go without releasing their records one by one.
void sceneReset() {
    Scene& s = scene();
    const bool blocksEndWithReset = allocatorPoolsBlocks();
    for (size_t i = 0; i < s.objects.size(); ++i) {
        // Slots of objects already deleted are null, and destroy would dereference them.
        if (!s.objects[i]) continue;
        if (blocksEndWithReset)
            s.objects[i].reset();
        else
            destroy(ObjectHandle(i + 1));
    }
    // Numbering starts again at 1, so a handle kept from before the reset may come to name a new
    // object.
    s.objects.clear();
    s.order.clear();
    s.selection = 0;
}

} // namespace internal

// ---- control surface -----------------------------------------------------------

Txmx MeshDesc::identity() {
    Txmx m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

// The colours are compared byte by byte, with no tolerance for nearly equal values.
bool MaterialDesc::operator==(const MaterialDesc& o) const {
    return name == o.name && std::memcmp(color, o.color, sizeof color) == 0;
}

ObjectHandle addObject(int32_t type) {
    ObjectHandle h = internal::newObject(type);
    internal::addToScene(h);
    return h;
}

ObjectHandle addPolyhedron(const MeshDesc& mesh) {
    ObjectHandle h = internal::createPolyhedron();
    // The mesh is built before the object joins the scene, so a failed build leaves order and the
    // selection as they were. Its handle is still used up: if 3 fails, the next object gets 4.
    if (!internal::buildPolyhedron(*internal::findPolyhedron(h), mesh, nullptr)) {
        internal::discardObject(h);
        return 0;
    }
    internal::addToScene(h);
    return h;
}

void select(ObjectHandle object) { internal::setSelection(object); }
ObjectHandle currentSelection() { return internal::scene().selection; }
bool exists(ObjectHandle object) { return internal::findObject(object) != nullptr; }

bool inScene(ObjectHandle object) {
    internal::SceneObject* o = internal::findObject(object);
    return o && o->inScene;
}

std::vector<ObjectHandle> sceneObjects() { return internal::scene().order; }

size_t notifyCallbackCount(ObjectHandle object) {
    internal::SceneObject* o = internal::findObject(object);
    return o ? o->notify.size() : 0;
}

void sendNotify(ObjectHandle object, int32_t first, int32_t second) {
    internal::deliverNotify(object, first, second);
}

} // namespace sim

// ---- host functions --------------------------------------------------------------

using sim::internal::findObject;
using sim::internal::SceneObject;

extern "C" {

// The body is a function try block, and SIM_ENTRY_FAILS_WITH after it has to supply the handlers.
TSXAPI_IMPORT ObjectHandle TSXCALL tsxGetCurrentSelection(void) try {
    SIM_RECORD("tsxGetCurrentSelection");
    return sim::internal::scene().selection;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxSobjGetType(ObjectHandle object) try {
    SIM_RECORD("tsxSobjGetType", object);
    SceneObject* o = findObject(object);
    return o ? o->type : 0;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxSelectSobj(ObjectHandle object, int32_t a, int32_t b) try {
    SIM_RECORD("tsxSelectSobj", object, a, b);
    if (!findObject(object)) return 0;
    sim::internal::setSelection(object);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxSceneAddObject(ObjectHandle object, int32_t a) try {
    SIM_RECORD("tsxSceneAddObject", object, a);
    // addToScene ignores an unknown handle silently, so the check here is what lets the caller see
    // a 0.
    if (!findObject(object)) return 0;
    sim::internal::addToScene(object);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Reports the deletion (3, 50) to the object's notify callbacks, then removes
// and destroys the object with everything it owns.
TSXAPI_IMPORT int32_t TSXCALL tsxSobjDelete(ObjectHandle object) try {
    SIM_RECORD("tsxSobjDelete", object);
    SceneObject* o = findObject(object);
    if (!o || o->deleting) return 0;
    // Set before the callbacks run, so that one which deletes the same object again gets 0 instead
    // of starting a second report. Until they have all returned, the object can still be found and
    // read.
    o->deleting = true;
    sim::internal::deliverNotify(object, kNotifyDeletedFirst, kNotifyDeletedSecond);
    sim::internal::removeFromScene(object);
    sim::internal::destroy(object);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxRegisterNotifyCallback(ObjectHandle object, NotifyFn cb, int32_t add) try {
    SIM_RECORD("tsxRegisterNotifyCallback", object, cb, add);
    SceneObject* o = findObject(object);
    if (!o || !cb) return 0;
    auto at = std::find(o->notify.begin(), o->notify.end(), cb);
    if (add) {
        // Registering the same callback again succeeds without a second entry, so one removal is
        // enough to end it. Removing one that is not registered returns 0.
        if (at == o->notify.end()) o->notify.push_back(cb);
        return 1;
    }
    if (at == o->notify.end()) return 0;
    o->notify.erase(at);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

} // extern "C"
