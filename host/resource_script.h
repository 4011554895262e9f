// A reader for the DIALOGEX blocks of the module's resource script
// (plugin/resources/parvilune.rc). The simulated host's dialog template, the
// checks of the built module and the Windows test host all take the options
// dialog from the script through this reader, so the script is the one place
// that describes the dialog.
//
// It reads what the script uses: "#define NAME NUMBER" lines (of the script and
// of the headers it is given), a DIALOGEX header line, STYLE, CAPTION and FONT
// lines, and CONTROL statements (over several lines when a line ends in a comma
// or a bar), with // comments between them. Anything else inside the block is
// an error with its line number.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace rcscript {

// The control kinds the options dialog is made of, named as the simulated
// host's dialog controls are.
enum class Kind { CheckBox, Edit, PushButton, DefPushButton, Static, GroupBox, Picture, CenteredStatic };

inline const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::CheckBox:
        return "CheckBox";
    case Kind::Edit:
        return "Edit";
    case Kind::PushButton:
        return "PushButton";
    case Kind::DefPushButton:
        return "DefPushButton";
    case Kind::Static:
        return "Static";
    case Kind::GroupBox:
        return "GroupBox";
    case Kind::Picture:
        return "Picture";
    case Kind::CenteredStatic:
        return "CenteredStatic";
    }
    return "?";
}

// One CONTROL statement.
struct Control {
    std::string text; // a quoted text, or "#N" for a resource ordinal
    int id = 0;
    std::string className; // as written ("Button", "STATIC", ...)
    Kind kind = Kind::Static;
    uint32_t style = 0;           // WS_CHILD | WS_VISIBLE, the named styles, less the NOT ones
    std::set<std::string> styles; // the style names in effect
    int x = 0, y = 0, width = 0, height = 0;
    int line = 0; // where the statement starts
};

struct Dialog {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0; // of the STYLE line; 0 without one
    std::string caption;
    int pointSize = 0;
    std::string typeface;
    std::vector<Control> controls;
};

inline std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The #define NAME NUMBER lines of a script or header (a comment may follow).
inline void readDefines(const std::string& text, std::map<std::string, long>* defines) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string hash, name, value;
        if (!(words >> hash >> name >> value) || hash != "#define") continue;
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 0);
        if (end && *end == '\0') (*defines)[name] = v;
    }
}

// Splits at commas outside double quotes ("" inside quotes is a quote).
inline std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    fields.push_back(trim(current));
    return fields;
}

// The window, dialog and control styles a script may name.
inline const std::map<std::string, uint32_t>& styleValues() {
    static const std::map<std::string, uint32_t> values = {
        {"WS_POPUP", 0x80000000},
        {"WS_CHILD", 0x40000000},
        {"WS_VISIBLE", 0x10000000},
        {"WS_DISABLED", 0x08000000},
        {"WS_CAPTION", 0x00C00000},
        {"WS_BORDER", 0x00800000},
        {"WS_DLGFRAME", 0x00400000},
        {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000},
        {"WS_SYSMENU", 0x00080000},
        {"WS_GROUP", 0x00020000},
        {"WS_TABSTOP", 0x00010000},
        {"DS_SETFONT", 0x40},
        {"DS_MODALFRAME", 0x80},
        {"DS_3DLOOK", 0x04},
        {"DS_SYSMODAL", 0x02},
        {"DS_CENTER", 0x0800},
        {"BS_PUSHBUTTON", 0},
        {"BS_DEFPUSHBUTTON", 1},
        {"BS_CHECKBOX", 2},
        {"BS_AUTOCHECKBOX", 3},
        {"BS_RADIOBUTTON", 4},
        {"BS_3STATE", 5},
        {"BS_AUTO3STATE", 6},
        {"BS_GROUPBOX", 7},
        {"BS_AUTORADIOBUTTON", 9},
        {"ES_LEFT", 0},
        {"ES_CENTER", 1},
        {"ES_RIGHT", 2},
        {"ES_MULTILINE", 4},
        {"ES_AUTOVSCROLL", 0x40},
        {"ES_AUTOHSCROLL", 0x80},
        {"ES_READONLY", 0x800},
        {"SS_LEFT", 0},
        {"SS_CENTER", 1},
        {"SS_RIGHT", 2},
        {"SS_BITMAP", 0xE},
    };
    return values;
}

