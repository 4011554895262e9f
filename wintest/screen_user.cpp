// The user thread: polls the host thread's top-level dialog windows and answers them.
#include "screen_user.h"

#include "resources/resource_ids.h"

#include <algorithm>
#include <cstdio>

namespace wintest {
namespace {

// Plays the user for a host thread that is blocked in modal windows. A thread polls that thread's
// top-level windows, and each new visible dialog is recorded and then answered: a message box by
// its OK button, an options dialog by the oldest queued script or, without one, by OK. The host
// thread queues scripts, sets a deadline and fetches the records, and shares those lists with the
// watcher under lock_. busy_ is raised while a window is in hand. start comes before the other
// calls because it creates the lock, and stop deletes it.
const char kDialogClass[] = "#32770";
const int kMessageTextId = 0xFFFF;
// Tells the two kinds of window apart: handle takes a window that has this control for the options
// dialog and any other for a message box.
const int kOptionsFirstId = IDC_SELECTED;

// Travels through the LPARAM of EnumThreadWindows: the handled list goes in, and found comes back,
// still null when there is no new dialog.
struct FindState {
    const std::vector<HWND>* handled;
    HWND found;
};

BOOL CALLBACK findNewDialog(HWND window, LPARAM param) {
    auto* state = reinterpret_cast<FindState*>(param);
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, kDialogClass) != 0 || !IsWindowVisible(window)) return TRUE;
    // A window stays visible for a while after its click was posted; without this test the next
    // poll would answer it again.
    if (std::find(state->handled->begin(), state->handled->end(), window) != state->handled->end())
        return TRUE;
    state->found = window;
    // FALSE ends the enumeration, so one window is taken per pass; watch looks again at once for
    // others.
    return FALSE;
}

BOOL CALLBACK collectButton(HWND child, LPARAM param) {
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    // Check boxes and group boxes are of class "Button" too; the type bits leave just the push
    // buttons.
    LONG kind = style & BS_TYPEMASK;
    if (lstrcmpiA(cls, "Button") == 0 && IsWindowVisible(child) &&
        (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)) {
        auto* list = reinterpret_cast<std::vector<std::string>*>(param);
        list->push_back(std::to_string(GetDlgCtrlID(child)) + ":" + windowText(child));
    }
    return TRUE;
}

} // namespace

