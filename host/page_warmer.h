// Pages faulted in ahead of their first use, on threads of their own.
//
// The first write to a fresh page of memory costs the writer the kernel's
// clearing of it. The warmer takes that work off the thread that makes the
// host's records: the allocator hands it the stretch of a chunk it is about
// to carve blocks from, and two threads ask the kernel to fault it in
// writable (MADV_POPULATE_WRITE), which leaves the contents as they are, so
// that they may work beside the allocator over the same pages. Linux only;
// elsewhere, in a build without threads, when set to one thread (setThreads(1)) and
// where the kernel lacks the advice, posting does nothing.
#ifndef PARVILUNE_HOST_PAGE_WARMER_H
#define PARVILUNE_HOST_PAGE_WARMER_H

#include <cstdint>

namespace sim {
namespace internal {

// Whether stretches are warmed: off until the host is told to, and never when
// set to one thread.
bool pageWarmerOn();
void setPageWarmer(bool on);
// Queues [begin, end) to be faulted in; the memory must stay mapped for the
// life of the process (the allocator's chunks do).
void warmPages(uintptr_t begin, uintptr_t end);

} // namespace internal
} // namespace sim

#endif
