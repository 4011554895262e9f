// The trueSpace extension API as this plug-in uses it: the host's records, the
// callbacks the plug-in hands over, and the functions imported from tsxapi.dll.
// Every function and callback is a C function with the __cdecl convention and
// an undecorated name. This is the only header of the plug-in that knows the
// host's declarations; the Win32 calls come from <windows.h> on Windows and
// from win32_api.h on Linux.
#ifndef PARVILUNE_FRAME_HOST_API_H
#define PARVILUNE_FRAME_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define TSXCALL __cdecl
#else
#include "win32_api.h"
#define TSXCALL
#endif

// The simulated host defines TSXAPI_BUILDING when it is the DLL itself.
#if defined(_WIN32) && defined(TSXAPI_BUILDING)
#define TSXAPI_IMPORT __declspec(dllexport)
#else
#define TSXAPI_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ObjectHandle; // 0 means none

enum {
    kObjectTypePolyhedron = 201,
    kNotifyDeletedFirst = 3, // data words (3, 50): the object is being deleted
    kNotifyDeletedSecond = 50,
    kHostEventTool = 3, // event 3 with first data word 2 ends the activation
    kHostEventToolEnd = 2,
};

struct Vec3f {
    float x;
    float y;
    float z;
};

// Vertices-to-world matrix: row-major; point (x, y, z) maps to
// (m[0][0]x + m[0][1]y + m[0][2]z + m[0][3], rows 1 and 2 alike).
struct Txmx {
    float m[4][4];
};

struct FaceCorner {
    int32_t vertexIndex;
    uint8_t hostReserved[8]; // the host's; zero in every corner the plug-in builds
    uint32_t attribute;
};

// The host's face record. Only the named fields are the plug-in's to read and
// write; the reserved bytes belong to the host.
struct PolyFace {
    int16_t cornerCount;
    struct FaceCorner* corners;
    uint8_t hostReserved1[8];
    uint8_t normalCorners[3];
    uint8_t hostReserved2;
    int16_t materialIndex;
    uint8_t hostReserved3[10];
};

typedef struct Material Material; // opaque, used through pointers only

typedef void(TSXCALL* NotifyFn)(ObjectHandle object, int32_t* data);
typedef void(TSXCALL* EventFn)(int32_t code, int32_t* data);
typedef int32_t(TSXCALL* FilterFn)(int32_t first, int32_t code);
typedef int32_t(TSXCALL* ClickFn)(int32_t a, int32_t b, int32_t c, int32_t flags);

// Memory
TSXAPI_IMPORT void* TSXCALL tsxCalloc(int32_t count, int32_t size);
TSXAPI_IMPORT void TSXCALL tsxFree(void* block);

// Objects
TSXAPI_IMPORT ObjectHandle TSXCALL tsxGetCurrentSelection(void);
TSXAPI_IMPORT int32_t TSXCALL tsxSobjGetType(ObjectHandle object);
TSXAPI_IMPORT int32_t TSXCALL tsxSelectSobj(ObjectHandle object, int32_t a, int32_t b);
TSXAPI_IMPORT int32_t TSXCALL tsxSceneAddObject(ObjectHandle object, int32_t a);
TSXAPI_IMPORT int32_t TSXCALL tsxSobjDelete(ObjectHandle object);
TSXAPI_IMPORT int32_t TSXCALL tsxObjectSaveAs(ObjectHandle object, const char* path);
TSXAPI_IMPORT ObjectHandle TSXCALL tsxObjectLoad(const char* path);

// Polyhedra
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetSelectedFaces(ObjectHandle polyh, int32_t* indices);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhDeselectFaces(ObjectHandle polyh, int32_t count,
                                                    const int32_t* indices);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetNbrVxs(ObjectHandle polyh);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetNbrFaces(ObjectHandle polyh);
