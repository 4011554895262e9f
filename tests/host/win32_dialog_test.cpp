// The dialog-manager stand-in driven as a user would, over a small dialog
// procedure that records what it is sent.
#include "sim_host.h"
#include "win32_sim.h"

#include "../../plugin/resources/resource_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drives DialogBoxParamA and the other dialog calls of the simulated host through a scripted user.
// run() installs a script and opens the dialog; testProc then writes what it is sent into the
// shared global test, while the script acts through its DialogSession. DialogBoxParamA returns the
// value given to EndDialog, or -1 when nothing ended the dialog or it never opened. The fixture
// resets the simulator and test before each test, since both outlive a single dialog.
constexpr UINT kWmSetFont = 0x0030;
// Handles appear in decimal in the call record: 0x10000000 becomes 268435456 and the 0x5150 of
// kOwner becomes 20816.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));
HWND const kOwner = reinterpret_cast<HWND>(uintptr_t(0x5150));

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the test procedure was sent and how it is told to behave.
struct TestDialog {
    // Messages in arrival order. The font message is at index 0 and WM_INITDIALOG at index 1, so
    // the first command of a script lands at index 2.
    std::vector<Message> received;
    // Set again with each message and kept after the dialog closes, so a test can still hold the
    // stale handle.
    HWND window = nullptr;
    std::string okText;       // the edit text when OK arrived
    bool okChecked = false;   // check box 1000 when OK arrived
    bool revertEnds = true;   // 1003 ends the dialog with 7
    bool cancelEnds = false;  // IDCANCEL ends the dialog with 2
    bool handleClose = false; // answers 1 to WM_CLOSE
    bool endWhileOpening = false;
    // Returned for WM_INITDIALOG: nonzero lets the dialog manager focus the first tab stop, zero
    // leaves the focus unset.
    INT_PTR initAnswer = 1;
};
// A dialog procedure has no argument for a test object, so it shares this global with the tests.
// run() does not clear it: a second dialog in the same test appends to the same received list.
TestDialog test;

// Keeps the wParam of each WM_COMMAND, in order, so font, init and close messages do not disturb a
// comparison.
std::vector<WPARAM> commands() {
    std::vector<WPARAM> out;
    for (const Message& m : test.received)
        if (m.message == WM_COMMAND) out.push_back(m.wParam);
    return out;
}

// Builds the wParam of a button click: BN_CLICKED is 0, so the high word stays empty and only the
// id is left. The cast through WORD keeps a negative id from sign-extending into the high word; -1
// gives 0xFFFF.
WPARAM clicked(int id) { return static_cast<WPARAM>(static_cast<WORD>(id)); }

// Records the message before acting on it, so a command that ends the dialog is in the list too. A
// return of 0 means not handled and leaves the message to the dialog manager.
INT_PTR CALLBACK testProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    test.received.push_back({message, wParam, lParam});
    test.window = dialog;
    switch (message) {
    case WM_INITDIALOG:
        CheckDlgButton(dialog, IDC_ERASE, BST_CHECKED);
        SetWindowTextA(GetDlgItem(dialog, IDC_TEMP_DIR), "C:\\Windows\\Temp");
        // EndDialog does not leave the procedure, so initAnswer is still returned; DialogBoxParamA
        // then gives 9 without running the script.
        if (test.endWhileOpening) EndDialog(dialog, 9);
        return test.initAnswer;
    case WM_CLOSE:
        // With 0 the dialog manager goes on to send IDCANCEL as a command; with 1 the message
        // counts as handled and no command follows.
        return test.handleClose ? 1 : 0;
    case WM_COMMAND:
        // Only the id in the low word picks the case. Notifications from the edit box carry
        // IDC_TEMP_DIR there, match nothing and end at the 0 below.
        switch (LOWORD(wParam)) {
        case IDOK: {
            char text[300];
            // Text and check state are copied out here because the controls can no longer be
            // looked up once DialogBoxParamA has returned. The buffer size of 300 also shows in
            // the call record.
            GetWindowTextA(GetDlgItem(dialog, IDC_TEMP_DIR), text, sizeof text);
            test.okText = text;
            test.okChecked = IsDlgButtonChecked(dialog, IDC_SELECTED) == BST_CHECKED;
            EndDialog(dialog, 5);
            return 1;
        }
        case IDC_REVERT:
            if (!test.revertEnds) return 0;
            EndDialog(dialog, 7);
            return 1;
        case IDCANCEL:
            if (test.cancelEnds) EndDialog(dialog, 2);
            return test.cancelEnds ? 1 : 0;
        }
        return 0;
    }
    return 0;
}

