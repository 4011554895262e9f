// Vec3f operations: arithmetic in double precision, float32 at every store.
// out may be the same Vec3f as an input.
#ifndef PARVILUNE_MIRROR_VEC3F_H
#define PARVILUNE_MIRROR_VEC3F_H

#include "../frame/host_api.h"

void vec3fSub(const Vec3f* a, const Vec3f* b, Vec3f* out);
void vec3fAdd(const Vec3f* a, const Vec3f* b, Vec3f* out);
void vec3fMul(const Vec3f* a, const Vec3f* b, Vec3f* out);
double vec3fDot(const Vec3f* a, const Vec3f* b);
void vec3fCross(const Vec3f* p, const Vec3f* q, Vec3f* out);
void vec3fNormalize(Vec3f* v);
void vec3fTriangleNormal(const Vec3f* a, const Vec3f* b, const Vec3f* c, Vec3f* out);

#endif
