// The process heap set up for meshes of millions of faces.
#ifndef PARVILUNE_CLI_HEAP_H
#define PARVILUNE_CLI_HEAP_H

#include <cstddef>

namespace cli {

// Serves every block from one heap that is reserved in a single step, marked
// for transparent huge pages, and kept rather than handed back, so that a
// large run touches a few thousand 2 MiB pages instead of hundreds of
// thousands of 4 KiB ones and reuses what it frees. Does nothing where that
// reservation cannot be had; the program runs the same either way.
void prepareHeap();

// Lets prepareHeapFor act: the program's main calls it, first thing. Without
// it (the tests, any other user of the library) the heap stays as it is.
void allowHeapTuning();

// prepareHeap, once, for an input of `bytes` read next, when tuning is
// allowed and the input is large enough for it to pay
// (speed::kTuneHeapFrom): below that the reservation and its huge pages cost
// a small run more time and memory than they save.
void prepareHeapFor(size_t bytes);

} // namespace cli

#endif
