// The store fixture and the temporary directory.
#include "support/store_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/internal.h"

namespace kwtest {

// Keeps tests apart by emptying the process-wide keyword store before and after each one, and
// offers hand-built tables and temporary directories. SetUp notes DB_TYPE so that TearDown can set
// or unset it again, which is why a derived fixture that overrides either must call it.
void StoreTest::SetUp() {
  KW_free();
  KW_num_lines = 0;
  KW_err_msg_level[0] = 'E';
  if (const char *v = std::getenv("DB_TYPE")) db_type_ = v;
  sink.clear();
}

void StoreTest::TearDown() {
  // Turned off before anything else, so that a failure the test planned cannot outlast it.
  kw::fail_allocation_after(0);
  KW_free();
  KW_err_msg_level[0] = 'E';
  if (db_type_) {
    setenv("DB_TYPE", db_type_->c_str(), 1);
  } else {
    unsetenv("DB_TYPE");
  }
}

void StoreTest::make_table(const std::vector<std::string> &names) {
  KW_init_empty();
  for (const std::string &name : names) {
    if (KW_num_keywords == KW_num_alloc) {  // zero-filled slots, as the header asks of a caller
      KW_num_alloc += KW_TABLE_STEP;
      KW_array = static_cast<KW_ENTRY *>(std::realloc(KW_array, KW_num_alloc * sizeof(KW_ENTRY)));
      // realloc leaves the added memory unset. The table was full, so KW_num_keywords is also the
      // index of the first new slot.
      std::memset(static_cast<void *>(KW_array + KW_num_keywords), 0, KW_TABLE_STEP * sizeof(KW_ENTRY));
    }
    KW_ENTRY &e = KW_array[KW_num_keywords++];
    kw::copy_field(e.keyword, name.c_str());
    kw::copy_field(e.default_val, ("d_" + name).c_str());
    e.group_vals = nullptr;
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kwtest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which would end the program from a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &text) const {
  std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

}  // namespace kwtest
