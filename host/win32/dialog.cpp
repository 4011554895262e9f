// The dialog-manager stand-in: DialogBoxParamA runs a dialog procedure modally
// over the controls of the options dialog, while a script plays the user; the
// control calls (CheckDlgButton, GetDlgItem, GetWindowTextA, ...) act on that
// dialog. Its controls are made at build time from the module's resource script.
#include "call_log.h"
#include "win32_sim.h"

#include "../../plugin/resources/resource_ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim::win32 {
namespace {

constexpr UINT kOptionsDialogId = IDD_OPTIONS;
constexpr UINT kWmSetFont = 0x0030;
constexpr WORD kBnClicked = 0;
constexpr WORD kEnChange = 0x0300;
constexpr WORD kEnUpdate = 0x0400;
constexpr size_t kEditTypingLimit = 32767; // an edit control's default limit for typing

WPARAM makeWParam(int id, WORD code) {
    return static_cast<WPARAM>(static_cast<WORD>(id)) | (static_cast<WPARAM>(code) << 16);
}

bool isPushButton(DialogControl::Kind kind) {
    return kind == DialogControl::PushButton || kind == DialogControl::DefPushButton;
}

// The controls that can take the keyboard focus; in this template exactly the
// ones with the tab-stop style.
bool takesFocus(DialogControl::Kind kind) {
    return kind == DialogControl::CheckBox || kind == DialogControl::Edit || isPushButton(kind);
}

struct Control {
    const DialogControl* definition = nullptr;
    HWND window = nullptr;
    bool checked = false;
    std::string text;
};

class Session final : public DialogSession {
public:
    Session(HWND dialog, HWND owner, UINT templateId, DLGPROC proc,
            const std::vector<DialogControl>& controls)
        : dialog_(dialog), owner_(owner), templateId_(templateId), proc_(proc) {
        uintptr_t base = reinterpret_cast<uintptr_t>(dialog);
        for (size_t i = 0; i < controls.size(); ++i) {
            Control c;
            c.definition = &controls[i];
            c.window = reinterpret_cast<HWND>(base + 8 * (i + 1));
            c.text = controls[i].kind == DialogControl::Edit ? "" : controls[i].text;
            controls_.push_back(c);
        }
    }

    // ---- what the system does --------------------------------------------------

    INT_PTR send(UINT message, WPARAM wParam, LPARAM lParam) {
        return proc_ ? proc_(dialog_, message, wParam, lParam) : 0;
    }

    void open(LPARAM param) {
        send(kWmSetFont, 0, 0);
        Control* first = firstTabStop();
        HWND firstWindow = first ? first->window : nullptr;
        if (send(WM_INITDIALOG, reinterpret_cast<WPARAM>(firstWindow), param) != 0) focus_ = first;
    }

    void end(INT_PTR result) {
        ended_ = true;
        result_ = result;
    }
    INT_PTR result() const { return result_; }
    HWND window() const { return dialog_; }

    Control* find(int id) {
        for (Control& c : controls_)
            if (c.definition->id == id) return &c;
        return nullptr;
    }
    const Control* find(int id) const { return const_cast<Session*>(this)->find(id); }
    Control* find(HWND window) {
        for (Control& c : controls_)
            if (c.window == window) return &c;
        return nullptr;
    }

    std::string caption = "Parvilune";

    // ---- what the user does ------------------------------------------------------

