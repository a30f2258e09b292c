// What the tests read back from the file system: a file's bytes, the names in a
// folder, and whether a file still holds what it held.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kwtest {

// The bytes of the file at `path`; "" when it cannot be read.
std::string read_file(const std::string &path);

// The names in the folder `dir`, sorted.
std::vector<std::string> names_in(const std::string &dir);

// Whether the file at `path` holds exactly `bytes`; on a difference, where it starts
// (not the whole file). A file that cannot be read holds nothing.
::testing::AssertionResult holds(const std::string &path, const std::string &bytes);

}  // namespace kwtest
