// The host's entry points are called from the plug-in, which is built without
// exceptions, so no C++ exception may leave one: each is a function try block
// ending in one of these. A call that runs out of the C++ library's memory (or
// meets any other exception) answers as the host does when it has no memory
// left, and counts in sim::libraryFailures().
#ifndef PARVILUNE_HOST_ENTRY_GUARD_H
#define PARVILUNE_HOST_ENTRY_GUARD_H

#include "sim_host.h"

#define SIM_ENTRY_FAILS_WITH(value)                                                                          \
    catch (...) {                                                                                            \
        ::sim::detail::noteLibraryFailure();                                                                 \
        return value;                                                                                        \
    }

#define SIM_ENTRY_FAILS                                                                                      \
    catch (...) {                                                                                            \
        ::sim::detail::noteLibraryFailure();                                                                 \
    }

#endif
