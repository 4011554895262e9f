// Files the host makes for itself (backups, reserved temporary names): created
// exclusively, never through a link, and remembered as this process's own
// until the host deletes them.
#ifndef PARVILUNE_HOST_OWN_FILES_H
#define PARVILUNE_HOST_OWN_FILES_H

#include <cstdio>
#include <string>

namespace sim {
namespace internal {

// Creates a new file for writing: O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600.
// Null when the name is taken (by a file or a link) or cannot be created.
std::FILE* createOwnFile(const std::string& hostFile);
// The same as a descriptor, closed at once: for a name that only reserves.
bool reserveOwnFile(const std::string& hostFile, int* error);
// Removes a file that createOwnFile or reserveOwnFile made; the host's own
// clean-up after a failed write.
void removeOwnFile(const std::string& hostFile);
// DeleteFileA's work: unlinks the file, and forgets it when it is one of this
// process's own (the name still leads to the file that was made). With
// setDeleteOwnFilesOnly on, any other file stays and the answer is false.
bool deleteHostFile(const std::string& hostFile);

} // namespace internal
} // namespace sim

#endif