// Opens dialog 106 modally and returns only when it is over, which is why scripts may capture
// locals of the test by reference. The script stays installed afterwards, and param arrives as the
// lParam of WM_INITDIALOG.
INT_PTR run(std::function<void(sim::DialogSession&)> script, LPARAM param = 0) {
    sim::setDialogScript(std::move(script));
    return DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, param);
}

class Win32Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::dialogReset();
        test = TestDialog{};
    }
    void TearDown() override {
        // A test that turns recording on need not turn it off: this runs even after a failed
        // assertion.
        sim::recordCalls(false);
        sim::dialogReset();
    }
};

// ---- opening and closing -------------------------------------------------------------

TEST_F(Win32Dialog, OpeningSendsTheFontThenInitDialogWithTheFirstTabStop) {
    // Filled inside the script, because GetDlgItem finds nothing once the dialog has closed.
    HWND firstTabStop = nullptr;
    UINT seenTemplate = 0;
    HWND seenOwner = nullptr;
    run(
        [&](sim::DialogSession& d) {
            firstTabStop = GetDlgItem(test.window, IDC_SELECTED);
            seenTemplate = d.templateId();
            seenOwner = d.owner();
            EXPECT_TRUE(d.checked(IDC_ERASE));
            EXPECT_FALSE(d.checked(IDC_SELECTED));
            EXPECT_EQ(d.text(IDC_TEMP_DIR), "C:\\Windows\\Temp");
            EXPECT_EQ(d.focusedId(), IDC_SELECTED);
        },
        0x4242);
    // An ASSERT, since the lines below index the first two elements and would read past the end of
    // a shorter list.
    ASSERT_GE(test.received.size(), 2u);
    EXPECT_EQ(test.received[0].message, kWmSetFont);
    EXPECT_EQ(test.received[1].message, WM_INITDIALOG);
    // The wParam names the control that gets the focus if the procedure answers nonzero.
    EXPECT_EQ(test.received[1].wParam, reinterpret_cast<WPARAM>(firstTabStop));
    EXPECT_EQ(test.received[1].lParam, 0x4242);
    EXPECT_NE(firstTabStop, nullptr);
    EXPECT_EQ(seenTemplate, 106u);
    EXPECT_EQ(seenOwner, kOwner);
}

TEST_F(Win32Dialog, AnInitAnswerOfZeroSetsNoFocus) {
    test.initAnswer = 0;
    // focusedId() gives 0 when no control has the focus.
    run([](sim::DialogSession& d) { EXPECT_EQ(d.focusedId(), 0); });
}

// One scripted run: the two switches are copied into test beforehand, and result is what
// DialogBoxParamA must return.
struct EndingCase {
    const char* name;
    std::function<void(sim::DialogSession&)> script;
    bool cancelEnds;
    bool handleClose;
    INT_PTR result;
    // The expected WM_COMMAND wParams in order; empty means that none may be sent.
    std::vector<WPARAM> commands;
};

