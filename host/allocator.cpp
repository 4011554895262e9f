// The host allocator: header-prefixed blocks carved from large chunks, one free
// list per size class, live blocks counted, foreign and double frees caught.
//
// Every block starts after an 8-byte header (a tag saying live in the
// current generation; size, size class, kind). Small blocks (up to 64 KiB)
// come in 8-byte steps from chunks of their own size class, so that blocks of
// one kind lie densely side by side; a class's chunks grow from 4 MiB to
// 64 MiB, aligned to 4 MiB regions, and a table of regions says in two loads
// whether an address lies in a chunk. A pointer is a live block only when the
// 8 bytes before it lie 8-aligned inside a chunk (or head a large block) and
// carry the live tag of the current generation, so memory outside the
// allocator's own is never read. reset() keeps the chunks (their pages stay
// warm for the next run) and starts a new generation, which turns every block
// of the old one into a stranger. Larger blocks are single heap allocations
// (their size, then the header) kept in a map. Under AddressSanitizer, or with
// the environment variable SIMHOST_PLAIN_BLOCKS set (for valgrind), every
// block is a heap allocation of its own, so the checker sees overruns and late
// uses of each block.
//
// A zero-size request (count or size 0) gets a live block of its own with no
// usable bytes; it must be released like any other.
#include "host_internal.h"
#include "page_warmer.h"
#include "thresholds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>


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

using Header = BlockHeader;
// what a 32-bit size holds, as on the modeller's own 32-bit heap: refuse anything larger
constexpr int64_t kMaxBlockBytes = int64_t(0xFFFFFFFF);
constexpr size_t kHeaderSize = kBlockHeaderSize;
constexpr size_t kLargePrefix = 16; // the size, then the header
constexpr uint8_t kLargeClass = kLargeBlockClass;
constexpr int kClassCount = 41; // 1..32: 8-byte steps, 33..40: powers of two
constexpr size_t kMaxPooled = 65536;
constexpr size_t kRegionSize = RegionTable::kRegionSize;
constexpr size_t kFirstChunk = kRegionSize;
constexpr size_t kMaxChunk = size_t(64) << 20;
constexpr uint64_t kNoSwitch = ~uint64_t(0);

struct FreeNode {
    FreeNode* next;
};

struct Chunk {
    uintptr_t begin;
    uintptr_t end;
};

// One size class: its own chunks, carved by a bump pointer, and its free list.
// Blocks of one class lie side by side, so a walk over many face records or
// corner arrays reads one dense run of memory.
struct ClassPool {
    std::vector<Chunk> chunks; // in the order made, kept for the life of the process
    size_t carvingAt = 0;      // the chunk being carved
    char* bump = nullptr;
    char* bumpEnd = nullptr;
    size_t nextChunkSize = kFirstChunk;
    FreeNode* freeList = nullptr;
    // with the page warmer on: how far the chunk being carved has been handed
    // to it, and the bump address at which the next stretch is handed on
    uintptr_t warmedTo = 0;
    uintptr_t warmTrigger = UINTPTR_MAX;
};

// How far ahead of the bump pointer the page warmer works, and in what steps.
constexpr uintptr_t kWarmAhead = uintptr_t(8) << 20;
constexpr uintptr_t kWarmStep = uintptr_t(2) << 20;

// Hands the warmer the next stretch of the chunk being carved.
SIM_COLD void warmAhead(ClassPool& pool) {
    const uintptr_t bump = reinterpret_cast<uintptr_t>(pool.bump);
    const uintptr_t end = reinterpret_cast<uintptr_t>(pool.bumpEnd);
    const uintptr_t from = std::max(pool.warmedTo, bump);
    const uintptr_t to = end - from > kWarmAhead ? from + kWarmAhead : end;
    if (to > from) warmPages(from, to);
    pool.warmedTo = to;
    pool.warmTrigger = to == end ? UINTPTR_MAX : to - kWarmAhead + kWarmStep;
}

// Starts the warming of the chunk the bump pointer has just moved to: one of
// 32 MiB or more, which a class reaches only when it holds many blocks (the
// first, smaller chunks of every class would be warmed further than a small
// object ever carves them).
constexpr uintptr_t kWarmFrom = speed::kWarmChunksFrom;
inline void warmChunk(ClassPool& pool) {
    if (!pageWarmerOn() || uintptr_t(pool.bumpEnd - pool.bump) < kWarmFrom) return;
    pool.warmedTo = reinterpret_cast<uintptr_t>(pool.bump);
    warmAhead(pool);
}