std::string windowText(HWND window) {
    // The zeroed buffer gives an empty string when the call fails; longer text is cut to 1023
    // characters.
    char buffer[1024] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

// ---- the dialog in the user's hands ---------------------------------------------

bool DialogHands::checked(int id) const { return SendMessageA(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string DialogHands::text(int id) const { return windowText(item(id)); }

// Sent, not posted: the check mark has changed by the time this returns.
void DialogHands::tick(int id) { SendMessageA(item(id), BM_CLICK, 0, 0); }

void DialogHands::type(int id, const std::string& text) {
    SendMessageA(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Posted, since the click may close the dialog; follow it with waitClosed or settle before looking
// at the result.
void DialogHands::press(int id) { PostMessageA(item(id), BM_CLICK, 0, 0); }

void DialogHands::pressEscape() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    HWND target = dialog_;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &info) && info.hwndFocus)
        target = info.hwndFocus;
    // The key data holds repeat count 1 and scan code 1; the key-up adds bits 30 and 31, for a key
    // that was down and is being released.
    PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void DialogHands::requestClose() { PostMessageA(dialog_, WM_CLOSE, 0, 0); }

bool DialogHands::isOpen() const { return IsWindow(dialog_) && IsWindowVisible(dialog_); }

bool DialogHands::waitClosed(DWORD ms) const {
    DWORD start = GetTickCount();
    while (isOpen()) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
    return true;
}

// ---- the watching thread ----------------------------------------------------------

void ScreenUser::start(DWORD hostThread) {
    hostThread_ = hostThread;
    // The lock and running_ must be ready before the thread exists, because watch uses both at
    // once.
    InitializeCriticalSection(&lock_);
    running_ = 1;
    thread_ = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
}

void ScreenUser::stop() {
    // The flag is read at the top of each pass, so a window in hand is finished first.
    InterlockedExchange(&running_, 0);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    DeleteCriticalSection(&lock_);
}

void ScreenUser::onNextDialog(std::function<void(DialogHands&)> script) {
    EnterCriticalSection(&lock_);
    scripts_.push_back(std::move(script));
    LeaveCriticalSection(&lock_);
}

std::vector<SeenWindow> ScreenUser::takeSeen() {
    EnterCriticalSection(&lock_);
    std::vector<SeenWindow> out;
    out.swap(seen_);
    LeaveCriticalSection(&lock_);
    return out;
}

void ScreenUser::waitIdle() {
    while (InterlockedCompareExchange(&busy_, 0, 0) != 0) Sleep(10);
}

void ScreenUser::clearScripts() {
    EnterCriticalSection(&lock_);
    scripts_.clear();
    LeaveCriticalSection(&lock_);
}

void ScreenUser::arm(const std::string& what, DWORD ms) {
    EnterCriticalSection(&lock_);
    // The text doubles as the armed flag: an empty one means no deadline.
    armedFor_ = what;
    armedAt_ = GetTickCount();
    deadline_ = armedAt_ + ms;
    LeaveCriticalSection(&lock_);
}

void ScreenUser::disarm() {
    EnterCriticalSection(&lock_);
    armedFor_.clear();
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI ScreenUser::threadMain(LPVOID self) {
    static_cast<ScreenUser*>(self)->watch();
    return 0;
}

void ScreenUser::watch() {
    while (running_) {
        // Windows reuses handle values; a closed window left in the list could hide a new dialog
        // with the same handle.
        handled_.erase(std::remove_if(handled_.begin(), handled_.end(), [](HWND w) { return !IsWindow(w); }),
                       handled_.end());
        FindState state = {&handled_, nullptr};
        EnumThreadWindows(hostThread_, findNewDialog, reinterpret_cast<LPARAM>(&state));
        if (state.found) {
            handled_.push_back(state.found);
            // Covers the whole script, which can outlast its window; waitIdle depends on this.
            InterlockedExchange(&busy_, 1);
            handle(state.found);
            InterlockedExchange(&busy_, 0);
            continue;
        }
        EnterCriticalSection(&lock_);
        // The signed difference survives a wrap: now 0xFFFFFFF0 against deadline 0x10 gives -32,
        // so not late.
        bool late = !armedFor_.empty() && LONG(GetTickCount() - deadline_) > 0;
        std::string what = armedFor_;
        LeaveCriticalSection(&lock_);
        if (late) {
            std::printf("[FAIL] %s: no answer in time; the run is stopped\n", what.c_str());
            std::fflush(stdout);
            // Exit code 3 differs from the 0, 1 and 2 that main returns.
            ExitProcess(3);
        }
        Sleep(20);
    }
}

void ScreenUser::handle(HWND window) {
    SeenWindow seen;
    seen.window = window;
    seen.caption = windowText(window);
    seen.owner = GetWindow(window, GW_OWNER);
    seen.style = GetWindowLongA(window, GWL_STYLE);
    seen.exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    seen.kind = GetDlgItem(window, kOptionsFirstId) ? SeenWindow::OptionsDialog : SeenWindow::MessageBox;
    if (seen.kind == SeenWindow::MessageBox) {
        seen.text = windowText(GetDlgItem(window, kMessageTextId));
        EnumChildWindows(window, collectButton, reinterpret_cast<LPARAM>(&seen.buttons));
        // Recorded before OK is posted, because the host goes on once the box closes and then asks
        // for the records.
        EnterCriticalSection(&lock_);
        seen_.push_back(seen);
        LeaveCriticalSection(&lock_);
        PostMessageA(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
        if (trace_)
            std::printf("       (user: box %s seen after %lu ms)\n", seen.caption.c_str(),
                        GetTickCount() - armedAt_);
        return;
    }

    std::function<void(DialogHands&)> script;
    EnterCriticalSection(&lock_);
    if (!scripts_.empty()) {
        // Taken out under the lock but run outside it, so a slow script does not block the host's
        // calls.
        script = std::move(scripts_.front());
        scripts_.erase(scripts_.begin());
    }
    seen.scripted = bool(script);
    seen_.push_back(seen);
    LeaveCriticalSection(&lock_);

    DialogHands hands(window);
    if (script) {
        script(hands);
        return;
    }
    hands.press(IDOK); // an unexpected dialog: closed so that the run goes on
}

} // namespace wintest