    bool checked(int id) const override {
        const Control* c = find(id);
        return c && c->checked;
    }
    std::string text(int id) const override {
        const Control* c = find(id);
        return c ? c->text : std::string();
    }
    void click(int id) override {
        Control* c = find(id);
        if (ended_ || !c) return;
        const DialogControl::Kind kind = c->definition->kind;
        if (kind == DialogControl::CheckBox) {
            c->checked = !c->checked; // an automatic check box toggles itself
        } else if (!isPushButton(kind)) {
            return; // statics, frames and the edit box send nothing on a click
        }
        focus_ = c;
        command(*c, kBnClicked);
    }
    void type(int id, const std::string& text) override {
        Control* c = find(id);
        if (ended_ || !c || c->definition->kind != DialogControl::Edit) return;
        focus_ = c;
        c->text = text.substr(0, kEditTypingLimit);
        command(*c, kEnUpdate);
        if (!ended_) command(*c, kEnChange);
    }
    void pressEnter() override {
        if (ended_) return;
        // a focused push button takes the Enter key; otherwise the default button does
        Control* target = focus_ && isPushButton(focus_->definition->kind) ? focus_ : nullptr;
        if (!target) {
            for (Control& c : controls_)
                if (c.definition->kind == DialogControl::DefPushButton) target = &c;
        }
        if (target) {
            command(*target, kBnClicked);
        } else {
            send(WM_COMMAND, makeWParam(IDOK, kBnClicked), 0);
        }
    }
    void pressEscape() override {
        if (ended_) return;
        cancel();
    }
    void closeRequest() override {
        if (ended_) return;
        // what the default dialog procedure does with an unhandled close request
        if (send(WM_CLOSE, 0, 0) == 0 && !ended_) cancel();
    }
    void focus(int id) override {
        Control* c = find(id);
        if (ended_ || !c || !takesFocus(c->definition->kind)) return;
        focus_ = c;
    }
    int focusedId() const override { return focus_ ? focus_->definition->id : 0; }
    bool ended() const override { return ended_; }
    HWND owner() const override { return owner_; }
    UINT templateId() const override { return templateId_; }

private:
    Control* firstTabStop() {
        for (Control& c : controls_)
            if (takesFocus(c.definition->kind)) return &c;
        return nullptr;
    }
    void command(const Control& c, WORD code) {
        send(WM_COMMAND, makeWParam(c.definition->id, code), reinterpret_cast<LPARAM>(c.window));
    }
    void cancel() {
        Control* cancelButton = find(IDCANCEL);
        send(WM_COMMAND, makeWParam(IDCANCEL, kBnClicked),
             reinterpret_cast<LPARAM>(cancelButton ? cancelButton->window : nullptr));
    }

    HWND dialog_;
    HWND owner_;
    UINT templateId_;
    DLGPROC proc_;
    std::vector<Control> controls_;
    Control* focus_ = nullptr;
    bool ended_ = false;
    INT_PTR result_ = 0;
};

struct DialogState {
    std::function<void(DialogSession&)> script;
    Session* current = nullptr;
    bool leftOpen = false;
    int runs = 0;
    uintptr_t nextWindow = 0x200000;
};

DialogState& state() {
    static DialogState s;
    return s;
}

Session* sessionOf(HWND dialog) {
    Session* s = state().current;
    return s && s->window() == dialog ? s : nullptr;
}

// The name of a window in the call record: a control by its id, the dialog as
// "dialog", anything else by its value.
std::string windowName(HWND window) {
    if (Session* s = state().current) {
        if (window == s->window()) return "dialog";
        if (Control* c = s->find(window)) return std::to_string(c->definition->id);
    }
    return hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
}

std::string templateName(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return std::to_string(LOWORD(name));
    return quoted(name);
}

// A template name as its resource id: an ordinal, or the string "#N"; 0 for anything else.
UINT templateIdOf(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return LOWORD(name);
    if (name[0] != '#') return 0;
    char* end = nullptr;
    unsigned long id = std::strtoul(name + 1, &end, 10);
    return (*end == '\0' && id <= 0xFFFF) ? static_cast<UINT>(id) : 0;
}

// Makes sure a script that throws still leaves no dialog behind.
struct CurrentGuard {
    explicit CurrentGuard(Session* s) { state().current = s; }
    ~CurrentGuard() { state().current = nullptr; }
};

} // namespace
} // namespace sim::win32

namespace sim {

const std::vector<DialogControl>& optionsDialogTemplate() {
    static const std::vector<DialogControl> controls = {
#include "options_dialog_controls.inc"
    };
    return controls;
}

void setDialogScript(std::function<void(DialogSession&)> script) {
    win32::state().script = std::move(script);
}

bool dialogLeftOpen() { return win32::state().leftOpen; }

int dialogRuns() { return win32::state().runs; }

void dialogReset() {
    win32::state().script = nullptr;
    win32::state().leftOpen = false;
    win32::state().runs = 0;
}

} // namespace sim

