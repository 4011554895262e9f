// A switch that makes the C++ library's allocations fail: the global operator
// new is replaced so that, once armed, the n-th allocation from then on (or it
// and every later one) throws std::bad_alloc, as it does when memory runs out.
// Disarmed, every allocation is an ordinary malloc.
//
// Include this header in exactly one source file of a test program: it holds
// the program's replacement operator new and delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace failingnew {

// Whose allocations the armed switch counts: the arming thread's alone, so
// that a thread the code under test starts beside it (a background save, a
// check on another core) neither shifts the count nor meets the failure and
// every run of a sweep fails the same allocation; or every thread's, for
// code whose helpers' failures are what is tested (their order then varies
// from run to run).
enum class Threads { ThisOne, Every };

struct Switch {
    std::atomic<uint64_t> calls{0};  // counted allocations since the switch was armed
    std::atomic<uint64_t> failAt{0}; // 0: disarmed
    std::atomic<bool> persistent{false};
    std::atomic<bool> everyThread{false};
    std::atomic<uint64_t> failed{0}; // allocations refused since armed
};

inline Switch& theSwitch() {
    static Switch s;
    return s;
}

// Whether this thread armed the switch.
inline bool& armedHere() {
    thread_local bool here = false;
    return here;
}

// Arms the switch: the n-th counted allocation from now (1-based) throws;
// with `persistent`, so does every later one.
inline void failFrom(uint64_t n, bool persistent = false, Threads counted = Threads::ThisOne) {
    Switch& s = theSwitch();
    s.failAt = 0;
    s.calls = 0;
    s.failed = 0;
    s.persistent = persistent;
    s.everyThread = counted == Threads::Every;
    armedHere() = true;
    s.failAt = n;
}

inline void disarm() {
    theSwitch().failAt = 0;
    armedHere() = false;
}

// Counted allocations, and refusals, since the switch was last armed.
inline uint64_t calls() { return theSwitch().calls; }
inline uint64_t refused() { return theSwitch().failed; }

// Armed for a scope.
struct Armed {
    Armed(uint64_t n, bool persistent = false, Threads counted = Threads::ThisOne) {
        failFrom(n, persistent, counted);
    }
    ~Armed() { disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

inline void* take(std::size_t n) {
    Switch& s = theSwitch();
    const uint64_t failAt = s.failAt.load(std::memory_order_relaxed);
    if (failAt != 0 && (armedHere() || s.everyThread.load(std::memory_order_relaxed))) {
        const uint64_t call = s.calls.fetch_add(1, std::memory_order_relaxed) + 1;
        if (call == failAt || (s.persistent.load(std::memory_order_relaxed) && call > failAt)) {
            s.failed.fetch_add(1, std::memory_order_relaxed);
            throw std::bad_alloc();
        }
    }
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace failingnew

void* operator new(std::size_t n) { return failingnew::take(n); }
void* operator new[](std::size_t n) { return failingnew::take(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return failingnew::take(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return failingnew::take(n);
    } catch (...) {
        return nullptr;
    }
}
// GCC 12 at -O1 inlines these beside a new-expression and takes the free for
// a mismatch with operator new; the replacement new above is malloc, the pair
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