TSXAPI_IMPORT struct Vec3f* TSXCALL tsxPolyhGetVxArray(ObjectHandle polyh);
TSXAPI_IMPORT struct PolyFace** TSXCALL tsxPolyhGetFaceptrArray(ObjectHandle polyh);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetVxTxmx(ObjectHandle polyh, struct Txmx* out);
TSXAPI_IMPORT void TSXCALL tsxTransformVecs3f(int32_t count, const struct Vec3f* in, struct Vec3f* out,
                                              const struct Txmx* m);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSelectVertices(ObjectHandle polyh, int32_t count, int32_t* indices);

// Building
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhCreate(ObjectHandle* out);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSetVxs(ObjectHandle polyh, int32_t count, struct Vec3f* vxs);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSetFaces(ObjectHandle polyh, int32_t count, struct PolyFace** faces);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhComputeFaceAdjacency(ObjectHandle polyh);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhMarkTopologyChange(ObjectHandle polyh);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhMarkGeomChange(ObjectHandle polyh);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhInitializeMaterials(ObjectHandle polyh);
TSXAPI_IMPORT struct PolyFace* TSXCALL tsxFaceAlloc(void);
TSXAPI_IMPORT void TSXCALL tsxFaceDelete(struct PolyFace* face);
TSXAPI_IMPORT int32_t TSXCALL tsxMaterialCreate(Material** out);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetMaterial(ObjectHandle polyh, int16_t index, Material* m);
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhPaintFace(ObjectHandle polyh, int32_t face, Material* m, int32_t a);
TSXAPI_IMPORT void TSXCALL tsxMaterialDestroy(Material* m);

// Tool, callbacks, host
TSXAPI_IMPORT int32_t TSXCALL tsxMtoolInstall(int32_t toolId, FilterFn filter, ClickFn click);
TSXAPI_IMPORT int32_t TSXCALL tsxMtoolRemove(int32_t toolId);
TSXAPI_IMPORT int32_t TSXCALL tsxMtoolFreeHandSelection(int32_t a, int32_t b, int32_t c, int32_t flags,
                                                        int32_t mode);
TSXAPI_IMPORT int32_t TSXCALL tsxRegisterNotifyCallback(ObjectHandle object, NotifyFn cb, int32_t add);
TSXAPI_IMPORT int32_t TSXCALL tsxRegisterEventCallback(int32_t event, EventFn cb, int32_t add);
TSXAPI_IMPORT int32_t TSXCALL tsxForceLeftClick(int32_t toolId);
TSXAPI_IMPORT void TSXCALL tsxGetTsVersionNbrs(int16_t* first, int16_t* second);
TSXAPI_IMPORT HWND TSXCALL tsxGetMainViewHwnd(void);
TSXAPI_IMPORT int32_t TSXCALL tsxSceneRefresh(void);

#ifdef __cplusplus
}
#endif

// The 32-bit layout is the host's binary contract; the mingw build checks it.
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Vec3f) == 12, "Vec3f is 12 bytes");
static_assert(sizeof(Txmx) == 64, "Txmx is 64 bytes");
static_assert(sizeof(FaceCorner) == 16, "FaceCorner is 16 bytes");
static_assert(offsetof(FaceCorner, vertexIndex) == 0, "FaceCorner.vertexIndex at 0");
static_assert(offsetof(FaceCorner, attribute) == 12, "FaceCorner.attribute at 12");
static_assert(sizeof(PolyFace) == 32, "PolyFace is 32 bytes");
static_assert(offsetof(PolyFace, cornerCount) == 0, "PolyFace.cornerCount at 0");
static_assert(offsetof(PolyFace, corners) == 4, "PolyFace.corners at 4");
static_assert(offsetof(PolyFace, normalCorners) == 16, "PolyFace.normalCorners at 16");
static_assert(offsetof(PolyFace, materialIndex) == 20, "PolyFace.materialIndex at 20");
#elif defined(__cplusplus)
static_assert(sizeof(Vec3f) == 12, "Vec3f is 12 bytes");
static_assert(sizeof(FaceCorner) == 16, "FaceCorner is 16 bytes on every target");
static_assert(offsetof(FaceCorner, attribute) == 12, "FaceCorner.attribute at 12");
static_assert(offsetof(PolyFace, corners) == sizeof(void*), "natural alignment");
#endif

#endif
