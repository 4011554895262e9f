// Every text the plug-in shows, in one place, and the one way it shows them.
#ifndef PARVILUNE_FRAME_MESSAGES_H
#define PARVILUNE_FRAME_MESSAGES_H

#define MSG_PREFS_NOT_LOADED "Plug-in could not initialize defaults."
#define MSG_VERSION "Version 4.3 or higher."
#define CAPTION_VERSION "Version Error"
#define MSG_SELECT_POLYHEDRON "Select a polyhedron first."
#define MSG_ONLY_ONE_FACE "Only one face."
#define CAPTION_ERROR "Error"
#define CAPTION_ERROR_UPPER "ERROR"
#define MSG_MEMORY "Memory error. You need more!"
#define MSG_MEMORY_HISTORY "Memory Error. You need more!"
#define MSG_SAVE_PREFS "Error saving preferences."
#define MSG_REVERT_LOAD "The original object could not be loaded from its backup."

// A modal message box with no owner window and the OK button only; a null
// caption gives the system's default title. Returns when the user closes it.
void showMessage(const char* text, const char* caption);

#endif
