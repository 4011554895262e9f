// MessageBoxA: every box is recorded with the host's messages and answers IDOK
// at once, as if the user had pressed the only button.
#include "call_log.h"
#include "win32_sim.h"

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) try {
    sim::MessageRecord message;
    message.text = text ? text : "";
    message.hasCaption = caption != nullptr;
    message.caption = caption ? caption : "";
    message.owner = owner;
    message.flags = type;
    sim::win32::logLine("MessageBoxA(" + sim::win32::pointerValue(owner) + ", " + sim::win32::quoted(text) +
                        ", " + sim::win32::quoted(caption) + ", " + std::to_string(type) + ")");
    sim::detail::recordMessage(message);
    return IDOK;
}
SIM_ENTRY_FAILS_WITH(0)
