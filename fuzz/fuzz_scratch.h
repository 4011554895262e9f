// The scratch directory of a fuzz target.
#pragma once

#include "scratch_dir.h"

#include <string>

// A directory of this process's own, $TMPDIR/parvilune-<tag>-XXXXXX, made by
// the first call (whose tag names it) and removed with all in it when the
// process exits.
inline const std::string& fuzzScratchDir(const char* tag) {
    static const testsupport::ScratchDir dir(tag);
    static const std::string path = dir.string();
    return path;
}
