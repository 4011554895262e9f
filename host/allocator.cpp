// The host allocator: header-prefixed blocks carved from large chunks, one free
// list per size class, live blocks counted, foreign and double frees caught.
//
// Every block starts with a 16-byte header (magic, size class, kind, size,
// generation). Small blocks (up to 64 KiB) come from chunks that grow from
// 1 MiB to 64 MiB; a pointer is a live block only when it lies on a block
// boundary of a chunk and its header says live in the current generation, so
// foreign pointers are never dereferenced. reset() keeps the chunks (their
// pages stay warm for the next run) and starts a new generation, which turns
// every block of the old one into a stranger. Larger blocks are single heap
// allocations kept in a set and released by reset(). Under
// AddressSanitizer every block is a heap allocation of its own, so the
// sanitizer sees overruns of each block.
//
// A zero-size request (count or size 0) gets a live block of its own with no
// usable bytes; it must be released like any other.
#include "host_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#define SIMHOST_POOLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMHOST_POOLED 0
#endif
#endif
#ifndef SIMHOST_POOLED
#define SIMHOST_POOLED 1
#endif

namespace sim {
namespace internal {
namespace {

constexpr uint32_t kMagicLive = 0x51B0C4A7u;
constexpr uint32_t kMagicFree = 0xF4EEB10Cu;
constexpr int64_t kMaxBlockBytes = int64_t(1) << 30; // refuse anything larger
constexpr size_t kHeaderSize = 16;
constexpr uint8_t kLargeClass = 0xFF;
constexpr int kClassCount = 25;          // 1..16: 16-byte steps, 17..24: powers of two
constexpr size_t kMaxPooled = 65536;
constexpr size_t kFirstChunk = size_t(1) << 20;
constexpr size_t kMaxChunk = size_t(64) << 20;

struct Header {
    uint32_t magic;
    uint8_t sizeClass;
    uint8_t kind;
    uint16_t unused;
    uint32_t size;
    uint32_t generation;
};
static_assert(sizeof(Header) == kHeaderSize, "16-byte block header");

struct FreeNode {
    FreeNode* next;
};

struct Chunk {
    uintptr_t begin;
    uintptr_t end;
};

struct Allocator {
    std::vector<Chunk> chunks;  // sorted by begin, for lookups
    std::vector<Chunk> carving; // in the order made, for the bump pointer
    size_t carvingAt = 0;       // the chunk of carving being carved
    size_t lastChunk = 0;
    uint32_t generation = 1;
    char* bump = nullptr;
    char* bumpEnd = nullptr;
    size_t nextChunkSize = kFirstChunk;
    FreeNode* freeLists[kClassCount] = {};
    std::unordered_set<uintptr_t> large; // header addresses
    size_t live = 0;
    uint64_t calls = 0;
    uint64_t failAt = 0;   // absolute call number, 0: none
    uint64_t failFrom = 0; // absolute call number, 0: none
    size_t errors = 0;
};

Allocator& state() {
    static Allocator a;
    return a;
}

// Size class and usable bytes of a pooled block, 0 when it is too large.
int sizeClassOf(size_t bytes, size_t* payload) {
    if (bytes == 0)
        bytes = 1;
    if (bytes <= 256) {
        int c = int((bytes + 15) / 16);
        *payload = size_t(c) * 16;
        return c;
    }
    if (bytes > kMaxPooled)
        return 0;
    int lg = 9;
    while ((size_t(1) << lg) < bytes)
        ++lg;
    *payload = size_t(1) << lg;
    return 16 + (lg - 8);
}

// Moves the bump pointer to the next kept chunk with room, or to a new one.
char* newChunkSpace(Allocator& a, size_t need) {
    while (a.bump && a.carvingAt + 1 < a.carving.size()) {
        const Chunk& next = a.carving[++a.carvingAt];
        a.bump = reinterpret_cast<char*>(next.begin);
        a.bumpEnd = reinterpret_cast<char*>(next.end);
        if (size_t(a.bumpEnd - a.bump) >= need)
            return a.bump;
    }
    size_t size = std::max(a.nextChunkSize, need);
    char* mem = static_cast<char*>(std::malloc(size));
    if (!mem)
        return nullptr;
    a.nextChunkSize = std::min(a.nextChunkSize * 2, kMaxChunk);
    Chunk c{reinterpret_cast<uintptr_t>(mem), reinterpret_cast<uintptr_t>(mem) + size};
    auto at = std::upper_bound(a.chunks.begin(), a.chunks.end(), c.begin,
                               [](uintptr_t v, const Chunk& k) { return v < k.begin; });
    a.chunks.insert(at, c);
    a.carving.push_back(c);
    a.carvingAt = a.carving.size() - 1;
    a.bump = mem;
    a.bumpEnd = mem + size;
    return mem;
}

Header* pooledHeader(Allocator& a, size_t bytes, uint8_t* sizeClass) {
    size_t payload = 0;
    int c = sizeClassOf(bytes, &payload);
    if (c == 0 || !SIMHOST_POOLED)
        return nullptr;
    *sizeClass = uint8_t(c);
    if (FreeNode* node = a.freeLists[c]) {
        a.freeLists[c] = node->next;
        return reinterpret_cast<Header*>(reinterpret_cast<char*>(node) - kHeaderSize);
    }
    size_t total = kHeaderSize + payload;
    if (size_t(a.bumpEnd - a.bump) < total || !a.bump) {
        if (!newChunkSpace(a, total))
            return nullptr;
    }
    Header* h = reinterpret_cast<Header*>(a.bump);
    a.bump += total;
    return h;
}

Header* largeHeader(Allocator& a, size_t bytes) {
    char* mem = static_cast<char*>(std::malloc(kHeaderSize + (bytes ? bytes : 1)));
    if (!mem)
        return nullptr;
    a.large.insert(reinterpret_cast<uintptr_t>(mem));
    return reinterpret_cast<Header*>(mem);
}

// The header of a live block, or null; never reads memory outside the
// allocator's own chunks and blocks.
Header* liveHeader(const void* block) {
    if (!block)
        return nullptr;
    Allocator& a = state();
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    if (p < kHeaderSize)
        return nullptr;
    uintptr_t h = p - kHeaderSize;
    Header* header = nullptr;
    if (!a.chunks.empty()) {
        size_t i = a.lastChunk;
        if (i >= a.chunks.size() || h < a.chunks[i].begin || p >= a.chunks[i].end) {
            auto at = std::upper_bound(a.chunks.begin(), a.chunks.end(), h,
                                       [](uintptr_t v, const Chunk& k) { return v < k.begin; });
            i = size_t(at - a.chunks.begin());
            i = i == 0 ? a.chunks.size() : i - 1;
        }
        if (i < a.chunks.size() && h >= a.chunks[i].begin && p < a.chunks[i].end &&
            ((h - a.chunks[i].begin) & 15) == 0) {
            a.lastChunk = i;
            header = reinterpret_cast<Header*>(h);
        }
    }
    if (!header && a.large.count(h))
        header = reinterpret_cast<Header*>(h);
    if (!header || header->magic != kMagicLive || header->generation != a.generation)
        return nullptr;
    return header;
}

void reportError(const char* who, const void* block) {
    ++state().errors;
    std::fprintf(stderr, "simhost: %s(%p): not a live host block\n", who, block);
}

} // namespace

void* allocate(int64_t count, int64_t size, BlockKind kind, bool counted) {
    Allocator& a = state();
    if (counted) {
        ++a.calls;
        if (a.failAt != 0 && a.calls == a.failAt) {
            a.failAt = 0;
            return nullptr;
        }
        if (a.failFrom != 0 && a.calls >= a.failFrom)
            return nullptr;
    }
    if (count < 0 || size < 0)
        return nullptr;
    int64_t bytes = count * size; // both below 2^31: no overflow in 64 bits
    if (bytes > kMaxBlockBytes)
        return nullptr;
    uint8_t sizeClass = kLargeClass;
    Header* h = pooledHeader(a, size_t(bytes), &sizeClass);
    if (!h) {
        sizeClass = kLargeClass;
        h = largeHeader(a, size_t(bytes));
    }
    if (!h)
        return nullptr;
    h->magic = kMagicLive;
    h->sizeClass = sizeClass;
    h->kind = uint8_t(kind);
    h->unused = 0;
    h->size = uint32_t(bytes);
    h->generation = a.generation;
    char* payload = reinterpret_cast<char*>(h) + kHeaderSize;
    std::memset(payload, 0, size_t(bytes));
    ++a.live;
    return payload;
}

namespace {

void releaseLive(Header* h, void* block) {
    Allocator& a = state();
    --a.live;
    h->magic = kMagicFree;
    if (h->sizeClass == kLargeClass) {
        a.large.erase(reinterpret_cast<uintptr_t>(h));
        std::free(h);
        return;
    }
    FreeNode* node = static_cast<FreeNode*>(block);
    node->next = a.freeLists[h->sizeClass];
    a.freeLists[h->sizeClass] = node;
}

} // namespace

void release(void* block, const char* who, bool anyKind) {
    if (!block)
        return;
    Header* h = liveHeader(block);
    if (!h || (!anyKind && h->kind != uint8_t(BlockKind::Face))) {
        reportError(who, block);
        return;
    }
    releaseLive(h, block);
}

int64_t blockSize(const void* block) {
    const Header* h = liveHeader(block);
    return h ? int64_t(h->size) : -1;
}

bool isLiveFace(const void* block) {
    const Header* h = liveHeader(block);
    return h && h->kind == uint8_t(BlockKind::Face);
}

void allocatorReset() {
    Allocator& a = state();
    for (uintptr_t h : a.large)
        std::free(reinterpret_cast<void*>(h));
    a.large.clear();
    ++a.generation;
    a.carvingAt = 0;
    if (a.carving.empty()) {
        a.bump = a.bumpEnd = nullptr;
    } else {
        a.bump = reinterpret_cast<char*>(a.carving[0].begin);
        a.bumpEnd = reinterpret_cast<char*>(a.carving[0].end);
    }
    std::fill(std::begin(a.freeLists), std::end(a.freeLists), nullptr);
    a.live = 0;
    a.calls = 0;
    a.failAt = 0;
    a.failFrom = 0;
    a.errors = 0;
}

void countForeignRelease() { ++state().errors; }

PolyFace* faceNew(bool counted) {
    return static_cast<PolyFace*>(allocate(1, sizeof(PolyFace), BlockKind::Face, counted));
}

void faceDelete(PolyFace* face, const char* who) {
    if (!face)
        return;
    Header* h = liveHeader(face);
    if (!h || h->kind != uint8_t(BlockKind::Face)) {
        reportError(who, face);
        return;
    }
    release(face->corners, who, true);
    releaseLive(h, face);
}

} // namespace internal

// ---- control surface -----------------------------------------------------------

size_t liveBlocks() { return internal::state().live; }
uint64_t allocationCount() { return internal::state().calls; }
size_t allocatorErrors() { return internal::state().errors; }

void failAllocation(uint64_t k) {
    internal::Allocator& a = internal::state();
    a.failAt = k == 0 ? 0 : a.calls + k;
}

void failAllocationsFrom(uint64_t k) {
    internal::Allocator& a = internal::state();
    a.failFrom = k == 0 ? 0 : a.calls + k;
}

bool ownsBlock(const void* block) { return internal::liveHeader(block) != nullptr; }

} // namespace sim

// ---- host functions --------------------------------------------------------------

extern "C" {

TSXAPI_IMPORT void* TSXCALL tsxCalloc(int32_t count, int32_t size) {
    SIM_RECORD("tsxCalloc", count, size);
    return sim::internal::allocate(count, size, sim::internal::BlockKind::Plain, true);
}

TSXAPI_IMPORT void TSXCALL tsxFree(void* block) {
    SIM_RECORD("tsxFree", block);
    sim::internal::release(block, "tsxFree", true);
}

TSXAPI_IMPORT PolyFace* TSXCALL tsxFaceAlloc(void) {
    SIM_RECORD("tsxFaceAlloc");
    return sim::internal::faceNew(true);
}

TSXAPI_IMPORT void TSXCALL tsxFaceDelete(PolyFace* face) {
    SIM_RECORD("tsxFaceDelete", face);
    sim::internal::faceDelete(face, "tsxFaceDelete");
}

} // extern "C"
