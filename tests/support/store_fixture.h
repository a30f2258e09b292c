// A fixture that gives every test a fresh keyword store and a recording message sink.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support/message_sink.h"

namespace kwtest {

// Resets the process-wide store before and after each test: KW_free, the severity
// setting back to "E", DB_TYPE restored, the allocation seam off.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds a table holding the blank entry and `names` (which must be sorted), each
  // with the default "d_<name>".
  static void make_table(const std::vector<std::string> &names);

  RecordingSink sink;

 private:
  std::optional<std::string> db_type_;
};

// A temporary directory removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes `text` to the file `name` in the directory and returns its path.
  std::string write(const std::string &name, const std::string &text) const;

 private:
  std::string path_;
};

}  // namespace kwtest
