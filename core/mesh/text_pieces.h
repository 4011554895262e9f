// A large text read in pieces side by side: cut at line ends, every piece
// read on its own into faces and corners of its own, then joined in file
// order. The frame the text readers that read so share (plain OBJ files, PLY
// text bodies); what a piece's lines may hold is each reader's own. A reader
// that meets a line its pieces do not take gives the text back to its
// line-by-line reading, which gives the same mesh and the exact messages.
#ifndef PARVILUNE_CLI_TEXT_PIECES_H
#define PARVILUNE_CLI_TEXT_PIECES_H

#include "mesh_io.h"
#include "parallel_format.h"
#include "precision.h"
#include "text_scan.h"
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <tuple>
#include <vector>

namespace cli::pieces {

// What every piece holds: its stretch and its faces.
struct Piece {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<uint32_t> faceStarts{0}; // corner counts so far, 0 and one per face
    std::vector<int32_t> corners;
    PrecisionWatch precision;
    bool plain = true; // every line so far is one the piece reader takes
};

// The threads that read a text of `bytes` in pieces: 0 when the run has one
// thread or the text is too small for the pieces to pay.
inline unsigned threadsFor(size_t bytes) {
    const unsigned threads = workThreads();
    return threads < 2 || bytes < speed::kParseInPiecesFrom ? 0 : threads;
}

// [begin, end) cut at line ends into several pieces a thread, taken in turn,
// so that no thread waits long on one whose lines are slower to read.
template <typename P>
std::vector<P> cut(const char* begin, const char* end, unsigned threads) {
    std::vector<P> pieces(size_t(threads) * speed::kPiecesPerThread);
    const auto stretches = scan::cutAtLines(begin, end, pieces.size());
    for (size_t t = 0; t < pieces.size(); ++t) std::tie(pieces[t].begin, pieces[t].end) = stretches[t];
    return pieces;
}

// Reads every piece side by side, read(piece) answering whether all its lines
// were plain; once one is not (or runs out of memory), those not begun yet
// are not read. Whether every piece was plain.
template <typename P, typename Read>
bool readAll(unsigned threads, std::vector<P>& pieces, const Read& read) {
    std::atomic<bool> plain{true};
    runSideBySide(threads, pieces.size(), [&](size_t t) {
        P& piece = pieces[t];
        try {
            if (plain.load(std::memory_order_relaxed)) piece.plain = read(piece);
        } catch (const std::bad_alloc&) {
            piece.plain = false;
        }
        if (!piece.plain || !plain.load(std::memory_order_relaxed)) {
            piece.plain = false;
            plain.store(false, std::memory_order_relaxed);
        }
    });
    return std::all_of(pieces.begin(), pieces.end(), [](const P& p) { return p.plain; });
}

// Where the faces and corners of each piece from `from` on go in the mesh,
// after the `faces` and `corners` before them; the totals.
struct Places {
    std::vector<size_t> face, corner;
    size_t faces = 0, corners = 0;
};

template <typename P>
Places place(const std::vector<P>& pieces, size_t from, size_t faces, size_t corners) {
    Places at;
    at.face.assign(pieces.size(), 0);
    at.corner.assign(pieces.size(), 0);
    for (size_t t = from; t < pieces.size(); ++t) {
        at.face[t] = faces;
        at.corner[t] = corners;
        faces += pieces[t].faceStarts.size() - 1;
        corners += pieces[t].corners.size();
    }
    at.faces = faces;
    at.corners = corners;
    return at;
}

// Copies the faces of the pieces from `from` on to their places in the mesh,
// whose faceStarts (at.faces + 1) and corners (at.corners) are sized, side by
// side, each piece's room let go once it is copied; more(t) moves whatever
// else piece t holds. The corners must be at most UINT32_MAX.
template <typename P, typename More>
void join(unsigned threads, std::vector<P>& pieces, size_t from, const Places& at, Mesh* mesh,
          const More& more) {
    runSideBySide(threads, pieces.size() - from, [&](size_t k) {
        const size_t t = from + k;
        P& piece = pieces[t];
        std::copy(piece.corners.begin(), piece.corners.end(),
                  mesh->corners.begin() + std::ptrdiff_t(at.corner[t]));
        const uint32_t offset = static_cast<uint32_t>(at.corner[t]);
        uint32_t* starts = mesh->faceStarts.data() + at.face[t];
        for (size_t j = 1; j < piece.faceStarts.size(); ++j) starts[j] = piece.faceStarts[j] + offset;
        more(t);
        std::vector<int32_t>().swap(piece.corners);
        std::vector<uint32_t>().swap(piece.faceStarts);
    });
}

// The pieces' rounding watches added to `into`: the counts summed, the
// largest error kept with its line, piece t's lines counted from
// firstLine(t) (0 for pieces that count from the text's start).
template <typename P, typename FirstLine>
void mergePrecision(const std::vector<P>& pieces, PrecisionWatch* into, const FirstLine& firstLine) {
    for (size_t t = 0; t < pieces.size(); ++t) {
        const PrecisionWatch& w = pieces[t].precision;
        into->rounded += w.rounded;
        if (w.largest > into->largest) {
            into->largest = w.largest;
            into->at = w.at + firstLine(t);
        }
    }
}

} // namespace cli::pieces

#endif
