// Shared helpers of the Win32 stand-ins: formatting of recorded call lines.
#ifndef PARVILUNE_HOST_WIN32_CALL_LOG_H
#define PARVILUNE_HOST_WIN32_CALL_LOG_H

#include "entry_guard.h"
#include "sim_host.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::win32 {

// A string argument as the call record shows it: quoted, unescaped; a null
// pointer as 0.
inline std::string quoted(const char* text) {
    if (text == nullptr) return "0";
    return std::string("\"") + text + "\"";
}

inline std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

inline std::string pointerValue(const void* pointer) {
    return std::to_string(reinterpret_cast<uintptr_t>(pointer));
}

// Appends the line to the host's call record when recording is on.
inline void logLine(const std::string& line) {
    if (detail::recording()) detail::logCall(line);
}

} // namespace sim::win32

#endif
