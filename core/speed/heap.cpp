// Heap settings of the parvilune program: one big reservation, huge pages.
#include "heap.h"

#include "thresholds.h"

#include <cstdint>
#include <cstdlib>

// glibc's malloc alone has the settings used below; elsewhere (the browser's
// module) the heap stays as it is
#if defined(__GLIBC__)
#define PARVILUNE_TUNED_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#else
#define PARVILUNE_TUNED_HEAP 0
#endif

namespace cli {
namespace {

#if PARVILUNE_TUNED_HEAP

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
constexpr size_t kMaxReservation = size_t(1) << 30;
constexpr size_t kMinReservation = size_t(64) << 20;

// A quarter of the memory, at most 1 GiB: address space only, nothing is
// touched until it is used.
size_t reservationSize() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const size_t quarter = static_cast<size_t>(pages) / 4 * static_cast<size_t>(pageSize);
    return quarter < kMaxReservation ? quarter : kMaxReservation;
}

// glibc's own settings, for a heap that could not be reserved.
void restoreDefaults() {
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_MAX, 65536);
}

#endif

bool tuningAllowed = false;
bool prepared = false;

} // namespace

void allowHeapTuning() { tuningAllowed = true; }

void prepareHeapFor(size_t bytes) {
    if (!tuningAllowed || prepared || bytes < speed::kTuneHeapFrom) return;
    prepared = true;
    prepareHeap();
}

void prepareHeap() {
#if PARVILUNE_TUNED_HEAP
    const size_t reservation = reservationSize();
    if (reservation < kMinReservation) return;
    // every block from the main heap (none mapped on its own), never trimmed
    // back; one block of the whole reservation grows it in a single piece
    if (!mallopt(M_MMAP_MAX, 0) || !mallopt(M_TRIM_THRESHOLD, INT32_MAX)) {
        restoreDefaults();
        return;
    }
    void* block = std::malloc(reservation);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (!block || top < start + reservation / 2) {
        // the heap did not grow in one piece (a memory limit, another
        // allocator): blocks as usual
        std::free(block);
        restoreDefaults();
        return;
    }
    // the advice is only a hint: without huge pages the heap works as before
    ::madvise(reinterpret_cast<void*>(start), (top - start) & ~(kHugePage - 1), MADV_HUGEPAGE);
    std::free(block);
#endif
}

} // namespace cli
