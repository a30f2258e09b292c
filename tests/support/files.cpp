// Reading back files and folders for the tests.
#include "support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kwtest {

// Reads files back as raw bytes and compares them with what a test expects, reporting the first
// differing offset rather than the contents; names are sorted because directory iteration has no
// fixed order.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult holds(const std::string &path, const std::string &bytes) {
  // read_file gives an empty string for an unreadable file, so without this check a missing file
  // would pass for an expected empty one.
  if (!std::ifstream(path, std::ios::binary)) return ::testing::AssertionFailure() << path << " cannot be read";
  const std::string now = read_file(path);
  if (now == bytes) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < now.size() && at < bytes.size() && now[at] == bytes[at]) ++at;
  return ::testing::AssertionFailure() << path << " holds " << now.size() << " bytes, not the " << bytes.size()
                                       << " expected; they differ from byte " << at;
}

}  // namespace kwtest