struct Allocator {
    bool pooled = SIMHOST_POOLED && !std::getenv("SIMHOST_PLAIN_BLOCKS");
    ClassPool pools[kClassCount];
    bool poolFailed = false;                     // no chunk to be had: every block from the heap
    std::unordered_map<uintptr_t, size_t> large; // live large blocks: header address, size
    size_t live = 0;
    size_t liveMaterials = 0;
    uint64_t calls = 0;
    uint64_t failAt = 0;             // absolute call number, 0: none
    uint64_t failFrom = 0;           // absolute call number, 0: none
    uint64_t switchFrom = kNoSwitch; // the first call a switch may refuse
    size_t errors = 0;
    uint64_t refused = 0;         // requests answered 0 for want of memory (or by a switch)
    int64_t lastRefusedBytes = 0; // the last such request's size
};

// Namespace-scope objects: no guard to test on every call.
Allocator allocatorState;

inline Allocator& state() { return allocatorState; }

// Size class and usable bytes of a pooled block; 0 when it is too large.
inline int sizeClassOf(size_t bytes, size_t* payload) {
    if (bytes <= 256) {
        const int c = bytes == 0 ? 1 : int((bytes + 7) / 8);
        *payload = size_t(c) * 8;
        return c;
    }
    if (bytes > kMaxPooled) return 0;
    int lg = 9;
    while ((size_t(1) << lg) < bytes) ++lg;
    *payload = size_t(1) << lg;
    return 32 + (lg - 8);
}

// Moves the class's bump pointer to its next kept chunk with room, or to a new
// one; false when none can be had.
SIM_COLD bool refillClass(Allocator& a, ClassPool& pool, size_t need) {
    while (pool.bump && pool.carvingAt + 1 < pool.chunks.size()) {
        const Chunk& next = pool.chunks[++pool.carvingAt];
        pool.bump = reinterpret_cast<char*>(next.begin);
        pool.bumpEnd = reinterpret_cast<char*>(next.end);
        if (size_t(pool.bumpEnd - pool.bump) >= need) {
            warmChunk(pool);
            return true;
        }
    }
    if (a.poolFailed) return false;
    // the chunk's entry first: once the memory is taken nothing may throw
    pool.chunks.reserve(pool.chunks.size() + 1);
    size_t size = std::max(pool.nextChunkSize, (need + kRegionSize - 1) & ~(kRegionSize - 1));
    char* raw = static_cast<char*>(std::malloc(size + kRegionSize));
    if (!raw) return false;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(raw) + kRegionSize - 1) & ~uintptr_t(kRegionSize - 1);
    Chunk c{begin, begin + size};
    if (!blockRegistry.regions.mark(c.begin, c.end)) {
        std::free(raw);
        a.poolFailed = true;
        return false;
    }
    pool.nextChunkSize = std::min(pool.nextChunkSize * 2, kMaxChunk);
    pool.chunks.push_back(c);
    pool.carvingAt = pool.chunks.size() - 1;
    pool.bump = reinterpret_cast<char*>(c.begin);
    pool.bumpEnd = reinterpret_cast<char*>(c.end);
    warmChunk(pool);
    return true;
}

// A block of the class: from its free list, else carved from its chunk.
inline Header* classHeader(Allocator& a, int sizeClass, size_t payload) {
    ClassPool& pool = a.pools[sizeClass];
    if (FreeNode* node = pool.freeList) {
        pool.freeList = node->next;
        return reinterpret_cast<Header*>(reinterpret_cast<char*>(node) - kHeaderSize);
    }
    const size_t total = kHeaderSize + payload;
    if ((!pool.bump || size_t(pool.bumpEnd - pool.bump) < total) && !refillClass(a, pool, total))
        return nullptr;
    Header* h = reinterpret_cast<Header*>(pool.bump);
    pool.bump += total;
    if (reinterpret_cast<uintptr_t>(pool.bump) > pool.warmTrigger) warmAhead(pool);
    return h;
}

// A heap allocation of its own: its size, then the header.
SIM_COLD Header* largeHeader(Allocator& a, size_t bytes) {
    char* mem = static_cast<char*>(std::malloc(kLargePrefix + (bytes ? bytes : 1)));
    if (!mem) return nullptr;
    *reinterpret_cast<int64_t*>(mem) = int64_t(bytes);
    Header* h = reinterpret_cast<Header*>(mem + kLargePrefix - kHeaderSize);
    try {
        a.large.emplace(reinterpret_cast<uintptr_t>(h), bytes);
    } catch (...) {
        std::free(mem); // no entry for it: the request fails as a refusal does
        return nullptr;
    }
    return h;
}

// The header of a live block, for the allocator's own updates.
inline Header* liveHeader(const void* block) { return const_cast<Header*>(liveBlockHeader(block)); }