struct Reader {
    std::map<std::string, long> defines{{"IDOK", 1}, {"IDCANCEL", 2}, {"IDC_STATIC", -1}};
    std::string error;

    // A number, or a name defined as one, with an optional minus sign.
    bool number(const std::string& field, long* out) {
        std::string f = trim(field);
        bool negative = !f.empty() && f[0] == '-';
        if (negative) f = trim(f.substr(1));
        auto found = defines.find(f);
        long v = 0;
        if (found != defines.end()) {
            v = found->second;
        } else {
            char* end = nullptr;
            v = std::strtol(f.c_str(), &end, 0);
            if (f.empty() || *end != '\0') {
                error = "not a number: \"" + field + "\"";
                return false;
            }
        }
        *out = negative ? -v : v;
        return true;
    }

    // A quoted text, or a resource ordinal given as a number or a name ("#105").
    bool text(const std::string& field, std::string* out) {
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
            out->clear();
            for (size_t i = 1; i + 1 < field.size(); ++i) {
                out->push_back(field[i]);
                if (field[i] == '"') ++i; // "" is one quote
            }
            return true;
        }
        long ordinal = 0;
        if (!number(field, &ordinal)) return false;
        *out = "#" + std::to_string(ordinal);
        return true;
    }

    // Style names joined by |, "NOT X" taking X away; start holds the defaults.
    bool style(const std::string& field, int line, uint32_t start, uint32_t* value,
               std::set<std::string>* names) {
        *value = start;
        std::istringstream parts(field);
        std::string part;
        while (std::getline(parts, part, '|')) {
            part = trim(part);
            if (part.empty()) continue;
            const bool negated = part.compare(0, 4, "NOT ") == 0;
            if (negated) part = trim(part.substr(4));
            uint32_t bits = 0;
            auto named = styleValues().find(part);
            if (named != styleValues().end()) {
                bits = named->second;
            } else {
                char* end = nullptr;
                bits = static_cast<uint32_t>(std::strtoul(part.c_str(), &end, 0));
                if (*end != '\0') {
                    error = "line " + std::to_string(line) + ": unknown style \"" + part + "\"";
                    return false;
                }
            }
            if (negated) {
                *value &= ~bits;
                names->erase(part);
            } else {
                *value |= bits;
                names->insert(part);
            }
        }
        return true;
    }

    bool control(const std::string& statement, int line, Control* out) {
        const std::string body = trim(statement.substr(std::string("CONTROL").size()));
        std::vector<std::string> f = splitFields(body);
        if (f.size() < 8) {
            error = "line " + std::to_string(line) + ": expected 8 fields, found " + std::to_string(f.size());
            return false;
        }
        out->line = line;
        long id = 0, x = 0, y = 0, w = 0, h = 0;
        if (!text(f[0], &out->text) || !number(f[1], &id) || !text(f[2], &out->className) ||
            !number(f[4], &x) || !number(f[5], &y) || !number(f[6], &w) || !number(f[7], &h)) {
            error = "line " + std::to_string(line) + ": " + error;
            return false;
        }
        out->id = static_cast<int>(id);
        out->x = static_cast<int>(x);
        out->y = static_cast<int>(y);
        out->width = static_cast<int>(w);
        out->height = static_cast<int>(h);
        // a control is a visible child window unless the script says NOT
        const uint32_t childVisible = 0x40000000 | 0x10000000;
        if (!style(f[3], line, childVisible, &out->style, &out->styles)) return false;
        return kind(upper(out->className), out, line);
    }

    bool kind(const std::string& className, Control* out, int line) {
        const uint32_t type = out->style & 0xF;
        if (className == "BUTTON") {
            switch (type) {
            case 0:
                out->kind = Kind::PushButton;
                return true;
            case 1:
                out->kind = Kind::DefPushButton;
                return true;
            case 3:
                out->kind = Kind::CheckBox;
                return true;
            case 7:
                out->kind = Kind::GroupBox;
                return true;
            default:
                break;
            }
            error = "line " + std::to_string(line) + ": button type " + std::to_string(type) + " unexpected";
            return false;
        }
        if (className == "EDIT") {
            out->kind = Kind::Edit;
            return true;
        }
        if (className == "STATIC") {
            const uint32_t staticType = out->style & 0x1F;
            if (staticType == 0xE)
                out->kind = Kind::Picture;
            else if (staticType == 1)
                out->kind = Kind::CenteredStatic;
            else if (staticType == 0)
                out->kind = Kind::Static;
            else {
                error = "line " + std::to_string(line) + ": static type " + std::to_string(staticType) +
                        " unexpected";
                return false;
            }
            return true;
        }
        error = "line " + std::to_string(line) + ": unknown class \"" + className + "\"";
        return false;
    }

    // The header's STYLE, CAPTION and FONT lines; others are left alone.
    bool headerLine(const std::string& text, int line, Dialog* out) {
        const std::string word = upper(text.substr(0, text.find_first_of(" \t")));
        const std::string rest = trim(text.substr(word.size()));
        if (word == "STYLE") {
            std::set<std::string> names;
            return style(rest, line, 0, &out->style, &names);
        }
        if (word == "CAPTION") return this->text(rest, &out->caption);
        if (word == "FONT") {
            std::vector<std::string> f = splitFields(rest);
            long points = 0;
            if (f.size() < 2 || !number(f[0], &points) || !this->text(f[1], &out->typeface)) {
                error = "line " + std::to_string(line) + ": malformed FONT line";
                return false;
            }
            out->pointSize = static_cast<int>(points);
        }
        return true;
    }

    // The DIALOGEX block with the given id (directly or through a define).
    bool dialog(const std::string& script, long wantedId, Dialog* out) {
        readDefines(script, &defines);
        std::istringstream in(script);
        std::string raw;
        int line = 0;
        bool inHeader = false, inBody = false;
        std::string pending;
        int pendingLine = 0;
        while (std::getline(in, raw)) {
            ++line;
            std::string text = trim(raw);
            if (!inHeader && !inBody) {
                size_t at = text.find(" DIALOGEX ");
                long id = 0;
                if (at == std::string::npos) continue;
                std::string savedError = error;
                if (!number(text.substr(0, at), &id) || id != wantedId) {
                    error = savedError;
                    continue;
                }
                std::vector<std::string> f = splitFields(text.substr(at + 10));
                long v[4] = {};
                for (size_t i = 0; i < 4; ++i)
                    if (f.size() < 4 || !number(f[i], &v[i])) {
                        error = "line " + std::to_string(line) + ": malformed DIALOGEX header";
                        return false;
                    }
                out->x = int(v[0]);
                out->y = int(v[1]);
                out->width = int(v[2]);
                out->height = int(v[3]);
                inHeader = true;
                continue;
            }
            if (inHeader) {
                if (text == "BEGIN" || text == "{") {
                    inHeader = false;
                    inBody = true;
                } else if (!text.empty() && !headerLine(text, line, out)) {
                    return false;
                }
                continue;
            }
            if (text.empty() || text.compare(0, 2, "//") == 0) continue;
            if (pending.empty() && (text == "END" || text == "}")) return true;
            // a statement may go on over lines that end in a comma or a bar
            if (pending.empty()) pendingLine = line;
            pending += (pending.empty() ? "" : " ") + text;
            if (text.back() == ',' || text.back() == '|') continue;
            if (upper(pending).compare(0, 8, "CONTROL ") != 0) {
                error = "line " + std::to_string(pendingLine) + ": expected a CONTROL statement, found \"" +
                        pending + "\"";
                return false;
            }
            Control c;
            if (!control(pending, pendingLine, &c)) return false;
            out->controls.push_back(c);
            pending.clear();
        }
        const std::string name = "DIALOGEX " + std::to_string(wantedId);
        error = inBody ? name + " has no END" : "no " + name + " block";
        return false;
    }
};

// Reads dialog `id` of the script, with the defines of the header beside it.
inline bool readDialog(const std::string& script, const std::string& idsHeader, long id, Dialog* out,
                       std::string* error) {
    Reader reader;
    readDefines(idsHeader, &reader.defines);
    if (reader.dialog(script, id, out)) return true;
    *error = reader.error;
    return false;
}

} // namespace rcscript
