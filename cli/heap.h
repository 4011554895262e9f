// The process heap set up for meshes of millions of faces.
#ifndef PARVILUNE_CLI_HEAP_H
#define PARVILUNE_CLI_HEAP_H

namespace cli {

// Serves every block from one heap that is reserved in a single step and kept
// rather than handed back, so that a large run reuses the pages it frees
// instead of touching fresh ones. Does nothing where that reservation cannot
// be had; the program runs the same either way. Call once, first thing in main.
void prepareHeap();

} // namespace cli

#endif