void reportError(const char* who, const void* block) {
    ++state().errors;
    std::fprintf(stderr, "simhost: %s(%p): not a live host block\n", who, block);
}

// The earliest call number at which an armed failure switch acts.
uint64_t earliestSwitch(const Allocator& a) {
    uint64_t from = kNoSwitch;
    if (a.failAt != 0) from = a.failAt;
    if (a.failFrom != 0 && a.failFrom < from) from = a.failFrom;
    return from;
}

// Whether the switches refuse the call just counted (one of them is due).
SIM_COLD bool switchRefuses(Allocator& a) {
    bool refuse = false;
    if (a.failAt != 0 && a.calls == a.failAt) {
        a.failAt = 0;
        refuse = true;
    } else if (a.failFrom != 0 && a.calls >= a.failFrom) {
        refuse = true;
    }
    a.switchFrom = earliestSwitch(a);
    return refuse;
}

// The one allocation path: the switches, a pooled block of its size class
// (or, too large or unpooled, a heap allocation of its own), the header
// stamped live in the current generation, the payload zero-filled, counted.
SIM_COLD void* refuse(Allocator& a, int64_t count, int64_t size) {
    ++a.refused;
    a.lastRefusedBytes = count >= 0 && size >= 0 ? count * size : 0;
    return nullptr;
}

inline void* allocateBlock(int64_t count, int64_t size, BlockKind kind, bool counted) {
    Allocator& a = state();
    if (counted && ++a.calls >= a.switchFrom && switchRefuses(a)) return refuse(a, count, size);
    if (count < 0 || size < 0) return nullptr;
    const int64_t bytes = count * size; // both below 2^31: no overflow in 64 bits
    if (bytes > kMaxBlockBytes) return nullptr;
    size_t payload = 0;
    int sizeClass = a.pooled ? sizeClassOf(size_t(bytes), &payload) : 0;
    Header* h = sizeClass ? classHeader(a, sizeClass, payload) : nullptr;
    if (!h) {
        sizeClass = kLargeClass;
        h = largeHeader(a, size_t(bytes));
        if (!h) return refuse(a, count, size);
    }
    h->tag = kBlockLive ^ blockRegistry.generation;
    h->info = uint32_t(sizeClass == kLargeClass ? 0 : bytes) | uint32_t(sizeClass) << 17 |
              uint32_t(kind) << 24;
    char* block = reinterpret_cast<char*>(h) + kHeaderSize;
    std::memset(block, 0, size_t(bytes));
    if (kind == BlockKind::Material) {
        ++a.liveMaterials;
        blockRegistry.liveMaterial = block;
    } else {
        ++a.live;
    }
    return block;
}

} // namespace

void* allocate(int64_t count, int64_t size, BlockKind kind, bool counted) {
    return allocateBlock(count, size, kind, counted);
}

namespace {

inline void pushFree(ClassPool& pool, void* block) {
    FreeNode* node = static_cast<FreeNode*>(block);
    node->next = pool.freeList;
    pool.freeList = node;
}

SIM_COLD void releaseLarge(Allocator& a, Header* h) {
    a.large.erase(reinterpret_cast<uintptr_t>(h));
    std::free(reinterpret_cast<char*>(h) + kHeaderSize - kLargePrefix);
}

void releaseLive(Header* h, void* block) {
    Allocator& a = state();
    if (h->kind() == uint8_t(BlockKind::Material)) {
        --a.liveMaterials;
        if (blockRegistry.liveMaterial == block) blockRegistry.liveMaterial = nullptr;
    } else {
        --a.live;
    }
    h->tag = ~h->tag;
    if (h->sizeClass() == kLargeClass)
        releaseLarge(a, h);
    else
        pushFree(a.pools[h->sizeClass()], block);
}

} // namespace

void release(void* block, const char* who, bool anyKind) {
    if (!block) return;
    Header* h = liveHeader(block);
    unsigned accepted = unsigned(BlockKind::Face) | (anyKind ? unsigned(BlockKind::Plain) : 0u);
    if (!h || !(h->kind() & accepted)) {
        reportError(who, block);
        return;
    }
    if (blockRegistry.savesRunning && (h->kind() == uint8_t(BlockKind::Face) || savesRead(block)))
        settleSaves();
    releaseLive(h, block);
}

bool releaseMaterialBlock(void* block, const char* who) {
    Header* h = liveHeader(block);
    if (!h || h->kind() != uint8_t(BlockKind::Material)) {
        reportError(who, block);
        return false;
    }
    releaseLive(h, block);
    return true;
}

BlockRegistry blockRegistry;