using namespace sim;
using namespace sim::win32;

extern "C" INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                          DLGPROC dialogProc, LPARAM initParam) try {
    logLine("DialogBoxParamA(" + pointerValue(instance) + ", " + sim::win32::templateName(templateName) +
            ", " + pointerValue(owner) + ", " + std::to_string(initParam) + ")");
    DialogState& s = sim::win32::state();
    s.leftOpen = false;
    if (templateName == nullptr || templateIdOf(templateName) != kOptionsDialogId) return -1;
    if (s.current != nullptr) return -1; // one modal dialog at a time

    // create the dialog and its controls, then let the procedure initialise them
    HWND dialog = reinterpret_cast<HWND>(s.nextWindow);
    s.nextWindow += 0x1000;
    Session session(dialog, owner, kOptionsDialogId, dialogProc, optionsDialogTemplate());
    CurrentGuard guard(&session);
    ++s.runs;
    session.open(initParam);

    // the user's turn, unless the procedure ended the dialog while opening it
    if (!session.ended() && s.script) {
        auto script = s.script; // the script may set another one for the next dialog
        script(session);
    }
    if (!session.ended()) {
        s.leftOpen = true;
        return -1;
    }
    return session.result();
}
SIM_ENTRY_FAILS_WITH(-1)

extern "C" BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) try {
    logLine("EndDialog(" + windowName(dialog) + ", " + std::to_string(result) + ")");
    Session* s = sessionOf(dialog);
    if (!s) return FALSE;
    s->end(result);
    return TRUE;
}
SIM_ENTRY_FAILS_WITH(FALSE)

extern "C" BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) try {
    logLine("CheckDlgButton(" + std::to_string(id) + ", " + std::to_string(check) + ")");
    Session* s = sessionOf(dialog);
    Control* c = s ? s->find(id) : nullptr;
    if (!c) return FALSE;
    // a two-state box shows any non-zero state as checked
    if (c->definition->kind == DialogControl::CheckBox) c->checked = check != BST_UNCHECKED;
    return TRUE;
}
SIM_ENTRY_FAILS_WITH(FALSE)

extern "C" UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) try {
    logLine("IsDlgButtonChecked(" + std::to_string(id) + ")");
    Session* s = sessionOf(dialog);
    Control* c = s ? s->find(id) : nullptr;
    return c && c->definition->kind == DialogControl::CheckBox && c->checked ? BST_CHECKED : BST_UNCHECKED;
}
SIM_ENTRY_FAILS_WITH(0)

extern "C" HWND WINAPI GetDlgItem(HWND dialog, int id) try {
    logLine("GetDlgItem(" + std::to_string(id) + ")");
    Session* s = sessionOf(dialog);
    Control* c = s ? s->find(id) : nullptr;
    return c ? c->window : nullptr;
}
SIM_ENTRY_FAILS_WITH(nullptr)

extern "C" BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) try {
    logLine("SetWindowTextA(" + windowName(window) + ", " + quoted(text ? text : "") + ")");
    Session* s = state().current;
    if (!s) return FALSE;
    const std::string value = text ? text : "";
    if (window == s->window()) {
        s->caption = value;
        return TRUE;
    }
    Control* c = s->find(window);
    if (!c) return FALSE;
    c->text = value;
    return TRUE;
}
SIM_ENTRY_FAILS_WITH(FALSE)

extern "C" int WINAPI GetWindowTextA(HWND window, LPSTR text, int maxCount) try {
    logLine("GetWindowTextA(" + windowName(window) + ", " + std::to_string(maxCount) + ")");
    Session* s = state().current;
    const std::string* value = nullptr;
    if (s && window == s->window()) value = &s->caption;
    if (Control* c = s ? s->find(window) : nullptr) value = &c->text;

    // at most maxCount - 1 characters and a terminator; nothing at all for no room
    int copied = 0;
    if (text != nullptr && maxCount > 0) {
        if (value) copied = static_cast<int>(std::min<size_t>(value->size(), maxCount - 1));
        if (copied) std::memcpy(text, value->data(), static_cast<size_t>(copied));
        text[copied] = '\0';
    }
    return copied;
}
SIM_ENTRY_FAILS_WITH(0)
