// Vec3f operations: products, sums, quotients and roots in double precision,
// each result rounded to float32 where it is stored.
#include "vec3f.h"

#include <math.h>

namespace {

// Rounds one double result to the float32 that is stored.
inline float stored(double value) { return static_cast<float>(value); }

} // namespace

void vec3fSub(const Vec3f* a, const Vec3f* b, Vec3f* out) {
    const float x = stored(static_cast<double>(a->x) - static_cast<double>(b->x));
    const float y = stored(static_cast<double>(a->y) - static_cast<double>(b->y));
    const float z = stored(static_cast<double>(a->z) - static_cast<double>(b->z));
    out->x = x;
    out->y = y;
    out->z = z;
}

void vec3fAdd(const Vec3f* a, const Vec3f* b, Vec3f* out) {
    const float x = stored(static_cast<double>(a->x) + static_cast<double>(b->x));
    const float y = stored(static_cast<double>(a->y) + static_cast<double>(b->y));
    const float z = stored(static_cast<double>(a->z) + static_cast<double>(b->z));
    out->x = x;
    out->y = y;
    out->z = z;
}

// The product of two float32 values fits a double exactly, so each component is rounded just once,
// by stored().
void vec3fMul(const Vec3f* a, const Vec3f* b, Vec3f* out) {
    const float x = stored(static_cast<double>(a->x) * static_cast<double>(b->x));
    const float y = stored(static_cast<double>(a->y) * static_cast<double>(b->y));
    const float z = stored(static_cast<double>(a->z) * static_cast<double>(b->z));
    out->x = x;
    out->y = y;
    out->z = z;
}

double vec3fDot(const Vec3f* a, const Vec3f* b) {
    const double zz = static_cast<double>(a->z) * static_cast<double>(b->z);
    const double yy = static_cast<double>(a->y) * static_cast<double>(b->y);
    const double xx = static_cast<double>(a->x) * static_cast<double>(b->x);
    // The order of the sum affects the result: products 1e20, -1e20 and 1 in z, y, x give 1, while
    // starting from x would give 0.
    return (zz + yy) + xx;
}

void vec3fCross(const Vec3f* p, const Vec3f* q, Vec3f* out) {
    const double px = p->x, py = p->y, pz = p->z;
    const double qx = q->x, qy = q->y, qz = q->z;
    const float x = stored(py * qz - pz * qy);
    const float y = stored(pz * qx - px * qz);
    const float z = stored(px * qy - py * qx);
    // Stores wait until all three components are computed; with out equal to p, an early out->x
    // would spoil the y and z terms.
    out->x = x;
    out->y = y;
    out->z = z;
}

// Scales v to unit length in place: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A NaN or
// infinite component passes the zero test and leaves NaN in v.
void vec3fNormalize(Vec3f* v) {
    const double x = v->x, y = v->y, z = v->z;
    // Squares of float32 values neither overflow nor vanish in double, so length is zero only for
    // a zero vector, which stays unchanged.
    const double length = sqrt((x * x + y * y) + z * z);
    if (length == 0.0) return;
    v->x = stored(x / length);
    v->y = stored(y / length);
    v->z = stored(z / length);
}

// Crosses the float32-rounded edges from a. The result isn't normalized: its length is twice the
// triangle's area, zero when the corners are collinear. Corners (0,0,0), (1,0,0), (0,1,0) give
// (0,0,1); swapping b and c flips the sign.
void vec3fTriangleNormal(const Vec3f* a, const Vec3f* b, const Vec3f* c, Vec3f* out) {
    Vec3f e1;
    Vec3f e2;
    vec3fSub(b, a, &e1);
    vec3fSub(c, a, &e2);
    vec3fCross(&e1, &e2, out);
}
