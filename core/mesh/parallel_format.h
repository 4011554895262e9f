// Text formatted on the cores the process may use, handed on in file order.
#ifndef PARVILUNE_CLI_PARALLEL_FORMAT_H
#define PARVILUNE_CLI_PARALLEL_FORMAT_H

#include "text_out.h"
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#if PARVILUNE_WITH_THREADS
#include <system_error>
#include <thread>
#endif

namespace cli {

// Runs job(0) .. job(n - 1) on up to `threads` threads, this one among them,
// each thread taking the next job left; on this thread alone when no more
// threads can be had (and always in a build without threads). Every job runs;
// the first exception one of them threw is thrown here once all have ended.
template <typename Job>
void runSideBySide(unsigned threads, size_t n, const Job& job) {
    std::atomic<size_t> next{0};
    std::exception_ptr failed;
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < n;) {
            try {
                job(k);
            } catch (...) {
                if (!anyFailed.exchange(true)) failed = std::current_exception();
            }
        }
    };
#if PARVILUNE_WITH_THREADS
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads && t < n; ++t) helpers.emplace_back(work);
    } catch (const std::exception&) {
        // no more threads to be had (or no room to keep them): the rest run here
    }
    work();
    for (std::thread& h : helpers) h.join();
#else
    (void)threads;
    work();
#endif
    if (failed) std::rethrow_exception(failed);
}

// Runs format(slot, piece) for every piece of [0, pieces), on up to `helpers`
// threads started here and on the caller, and hand(slot, piece) on the caller
// in piece order, each piece as soon as it and those before it are done. At
// most `slots` pieces are formatted or waiting at a time; a piece uses slot
// piece % slots, which is free again once hand returns. An exception from a
// piece's format reaches the caller when that piece's turn comes (the pieces
// before it handed on, none after it); one from hand right away. With no
// helper to be had the caller formats each piece before handing it on.
void formatPipeline(size_t pieces, unsigned helpers, unsigned slots,
                    const std::function<void(unsigned slot, size_t piece)>& format,
                    const std::function<void(unsigned slot, size_t piece)>& hand);

// Formats the items [0, count) through piece(out, first, last) and hands the
// bytes to `o` in item order, as one sequential call piece(o, 0, count)
// would, with `helpers` threads beside the caller. Many items are cut into
// pieces of about 1 MB of text (bytesPerItem is a rough guess), each
// formatted into a buffer that later pieces reuse. A piece starts from
// nothing but its item numbers, so anything a writer carries from item to
// item must be worked out from `first`. A short run, or no helper, is
// formatted in place.
template <typename Piece>
void formatInOrderWith(unsigned helpers, ChunkedOut& o, size_t count, size_t bytesPerItem,
                       const Piece& piece) {
    constexpr size_t kPieceBytes = speed::kFormatPieceBytes;
    const size_t perPiece = std::max<size_t>(1, kPieceBytes / std::max<size_t>(bytesPerItem, 1));
    if (helpers == 0 || count <= perPiece) {
        piece(o, 0, count);
        return;
    }
    const size_t pieces = (count + perPiece - 1) / perPiece;
    helpers = static_cast<unsigned>(std::min<size_t>(helpers, pieces));
    // one piece in the works and one done per helper, and the one being handed on
    const unsigned slots = 2 * helpers + 1;
    // the buffers' room taken here, from the heap the rest of the run reuses,
    // rather than in the helpers' own arenas
    // (not cleared: each piece writes its bytes straight into its slot's)
    std::vector<ChunkedOut::Block> buffers(slots);
    std::vector<size_t> written(slots, 0);
    for (ChunkedOut::Block& b : buffers) b.reserve(kPieceBytes + kPieceBytes / 2);
    formatPipeline(
        pieces, helpers, slots,
        [&](unsigned slot, size_t p) {
            ChunkedOut out(&buffers[slot]);
            piece(out, p * perPiece, std::min(count, (p + 1) * perPiece));
            written[slot] = out.written();
        },
        [&](unsigned slot, size_t) { o.bytes(buffers[slot].data.get(), written[slot]); });
}

// The same with workThreads() helpers when that is two or more, none on one
// thread.
template <typename Piece>
void formatInOrder(ChunkedOut& o, size_t count, size_t bytesPerItem, const Piece& piece) {
    const unsigned threads = workThreads();
    formatInOrderWith(threads < 2 ? 0 : threads, o, count, bytesPerItem, piece);
}

} // namespace cli

#endif
