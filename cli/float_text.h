// Floats as the shortest text that reads back as the same float32, fast.
#ifndef PARVILUNE_CLI_FLOAT_TEXT_H
#define PARVILUNE_CLI_FLOAT_TEXT_H

namespace cli {

// The most characters writeFloat puts down ("-1.17549435e-38"), and the room
// it needs at p: it may store a few bytes past the text's end.
constexpr int kMaxFloatText = 15;
constexpr int kFloatRoom = 24;

// Writes the same characters as std::to_chars(p, p + kMaxFloatText, value)
// without a format: the fewest significant digits that read back as `value`,
// the nearest such when several qualify, in fixed or scientific notation,
// whichever is shorter (fixed on a tie). Returns the end.
char* writeFloat(char* p, float value);

} // namespace cli

#endif
