// Text from input on its way to the terminal: the escaping function itself,
// and the command's messages and summaries when a file name, a name inside a
// file, a URI or a quoted token carries bytes a terminal would act on.
#include "terminal_text.h"

#include "command_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::terminalText;

// Both texts are std::string rather than C strings so that a case can hold a NUL byte, which needs
// the constructor that takes a length.
struct EscapeCase {
    const char* what;
    std::string in, out;
};

TEST(TerminalText, EscapesWhatATerminalActsOnAndKeepsPrintableText) {
    // Some literals are split before "2J" because a hex escape takes every hex digit that follows:
    // "\x9b2J" would be read as the escape 9b2. Malformed UTF-8 is expected to come out escaped
    // byte by byte, while U+00A0, the first code point after the C1 controls, stays as it is.
    const std::vector<EscapeCase> cases = {
        {"plain ASCII", "cube.obj: bad number '1.5x'", "cube.obj: bad number '1.5x'"},
        {"empty", "", ""},
        {"a Windows path keeps its backslashes", "Z:\\tmp\\qbr1.TMP", "Z:\\tmp\\qbr1.TMP"},
        {"escape sequences", "\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"newline, return and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"two-byte C1 CSI (U+009B)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"last C1 (U+009F) and first printable after it (U+00A0)", "\xc2\x9f\xc2\xa0", "\\xc2\\x9f\xc2\xa0"},
        {"a raw 8-bit C1 byte",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"printable UTF-8 of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a character cut short at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"a character cut short by ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        {"0xFF", "\xff", "\\xff"},
    };
    for (const EscapeCase& c : cases) {
        const std::string once = terminalText(c.in);
        EXPECT_EQ(once, c.out) << c.what;
        // This holds because a backslash is left alone, so text that has already been escaped can
        // be put into a longer message and pass through again. The price is that an escaped NUL
        // and the four typed characters \x00 look the same.
        EXPECT_EQ(terminalText(once), once) << c.what << ": escaping twice changes nothing";
    }
}

// No byte of the command's messages may be one a terminal acts on: only
// printable ASCII, well-formed UTF-8 beyond the C1 controls, and the line ends.
std::string firstControl(const std::string& text) {
    // The text is cut at newlines first because terminalText escapes a newline too, and whole
    // output would otherwise never compare equal. What follows the last newline is checked as
    // well. The result is the first line that escaping would change; an empty result means there
    // is none, as an empty line is never changed.
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             size_t at = 0;
             for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
                 lines.push_back(text.substr(at, nl - at));
             lines.push_back(text.substr(at));
             return lines;
         }()) {
        if (terminalText(line) != line) return line;
    }
    return "";
}

class TerminalOutputTest : public fixtures::CommandTest {
protected:
    TerminalOutputTest() : CommandTest("parvilune-terminal-output") {}
};

const char* const kCube = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                          "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";

TEST_F(TerminalOutputTest, InputTextReachesTheTerminalEscaped) {
    // The first sequence sets a terminal's window title and ends with BEL, the second clears the
    // screen. There is no slash in it, so it can serve as a single file or directory name.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
    const std::string gltf =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":8,"uri":"\u001b]0;owned\u0007\u001b[2J.bin"}]})";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input; // standard input
    };
    const std::string cube = file("cube.obj", kCube);
    // Each case brings the hostile text in by another way: file names, contents of files, standard
    // input (the "-" argument) and the command line. Some of these runs are meant to fail and
    // others to succeed, so the exit status is not compared.
    const std::vector<Case> cases = {
        {"a missing input's name", {"info", path(hostile + ".obj")}, ""},
        {"an input's name in the summary",
         {"mirror", file(hostile + ".obj", kCube), "-o", path("out.obj"), "--face", "1"},
         ""},
        {"an output's name in the summary",
         {"mirror", cube, "-o", path(hostile + ".obj"), "--face", "1"},
         ""},
        {"an output in a missing directory",
         {"mirror", cube, "-o", path(hostile + "/out.obj"), "--face", "1"},
         ""},
        {"a glTF buffer's URI", {"info", file("uri.gltf", gltf)}, ""},
        {"a quoted token of an OBJ", {"info", "-", "--input-format", "obj"}, "v 0 0 " + hostile + "\n"},
        {"a keyword of an OBJ", {"info", file("keyword.obj", hostile + " 1 2\n" + kCube)}, ""},
        {"a property of a PLY",
         {"info", file("property.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                       "property float y\nproperty float z\nproperty float " +
                                           hostile +
                                           "\nelement face 1\nproperty list uchar int vertex_indices\n"
                                           "end_header\n0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n")},
         ""},
        {"an unknown option", {"mirror", "--" + hostile}, ""},
        {"an unknown command", {hostile}, ""},
        {"a bad format name", {"info", cube, "--format", hostile}, ""},
    };
    for (const Case& c : cases) {
        const fixtures::Outcome r = run(c.args, c.input);
        EXPECT_EQ(firstControl(r.err), "") << c.what << "\n" << r.err;
        EXPECT_EQ(firstControl(r.out), "") << c.what << "\n" << r.out;
        // Without this check, output that simply dropped the text would pass. The two streams are
        // joined because the text may turn up in an error or in a summary.
        EXPECT_NE((r.err + r.out).find("\\x1b]0;owned\\x07"), std::string::npos)
            << c.what << ": the text is shown, escaped\n"
            << r.err << r.out;
    }
}

} // namespace
