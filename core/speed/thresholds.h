// The sizes from which the speed work pays: every "large enough to share
// out" figure of the readers, writers, checks and the host, in one place.
// Plain constants, with no dependency, so that the simulated host reads them
// too. Below each figure the work runs on the calling thread alone.
#ifndef PARVILUNE_THRESHOLDS_H
#define PARVILUNE_THRESHOLDS_H

#include <cstddef>
#include <cstdint>

namespace speed {

// ---- how many threads ---------------------------------------------------------

// The most threads taken from the cores when no number is set.
constexpr unsigned kMostDefaultThreads = 8;
// The most a number set by the user may ask for.
constexpr unsigned kMostThreads = 64;

// ---- reading --------------------------------------------------------------------

// A regular file from this size is read in one stretch a thread.
constexpr size_t kReadInStretchesFrom = size_t(8) << 20;
// A plain OBJ file, or a PLY text body, from this size is parsed in pieces,
// this many pieces a thread (taken in turn, so that no thread waits long on
// one whose lines are slower to read).
constexpr size_t kParseInPiecesFrom = size_t(4) << 20;
constexpr unsigned kPiecesPerThread = 2;

// The heap is set up for a large run (one reservation, huge pages) for an
// input from this size: the 10-thousand-face box (0.46 MB) runs as fast
// without it and in 14 MiB instead of 35, the 100-thousand-face one (5 MB)
// about a fifth faster with it.
constexpr size_t kTuneHeapFrom = size_t(4) << 20;

// ---- writing --------------------------------------------------------------------

// Text is formatted side by side in pieces of about this many bytes.
constexpr size_t kFormatPieceBytes = size_t(1) << 20;
// A mirrored OBJ's vertex lines are written ahead from this many vertices.
constexpr size_t kVerticesAheadFrom = 65536;
// The write-back of a temporary is started every this many bytes, and a
// thread makes it durable meanwhile.
constexpr size_t kWriteBackStep = size_t(8) << 20;
// A replaced file's cached pages are dropped on a thread of their own from
// this size (the rename frees them itself, about 0.4 ms a megabyte).
constexpr int64_t kDropCacheFrom = int64_t(4) << 20;

// ---- the mesh checks ------------------------------------------------------------

// The edges are counted on several threads from this many corners.
constexpr size_t kClosedCheckSplitFrom = size_t(1) << 17;
// The volume is summed beside the closed check from this many faces.
constexpr size_t kVolumeBesideFrom = 100000;
// A mesh's faces are described for the host side by side from this many.
constexpr size_t kDescribeSideBySideFrom = 100000;

// ---- the host -------------------------------------------------------------------

// A saved object's records are checked on one thread for each this many
// faces, on at most kMostCheckThreads.
constexpr int32_t kCheckFacesPerThread = int32_t(1) << 18;
constexpr unsigned kMostCheckThreads = 4;
// The allocator's chunks from this size have their pages faulted in ahead.
constexpr uintptr_t kWarmChunksFrom = uintptr_t(32) << 20;

} // namespace speed

#endif
