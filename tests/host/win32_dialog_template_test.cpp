// The options dialog as the module's resource script describes it: the reader
// of the script, the dialog it holds (the one place besides the script that
// states it), and the stand-in's controls, which are made from the script.
#include "resource_script.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string sourceDir() {
    // The environment variable takes precedence, for builds where the path compiled into the test
    // is no use at run time.
    if (const char* dir = std::getenv("PARVILUNE_SOURCE_DIR")) return dir;
    std::string here = __FILE__; // <source>/tests/host/this file
    // Cuts the path at the last match, so /src/tests/host/x.cpp gives /src. This needs forward
    // slashes and a directory in front of tests.
    return here.substr(0, here.rfind("/tests/host/"));
}

std::string readFile(const std::string& path, bool* ok) {
    // Binary mode keeps line ends as they are in the file. The ok flag tells just whether the file
    // opened; if it did not, the returned text is empty.
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names must be spelled as rcscript::kindName spells them, because the last test compares the
// two as strings. A new kind needs a case here, or it falls through to the question mark.
const char* standInKindName(sim::DialogControl::Kind kind) {
    switch (kind) {
    case sim::DialogControl::CheckBox:
        return "CheckBox";
    case sim::DialogControl::Edit:
        return "Edit";
    case sim::DialogControl::PushButton:
        return "PushButton";
    case sim::DialogControl::DefPushButton:
        return "DefPushButton";
    case sim::DialogControl::Static:
        return "Static";
    case sim::DialogControl::GroupBox:
        return "GroupBox";
    case sim::DialogControl::Picture:
        return "Picture";
    case sim::DialogControl::CenteredStatic:
        return "CenteredStatic";
    }
    return "?";
}

// The kinds that must carry WS_TABSTOP in the script. The check works both ways: a label or
// picture with that style fails too.
bool takesFocus(rcscript::Kind k) {
    return k == rcscript::Kind::CheckBox || k == rcscript::Kind::Edit || k == rcscript::Kind::PushButton ||
           k == rcscript::Kind::DefPushButton;
}

// The options dialog of the module's own script, read as the build reads it.
bool readModuleDialog(rcscript::Dialog* dialog, std::string* error) {
    const std::string dir = sourceDir();
    const std::string rcPath = dir + "/plugin/resources/parvilune.rc";
    bool scriptOk = false, idsOk = false;
    const std::string script = readFile(rcPath, &scriptOk);
    const std::string ids = readFile(dir + "/plugin/resources/resource_ids.h", &idsOk);
    if (!scriptOk || !idsOk) {
        *error = "cannot read " + rcPath + " or resource_ids.h beside it";
        return false;
    }
    // The ids file goes along so that names in the script can be resolved, as the dialog is asked
    // for by its number, 106.
    if (rcscript::readDialog(script, ids, 106, dialog, error)) return true;
    *error = rcPath + ": " + *error;
    return false;
}

// ---- the checks ----------------------------------------------------------------------------

TEST(Win32DialogTemplate, ReaderTakesTheFormsAScriptMayUse) {
    // Dialog 106 comes second and under a name, so the reader has to resolve IDD_X through the
    // define and pass over IDD_Y with its wrong control. The controls cover numbers and names as
    // ids, a comment, a statement over two lines, and NOT.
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
    rcscript::Reader reader;
    rcscript::Dialog dialog;
    ASSERT_TRUE(reader.dialog(script, 106, &dialog)) << reader.error;
    EXPECT_EQ(dialog.width, 146);
    EXPECT_EQ(dialog.style, 0x80u);
    ASSERT_EQ(dialog.controls.size(), 4u);
    EXPECT_EQ(dialog.controls[0].text, "#105");
    EXPECT_EQ(dialog.controls[0].kind, rcscript::Kind::Picture);
    EXPECT_EQ(dialog.controls[0].id, -1);
    // The number 105 and the name IDB_LOGO lead to the same text, a hash sign with the resource
    // number.
    EXPECT_EQ(dialog.controls[1].text, "#105");
    // IDC_STATIC is not defined in this script, so the reader itself has to know it as -1. The
    // same goes for IDOK.
    EXPECT_EQ(dialog.controls[1].id, -1);
    // A doubled quote stands for one quote, and the comma inside the string does not end the
    // field.
    EXPECT_EQ(dialog.controls[2].text, "say \"hi\", ok");
    EXPECT_EQ(dialog.controls[2].kind, rcscript::Kind::DefPushButton);
    // The position follows a style list broken after the bar, so a correct x shows that the two
    // lines were read as one statement.
    EXPECT_EQ(dialog.controls[2].x, 103);
    EXPECT_EQ(dialog.controls[2].styles.count("WS_TABSTOP"), 1u);
    // The script gives neither WS_CHILD nor WS_VISIBLE here, so the reader adds them: 0x40000000 +
    // 0x10000000 + 0x00010000 + 1.
    EXPECT_EQ(dialog.controls[2].style, 0x50010001u) << "child, visible, tab stop, default button";
    EXPECT_EQ(dialog.controls[3].styles.count("WS_TABSTOP"), 0u);
    // NOT takes the tab stop away again, which leaves child and visible plus 3 for the automatic
    // check box.
    EXPECT_EQ(dialog.controls[3].style, 0x50000003u);

    rcscript::Dialog none;
    // The text has a dialog but none numbered 106, and IDD_Y has no define, so nothing matches.
    EXPECT_FALSE(rcscript::Reader().dialog("IDD_Y DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n", 106, &none));
    rcscript::Reader strict;
    EXPECT_FALSE(strict.dialog("106 DIALOGEX 0,0,1,1\nBEGIN\n LTEXT \"a\", -1, 1,2,3,4\nEND\n", 106, &none));
    EXPECT_NE(strict.error.find("line 3: expected a CONTROL statement"), std::string::npos) << strict.error;
    rcscript::Reader unknownStyle;
    // An unknown style has to stop the reading. If it were skipped, the computed style value would
    // be wrong without any notice.
    EXPECT_FALSE(unknownStyle.dialog(
        "106 DIALOGEX 0,0,1,1\nBEGIN\n CONTROL \"a\", -1, \"Static\", SS_WHATEVER, 1,2,3,4\nEND\n", 106,
        &none));
    EXPECT_NE(unknownStyle.error.find("line 3: unknown style \"SS_WHATEVER\""), std::string::npos)
        << unknownStyle.error;
}

// The dialog, control by control in template order: the script must say this.
struct WantedControl {
    // Several controls share -1, so the tests match controls by position in the list and not by
    // id.
    int id;
    rcscript::Kind kind;
    const char* text;
    int x, y, width, height;
    // The complete value including child and visible, which the reader adds even where the script
    // leaves them out.
    uint32_t style;
};

// The low values have a meaning per window class: 1 is a default button for a Button and centred
// text for a Static. The kind is therefore compared separately from the style. The zero entries
// just make the table readable.
enum : uint32_t {
    kChild = 0x40000000 | 0x10000000, // WS_CHILD | WS_VISIBLE
    kBorder = 0x00800000,
    kGroup = 0x00020000,
    kTabStop = 0x00010000,
    kPushButton = 0,
    kDefPushButton = 1,
    kAutoCheckBox = 3,
    kGroupBox = 7,
    kAutoHScroll = 0x80,
    kLeft = 0,
    kCenter = 1,
    kBitmap = 0xE,
};

using K = rcscript::Kind;
// The order counts, as both tests go through the list by index. The edit field, for example, comes
// to 0x50000000 + 0x00800000 + 0x80 + 0x00010000 = 0x50810080.
const WantedControl kWantedControls[] = {
    {1000, K::CheckBox, "New Points Selected.", 21, 28, 84, 10, kChild | kAutoCheckBox | kTabStop},
    {1001, K::CheckBox, "Delete First Object.", 21, 42, 82, 8, kChild | kAutoCheckBox | kTabStop},
    {1002, K::Edit, "", 21, 71, 108, 12, kChild | kBorder | kAutoHScroll | kTabStop},
    {1003, K::PushButton, "Revert to Original", 7, 98, 77, 16, kChild | kPushButton | kTabStop},
    {1, K::DefPushButton, "OK", 103, 98, 35, 16, kChild | kDefPushButton | kTabStop},
    {-1, K::CenteredStatic, "(c) Quibrant Ltd.", 20, 145, 105, 8, kChild | kCenter | kGroup},
    {-1, K::GroupBox, "", 7, 15, 131, 75, kChild | kGroupBox},
    {-1, K::Static, "Options", 8, 7, 35, 10, kChild | kLeft | kGroup},
    {-1, K::Picture, "#105", 30, 122, 85, 18, kChild | kBitmap},
    {-1, K::Static, "Directory for saving original object.", 15, 58, 115, 10, kChild | kLeft | kGroup},
    {-1, K::CenteredStatic, "All rights reserved.", 20, 155, 105, 8, kChild | kCenter | kGroup},
    {-1, K::CenteredStatic, "trueSpace SDK 4.3", 20, 165, 105, 8, kChild | kCenter | kGroup},
};

TEST(Win32DialogTemplate, ResourceScriptHoldsTheOptionsDialog) {
    rcscript::Dialog dialog;
    std::string error;
    ASSERT_TRUE(readModuleDialog(&dialog, &error)) << error;

    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.width, 146);
    EXPECT_EQ(dialog.height, 183);
    EXPECT_EQ(dialog.style, 0x80C008C6u) << std::hex << dialog.style;
    EXPECT_EQ(dialog.caption, "Parvilune");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.typeface, "MS Sans Serif");
    // Has to stop the test on a mismatch, because the loop uses the script's count to index the
    // table.
    ASSERT_EQ(dialog.controls.size(), std::size(kWantedControls));
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
        const WantedControl& want = kWantedControls[i];
        const rcscript::Control& got = dialog.controls[i];
        // Names the control and its line in the script, so a failure leads straight to the
        // statement to look at.
        SCOPED_TRACE("control " + std::to_string(i + 1) + " (line " + std::to_string(got.line) + ")");
        EXPECT_EQ(got.id, want.id);
        // Compared by name so that a failure prints words and not enum numbers.
        EXPECT_STREQ(rcscript::kindName(got.kind), rcscript::kindName(want.kind));
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.style, want.style) << std::hex << got.style << " instead of " << want.style;
        // the stand-in's focus and Enter handling assume these are the tab stops
        EXPECT_EQ(got.styles.count("WS_TABSTOP") == 1, takesFocus(want.kind));
    }
}

TEST(Win32DialogTemplate, StandInHasTheResourceScriptsControls) {
    rcscript::Dialog dialog;
    std::string error;
    ASSERT_TRUE(readModuleDialog(&dialog, &error)) << error;
    const std::vector<sim::DialogControl>& standIn = sim::optionsDialogTemplate();
    ASSERT_EQ(standIn.size(), dialog.controls.size());
    for (size_t i = 0; i < standIn.size(); ++i) {
        const sim::DialogControl& got = standIn[i];
        const rcscript::Control& want = dialog.controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " (line " + std::to_string(want.line) + ")");
        EXPECT_EQ(got.id, want.id);
        EXPECT_STREQ(standInKindName(got.kind), rcscript::kindName(want.kind));
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
    }
}

} // namespace
