// Control surface of the Linux stand-ins for the Win32 registry, temporary
// files and the dialog manager (the message box is recorded by sim_host.h).
#ifndef PARVILUNE_HOST_WIN32_WIN32_SIM_H
#define PARVILUNE_HOST_WIN32_WIN32_SIM_H

#include "../../plugin/frame/host_api.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// ---- registry ------------------------------------------------------------------
// Keys are named by their full path under HKEY_LOCAL_MACHINE, components
// separated by backslashes and compared without regard to case, as Windows does.

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};

void registryReset();                      // empty store, no failure switches
bool registryKeyExists(const std::string& key);
bool registryGet(const std::string& key, const std::string& name, RegValue* out);
void registrySet(const std::string& key, const std::string& name, DWORD type,
                 const std::vector<uint8_t>& bytes); // creates the key
void registryRemoveValue(const std::string& key, const std::string& name);
void registryRemoveKey(const std::string& key);
void registryFailCreate(LSTATUS error);    // every RegCreateKeyExA answers this; 0 disables
void registryFailWrite(unsigned k);        // the k-th RegSetValueExA from now fails; 0 disables
size_t registryOpenHandles();              // handles created and not yet closed

// The command-line tool keeps the store in a file; save writes a temporary file
// beside it and renames it over the old one. Load of a missing file gives an
// empty store; a malformed file is refused.
bool registryLoadFile(const std::string& file, std::string* error);
bool registrySaveFile(const std::string& file, std::string* error);

// ---- temporary files -----------------------------------------------------------
// What GetTempPathA answers (a Windows path ending in a backslash); by default
// "C:\\Windows\\Temp\\".
void setSystemTempPath(const std::string& windowsPath);

// ---- dialog manager ------------------------------------------------------------

struct DialogControl {
    int id;
    enum Kind { CheckBox, Edit, PushButton, DefPushButton, Static, GroupBox, Picture } kind;
    std::string text;
    int x, y, width, height;
};

// The controls of dialog 106, in template order, as the stand-in creates them.
const std::vector<DialogControl>& optionsDialogTemplate();

// A modal dialog running under DialogBoxParamA, as a user sees it.
class DialogSession {
public:
    virtual ~DialogSession() = default;
    virtual bool checked(int id) const = 0;
    virtual std::string text(int id) const = 0;
    virtual void click(int id) = 0;        // a check box toggles; a button sends WM_COMMAND
    virtual void type(int id, const std::string& text) = 0; // replaces the edit text
    virtual void pressEnter() = 0;         // the default button, IDOK
    virtual void pressEscape() = 0;        // WM_COMMAND IDCANCEL
    virtual void closeRequest() = 0;       // WM_CLOSE, turned into IDCANCEL
    virtual bool ended() const = 0;        // EndDialog was called
    virtual HWND owner() const = 0;
    virtual UINT templateId() const = 0;
};

// What the user does while the dialog is open. DialogBoxParamA sends
// WM_INITDIALOG, runs the script, and returns the EndDialog result; a script
// that leaves the dialog open makes it answer -1 (and dialogLeftOpen() true).
void setDialogScript(std::function<void(DialogSession&)> script);
bool dialogLeftOpen();
int dialogRuns();

} // namespace sim

#endif
