// The rules of a mirror as pure functions over plain records: the plane a
// picked face gives (the raw normal of its normal corners, the snap to the
// axis of the unit normal's strictly largest component, the pivot corner),
// and the reflection of a point across that plane in the plug-in's float32
// steps. The tool's callbacks use them, and so does any code that must see a
// face as the tool sees it. Nothing here allocates or calls the host.
#ifndef PARVILUNE_MIRROR_PLANE_RULE_H
#define PARVILUNE_MIRROR_PLANE_RULE_H

#include "../frame/host_api.h"

#include <string.h>

struct MirrorPlane {
    Vec3f axis;    // the snapped normal: one component +1 or -1, the others 0
    Vec3f factors; // (-2,-2,-2) for a +1 axis, (+2,+2,+2) for a -1 axis
    Vec3f pivot;   // world position of one corner of the picked face
};

// A face's plane before the pivot is chosen.
struct FacePlane {
    Vec3f normal; // the raw normal (Q0 - Q1) x (Q2 - Q1) of the normal corners' points
    float d;      // normal . Q2, stored in float32
    int32_t axis; // 0, 1, 2 for x, y, z; -1 when two or three components share the largest magnitude
    int32_t sign; // +1 or -1: the sign of the unit normal on that axis (0 when there is no axis)
};

// The plane of a face whose normal corners lie at q0, q1, q2 (world space).
void faceMirrorPlane(const Vec3f* q0, const Vec3f* q1, const Vec3f* q2, FacePlane* out);

// The snapped axis and the factors of the reflection for a face's plane; the
// pivot is left as it is. 0 when the face has no axis.
int32_t snapMirrorPlane(const FacePlane* face, MirrorPlane* plane);

// The pivot search over a face's corners: the corner with the largest
// |normal . v|, compared against a float32 best that starts at d; corner 0
// when none beats d. Offer the corners in order.
struct PivotSearch {
    float best;
    int32_t corner;
};
void pivotSearchStart(PivotSearch* search, float d);
void pivotSearchOffer(PivotSearch* search, const Vec3f* normal, const Vec3f* point, int32_t corner);

// 1 when the float is infinite or not a number: all exponent bits set.
inline uint32_t isNotFinite(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// One coordinate of a reflection: the steps of vec3fSub, vec3fMul twice and
// vec3fAdd on that coordinate, each result rounded to float32 as they store
// it; spelled out so that a walk over many vertices does not call out four
// times for each.
inline float reflectCoordinate(float c, float pivot, float axis, float factor) {
    const float offset = static_cast<float>(static_cast<double>(c) - static_cast<double>(pivot));
    const float along = static_cast<float>(static_cast<double>(offset) * static_cast<double>(axis));
    const float moved = static_cast<float>(static_cast<double>(along) * static_cast<double>(factor));
    return static_cast<float>(static_cast<double>(moved) + static_cast<double>(c));
}

// *out becomes the reflection of *v across the plane (out may be v); 1 when a
// coordinate of it is not finite (a step went beyond the float32 range).
inline uint32_t reflectPoint(const Vec3f* v, const MirrorPlane* plane, Vec3f* out) {
    const float x = reflectCoordinate(v->x, plane->pivot.x, plane->axis.x, plane->factors.x);
    const float y = reflectCoordinate(v->y, plane->pivot.y, plane->axis.y, plane->factors.y);
    const float z = reflectCoordinate(v->z, plane->pivot.z, plane->axis.z, plane->factors.z);
    out->x = x;
    out->y = y;
    out->z = z;
    return isNotFinite(x) | isNotFinite(y) | isNotFinite(z);
}

#endif
