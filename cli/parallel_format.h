// Text formatted on the cores the process may use, handed on in file order.
#ifndef PARVILUNE_CLI_PARALLEL_FORMAT_H
#define PARVILUNE_CLI_PARALLEL_FORMAT_H

#include "text_out.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

// How many threads format side by side: the cores this process may run on
// (its affinity), at most 8; 1 on a single core.
unsigned formatThreads();

// Formats the items [0, count) through piece(out, first, last) and hands the
// bytes to `o` in item order, as one sequential call piece(o, 0, count)
// would. Many items are cut into pieces of about 1 MB of text (bytesPerItem
// is a rough guess); a round of pieces, one per thread, is formatted side by
// side, each into a buffer of its own that the next round reuses, and the
// buffers then go to `o` one after another. A piece starts from nothing but
// its item numbers, so anything a writer carries from item to item must be
// worked out from `first`. A short run, or a single core, is formatted in
// place.
template <typename Piece>
void formatInOrder(ChunkedOut& o, size_t count, size_t bytesPerItem, const Piece& piece) {
    constexpr size_t kPieceBytes = size_t(1) << 20;
    const size_t perPiece = std::max<size_t>(1, kPieceBytes / std::max<size_t>(bytesPerItem, 1));
    const unsigned threads = formatThreads();
    if (threads < 2 || count <= perPiece) {
        piece(o, 0, count);
        return;
    }
    std::vector<std::string> buffers(threads);
    std::vector<std::exception_ptr> failed(threads); // a piece's exception, thrown here after the round
    for (size_t start = 0; start < count; start += perPiece * threads) {
        auto run = [&](unsigned t) {
            try {
                const size_t first = std::min(count, start + t * perPiece);
                const size_t last = std::min(count, first + perPiece);
                buffers[t].clear();
                ChunkedOut out(&buffers[t]);
                piece(out, first, last);
            } catch (...) {
                failed[t] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(run, t);
        } catch (const std::system_error&) {
            // no more threads to be had: this one formats the rest
        }
        run(0);
        for (unsigned t = unsigned(helpers.size()) + 1; t < threads; ++t) run(t);
        for (std::thread& h : helpers) h.join();
        for (const std::exception_ptr& e : failed)
            if (e) std::rethrow_exception(e);
        for (const std::string& b : buffers) o.bytes(b.data(), b.size());
    }
}

} // namespace cli

#endif
