// Corners at bit-identical positions made into one vertex, as files without
// shared vertices (STL) or split at attribute seams (glTF) need them: +0 and
// -0 count as the same, every other bit pattern as itself. An open-addressing
// table over the vertex array, so that n corners take O(n) expected time.
#ifndef PARVILUNE_CLI_POSITION_WELD_H
#define PARVILUNE_CLI_POSITION_WELD_H

#include "frame/host_api.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace cli {

class PositionWelder {
public:
    // `vertices` receives each new position; `expected` corners sizes the table.
    PositionWelder(std::vector<Vec3f>* vertices, size_t expected) : vertices_(vertices) {
        size_t slots = 16;
        while (slots < expected * 2) slots *= 2;
        slots_.assign(slots, -1);
    }

    // The vertex at this position: an earlier one, or a new one appended.
    int32_t vertexFor(const Vec3f& p) {
        const uint32_t key[3] = {bitsOf(p.x), bitsOf(p.y), bitsOf(p.z)};
        size_t mask = slots_.size() - 1;
        size_t at = hash(key) & mask;
        for (;;) {
            const int32_t v = slots_[at];
            if (v < 0) break;
            const Vec3f& q = (*vertices_)[static_cast<size_t>(v)];
            if (bitsOf(q.x) == key[0] && bitsOf(q.y) == key[1] && bitsOf(q.z) == key[2]) {
                ++welded_;
                return v;
            }
            at = (at + 1) & mask;
        }
        const int32_t v = static_cast<int32_t>(vertices_->size());
        vertices_->push_back(p);
        slots_[at] = v;
        if (vertices_->size() * 2 > slots_.size()) grow();
        return v;
    }

    // Corners that were given an earlier vertex.
    size_t welded() const { return welded_; }

private:
    static uint32_t bitsOf(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b == 0x80000000u ? 0u : b; // -0 as +0
    }
    static size_t hash(const uint32_t key[3]) {
        uint64_t h = key[0] * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (key[1] * 0xC2B2AE3D27D4EB4Full);
        h ^= (h >> 31) ^ (key[2] * 0x165667B19E3779F9ull);
        h ^= h >> 32;
        return static_cast<size_t>(h);
    }
    void grow() {
        std::vector<int32_t> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, -1);
        const size_t mask = slots_.size() - 1;
        for (int32_t v : old) {
            if (v < 0) continue;
            const Vec3f& q = (*vertices_)[static_cast<size_t>(v)];
            const uint32_t key[3] = {bitsOf(q.x), bitsOf(q.y), bitsOf(q.z)};
            size_t at = hash(key) & mask;
            while (slots_[at] >= 0) at = (at + 1) & mask;
            slots_[at] = v;
        }
    }

    std::vector<Vec3f>* vertices_;
    std::vector<int32_t> slots_;
    size_t welded_ = 0;
};

} // namespace cli

#endif