TEST_F(Win32Dialog, HowTheDialogEndsOrStaysOpen) {
    const EndingCase cases[] = {
        {"Enter presses the default button",
         [](sim::DialogSession& d) { d.pressEnter(); },
         false,
         false,
         5,
         {clicked(IDOK)}},
        {"clicking OK", [](sim::DialogSession& d) { d.click(IDOK); }, false, false, 5, {clicked(IDOK)}},
        {"clicking Revert",
         [](sim::DialogSession& d) { d.click(IDC_REVERT); },
         false,
         false,
         7,
         {clicked(IDC_REVERT)}},
        {"Escape is IDCANCEL, ignored",
         [](sim::DialogSession& d) { d.pressEscape(); },
         false,
         false,
         -1,
         {clicked(IDCANCEL)}},
        {"close request becomes IDCANCEL, ignored",
         [](sim::DialogSession& d) { d.closeRequest(); },
         false,
         false,
         -1,
         {clicked(IDCANCEL)}},
        {"Escape ends a dialog that takes IDCANCEL",
         [](sim::DialogSession& d) { d.pressEscape(); },
         true,
         false,
         2,
         {clicked(IDCANCEL)}},
        {"close request ends a dialog that takes IDCANCEL",
         [](sim::DialogSession& d) { d.closeRequest(); },
         true,
         false,
         2,
         {clicked(IDCANCEL)}},
        {"a handled close request sends no IDCANCEL",
         [](sim::DialogSession& d) { d.closeRequest(); },
         true,
         true,
         -1,
         {}},
        {"the script does nothing", [](sim::DialogSession&) {}, false, false, -1, {}},
        {"nothing after the end",
         [](sim::DialogSession& d) {
             // Enter ends the dialog with 5. The session can still be called, but the later
             // actions must do nothing, so one IDOK is all that is recorded.
             d.pressEnter();
             d.click(IDC_SELECTED);
             d.type(IDC_TEMP_DIR, "x");
             d.click(IDC_REVERT);
             d.pressEscape();
             d.closeRequest();
             EXPECT_TRUE(d.ended());
         },
         false,
         false,
         5,
         {clicked(IDOK)}},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per row; without this reset the commands of earlier
        // rows would add up.
        test = TestDialog{};
        test.cancelEnds = c.cancelEnds;
        test.handleClose = c.handleClose;
        EXPECT_EQ(run(c.script), c.result);
        // testProc never passes -1 to EndDialog, so here -1 stands for a dialog that the script
        // left open.
        EXPECT_EQ(sim::dialogLeftOpen(), c.result == -1);
        EXPECT_EQ(commands(), c.commands);
    }
}

TEST_F(Win32Dialog, ACommandCarriesTheControlWindow) {
    HWND ok = nullptr;
    run([&](sim::DialogSession& d) {
        ok = GetDlgItem(test.window, IDOK);
        d.pressEnter();
    });
    ASSERT_EQ(commands().size(), 1u);
    // The IDOK command is the last message received, and its lParam holds the handle of the
    // button.
    EXPECT_EQ(test.received.back().lParam, reinterpret_cast<LPARAM>(ok));
    EXPECT_NE(ok, nullptr);
}

TEST_F(Win32Dialog, EnterGoesToAFocusedPushButton) {
    test.revertEnds = false;
    run([](sim::DialogSession& d) {
        d.click(IDC_REVERT); // refused: the dialog stays open with Revert focused
        d.pressEnter();
        // A check box is not a push button, so the next Enter goes to the default button, OK, and
        // ends the dialog.
        d.focus(IDC_SELECTED);
        d.pressEnter();
    });
    EXPECT_EQ(commands(), (std::vector<WPARAM>{clicked(IDC_REVERT), clicked(IDC_REVERT), clicked(IDOK)}));
}

TEST_F(Win32Dialog, WithoutAScriptTheDialogOpensAndIsLeftOpen) {
    // Called directly instead of through run(), because SetUp has cleared the script and none may
    // be installed here.
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, 0), -1);
    EXPECT_TRUE(sim::dialogLeftOpen());
    EXPECT_EQ(sim::dialogRuns(), 1);
    ASSERT_EQ(test.received.size(), 2u);
    EXPECT_EQ(test.received[1].message, WM_INITDIALOG);
}

