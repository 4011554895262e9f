// A switch that makes the C++ library's allocations fail: the global operator
// new is replaced so that, once armed, the n-th allocation from then on (or it
// and every later one) throws std::bad_alloc, as it does when memory runs out.
// Disarmed, every allocation is an ordinary malloc.
//
// Include this header in exactly one source file of a test program: it holds
// the program's replacement operator new and delete.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

namespace failingnew {

struct Switch {
    uint64_t calls = 0;  // allocations since the switch was armed
    uint64_t failAt = 0; // 0: disarmed
    bool persistent = false;
    uint64_t failed = 0; // allocations refused since armed
};

inline Switch& theSwitch() {
    static Switch s;
    return s;
}

// Arms the switch: the n-th allocation from now (1-based) throws; with
// `persistent`, so does every later one.
inline void failFrom(uint64_t n, bool persistent = false) {
    Switch& s = theSwitch();
    s.calls = 0;
    s.failed = 0;
    s.failAt = n;
    s.persistent = persistent;
}

inline void disarm() { theSwitch().failAt = 0; }

// Allocations, and refusals, since the switch was last armed.
inline uint64_t calls() { return theSwitch().calls; }
inline uint64_t refused() { return theSwitch().failed; }

// Armed for a scope.
struct Armed {
    Armed(uint64_t n, bool persistent = false) { failFrom(n, persistent); }
    ~Armed() { disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

inline void* take(std::size_t n) {
    Switch& s = theSwitch();
    if (s.failAt != 0) {
        ++s.calls;
        if (s.calls == s.failAt || (s.persistent && s.calls > s.failAt)) {
            ++s.failed;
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
