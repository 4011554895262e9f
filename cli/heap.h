// The process heap set up for meshes of millions of faces.
#ifndef PARVILUNE_CLI_HEAP_H
#define PARVILUNE_CLI_HEAP_H

namespace cli {

// Serves every block from one heap that is reserved in a single step, marked
// for transparent huge pages, and kept rather than handed back, so that a
// large run touches a few thousand 2 MiB pages instead of hundreds of
// thousands of 4 KiB ones and reuses what it frees. Does nothing where that
// reservation cannot be had; the program runs the same either way. Call once,
// first thing in main.
void prepareHeap();

} // namespace cli

#endif