TEST_F(Win32Dialog, OnlyDialog106Opens) {
    // A dialog that is not found gives -1, just like one left open; the empty message list and the
    // run count of 0 tell the two apart.
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(107), kOwner, testProc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(kInstance, "OPTIONS", kOwner, testProc, 0), -1);
    EXPECT_TRUE(test.received.empty());
    EXPECT_EQ(sim::dialogRuns(), 0);
    sim::setDialogScript([](sim::DialogSession& d) { d.pressEnter(); });
    // Win32 reads a resource name that starts with # as a decimal id, so this string opens the
    // same dialog as MAKEINTRESOURCEA(106).
    EXPECT_EQ(DialogBoxParamA(kInstance, "#106", kOwner, testProc, 0), 5);
}

TEST_F(Win32Dialog, EndingWhileOpeningSkipsTheScript) {
    test.endWhileOpening = true;
    bool scriptRan = false;
    EXPECT_EQ(run([&](sim::DialogSession&) { scriptRan = true; }), 9);
    EXPECT_FALSE(scriptRan);
    EXPECT_FALSE(sim::dialogLeftOpen());
}

TEST_F(Win32Dialog, TheScriptStaysForLaterDialogsUntilReset) {
    sim::setDialogScript([](sim::DialogSession& d) { d.pressEnter(); });
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, 0), 5);
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, 0), 5);
    EXPECT_EQ(sim::dialogRuns(), 2);
    // Drops the script and the run count together: the next dialog is left open and counts as run
    // 1.
    sim::dialogReset();
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, 0), -1);
    EXPECT_EQ(sim::dialogRuns(), 1);
}

TEST_F(Win32Dialog, OneModalDialogAtATime) {
    INT_PTR nested = 0;
    run([&](sim::DialogSession& d) {
        // The inner call must return without opening anything. Otherwise its messages would put
        // another handle into test.window and the Enter below might act on the wrong dialog.
        nested = DialogBoxParamA(kInstance, MAKEINTRESOURCEA(IDD_OPTIONS), kOwner, testProc, 0);
        d.pressEnter();
    });
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(test.okText, "C:\\Windows\\Temp") << "the outer dialog is still the one";
}

// ---- controls --------------------------------------------------------------------------

TEST_F(Win32Dialog, ClickingACheckBoxTogglesItAndTellsTheProcedure) {
    // The box starts unchecked, so three clicks give checked, unchecked, checked. The first two
    // states are sampled here; the third is what testProc stores in okChecked.
    std::vector<bool> states;
    HWND box = nullptr;
    run([&](sim::DialogSession& d) {
        box = GetDlgItem(test.window, IDC_SELECTED);
        d.click(IDC_SELECTED);
        states.push_back(d.checked(IDC_SELECTED));
        d.click(IDC_SELECTED);
        states.push_back(d.checked(IDC_SELECTED));
        d.click(IDC_SELECTED);
        d.pressEnter();
    });
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(test.okChecked);
    EXPECT_EQ(commands(), (std::vector<WPARAM>{clicked(IDC_SELECTED), clicked(IDC_SELECTED),
                                               clicked(IDC_SELECTED), clicked(IDOK)}));
    EXPECT_EQ(test.received[2].lParam, reinterpret_cast<LPARAM>(box));
}

TEST_F(Win32Dialog, ClicksOnStaticsAndTheEditBoxSendNothing) {
    run([](sim::DialogSession& d) {
        // Three targets that send no command: a static text, the edit box, and an id that no
        // control has.
        d.click(-1);
        d.click(IDC_TEMP_DIR);
        d.click(4242);
    });
    EXPECT_TRUE(commands().empty());
}

