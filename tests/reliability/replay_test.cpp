// Replays the seed corpus of one fuzz target and the inputs that fuzzing found
// faults with through that target's own checks, one test per input, under the
// ordinary build and the sanitizer build alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

// The input files are listed while GoogleTest registers the tests, so the list is fixed before a
// test runs. Suite setup then runs the target's optional initializer and installs the failure
// handler, and only after that are the files' bytes passed to the target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// Weak, so a target that defines no initializer still links and the address is null.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs() {
  std::vector<fs::path> files;
  for (const char *dir : {KW_FUZZ_SEEDS, KW_FUZZ_FOUND}) {
    // With the error code, a directory that cannot be opened yields no entries instead of throwing
    // during registration.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

// Non-fatal: control returns to the target after the failure is recorded.
void fail_check(const char *what) { ADD_FAILURE() << "fuzz check failed: " << what; }

class Replay : public ::testing::TestWithParam<fs::path> {
 protected:
  static void SetUpTestSuite() {
    if (LLVMFuzzerInitialize != nullptr) {
      int argc = 0;
      char **argv = nullptr;
      LLVMFuzzerInitialize(&argc, &argv);
    }
    kwfuzz::set_check_handler(fail_check);
  }
};

TEST_P(Replay, PassesTheTargetsChecks) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 0);
}

// GoogleTest accepts only letters, digits and underscores here: seeds/a-1.bin becomes
// seeds_a_1_bin. The directory prefix separates equal file names.
std::string test_name(const ::testing::TestParamInfo<fs::path> &info) {
  std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(inputs()), test_name);

}  // namespace
