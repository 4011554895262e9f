// Internals shared by the simulated host's sources: the allocator behind
// tsxCalloc, the scene's records and the call record's formatting.
#ifndef PARVILUNE_HOST_HOST_INTERNAL_H
#define PARVILUNE_HOST_HOST_INTERNAL_H

#include "entry_guard.h"
#include "sim_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Paths that hot host calls rarely take, kept out of their way.
#if defined(__GNUC__)
#define SIM_COLD __attribute__((cold, noinline))
#else
#define SIM_COLD
#endif

namespace sim {
namespace internal {

// The threads the host's own work may use, the caller's among them: the
// number setThreads gave, else the cores the process may use; 1 in a build
// without threads (and on Windows).
unsigned hostThreads();
// Whether the host may start threads of its own (background saves, the page
// warmer): not when set to one thread, nor in a build without threads.
bool hostHelpersAllowed();

// ---- allocator ---------------------------------------------------------------

// Plain blocks and face records count as live blocks; material records are
// counted apart (liveMaterials).
enum class BlockKind : uint8_t { Plain = 1, Face = 2, Material = 4 };

// Every block starts after this 8-byte header: small, so that face records
// and corner arrays take few cache lines. A pointer is a live block only when
// the 8 bytes before it lie 8-aligned inside one of the allocator's chunks (or
// head a large block) and carry the live tag of the current generation.
struct BlockHeader {
    uint32_t tag;  // kBlockLive ^ generation while live, its complement once released
    uint32_t info; // requested size (bits 0-16, small blocks), size class (17-22), kind (24-31)

    uint8_t kind() const { return uint8_t(info >> 24); }
    uint8_t sizeClass() const { return uint8_t((info >> 17) & 63); }
};
constexpr uint32_t kBlockLive = 0x51B0C4A7u;
constexpr size_t kBlockHeaderSize = 8;
constexpr uint8_t kLargeBlockClass = 63; // a heap allocation of its own, its size before the header
static_assert(sizeof(BlockHeader) == kBlockHeaderSize, "8-byte block header");

// Which 4 MiB regions of the address space belong to the allocator's chunks.
// Addresses above kAddressBits are never pooled.
class RegionTable {
public:
    static constexpr int kRegionBits = 22;
    static constexpr size_t kRegionSize = size_t(1) << kRegionBits;

    bool contains(uintptr_t address) const {
        uintptr_t key = address >> kRegionBits;
        if (key >> kKeyBits) return false;
        const Leaf* leaf = root_[key >> kLeafBits];
        return leaf && leaf->inChunk[key & (kLeafSize - 1)];
    }
    // False when the range lies beyond the table (or a leaf cannot be had).
    bool mark(uintptr_t begin, uintptr_t end);

private:
    static constexpr int kAddressBits = sizeof(void*) == 4 ? 32 : 47;
    static constexpr int kKeyBits = kAddressBits - kRegionBits;
    static constexpr int kLeafBits = kKeyBits < 12 ? kKeyBits : 12;
    static constexpr size_t kRootSize = size_t(1) << (kKeyBits - kLeafBits);
    static constexpr size_t kLeafSize = size_t(1) << kLeafBits;
    struct Leaf {
        bool inChunk[kLeafSize];
    };
    Leaf* root_[kRootSize] = {};
};

// What the liveness checks read, kept current by the allocator; the checks
// are inline because the host makes them on every face it touches.
struct BlockRegistry {
    RegionTable regions;
    uint32_t generation = 1;
    const void* liveMaterial = nullptr; // the last material block found live
    bool savesRunning = false;          // object files being written in the background
};
extern BlockRegistry blockRegistry;

// Whether a large block (a heap allocation of its own) has its header there.
bool headsLargeBlock(uintptr_t header);

// The header of a live block, or null; never reads memory outside the
// allocator's own chunks and blocks.
inline const BlockHeader* liveBlockHeader(const void* block) {
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    if (p < kBlockHeaderSize) return nullptr; // null among them
    uintptr_t h = p - kBlockHeaderSize;
    // chunks start on a region boundary and carve 8-byte multiples
    if (!((h & 7) == 0 && blockRegistry.regions.contains(h)) && !headsLargeBlock(h)) return nullptr;
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(h);
    if (header->tag != (kBlockLive ^ blockRegistry.generation)) return nullptr;
    return header;
}

// A zero-filled block of count*size bytes. `counted` calls are allocation calls
// of the plug-in: they count and obey the failure switches. Null on refusal.
void* allocate(int64_t count, int64_t size, BlockKind kind, bool counted);
// Releases a live block that is a face record, or also a plain block when
// `anyKind`; anything else is counted as an allocator error with a diagnostic
// naming `who`.
void release(void* block, const char* who, bool anyKind);
// The same for a material record's block; false (counted) for anything else.
bool releaseMaterialBlock(void* block, const char* who);
size_t liveMaterialBlocks();

// Painting passes one material to several calls in a row: the last block
// found live answers at once (its release forgets it).
inline bool isLiveMaterialBlock(const void* block) {
    if (block && block == blockRegistry.liveMaterial) return true;
    const BlockHeader* h = liveBlockHeader(block);
    if (!h || h->kind() != uint8_t(BlockKind::Material)) return false;
    blockRegistry.liveMaterial = block;
    return true;
}

// The requested size of a live host block, or -1 when it is none.
inline int64_t blockSize(const void* block) {
    const BlockHeader* h = liveBlockHeader(block);
    if (!h) return -1;
    if (h->sizeClass() == kLargeBlockClass)
        return *reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(h) - 8);
    return int64_t(h->info & 0x1FFFF);
}

inline bool isLiveFace(const void* block) {
    const BlockHeader* h = liveBlockHeader(block);
    return h && h->kind() == uint8_t(BlockKind::Face);
}
void allocatorReset();
// Whether blocks come from the allocator's pools (not SIMHOST_PLAIN_BLOCKS, not
// under AddressSanitizer): then allocatorReset ends every block by itself.
bool allocatorPoolsBlocks();

// A face record from the host allocator; its corner array released with it.
PolyFace* faceNew(bool counted);
void faceDelete(PolyFace* face, const char* who);

// ---- scene -------------------------------------------------------------------

struct MaterialHash {
    size_t operator()(const MaterialDesc& d) const;
};

struct MaterialTable {
    std::vector<MaterialDesc> entries;
    std::unordered_map<MaterialDesc, int16_t, MaterialHash> index;
    int32_t lastFound = -1; // painting repeats one material many times