TEST_F(Win32Dialog, TypingReplacesTheEditTextAndNotifies) {
    run([](sim::DialogSession& d) {
        d.type(IDC_TEMP_DIR, "D:\\Backups\\");
        EXPECT_EQ(d.text(IDC_TEMP_DIR), "D:\\Backups\\");
        EXPECT_EQ(d.focusedId(), IDC_TEMP_DIR);
        d.type(IDC_SELECTED, "ignored"); // not an edit box
        d.pressEnter();                  // the edit box has the focus: the default button
    });
    EXPECT_EQ(test.okText, "D:\\Backups\\");
    // The high word holds the notification code, EN_UPDATE here and EN_CHANGE below, and the low
    // word the control id: with id 1002, or 0x3EA, update is 0x040003EA. One pair is expected for
    // the whole string, not one per character.
    const WPARAM update = clicked(IDC_TEMP_DIR) | (WPARAM(0x0400) << 16);
    const WPARAM change = clicked(IDC_TEMP_DIR) | (WPARAM(0x0300) << 16);
    EXPECT_EQ(commands(), (std::vector<WPARAM>{update, change, clicked(IDOK)}));
}

TEST_F(Win32Dialog, TypingStopsAtTheEditControlsDefaultLimit) {
    run([](sim::DialogSession& d) {
        // Of the 40000 characters typed, the last 7233 are dropped, leaving 32767.
        d.type(IDC_TEMP_DIR, std::string(40000, 'a'));
        EXPECT_EQ(d.text(IDC_TEMP_DIR).size(), 32767u);
        SetWindowTextA(GetDlgItem(test.window, IDC_TEMP_DIR), std::string(40000, 'b').c_str());
        EXPECT_EQ(d.text(IDC_TEMP_DIR).size(), 40000u) << "the limit is for typing only";
    });
}

// One GetWindowTextA call on the text abcdef. The result counts the characters copied without the
// NUL, so a maxCount of 6 gives 5, and a maxCount of 0 or less leaves the buffer untouched.
struct TextCase {
    const char* name;
    int maxCount;
    int result;
    const char* written; // nullptr: nothing written
};

TEST_F(Win32Dialog, GetWindowTextCopiesAtMostMaxCountLessOneAndANul) {
    const TextCase cases[] = {
        {"room to spare", 10, 6, "abcdef"}, {"exactly the text and its NUL", 7, 6, "abcdef"},
        {"one short", 6, 5, "abcde"},       {"room for the NUL only", 1, 0, ""},
        {"no room", 0, 0, nullptr},         {"negative", -5, 0, nullptr},
    };
    run([&](sim::DialogSession&) {
        HWND edit = GetDlgItem(test.window, IDC_TEMP_DIR);
        ASSERT_TRUE(SetWindowTextA(edit, "abcdef"));
        for (const TextCase& c : cases) {
            SCOPED_TRACE(c.name);
            char buffer[16];
            // The marker does not occur in the text, so bytes that the call left alone can be
            // recognised.
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(GetWindowTextA(edit, buffer, c.maxCount), c.result);
            if (c.written) {
                EXPECT_STREQ(buffer, c.written);
                // For abcde the NUL is at index 5, so index 6 must still hold the marker.
                EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#') << "wrote past the NUL";
            } else {
                EXPECT_EQ(buffer[0], '#');
            }
        }
    });
}

TEST_F(Win32Dialog, ItemsHaveDistinctWindowsAndTheirTemplateTexts) {
    run([](sim::DialogSession& d) {
        const int ids[] = {IDC_SELECTED, IDC_ERASE, IDC_TEMP_DIR, IDC_REVERT, IDOK, -1};
        std::vector<HWND> windows;
        for (int id : ids) {
            HWND w = GetDlgItem(test.window, id);
            EXPECT_NE(w, nullptr) << id;
            EXPECT_NE(w, test.window) << id;
            // Looks for w among the handles collected so far, before it is added itself; a match
            // would mean that two ids share a window.
            EXPECT_EQ(std::count(windows.begin(), windows.end(), w), 0) << id;
            windows.push_back(w);
        }
        EXPECT_EQ(GetDlgItem(test.window, 4242), nullptr);
        EXPECT_EQ(GetDlgItem(kOwner, IDC_SELECTED), nullptr) << "another dialog";

        char text[64];
        EXPECT_EQ(GetWindowTextA(GetDlgItem(test.window, IDC_REVERT), text, sizeof text), 18);
        EXPECT_STREQ(text, "Revert to Original");
        EXPECT_EQ(GetWindowTextA(GetDlgItem(test.window, -1), text, sizeof text), 17);
        EXPECT_STREQ(text, "(c) Quibrant Ltd.") << "the first control with id -1";
        EXPECT_EQ(GetWindowTextA(test.window, text, sizeof text), 9);
        EXPECT_STREQ(text, "Parvilune") << "the dialog's caption";
        EXPECT_EQ(d.text(-1), "(c) Quibrant Ltd.");
    });
}

