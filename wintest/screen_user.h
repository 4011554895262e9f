// A user at the screen: a thread that reads and answers the host thread's modal windows.
#ifndef PARVILUNE_WINTEST_SCREEN_USER_H
#define PARVILUNE_WINTEST_SCREEN_USER_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace wintest {

// A modal window as the user saw it when it appeared.
struct SeenWindow {
    enum Kind { MessageBox, OptionsDialog } kind = MessageBox;
    HWND window = nullptr;
    std::string caption;
    std::string text; // the message box's text
    HWND owner = nullptr;
    LONG style = 0;
    LONG exStyle = 0;
    std::vector<std::string> buttons; // the message box's buttons, "id:text"
    bool scripted = false;            // a dialog run by a script; else it was pressed OK
};

// The options dialog in the user's hands; every call runs on the user's thread.
class DialogHands {
public:
    explicit DialogHands(HWND dialog) : dialog_(dialog) {}
    HWND window() const { return dialog_; }
    HWND item(int id) const { return GetDlgItem(dialog_, id); }
    bool checked(int id) const;
    std::string text(int id) const;
    void tick(int id);                          // a click on a check box
    void type(int id, const std::string& text); // replaces the edit box's text
    void press(int id);                         // a click on a push button; does not wait
    void pressEscape();                         // the Escape key on the focused control
    void requestClose();                        // the window's close request (WM_CLOSE)
    bool isOpen() const;                        // still a visible window
    bool waitClosed(DWORD ms) const;
    void settle(DWORD ms) const { Sleep(ms); } // time for posted input to be handled
private:
    HWND dialog_;
};

class ScreenUser {
public:
    // Watches the windows of the given thread until stop().
    void start(DWORD hostThread);
    void stop();

    // The script for the next options dialog; without one, a dialog is seen and pressed OK.
    void onNextDialog(std::function<void(DialogHands&)> script);
    // The modal windows seen since the last call, in order.
    std::vector<SeenWindow> takeSeen();
    void clearScripts();
    // Returns once the user is done with the window in hand, if any.
    void waitIdle();
    void trace(bool on) { trace_ = on; }

    // Ends the process with a message when `disarm` is not called within ms.
    void arm(const std::string& what, DWORD ms);
    void disarm();

private:
    static DWORD WINAPI threadMain(LPVOID self);
    void watch();
    void handle(HWND window);

    DWORD hostThread_ = 0;
    HANDLE thread_ = nullptr;
    CRITICAL_SECTION lock_;
    volatile LONG running_ = 0;
    volatile LONG busy_ = 0;
    std::vector<HWND> handled_;
    std::vector<SeenWindow> seen_;
    std::vector<std::function<void(DialogHands&)>> scripts_;
    std::string armedFor_;
    DWORD deadline_ = 0;
    DWORD armedAt_ = 0;
    bool trace_ = false;
};

std::string windowText(HWND window);

} // namespace wintest

#endif
