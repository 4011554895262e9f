// The options dialog (resource 106) and its "Revert to Original" command.
#ifndef PARVILUNE_SETTINGS_OPTIONS_DIALOG_H
#define PARVILUNE_SETTINGS_OPTIONS_DIALOG_H

#include "../frame/host_api.h"

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Undoes the activation when at least one mirror was made: 1 when it acted.
int32_t revertToOriginal(HWND dialog);

#endif
