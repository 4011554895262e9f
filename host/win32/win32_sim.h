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

// ---- call record ---------------------------------------------------------------
// The stand-ins follow the host's call record (sim_host.h): one line per call,
// appended as it is entered; strings quoted as passed, a null string as 0:
//   MessageBoxA(<owner>, "text", "caption" or 0, <flags>)
//   RegCreateKeyExA("<sub key>", 0x<access in hex>)
//   RegSetValueExA("<name>", <type>, <size>)
//   RegQueryValueExA("<name>", <size offered in *size, 0 without a size pointer>)
//   RegCloseKey()
//   GetTempFileNameA("<path>", "<prefix>", <unique>)
//   DeleteFileA("<file>")
//   GetTempPathA(<buffer length>)
//   DialogBoxParamA(<instance>, <template id, or "name">, <owner>, <param>)
//   EndDialog(<window>, <result>)
//   CheckDlgButton(<id>, <state>)
//   IsDlgButtonChecked(<id>)
//   GetDlgItem(<id>)
//   SetWindowTextA(<window>, "text")
//   GetWindowTextA(<window>, <maxCount>)
// Handles and numbers are decimal unless marked 0x; a <window> is the control's
// id, "dialog" for the dialog itself, or 0x<value> for a window it doesn't know.

// ---- registry ------------------------------------------------------------------
// Keys are named by their full path under HKEY_LOCAL_MACHINE, components
// separated by backslashes and compared without regard to case, as Windows does.
//
// The API calls behave as the system's do where the plug-in relies on them:
// - RegCreateKeyExA accepts HKEY_LOCAL_MACHINE or a handle it made (other roots
//   and unknown handles: kErrorInvalidHandle), creates missing parents, answers
//   a new handle per call and REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. A
//   sub key starting with a backslash or holding an empty component is
//   kErrorBadPathname; a null result pointer or sub key, or a sub key naming the
//   root itself, kErrorInvalidParameter. On failure *result is set to null.
// - The access mask is kept with the handle: writes need KEY_SET_VALUE (0x2),
//   queries KEY_QUERY_VALUE (0x1), else ERROR_ACCESS_DENIED (generic rights map
//   as the system maps them).
// - Values of any type are kept as bytes. A query copies them when they fit in
//   *size (the buffer is left alone when they don't: ERROR_MORE_DATA, *size set
//   to the size needed), ERROR_FILE_NOT_FOUND for a missing value; the type
//   pointer and, for a size request, the data pointer may be null; a non-null
//   reserved pointer is kErrorInvalidParameter.
// - A handle whose key was removed since answers kErrorKeyDeleted to writes
//   and queries; closing it still works. Closing an unknown handle, or one
//   twice, is kErrorInvalidHandle; closing a predefined root succeeds.
// - A call that runs out of memory answers kErrorOutOfMemory.
constexpr LSTATUS kErrorInvalidHandle = 6;
constexpr LSTATUS kErrorOutOfMemory = 14;
constexpr LSTATUS kErrorInvalidParameter = 87;
constexpr LSTATUS kErrorBadPathname = 161;
constexpr LSTATUS kErrorNoAccess = 998; // a null data pointer with a non-zero size
constexpr LSTATUS kErrorKeyDeleted = 1018;

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};

void registryReset(); // empty store, no failure switches
bool registryKeyExists(const std::string& key);
bool registryGet(const std::string& key, const std::string& name, RegValue* out);
void registrySet(const std::string& key, const std::string& name, DWORD type,
                 const std::vector<uint8_t>& bytes); // creates the key
void registryRemoveValue(const std::string& key, const std::string& name);
void registryRemoveKey(const std::string& key);
void registryFailCreate(LSTATUS error);      // every RegCreateKeyExA answers this; 0 disables
void registryFailWrite(unsigned k);          // the k-th RegSetValueExA from now fails; 0 disables
                                             // (with ERROR_ACCESS_DENIED, once)
size_t registryOpenHandles();                // handles created and not yet closed
std::vector<std::string> registryKeyNames(); // every key's path, parents first

