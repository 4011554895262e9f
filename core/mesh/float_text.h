// Floats as the shortest text that reads back as the same float32.
#ifndef PARVILUNE_CLI_FLOAT_TEXT_H
#define PARVILUNE_CLI_FLOAT_TEXT_H

#include <charconv>

namespace cli {

// The most characters writeFloat puts down ("-1.17549435e-38"), and the room
// a caller keeps for one float.
constexpr int kMaxFloatText = 15;
constexpr int kFloatRoom = 24;

// The same text as std::to_chars(float) without a format, made without it:
// the fewest significant digits that read back as `value` (the nearest such
// number, ties to even), in fixed or scientific notation, whichever is
// shorter (fixed on a tie). For standard libraries that lack floating-point
// to_chars (the browser module's). Returns the end.
char* writeShortestFloat(char* p, float value);

// The fewest significant digits that read back as `value`, in fixed or
// scientific notation, whichever is shorter (std::to_chars without a format).
// Returns the end.
#if defined(__cpp_lib_to_chars)
inline char* writeFloat(char* p, float value) { return std::to_chars(p, p + kMaxFloatText, value).ptr; }
#else
inline char* writeFloat(char* p, float value) { return writeShortestFloat(p, value); }
#endif

// "x y z": three floats separated by single spaces; needs 3 * kFloatRoom.
inline char* writeFloatTriple(char* p, float x, float y, float z) {
    p = writeFloat(p, x);
    *p++ = ' ';
    p = writeFloat(p, y);
    *p++ = ' ';
    return writeFloat(p, z);
}

} // namespace cli

#endif
