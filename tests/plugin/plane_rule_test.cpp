// The mirror's rules as pure functions: the snap of a face's plane to the
// axis of its strictly largest component (ties and zero normals give none),
// the pivot search against the plane constant, and the reflection with its
// out-of-range flag.
#include "mirror/plane_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PlaneRule, TheSnapTakesTheStrictlyLargestComponent) {
    struct Case {
        const char* name;
        Vec3f q0, q1, q2; // the normal corners' points
        int32_t axis, sign;
    };
    // (Q0 - Q1) x (Q2 - Q1)
    const Case cases[] = {
        {"+z", {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 2, 1},
        {"-z", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, 2, -1},
        {"+x", {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, 0, 1},
        {"-y leaning", {1, 0, 0.2f}, {0, 0, 0}, {0, 0.1f, 1}, 1, -1},
        {"x and y tie", {0, 0, 1}, {0, 0, 0}, {1, -1, 0}, -1, 0},
        {"collinear corners: no normal", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacePlane face;
        faceMirrorPlane(&c.q0, &c.q1, &c.q2, &face);
        EXPECT_EQ(face.axis, c.axis);
        EXPECT_EQ(face.sign, c.sign);
        MirrorPlane plane{};
        ASSERT_EQ(snapMirrorPlane(&face, &plane), c.axis >= 0 ? 1 : 0);
        if (c.axis < 0) continue;
        const float axis[3] = {plane.axis.x, plane.axis.y, plane.axis.z};
        for (int k = 0; k < 3; ++k) EXPECT_EQ(axis[k], k == c.axis ? float(c.sign) : 0.0f) << k;
        EXPECT_EQ(plane.factors.x, c.sign > 0 ? -2.0f : 2.0f);
        EXPECT_EQ(plane.factors.y, plane.factors.x);
        EXPECT_EQ(plane.factors.z, plane.factors.x);
    }
}

// The pivot is the corner with the largest |N . v| that beats the plane
// constant; corner 0 when none does.
TEST(PlaneRule, ThePivotMustBeatThePlaneConstant) {
    const Vec3f normal{0, 0, 2};
    const Vec3f corners[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1.5f}, {0, 1, 1}};
    PivotSearch beaten;
    pivotSearchStart(&beaten, 2.0f);
    for (int32_t j = 0; j < 4; ++j) pivotSearchOffer(&beaten, &normal, &corners[j], j);
    EXPECT_EQ(beaten.corner, 2);
    EXPECT_EQ(beaten.best, 3.0f);
    PivotSearch unbeaten;
    pivotSearchStart(&unbeaten, 5.0f);
    for (int32_t j = 0; j < 4; ++j) pivotSearchOffer(&unbeaten, &normal, &corners[j], j);
    EXPECT_EQ(unbeaten.corner, 0);
}

TEST(PlaneRule, ReflectionsAcrossThePlaneAndBeyondTheRange) {
    struct Case {
        const char* name;
        int32_t axis, sign;
        Vec3f pivot, point, expected;
        uint32_t outOfRange;
    };
    const float big = 2e38f;
    const Case cases[] = {
        {"across x = 1", 0, 1, {1, 0, 0}, {0.25f, 2, 3}, {1.75f, 2, 3}, 0},
        {"across z = -2 from the negative side", 2, -1, {0, 0, -2}, {1, 1, -3}, {1, 1, -1}, 0},
        {"a point on the plane stays", 1, 1, {0, 4, 0}, {7, 4, 9}, {7, 4, 9}, 0},
        {"twice 2e38 leaves float32", 0, 1, {0, 0, 0}, {big, 0, 0}, {0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacePlane face{{0, 0, 0}, 0, c.axis, c.sign};
        MirrorPlane plane{};
        ASSERT_EQ(snapMirrorPlane(&face, &plane), 1);
        plane.pivot = c.pivot;
        Vec3f out{};
        EXPECT_EQ(reflectPoint(&c.point, &plane, &out), c.outOfRange);
        if (c.outOfRange) continue;
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
    }
    EXPECT_EQ(isNotFinite(std::numeric_limits<float>::quiet_NaN()), 1u);
    EXPECT_EQ(isNotFinite(-std::numeric_limits<float>::infinity()), 1u);
    EXPECT_EQ(isNotFinite(std::numeric_limits<float>::max()), 0u);
}

} // namespace