// The command-line tool keeps the store in a file; save writes a temporary file
// beside it, flushes it to disk and renames it over the old one. Load of a
// missing file gives an empty store; a malformed or cut-short file is refused
// with "<file>:<line>: what was expected, what was found" in *error, and the
// store in memory stays as it was. Handles opened before a load name removed
// keys afterwards (kErrorKeyDeleted) until they are closed.
bool registryLoadFile(const std::string& file, std::string* error);
bool registrySaveFile(const std::string& file, std::string* error);
// The file and its directory are trusted when this user owns them and no one
// else can write to them; load refuses anything else (a sentence saying who
// owns what, or its mode) and reads nothing. A missing file or directory is
// trusted. The check alone:
bool registryCheckTrust(const std::string& file, std::string* error);
// Takes the store for a read-modify-write: an exclusive flock on the file
// "<file>.lock" beside it (made 0600 when missing), waiting for any other
// holder. The answer is the lock to pass to registryUnlockFile, or -1 with
// the reason. The directory must exist.
int registryLockFile(const std::string& file, std::string* error);
void registryUnlockFile(int lock);

// ---- temporary files -----------------------------------------------------------
// What GetTempPathA answers (a Windows path ending in a backslash); by default
// "C:\\Windows\\Temp\\". A backslash is added when missing.
void setSystemTempPath(const std::string& windowsPath);
std::string systemTempPath(); // what GetTempPathA answers, without a call of it
// The default temporary path, and the next unique number taken from the clock
// again (setNextTempNumber fixes it); DeleteFileA removes any file again.
void tempFilesReset();
//
// GetTempFileNameA(path, prefix, unique, buffer) forms "<path>\<pre><HEX>.TMP"
// (pre: the first three characters of the prefix; HEX upper case without
// leading zeros; no backslash added after a path that ends in one). With
// unique 0 the directory must exist through the drive mappings (sim::hostPath);
// the number is the first from the counter on whose file can be created
// exclusively, never through a link (the empty file, mode 0600, reserves the
// name and is one of the host's own files) and the counter moves past it,
// wrapping from 0xFFFF to 1. With unique non-zero its low 16 bits are used and,
// as on Windows, nothing is created or checked on disk. 0 when the directory is
// missing or unmapped, the name with its NUL exceeds MAX_PATH, or no number is
// free. DeleteFileA unlinks the mapped file (FALSE for directories and unmapped
// paths, and for any file but the host's own with setDeleteOwnFilesOnly). GetTempPathA copies the path and answers its length when the buffer
// holds it and its NUL, else answers the size needed and writes nothing.

// ---- dialog manager ------------------------------------------------------------

// Static is left-aligned text, CenteredStatic centred text; a Picture's text is
// its bitmap as "#<id>". Check boxes, the edit box and push buttons are the tab
// stops and can take the focus.
struct DialogControl {
    int id;
    enum Kind { CheckBox, Edit, PushButton, DefPushButton, Static, GroupBox, Picture, CenteredStatic } kind;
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
    virtual void click(int id) = 0;                         // a check box toggles; a button sends WM_COMMAND
    virtual void type(int id, const std::string& text) = 0; // replaces the edit text
    virtual void pressEnter() = 0;                          // the default button, IDOK
    virtual void pressEscape() = 0;                         // WM_COMMAND IDCANCEL
    virtual void closeRequest() = 0;                        // WM_CLOSE, turned into IDCANCEL
    virtual bool ended() const = 0;                         // EndDialog was called
    virtual HWND owner() const = 0;
    virtual UINT templateId() const = 0;
    virtual void focus(int) {}                  // the user tabs to a control that takes focus
    virtual int focusedId() const { return 0; } // 0 when no control has the focus
};

// What the user does while the dialog is open. DialogBoxParamA sends
// WM_INITDIALOG, runs the script, and returns the EndDialog result; a script
// that leaves the dialog open makes it answer -1 (and dialogLeftOpen() true).
//
// As the system's dialog manager: WM_SETFONT, then WM_INITDIALOG with wParam
// the first tab stop's window (it takes the focus when the answer is non-zero)
// and lParam the creation parameter. A click toggles an automatic check box
// and sends WM_COMMAND (MAKEWPARAM(id, BN_CLICKED), the control's window); on
// a push button it focuses the button and sends the same. Typing replaces the
// edit text (cut at 32767 characters) and sends EN_UPDATE and EN_CHANGE.
// Enter clicks the focused push button, else the default one (IDOK); Escape
// sends IDCANCEL; a close request sends WM_CLOSE, and IDCANCEL when the
// procedure answers 0. After EndDialog every user action is ignored. Unknown
// templates (anything but 106, or "#106") and a second dialog while one is
// open answer -1. The script stays set for later dialogs until replaced.
void setDialogScript(std::function<void(DialogSession&)> script);
bool dialogLeftOpen(); // the last dialog was left open by its script
int dialogRuns();      // dialogs opened since the last dialogReset
void dialogReset();    // no script, no runs

} // namespace sim

#endif
