// The pipeline that formats pieces ahead on helper threads while the caller
// hands the finished ones on in order.
#include "parallel_format.h"

#include <algorithm>
#include <exception>
#include <vector>

#if PARVILUNE_WITH_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace cli {

#if PARVILUNE_WITH_THREADS
namespace {

// What the caller and the helpers share. A piece is claimed in order
// (next), formatted by whoever claimed it, marked done in its slot, and
// handed on by the caller, which frees the slot (handed).
struct Pipeline {
    size_t pieces = 0;
    unsigned slots = 0;
    const std::function<void(unsigned, size_t)>* format = nullptr;

    std::mutex lock;
    std::condition_variable roomFreed; // helpers wait here for a slot
    std::condition_variable pieceDone; // the caller waits here for its next piece
    size_t next = 0;                   // the first piece nobody has claimed
    size_t handed = 0;                 // pieces handed on; their slots are free
    bool stopping = false;
    std::vector<char> done;                 // per slot: its piece is formatted
    std::vector<std::exception_ptr> failed; // per slot: its piece's exception

    bool claimable() const { return next < pieces && next < handed + slots; }

    // Formats piece p (claimed under the lock, which is not held here).
    void run(size_t p) {
        const unsigned slot = static_cast<unsigned>(p % slots);
        std::exception_ptr error;
        try {
            (*format)(slot, p);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> held(lock);
        failed[slot] = error;
        done[slot] = 1;
        pieceDone.notify_one();
    }

    void helper() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            roomFreed.wait(held, [this] { return stopping || claimable() || next >= pieces; });
            if (stopping || next >= pieces) return;
            const size_t p = next++;
            held.unlock();
            run(p);
            held.lock();
        }
    }
};

} // namespace

void formatPipeline(size_t pieces, unsigned helpers, unsigned slots,
                    const std::function<void(unsigned slot, size_t piece)>& format,
                    const std::function<void(unsigned slot, size_t piece)>& hand) {
    Pipeline line;
    line.pieces = pieces;
    line.slots = std::max(slots, 1u);
    line.format = &format;
    line.done.assign(line.slots, 0);
    line.failed.resize(line.slots);

    // the helpers are stopped and joined on every way out
    std::vector<std::thread> threads;
    struct Joined {
        Pipeline& line;
        std::vector<std::thread>& threads;
        ~Joined() {
            {
                std::lock_guard<std::mutex> held(line.lock);
                line.stopping = true;
            }
            line.roomFreed.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joined{line, threads};
    try {
        threads.reserve(helpers);
        for (unsigned t = 0; t < helpers; ++t) threads.emplace_back([&line] { line.helper(); });
    } catch (const std::system_error&) {
        // no more threads to be had: those started and this one do the work
    }

    for (size_t p = 0; p < pieces; ++p) {
        const unsigned slot = static_cast<unsigned>(p % line.slots);
        std::unique_lock<std::mutex> held(line.lock);
        while (!line.done[slot]) {
            if (line.next == p) {
                // nobody has taken it yet: formatted here
                ++line.next;
                held.unlock();
                line.run(p);
                held.lock();
            } else {
                line.pieceDone.wait(held);
            }
        }
        std::exception_ptr error = line.failed[slot];
        held.unlock();
        if (error) std::rethrow_exception(error);
        hand(slot, p);
        held.lock();
        line.done[slot] = 0;
        ++line.handed;
        held.unlock();
        line.roomFreed.notify_one();
    }
}

#else

// without threads: each piece formatted and handed on in turn
void formatPipeline(size_t pieces, unsigned, unsigned slots,
                    const std::function<void(unsigned slot, size_t piece)>& format,
                    const std::function<void(unsigned slot, size_t piece)>& hand) {
    slots = std::max(slots, 1u);
    for (size_t p = 0; p < pieces; ++p) {
        const unsigned slot = static_cast<unsigned>(p % slots);
        format(slot, p);
        hand(slot, p);
    }
}

#endif

} // namespace cli
