// The page warmer: two threads, a queue of stretches, faulted in a huge page
// (2 MiB) at a time.
#include "page_warmer.h"

#include "host_internal.h"

#if defined(__linux__) && PARVILUNE_WITH_THREADS
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace sim {
namespace internal {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kStep = uintptr_t(2) << 20; // one fault where huge pages are on

struct Warmer {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<uintptr_t, uintptr_t>> ranges;
    std::thread threads[2];
    bool on = false;
    bool unsupported = false; // the kernel refused the advice: nothing more is queued
    bool stopping = false;

    ~Warmer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            ranges.clear();
        }
        wake.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "page warmer");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !ranges.empty(); });
            if (stopping) return;
            // the next huge page of the first stretch: the threads share out its steps
            auto& [begin, end] = ranges.front();
            const uintptr_t at = begin;
            const uintptr_t next = std::min(end, (at + kStep) & ~(kStep - 1));
            begin = next;
            if (begin == end) ranges.pop_front();
            lock.unlock();
            const bool refused = ::madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) !=
                                     0 &&
                                 errno == EINVAL;
            lock.lock();
            if (refused) {
                unsupported = true;
                ranges.clear();
            }
        }
    }
};

Warmer warmer;

} // namespace

bool pageWarmerOn() { return warmer.on && hostHelpersAllowed(); }
void setPageWarmer(bool on) { warmer.on = on; }

void warmPages(uintptr_t begin, uintptr_t end) {
    if (!pageWarmerOn()) return;
    begin &= ~(kPage - 1);
    end = (end + kPage - 1) & ~(kPage - 1);
    if (begin >= end) return;
    {
        std::lock_guard<std::mutex> lock(warmer.mutex);
        if (warmer.unsupported || warmer.stopping) return;
        if (!warmer.threads[0].joinable()) {
            try {
                for (std::thread& t : warmer.threads) t = std::thread([] { warmer.run(); });
            } catch (const std::system_error&) {
                // fewer threads, or none: then the pages fault as they are used
                if (!warmer.threads[0].joinable()) {
                    warmer.unsupported = true;
                    return;
                }
            }
        }
        try {
            warmer.ranges.emplace_back(begin, end);
        } catch (...) {
            return; // not warmed, only slower
        }
    }
    warmer.wake.notify_all();
}

} // namespace internal
} // namespace sim

#else
namespace sim {
namespace internal {
bool pageWarmerOn() { return false; }
void setPageWarmer(bool) {}
void warmPages(uintptr_t, uintptr_t) {}
} // namespace internal
} // namespace sim
#endif
