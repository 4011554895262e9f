// The plane of a picked face and its pivot corner.
#include "plane_rule.h"
#include "vec3f.h"

#include <math.h>

void faceMirrorPlane(const Vec3f* q0, const Vec3f* q1, const Vec3f* q2, FacePlane* out) {
    // raw normal with normal corner 1 as the apex, and the plane constant
    vec3fTriangleNormal(q1, q0, q2, &out->normal);
    out->d = static_cast<float>(vec3fDot(&out->normal, q2));

    // the snap: the strictly largest magnitude of the unit normal
    Vec3f unit = out->normal;
    vec3fNormalize(&unit);
    const float ax = fabsf(unit.x), ay = fabsf(unit.y), az = fabsf(unit.z);
    float component = 0.0f;
    out->axis = -1;
    // The comparisons are strict, so a tie such as (0.7, 0.7, 0) or a NaN component matches no
    // branch and axis stays -1.
    if (ax > ay && ax > az) {
        out->axis = 0;
        component = unit.x;
    } else if (ay > ax && ay > az) {
        out->axis = 1;
        component = unit.y;
    } else if (az > ax && az > ay) {
        out->axis = 2;
        component = unit.z;
    }
    // A chosen component has a strictly larger magnitude than the others, so it cannot be zero and
    // the last case means negative.
    out->sign = out->axis < 0 ? 0 : component > 0.0f ? 1 : -1;
}

int32_t snapMirrorPlane(const FacePlane* face, MirrorPlane* plane) {
    if (face->axis < 0) return 0;
    const float unit = face->sign > 0 ? 1.0f : -1.0f;
    // The factor's sign opposes the axis's, so their product is -2 either way: with pivot 3,
    // coordinate 5 moves by -4 to 1. Off the axis the product is 0 and the coordinate stays.
    const float factor = face->sign > 0 ? -2.0f : 2.0f;
    plane->axis.x = face->axis == 0 ? unit : 0.0f;
    plane->axis.y = face->axis == 1 ? unit : 0.0f;
    plane->axis.z = face->axis == 2 ? unit : 0.0f;
    plane->factors.x = factor;
    plane->factors.y = factor;
    plane->factors.z = factor;
    return 1;
}

void pivotSearchStart(PivotSearch* search, float d) {
    search->best = d;
    search->corner = 0;
}

void pivotSearchOffer(PivotSearch* search, const Vec3f* normal, const Vec3f* point, int32_t corner) {
    const double p = vec3fDot(normal, point);
    // p is a double but best was rounded to float32, so on a flat face, whose corners give nearly
    // equal products, rounding can decide the corner.
    if (fabs(static_cast<double>(search->best)) < fabs(p)) {
        search->best = static_cast<float>(p);
        search->corner = corner;
    }
}
