// The stand-in's dialog 106 agrees with the module's resource script: every
// control's id, kind, text, position and size, in template order.
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- a reader for the DIALOGEX block of a resource script ---------------------------------

struct RcControl {
    sim::DialogControl control{};
    std::set<std::string> styles;
    int line = 0;
};

struct RcDialog {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<RcControl> controls;
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The #define NAME NUMBER lines of a script or header.
void readDefines(const std::string& text, std::map<std::string, long>* defines) {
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
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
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

struct RcReader {
    std::map<std::string, long> defines{{"IDOK", 1}, {"IDCANCEL", 2}, {"IDC_STATIC", -1}};
    std::string error;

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

    bool control(const std::string& statement, int line, RcControl* out) {
        const std::string body = trim(statement.substr(std::string("CONTROL").size()));
        std::vector<std::string> f = splitFields(body);
        if (f.size() < 8) {
            error = "line " + std::to_string(line) + ": expected 8 fields, found " +
                    std::to_string(f.size());
            return false;
        }
        out->line = line;
        sim::DialogControl& c = out->control;
        long id = 0, x = 0, y = 0, w = 0, h = 0;
        std::string className;
        if (!text(f[0], &c.text) || !number(f[1], &id) || !text(f[2], &className) ||
            !number(f[4], &x) || !number(f[5], &y) || !number(f[6], &w) || !number(f[7], &h)) {
            error = "line " + std::to_string(line) + ": " + error;
            return false;
        }
        c.id = static_cast<int>(id);
        c.x = static_cast<int>(x);
        c.y = static_cast<int>(y);
        c.width = static_cast<int>(w);
        c.height = static_cast<int>(h);

        // the style: names joined by |, "NOT X" taking X away
        std::istringstream styles(f[3]);
        std::string part;
        while (std::getline(styles, part, '|')) {
            part = trim(part);
            if (part.compare(0, 4, "NOT ") == 0) {
                out->styles.erase(trim(part.substr(4)));
            } else if (!part.empty()) {
                out->styles.insert(part);
            }
        }
        return kind(upper(className), out, line);
    }

    bool kind(const std::string& className, RcControl* out, int line) {
        auto has = [&](const char* s) { return out->styles.count(s) > 0; };
        using K = sim::DialogControl;
        if (className == "BUTTON") {
            out->control.kind = has("BS_AUTOCHECKBOX")   ? K::CheckBox
                                : has("BS_DEFPUSHBUTTON") ? K::DefPushButton
                                : has("BS_GROUPBOX")      ? K::GroupBox
                                                          : K::PushButton;
            return true;
        }
        if (className == "EDIT") {
            out->control.kind = K::Edit;
            return true;
        }
        if (className == "STATIC") {
            out->control.kind = has("SS_BITMAP")   ? K::Picture
                                : has("SS_CENTER") ? K::CenteredStatic
                                                   : K::Static;
            if (has("SS_RIGHT")) {
                error = "line " + std::to_string(line) + ": right-aligned static unexpected";
                return false;
            }
            return true;
        }
        error = "line " + std::to_string(line) + ": unknown class \"" + className + "\"";
        return false;
    }

    // The DIALOGEX block named 106 (directly or through a define).
    bool dialog(const std::string& script, RcDialog* out) {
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
                if (!number(text.substr(0, at), &id) || id != 106) {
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
                error = "line " + std::to_string(pendingLine) +
                        ": expected a CONTROL statement, found \"" + pending + "\"";
                return false;
            }
            RcControl c;
            if (!control(pending, pendingLine, &c)) return false;
            out->controls.push_back(c);
            pending.clear();
        }
        error = inBody ? "DIALOGEX 106 has no END" : "no DIALOGEX block for dialog 106";
        return false;
    }
};

std::string sourceDir() {
    if (const char* dir = std::getenv("PARVILUNE_SOURCE_DIR")) return dir;
    std::string here = __FILE__; // <source>/tests/host/this file
    return here.substr(0, here.rfind("/tests/host/"));
}

std::string readFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* kindName(sim::DialogControl::Kind kind) {
    switch (kind) {
    case sim::DialogControl::CheckBox: return "check box";
    case sim::DialogControl::Edit: return "edit box";
    case sim::DialogControl::PushButton: return "push button";
    case sim::DialogControl::DefPushButton: return "default push button";
    case sim::DialogControl::Static: return "left-aligned static";
    case sim::DialogControl::GroupBox: return "group box";
    case sim::DialogControl::Picture: return "picture";
    case sim::DialogControl::CenteredStatic: return "centred static";
    }
    return "?";
}

bool takesFocus(sim::DialogControl::Kind k) {
    return k == sim::DialogControl::CheckBox || k == sim::DialogControl::Edit ||
           k == sim::DialogControl::PushButton || k == sim::DialogControl::DefPushButton;
}

// ---- the checks ----------------------------------------------------------------------------

TEST(win32DialogTemplate, ReaderTakesTheFormsAScriptMayUse) {
    const std::string script =
        "#define IDD_X 106\n"
        "#define IDB_LOGO 105\n"
        "IDD_Y DIALOGEX 0, 0, 10, 10\nBEGIN\n  CONTROL \"wrong\", 1, \"Button\", 0, 1,2,3,4\nEND\n"
        "IDD_X DIALOGEX 0, 0, 146, 183\n"
        "STYLE DS_MODALFRAME\n"
        "BEGIN\n"
        "  // a comment\n"
        "  CONTROL 105, -1, \"Static\", SS_BITMAP | WS_CHILD, 30, 122, 85, 18\n"
        "  CONTROL IDB_LOGO, IDC_STATIC, \"STATIC\", SS_BITMAP, 1, 2, 3, 4\n"
        "  CONTROL \"say \"\"hi\"\", ok\", IDOK, \"Button\", BS_DEFPUSHBUTTON |\n"
        "          WS_TABSTOP, 103, 98, 35, 16\n"
        "  CONTROL \"x\", 1000, \"Button\", BS_AUTOCHECKBOX | WS_TABSTOP | NOT WS_TABSTOP, 1,2,3,4\n"
        "END\n";
    RcReader reader;
    RcDialog dialog;
    ASSERT_TRUE(reader.dialog(script, &dialog)) << reader.error;
    EXPECT_EQ(dialog.width, 146);
    ASSERT_EQ(dialog.controls.size(), 4u);
    EXPECT_EQ(dialog.controls[0].control.text, "#105");
    EXPECT_EQ(dialog.controls[0].control.kind, sim::DialogControl::Picture);
    EXPECT_EQ(dialog.controls[0].control.id, -1);
    EXPECT_EQ(dialog.controls[1].control.text, "#105");
    EXPECT_EQ(dialog.controls[1].control.id, -1);
    EXPECT_EQ(dialog.controls[2].control.text, "say \"hi\", ok");
    EXPECT_EQ(dialog.controls[2].control.kind, sim::DialogControl::DefPushButton);
    EXPECT_EQ(dialog.controls[2].control.x, 103);
    EXPECT_EQ(dialog.controls[2].styles.count("WS_TABSTOP"), 1u);
    EXPECT_EQ(dialog.controls[3].styles.count("WS_TABSTOP"), 0u);

    RcDialog none;
    EXPECT_FALSE(RcReader().dialog("IDD_Y DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n", &none));
    RcReader strict;
    EXPECT_FALSE(strict.dialog("106 DIALOGEX 0,0,1,1\nBEGIN\n LTEXT \"a\", -1, 1,2,3,4\nEND\n",
                               &none));
    EXPECT_NE(strict.error.find("line 3: expected a CONTROL statement"), std::string::npos)
        << strict.error;
}

TEST(win32DialogTemplate, StandInControlsAgreeWithTheResourceScript) {
    const std::string dir = sourceDir();
    const std::string rcPath = dir + "/plugin/resources/parvilune.rc";
    bool ok = false;
    const std::string script = readFile(rcPath, &ok);
    ASSERT_TRUE(ok) << "cannot read the module's resource script " << rcPath
                    << "; the stand-in's dialog 106 cannot be checked against it";
    RcReader reader;
    bool idsOk = false;
    readDefines(readFile(dir + "/plugin/resources/resource_ids.h", &idsOk), &reader.defines);
    RcDialog dialog;
    ASSERT_TRUE(reader.dialog(script, &dialog)) << rcPath << ": " << reader.error;

    EXPECT_EQ(dialog.width, 146);
    EXPECT_EQ(dialog.height, 183);
    const std::vector<sim::DialogControl>& standIn = sim::optionsDialogTemplate();
    ASSERT_EQ(dialog.controls.size(), standIn.size()) << rcPath;
    ASSERT_EQ(standIn.size(), 12u);
    for (size_t i = 0; i < standIn.size(); ++i) {
        const sim::DialogControl& want = standIn[i];
        const RcControl& got = dialog.controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " (" + rcPath + " line " +
                     std::to_string(got.line) + ")");
        EXPECT_EQ(got.control.id, want.id);
        EXPECT_STREQ(kindName(got.control.kind), kindName(want.kind));
        EXPECT_EQ(got.control.text, want.text);
        EXPECT_EQ(got.control.x, want.x);
        EXPECT_EQ(got.control.y, want.y);
        EXPECT_EQ(got.control.width, want.width);
        EXPECT_EQ(got.control.height, want.height);
        // the stand-in's focus and Enter handling assume these are the tab stops
        EXPECT_EQ(got.styles.count("WS_TABSTOP") == 1, takesFocus(want.kind));
    }
}

} // namespace
