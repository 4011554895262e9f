// The one way the plug-in shows a message.
#include "messages.h"

#include "host_api.h"

void showMessage(const char* text, const char* caption) { MessageBoxA(NULL, text, caption, MB_OK); }
