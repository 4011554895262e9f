// The run's thread count: the number set, the environment's, or the cores.
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sched.h>

namespace cli {
namespace {

// Zero stands for no number set. Relaxed order is enough because no other data is published
// through this value.
std::atomic<unsigned> setting{0};

#if PARVILUNE_WITH_THREADS
unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The call also fails where the kernel's CPU mask is larger than cpu_set_t; the work then
    // stays on one thread.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return unsigned(std::max(1, CPU_COUNT(&allowed)));
}
#endif

} // namespace

// A number above the limit is cut, not refused: 100 becomes 64, while 0 passes through and clears
// the setting.
void setThreads(unsigned n) { setting.store(std::min(n, speed::kMostThreads), std::memory_order_relaxed); }

unsigned chosenThreads() {
    if (const unsigned n = setting.load(std::memory_order_relaxed)) return n;
    unsigned fromEnvironment = 0;
    std::string text;
    // A malformed variable counts as unset here, and its text is dropped.
    return threadsFromEnvironment(&fromEnvironment, &text) ? fromEnvironment : 0;
}

bool helperThreadsAllowed() { return PARVILUNE_WITH_THREADS && chosenThreads() != 1; }

unsigned workThreads() {
#if PARVILUNE_WITH_THREADS
    if (const unsigned n = chosenThreads()) return n;
    // asked each time, so that a thread pinned to fewer cores works on those
    return std::min(usableCores(), speed::kMostDefaultThreads);
#else
    return 1;
#endif
}

bool parseThreadCount(const std::string& text, unsigned* n) {
    // Three digits at most keep value within 999, so the sum cannot overflow; "007" gives 7,
    // "0064" is refused.
    if (text.empty() || text.size() > 3) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value < 1 || value > speed::kMostThreads) return false;
    *n = value;
    return true;
}

bool threadsFromEnvironment(unsigned* n, std::string* text) {
    *n = 0;
    const char* value = std::getenv("PARVILUNE_THREADS");
    if (!value || !*value) return true;
    *text = value;
    // A failed parse leaves *n at the 0 stored above.
    return parseThreadCount(*text, n);
}

// The old number is read before setThreads overwrites it, so nested scopes unwind in order.
ThreadsFor::ThreadsFor(unsigned n) : before_(setting.load(std::memory_order_relaxed)) { setThreads(n); }
ThreadsFor::~ThreadsFor() { setThreads(before_); }

} // namespace cli
