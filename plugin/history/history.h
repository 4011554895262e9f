// The mirror history: the objects created while the tool is active, their
// backup files and the selection of the points the last mirror added.
#ifndef PARVILUNE_HISTORY_HISTORY_H
#define PARVILUNE_HISTORY_HISTORY_H

#include "../frame/plugin_state.h"

struct HistoryEntry {
    ObjectHandle object; // 0 once forgotten
    HistoryEntry* next;
    char backupPath[kPathSize];
    int32_t firstNewVertex;
    int32_t alive;
    int32_t deleteOnClear;
};

// Fills a 260-byte buffer with a fresh backup file name ending in ".cob".
void makeBackupPath(char* path);

int32_t historyRecord(ObjectHandle object, int32_t firstNewVertex);
int32_t historyForget(ObjectHandle object);
HistoryEntry* historyLastAlive(void);
void historyMarkAllForDeletion(void);
void historyClear(void);
void selectNewPoints(void);
void TSXCALL onCreatedObjectNotify(ObjectHandle object, int32_t* data);

#endif
