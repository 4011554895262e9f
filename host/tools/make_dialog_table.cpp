// Writes the simulated host's table of the options dialog's controls from the
// module's resource script, at build time.
// Usage: make_dialog_table SCRIPT IDS_HEADER DIALOG OUTPUT  (DIALOG: a number or a defined name)
#include "../resource_script.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool readFile(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// A C++ string literal of the text.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_dialog_table SCRIPT IDS_HEADER DIALOG OUTPUT\n");
        return 2;
    }
    std::string script, ids;
    if (!readFile(argv[1], &script) || !readFile(argv[2], &ids)) {
        std::fprintf(stderr, "make_dialog_table: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    rcscript::Reader reader;
    rcscript::readDefines(ids, &reader.defines);
    long id = 0;
    rcscript::Dialog dialog;
    if (!reader.number(argv[3], &id) || !reader.dialog(script, id, &dialog)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], reader.error.c_str());
        return 1;
    }
    std::ostringstream out;
    out << "// Made from " << argv[1] << " by make_dialog_table; edit the script, not this.\n";
    for (const rcscript::Control& c : dialog.controls) {
        out << "{" << c.id << ", DialogControl::" << rcscript::kindName(c.kind) << ", " << literal(c.text)
            << ", " << c.x << ", " << c.y << ", " << c.width << ", " << c.height << "},\n";
    }
    // written only when it changes, so that nothing rebuilds for nothing
    std::string old;
    if (readFile(argv[4], &old) && old == out.str()) return 0;
    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "make_dialog_table: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
