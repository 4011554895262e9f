// Text taken from input, made safe to print on a terminal.
#ifndef PARVILUNE_CLI_TERMINAL_TEXT_H
#define PARVILUNE_CLI_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace cli {

// The text with every byte a terminal could act on written out as \xHH
// (lower-case hex): the C0 controls (newline and tab too, so one message
// stays one line), DEL, the C1 controls (U+0080 to U+009F, each of their two
// bytes) and every byte that is not part of a well-formed UTF-8 character
// (a stray continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF, a character cut short). Printable ASCII and every other
// UTF-8 character are kept as they are. For file names, names read from a
// file, quoted tokens and the messages that hold them, where they are printed.
std::string terminalText(std::string_view text);

} // namespace cli

#endif
