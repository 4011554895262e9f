// The options dialog (resource 106), opened by a right click on the tool button.
#include "options_dialog.h"

#include "preferences.h"
#include "../frame/bounds.h"
#include "../frame/messages.h"
#include "../frame/plugin_state.h"
#include "../history/history.h"
#include "../resources/resource_ids.h"

namespace {

enum {
    kDirectoryTextLimit = 255, // bytes with the NUL: at most 254 characters
};

UINT checkState(uint32_t flag) { return flag == 1 ? BST_CHECKED : BST_UNCHECKED; }

uint32_t flagOf(HWND dialog, int box) { return IsDlgButtonChecked(dialog, box) == BST_CHECKED ? 1 : 0; }

// Shows the options in effect; the first tab stop gets the focus.
INT_PTR showOptions(HWND dialog) {
    Preferences* prefs = &pluginState.prefs;
    CheckDlgButton(dialog, IDC_SELECTED, checkState(prefs->Selected));
    CheckDlgButton(dialog, IDC_ERASE, checkState(prefs->Erase));
    SetWindowTextA(GetDlgItem(dialog, IDC_TEMP_DIR), prefs->TempDirectory);
    return 1;
}

// One trailing backslash goes, so "C:\" becomes "C:".
void dropTrailingBackslash(char* text) {
    const int32_t length = boundedLength(text, kTempDirectorySize - 1);
    if (length > 0 && text[length - 1] == '\\') {
        text[length - 1] = '\0';
    }
}

// OK: the shown options take effect, then they are stored; the dialog closes
// whether or not the store took them.
INT_PTR applyOptions(HWND dialog) {
    Preferences* prefs = &pluginState.prefs;
    prefs->Selected = flagOf(dialog, IDC_SELECTED);
    prefs->Erase = flagOf(dialog, IDC_ERASE);
    GetWindowTextA(GetDlgItem(dialog, IDC_TEMP_DIR), prefs->TempDirectory, kDirectoryTextLimit);
    dropTrailingBackslash(prefs->TempDirectory);

    if (savePreferences(prefs) == 0) {
        showMessage(MSG_SAVE_PREFS, NULL);
    }
    EndDialog(dialog, 0);
    return 1;
}

} // namespace

extern "C" int32_t TSXCALL tsxOnRightClick(void) {
    if (pluginState.prefsLoaded == 0) {
        return 0;
    }
    return static_cast<int32_t>(DialogBoxParamA(pluginState.moduleInstance, MAKEINTRESOURCEA(IDD_OPTIONS),
                                                tsxGetMainViewHwnd(), optionsDialogProc, 0));
}

// Only the command id counts; every id but OK and Revert, IDCANCEL included,
// is left alone, so Escape and a close request do nothing.
INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        return showOptions(dialog);
    }
    if (message != WM_COMMAND) {
        return 0;
    }
    switch (LOWORD(wParam)) {
    case IDOK:
        return applyOptions(dialog);
    case IDC_REVERT:
        return revertToOriginal(dialog);
    default:
        return 0;
    }
}

int32_t revertToOriginal(HWND dialog) {
    // only after a completed mirror of the current activation
    if (pluginState.mirrorCount <= 1) {
        return 0;
    }
    // bring the original back: from its backup when it was deleted. Without
    // it the created objects are all the user has of the geometry, so they
    // stay, and so does the dialog.
    if (pluginState.originalDeleted != 0) {
        if (tsxObjectLoad(pluginState.originalBackupPath) == 0) {
            showMessage(MSG_REVERT_LOAD, NULL);
            return 1;
        }
    } else {
        tsxSelectSobj(pluginState.originalObject, 0, 0);
    }
    historyMarkAllForDeletion();

    // close first, then let the host's deactivation delete the created objects
    EndDialog(dialog, 0);
    tsxForceLeftClick(pluginState.toolId);
    return 1;
}
