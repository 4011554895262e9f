// Floats as the shortest text that reads back as the same float32.
#ifndef PARVILUNE_CLI_FLOAT_TEXT_H
#define PARVILUNE_CLI_FLOAT_TEXT_H

#include <charconv>

namespace cli {

// The most characters writeFloat puts down ("-1.17549435e-38"), and the room
// a caller keeps for one float.
constexpr int kMaxFloatText = 15;
constexpr int kFloatRoom = 24;

// The fewest significant digits that read back as `value`, in fixed or
// scientific notation, whichever is shorter (std::to_chars without a format).
// Returns the end.
inline char* writeFloat(char* p, float value) { return std::to_chars(p, p + kMaxFloatText, value).ptr; }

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
