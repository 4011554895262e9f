// Limits the whole plug-in shares.
#ifndef PARVILUNE_FRAME_BOUNDS_H
#define PARVILUNE_FRAME_BOUNDS_H

#include <stdint.h>

enum { kMaxInt32 = 0x7FFFFFFF };

// The length of a text in a field of which at most limit bytes are read: the
// number of characters before the first NUL, or limit when none comes first.
// text must hold limit readable bytes, or a NUL before them.
int32_t boundedLength(const char* text, int32_t limit);

#endif