    void assign(const std::vector<MaterialDesc>& list);
    int32_t findOrAdd(const MaterialDesc& desc); // -1 when the table is full
    int32_t findOrAddSlow(const MaterialDesc& desc);
};

struct Polyhedron {
    Vec3f* vertices = nullptr; // host block
    int32_t vertexCount = 0;
    PolyFace** faces = nullptr; // host block of face records
    int32_t faceCount = 0;
    bool vertexCountLie = false; // tests make the counts lie
    bool faceCountLie = false;
    int32_t reportedVertexCount = 0;
    int32_t reportedFaceCount = 0;
    std::set<int32_t> selectedFaces;
    int32_t* selectedVertices = nullptr; // host block taken over
    int32_t selectedVertexCount = 0;
    Txmx toWorld = MeshDesc::identity();
    MaterialTable materials;
    int32_t adjacencyComputed = 0;
    int32_t topologyMarks = 0;
    int32_t geometryMarks = 0;
};

struct SceneObject {
    ObjectHandle handle = 0;
    int32_t type = 0;
    bool inScene = false;
    bool deleting = false;
    std::unique_ptr<Polyhedron> polyhedron; // set for type 201
    std::vector<NotifyFn> notify;
};

SceneObject* findObject(ObjectHandle handle);
Polyhedron* findPolyhedron(ObjectHandle handle);
// A new polyhedron object, not yet in the scene.
ObjectHandle createPolyhedron();
void addToScene(ObjectHandle handle);
// Destroys an object without any report (one that never reached the plug-in).
void discardObject(ObjectHandle handle);
void setSelection(ObjectHandle handle);
void sceneReset();
void toolReset();
void materialsReset();

// Frees what the polyhedron owns (vertex block, faces, selections).
void releaseVertices(Polyhedron& p);
void releaseFaces(Polyhedron& p);

// Builds the polyhedron's records from a description through the allocator;
// false (nothing kept) when a block cannot be had.
bool buildPolyhedron(Polyhedron& p, const MeshDesc& mesh, const std::vector<std::vector<uint8_t>>* hostBytes);

// ---- object files ------------------------------------------------------------

// Waits until the object files being written in the background from the
// polyhedron's records (null: from any) are done. Whatever changes or frees a
// polyhedron's records calls it first.
struct Polyhedron;
void settleSavesNow(const Polyhedron* p);
inline void settleSaves(const Polyhedron* p = nullptr) {
    if (blockRegistry.savesRunning) settleSavesNow(p);
}
// Whether a background save reads the block (a vertex or face array).
bool savesRead(const void* block);
// DeleteFileA's work (deleteHostFile) after stopping a background save that
// writes the file; when the file stays, it is written whole after all. True
// when the file was removed.
bool deleteSavedFile(const std::string& file);

// Host bytes per face (8 per corner), alongside the decoded description.
bool decodeWithHostBytes(const uint8_t* data, size_t size, MeshDesc* out,
                         std::vector<std::vector<uint8_t>>* hostBytes);

// ---- call record -------------------------------------------------------------

extern bool recordingOn;

template <class T>
void appendArg(std::string& line, T value) {
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        if (!value) {
            line += '0';
            return;
        }
        line += '"';
        line += value;
        line += '"';
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        line += value ? "cb" : "0";
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        line += value ? "p" : "0";
    } else {
        static_assert(std::is_integral_v<T>, "integers, pointers and strings only");
        line += std::to_string(static_cast<long long>(value));
    }
}

// A line that cannot be had for lack of memory is dropped (and counted), so
// that recording never keeps a call from doing its work.
template <class... Args>
SIM_COLD void logTsx(const char* name, Args... args) noexcept {
    try {
        std::string line = name;
        line += '(';
        bool first = true;
        ((line += first ? "" : ", ", first = false, appendArg(line, args)), ...);
        (void)first;
        line += ')';
        detail::logCall(line);
    } catch (...) {
        detail::noteLibraryFailure();
    }
}

// One branch when recording is off.
#define SIM_RECORD(...)                                                                                      \
    do {                                                                                                     \
        if (::sim::internal::recordingOn) ::sim::internal::logTsx(__VA_ARGS__);                              \
    } while (0)

void recordReset();

} // namespace internal
} // namespace sim

#endif
