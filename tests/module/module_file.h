// The parvilune.tsx under test (named by PARVILUNE_TSX), read once per test program.
#ifndef PARVILUNE_TESTS_MODULE_MODULE_FILE_H
#define PARVILUNE_TESTS_MODULE_MODULE_FILE_H

#include "pe_reader.h"

#include <string>
#include <vector>

struct ModuleFile {
    bool ok = false;
    std::string error; // why the file could not be read or parsed
    std::vector<uint8_t> bytes;
    pe::Image image;
};

const ModuleFile& moduleFile();

// A path in the source tree (PARVILUNE_SOURCE_DIR, else the tree the tests were built from).
std::string sourcePath(const std::string& relative);

#define REQUIRE_MODULE()                                                                                     \
    const ModuleFile& m = moduleFile();                                                                      \
    ASSERT_TRUE(m.ok) << m.error

#endif
