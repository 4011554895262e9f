// The encodings a mesh file's text arrives in besides plain UTF-8: a UTF-8
// byte order mark before the first line, and UTF-16 in either byte order with
// or without its mark (as some Windows editors save). The readers take UTF-8;
// this hands them the text without the mark, or UTF-16 decoded to UTF-8.
#ifndef PARVILUNE_CLI_TEXT_ENCODING_H
#define PARVILUNE_CLI_TEXT_ENCODING_H

#include <cstddef>
#include <string>

namespace cli {

enum class TextEncoding { Utf8, Utf8WithMark, Utf16Le, Utf16Be };

// "UTF-16 LE", for messages.
const char* encodingName(TextEncoding encoding);

// What the first bytes say: a mark, or UTF-16 without one when the first
// characters are ASCII with a zero byte each beside them.
TextEncoding textEncodingOf(const char* data, size_t size);

// The text as UTF-8: *data and *size moved past a UTF-8 mark, or pointed at
// *decoded holding the UTF-16 text decoded (its mark dropped). False, with
// *why, for UTF-16 that does not decode (an odd length, a lone surrogate);
// *data and *size are then unchanged.
bool asUtf8(const char** data, size_t* size, std::string* decoded, TextEncoding* encoding, std::string* why);

} // namespace cli

#endif
