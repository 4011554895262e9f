// How many threads the run's speed work may use, set once for the run, and a
// job run beside the caller on a thread of its own.
//
// One number rules every helper thread of the command: the side-by-side
// reading and formatting, the checks, the vertices written ahead, the
// durability and cache threads (and, handed on to the host, its background
// saves and page warmer). 1 is the plain path: everything on the calling
// thread, no helper started. A build configured without threads
// (PARVILUNE_WITH_THREADS 0) has nothing else: it holds no thread code at all.
#ifndef PARVILUNE_THREADS_H
#define PARVILUNE_THREADS_H

#include "thresholds.h"

#include <string>
#include <utility>

#if PARVILUNE_WITH_THREADS
#include <system_error>
#include <thread>
#endif

namespace cli {

// The number set for the run; 0 goes back to the default.
void setThreads(unsigned n);

// How many threads the work may use, the calling one included: the number
// set, else PARVILUNE_THREADS, else the cores the calling thread may run on
// (asked at each call, at most speed::kMostDefaultThreads). A number that was
// set is taken whatever the cores: 4 on one core shares the work out as on
// four. Always 1 in a build without threads.
unsigned workThreads();

// The number set, else PARVILUNE_THREADS's; 0 when neither says one (the
// default: the cores).
unsigned chosenThreads();

// Whether helper threads may start at all: not when the run is set to one
// thread, nor in a build without threads. By default they may, also on one
// core (a job beside the caller still overlaps its waits for the disk).
bool helperThreadsAllowed();

// A thread count "1" to speed::kMostThreads; false for anything else.
bool parseThreadCount(const std::string& text, unsigned* n);

// What PARVILUNE_THREADS says: 0 when it is unset or empty; false (its
// text in *text) when it holds no thread count.
bool threadsFromEnvironment(unsigned* n, std::string* text);

// The number set for a scope (a command's run), the one before back at its end.
class ThreadsFor {
public:
    explicit ThreadsFor(unsigned n);
    ~ThreadsFor();
    ThreadsFor(const ThreadsFor&) = delete;
    ThreadsFor& operator=(const ThreadsFor&) = delete;

private:
    unsigned before_;
};

// A job on a thread of its own beside the caller, joined when this goes, also
// while an exception unwinds.
class SideThread {
public:
    SideThread() = default;
    ~SideThread() { join(); }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Starts the job on a new thread; false, and the job not run, when the
    // run is set to one thread (helperThreadsAllowed()) or no thread can be had.
    template <typename Job>
    bool start(Job&& job) {
        join();
        if (!helperThreadsAllowed()) return false;
#if PARVILUNE_WITH_THREADS
        try {
            thread_ = std::thread(std::forward<Job>(job));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
#else
        (void)job;
        return false;
#endif
    }
    bool started() const {
#if PARVILUNE_WITH_THREADS
        return thread_.joinable();
#else
        return false;
#endif
    }
    void join() {
#if PARVILUNE_WITH_THREADS
        if (thread_.joinable()) thread_.join();
#endif
    }

private:
#if PARVILUNE_WITH_THREADS
    std::thread thread_;
#endif
};

} // namespace cli

#endif