TEST_F(Win32Dialog, CheckDlgButtonActsOnCheckBoxesOnly) {
    run([](sim::DialogSession& d) {
        HWND w = test.window;
        EXPECT_TRUE(CheckDlgButton(w, IDC_SELECTED, 2)); // a two-state box shows this as checked
        EXPECT_EQ(IsDlgButtonChecked(w, IDC_SELECTED), BST_CHECKED);
        EXPECT_TRUE(d.checked(IDC_SELECTED));
        EXPECT_TRUE(CheckDlgButton(w, IDC_SELECTED, BST_UNCHECKED));
        EXPECT_EQ(IsDlgButtonChecked(w, IDC_SELECTED), BST_UNCHECKED);
        // The call succeeds because the control exists, but a push button keeps no check state and
        // reads back as unchecked.
        EXPECT_TRUE(CheckDlgButton(w, IDOK, BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(w, IDOK), BST_UNCHECKED);
        EXPECT_FALSE(CheckDlgButton(w, 4242, BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(w, 4242), BST_UNCHECKED);
        EXPECT_FALSE(CheckDlgButton(kOwner, IDC_SELECTED, BST_CHECKED));
    });
}

TEST_F(Win32Dialog, OutsideADialogTheCallsFindNothing) {
    HWND stale = nullptr;
    run([&](sim::DialogSession& d) {
        stale = test.window;
        d.pressEnter();
    });
    EXPECT_EQ(GetDlgItem(stale, IDC_SELECTED), nullptr);
    EXPECT_FALSE(EndDialog(stale, 0));
    EXPECT_FALSE(SetWindowTextA(stale, "x"));
    // Filled with a marker, so the empty string below proves that a NUL was written although the
    // call returned 0.
    char text[8] = "#######";
    EXPECT_EQ(GetWindowTextA(stale, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(IsDlgButtonChecked(stale, IDC_SELECTED), BST_UNCHECKED);
}

TEST_F(Win32Dialog, EachDialogStartsFromItsTemplate) {
    run([](sim::DialogSession& d) {
        d.click(IDC_SELECTED);
        d.type(IDC_TEMP_DIR, "changed");
    });
    // The controls are built anew, so neither the click nor the typed text carries over. testProc
    // sets the directory text again in WM_INITDIALOG.
    run([](sim::DialogSession& d) {
        EXPECT_FALSE(d.checked(IDC_SELECTED));
        EXPECT_EQ(d.text(IDC_TEMP_DIR), "C:\\Windows\\Temp"); // as the procedure set it
    });
}

// ---- call record -------------------------------------------------------------------------

TEST_F(Win32Dialog, CallsAreRecordedWithControlIds) {
    sim::recordCalls(true);
    run([](sim::DialogSession& d) { d.pressEnter(); }, 3);
    // The opening call comes first, then the calls testProc makes: three for WM_INITDIALOG and
    // four for OK. Control ids are printed in place of window handles, and the script's own
    // pressEnter() leaves no entry.
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                                "DialogBoxParamA(268435456, 106, 20816, 3)",
                                "CheckDlgButton(1001, 1)",
                                "GetDlgItem(1002)",
                                "SetWindowTextA(1002, \"C:\\Windows\\Temp\")",
                                "GetDlgItem(1002)",
                                "GetWindowTextA(1002, 300)",
                                "IsDlgButtonChecked(1000)",
                                "EndDialog(dialog, 5)",
                            }));
}

} // namespace
