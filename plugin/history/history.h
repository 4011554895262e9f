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

// A backup's name: the system's temporary name made with the prefix (the
// prefix, four hex digits, ".TMP"), then the extension.
#define PARVILUNE_BACKUP_PREFIX "qbr"
#define PARVILUNE_BACKUP_EXTENSION ".cob"
const char kBackupPrefix[] = PARVILUNE_BACKUP_PREFIX;
const char kBackupExtension[] = PARVILUNE_BACKUP_EXTENSION;
const char kBackupNamePattern[] = PARVILUNE_BACKUP_PREFIX "XXXX.TMP" PARVILUNE_BACKUP_EXTENSION;
enum { kBackupExtensionLength = sizeof(kBackupExtension) - 1 };

// Fills a kPathSize buffer with a fresh backup file name ending in the extension.
void makeBackupPath(char* path);

int32_t historyRecord(ObjectHandle object, int32_t firstNewVertex);
int32_t historyForget(ObjectHandle object);
HistoryEntry* historyLastAlive(void);
void historyMarkAllForDeletion(void);
void historyClear(void);
void selectNewPoints(void);
void TSXCALL onCreatedObjectNotify(ObjectHandle object, int32_t* data);

#endif
