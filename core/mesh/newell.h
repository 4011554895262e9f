// Newell's normal of a polygon: the sum over its edges that gives, for a
// planar polygon, the normal its corners turn counter-clockwise about, twice
// its area long. In double, whatever the points are stored in.
#ifndef PARVILUNE_MESH_NEWELL_H
#define PARVILUNE_MESH_NEWELL_H

#include <cstddef>

namespace cli {

struct NewellNormal {
    double x = 0, y = 0, z = 0;
};

// pointAt(k) gives corner k (from 0 to count - 1): anything with x, y and z.
template <typename PointAt>
NewellNormal newellNormal(size_t count, const PointAt& pointAt) {
    NewellNormal n;
    for (size_t k = 0; k < count; ++k) {
        const auto& a = pointAt(k);
        const auto& b = pointAt(k + 1 == count ? 0 : k + 1);
        n.x += (double(a.y) - double(b.y)) * (double(a.z) + double(b.z));
        n.y += (double(a.z) - double(b.z)) * (double(a.x) + double(b.x));
        n.z += (double(a.x) - double(b.x)) * (double(a.y) + double(b.y));
    }
    return n;
}

} // namespace cli

#endif
