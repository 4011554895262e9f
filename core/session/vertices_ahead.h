// The start of an OBJ output written while the mirror runs.
//
// A mirror's result keeps the source's vertices, in their slots, before the
// new ones: its OBJ file starts with the source's v lines. While the plug-in
// mirrors on one core, another formats those lines into the output's
// temporary file, so that the write after the mirror has only the rest to
// make. Whether the result really starts with those vertices is checked bit
// for bit before the lines are kept; otherwise the temporary is dropped and
// the file is written whole as usual. The output bytes are the same either way.
#ifndef PARVILUNE_CLI_VERTICES_AHEAD_H
#define PARVILUNE_CLI_VERTICES_AHEAD_H

#include "files.h"
#include "mesh_io.h"
#include "threads.h"

#include <string>
#include <vector>

namespace cli {

class VerticesAhead {
public:
    VerticesAhead() = default;
    VerticesAhead(const VerticesAhead&) = delete;
    VerticesAhead& operator=(const VerticesAhead&) = delete;
    ~VerticesAhead();

    // Starts writing the v lines of `vertices` to the temporary of `path` when
    // that is worth it and safe: a regular file (or none yet) that will be
    // replaced by rename, never a device, a pipe or standard output, a source
    // large enough, and a thread to spare. Otherwise does nothing.
    // A file the user may not write is opened only with `force`.
    void start(const std::string& path, std::vector<Vec3f> vertices, bool force = false);
    // Waits for the writing and compares the lines' vertices with the start
    // of the result's (the host's array, before the command copies it), then
    // lets the lines' vertices go.
    void settle(const Vec3f* vertices, size_t count);
    // The file holding the v lines of the first `*written` vertices when the
    // result started with them (settle, or else `mesh` itself) and the OBJ file
    // of `mesh` starts with its v lines; else null, with the temporary dropped.
    AtomicFile* take(const Mesh& mesh, size_t* written);

private:
    std::vector<Vec3f> vertices_;
    size_t matched_ = 0; // vertices found at the result's start by settle
    AtomicFile file_;
    SideThread thread_; // joined before the file goes
    bool started_ = false;
    bool failed_ = false; // the thread met an exception (set before it ends)
};

} // namespace cli

#endif