bool RegionTable::mark(uintptr_t begin, uintptr_t end) {
    if (((end - 1) >> kRegionBits) >> kKeyBits) return false;
    for (uintptr_t key = begin >> kRegionBits; key <= (end - 1) >> kRegionBits; ++key) {
        Leaf*& leaf = root_[key >> kLeafBits];
        if (!leaf) leaf = static_cast<Leaf*>(std::calloc(1, sizeof(Leaf)));
        if (!leaf) return false;
        leaf->inChunk[key & (kLeafSize - 1)] = true;
    }
    return true;
}

bool headsLargeBlock(uintptr_t header) { return state().large.count(header) != 0; }

size_t liveMaterialBlocks() { return state().liveMaterials; }

bool allocatorPoolsBlocks() { return state().pooled; }

void allocatorReset() {
    Allocator& a = state();
    for (const auto& block : a.large) {
        Header* h = reinterpret_cast<Header*>(block.first);
        h->tag = ~h->tag;
        std::free(reinterpret_cast<char*>(h) + kHeaderSize - kLargePrefix);
    }
    a.large.clear();
    ++blockRegistry.generation;
    for (ClassPool& pool : a.pools) {
        pool.carvingAt = 0;
        pool.freeList = nullptr;
        pool.warmTrigger = UINTPTR_MAX; // the chunks kept are warm already
        if (pool.chunks.empty()) {
            pool.bump = pool.bumpEnd = nullptr;
        } else {
            pool.bump = reinterpret_cast<char*>(pool.chunks[0].begin);
            pool.bumpEnd = reinterpret_cast<char*>(pool.chunks[0].end);
        }
    }
    a.live = 0;
    a.liveMaterials = 0;
    a.calls = 0;
    a.failAt = 0;
    a.failFrom = 0;
    a.switchFrom = kNoSwitch;
    blockRegistry.liveMaterial = nullptr;
    a.errors = 0;
    a.refused = 0;
    a.lastRefusedBytes = 0;
}

PolyFace* faceNew(bool counted) {
    return static_cast<PolyFace*>(allocateBlock(1, sizeof(PolyFace), BlockKind::Face, counted));
}

void faceDelete(PolyFace* face, const char* who) {
    if (!face) return;
    Header* h = liveHeader(face);
    if (!h || h->kind() != uint8_t(BlockKind::Face)) {
        reportError(who, face);
        return;
    }
    if (blockRegistry.savesRunning) settleSaves();
    release(face->corners, who, true);
    releaseLive(h, face);
}

} // namespace internal

// ---- control surface -----------------------------------------------------------

size_t liveBlocks() { return internal::state().live; }
uint64_t allocationCount() { return internal::state().calls; }
uint64_t refusedAllocations() { return internal::state().refused; }
int64_t lastRefusedBytes() { return internal::state().lastRefusedBytes; }
size_t allocatorErrors() { return internal::state().errors; }

void failAllocation(uint64_t k) {
    internal::Allocator& a = internal::state();
    a.failAt = k == 0 ? 0 : a.calls + k;
    a.switchFrom = internal::earliestSwitch(a);
}

void failAllocationsFrom(uint64_t k) {
    internal::Allocator& a = internal::state();
    a.failFrom = k == 0 ? 0 : a.calls + k;
    a.switchFrom = internal::earliestSwitch(a);
}

void setWarmPages(bool on) { internal::setPageWarmer(on); }

bool ownsBlock(const void* block) { return internal::liveBlockHeader(block) != nullptr; }

} // namespace sim

// ---- host functions --------------------------------------------------------------

extern "C" {

TSXAPI_IMPORT void* TSXCALL tsxCalloc(int32_t count, int32_t size) try {
    SIM_RECORD("tsxCalloc", count, size);
    return sim::internal::allocateBlock(count, size, sim::internal::BlockKind::Plain, true);
}
SIM_ENTRY_FAILS_WITH(nullptr)

TSXAPI_IMPORT void TSXCALL tsxFree(void* block) try {
    SIM_RECORD("tsxFree", block);
    sim::internal::release(block, "tsxFree", true);
}
SIM_ENTRY_FAILS

TSXAPI_IMPORT PolyFace* TSXCALL tsxFaceAlloc(void) try {
    SIM_RECORD("tsxFaceAlloc");
    return sim::internal::faceNew(true);
}
SIM_ENTRY_FAILS_WITH(nullptr)

TSXAPI_IMPORT void TSXCALL tsxFaceDelete(PolyFace* face) try {
    SIM_RECORD("tsxFaceDelete", face);
    sim::internal::faceDelete(face, "tsxFaceDelete");
}
SIM_ENTRY_FAILS

} // extern "C"
