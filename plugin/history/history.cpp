// The mirror history: created objects, their backup files, and the selection of
// the points the last surviving mirror added.
#include "history.h"

#include "../frame/bounds.h"
#include "../frame/messages.h"

namespace {

// Asks the system for a unique name in the directory and gives back the empty
// file that reserved it. 1 when the path holds a name that the extension still fits;
// 0 with no file left behind otherwise.
int32_t reserveBackupName(const char* directory, char* path) {
    if (directory[0] == '\0') {
        return 0;
    }
    if (GetTempFileNameA(directory, kBackupPrefix, 0, path) == 0) {
        return 0;
    }
    // the system just created this file: it is ours to delete
    DeleteFileA(path);
    return boundedLength(path, kPathSize) + kBackupExtensionLength < kPathSize ? 1 : 0;
}

// The system's own temporary directory, when it names one that fits.
int32_t systemTempDirectory(char* directory) {
    const DWORD length = GetTempPathA(kPathSize, directory);
    return length > 0 && length < static_cast<DWORD>(kPathSize) ? 1 : 0;
}

HistoryEntry* historyTail(void) {
    HistoryEntry* entry = pluginState.historyHead;
    while (entry != NULL && entry->next != NULL) {
        entry = entry->next;
    }
    return entry;
}

} // namespace

void makeBackupPath(char* path) {
    if (path == NULL) {
        return;
    }
    // first choice: the configured directory; then the system's temporary one
    int32_t named = reserveBackupName(pluginState.prefs.TempDirectory, path);
    if (named == 0) {
        char systemDirectory[kPathSize];
        named = systemTempDirectory(systemDirectory) == 1 ? reserveBackupName(systemDirectory, path) : 0;
    }
    // no name at all: an empty path, which no save writes and no delete finds
    if (named == 0) {
        path[0] = '\0';
        return;
    }
    const int32_t length = boundedLength(path, kPathSize);
    for (int32_t i = 0; i <= kBackupExtensionLength; ++i) {
        path[length + i] = kBackupExtension[i];
    }
}

int32_t historyRecord(ObjectHandle object, int32_t firstNewVertex) {
    if (object == 0) {
        return 0;
    }
    // take the entry and link it at the tail at once
    HistoryEntry* entry = static_cast<HistoryEntry*>(tsxCalloc(1, sizeof(HistoryEntry)));
    HistoryEntry* tail = historyTail();
    if (tail == NULL) {
        pluginState.historyHead = entry;
    } else {
        tail->next = entry;
    }
    if (entry == NULL) {
        showMessage(MSG_MEMORY_HISTORY, NULL);
        return 0;
    }

    entry->object = object;
    entry->next = NULL;
    makeBackupPath(entry->backupPath);
    entry->firstNewVertex = firstNewVertex;
    entry->alive = 1;
    entry->deleteOnClear = 0;

    // the save's result is not examined: a missing backup is only deleted in vain
    tsxObjectSaveAs(object, entry->backupPath);
    return 1;
}

int32_t historyForget(ObjectHandle object) {
    if (object == 0) {
        return 0;
    }
    for (HistoryEntry* entry = pluginState.historyHead; entry != NULL; entry = entry->next) {
        if (entry->object == object) {
            entry->object = 0;
            entry->alive = 0;
            return 1;
        }
    }
    return 0;
}

HistoryEntry* historyLastAlive(void) {
    HistoryEntry* last = NULL;
    for (HistoryEntry* entry = pluginState.historyHead; entry != NULL; entry = entry->next) {
        if (entry->alive == 1) {
            last = entry;
        }
    }
    return last;
}

void historyMarkAllForDeletion(void) {
    for (HistoryEntry* entry = pluginState.historyHead; entry != NULL; entry = entry->next) {
        entry->deleteOnClear = 1;
    }
}

void historyClear(void) {
    // the head moves on before each entry is released, so the list stays whole
    // for any notification the host sends while an object is being deleted
    while (pluginState.historyHead != NULL) {
        HistoryEntry* entry = pluginState.historyHead;
        if (entry->alive == 1) {
            tsxRegisterNotifyCallback(entry->object, onCreatedObjectNotify, 0);
        }
        if (entry->deleteOnClear == 1 && entry->object != 0) {
            tsxSobjDelete(entry->object);
        }
        DeleteFileA(entry->backupPath);
        pluginState.historyHead = entry->next;
        tsxFree(entry);
    }
}

void selectNewPoints(void) {
    HistoryEntry* entry = historyLastAlive();
    if (entry == NULL) {
        return;
    }
    const ObjectHandle object = entry->object;
    if (object != tsxGetCurrentSelection()) {
        return;
    }

    // nothing added, or counts no polyhedron has: nothing to select, nothing to
    // allocate (what the allocator answers for 0 is not relied on)
    const int32_t vertexCount = tsxPolyhGetNbrVxs(object);
    const int32_t first = entry->firstNewVertex;
    if (first < 0 || vertexCount <= first) {
        return;
    }
    const int32_t count = vertexCount - first;

    int32_t* indices = static_cast<int32_t*>(tsxCalloc(count, 4));
    if (indices == NULL) {
        historyClear();
        showMessage(MSG_MEMORY, NULL);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        indices[i] = first + i;
    }
    // the host takes the index array over
    tsxPolyhSelectVertices(object, count, indices);
}

void TSXCALL onCreatedObjectNotify(ObjectHandle object, int32_t* data) {
    if (data == NULL) {
        return;
    }
    if (data[0] != kNotifyDeletedFirst || data[1] != kNotifyDeletedSecond) {
        return;
    }
    historyForget(object);
    tsxRegisterNotifyCallback(object, onCreatedObjectNotify, 0);
}
