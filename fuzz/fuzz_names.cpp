// Fuzz target for names files: the whole input is the text of a names file, read
// through the resource-file parser and looked up as the text loaders do.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mparse.h"
#include "support.h"

namespace {

const char *const kKeys[] = {"FILENAME",   "INSTRUMENT.OFFSET", "INSTRUMENT.SIZE", "NAME.OFFSET",
                             "NAME.SIZE",  "ORDER.OFFSET",      "ORDER.SIZE",      "",
                             "A.B.OFFSET", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  std::string path = kwfuzz::write_file("names.nam", {reinterpret_cast<const char *>(data), size});

  MPARSE obj = nullptr;
  MPARSE_SEARCH context = nullptr;
  if (MPARSE_init_c(path.c_str(), "=", "!", &obj, &context) != 0) {
    kwfuzz::check(obj == nullptr && context == nullptr, "failed parse left a handle");
    return 0;
  }
  char value[MPARSE_VALUE_SIZE];
  char comment[MPARSE_COMMENT_SIZE];
  int recnum = 0;
  for (const char *const *key = kKeys; *key != nullptr; ++key) {
    if (MPARSE_get_value_c(&obj, *key, value, comment, &recnum) == 0) {
      kwfuzz::check(std::strlen(value) < sizeof value, "value not terminated");
      kwfuzz::check(std::strlen(comment) < sizeof comment, "comment not terminated");
    }
    int number = -12345;
    if (MPARSE_get_i4value_c(&obj, *key, &number, comment, &recnum) != 0) {
      kwfuzz::check(number == -12345, "failed int lookup wrote its result");
    }
  }
  MPARSE_end(&obj, &context);
  kwfuzz::check(obj == nullptr && context == nullptr, "end left a handle");
  return 0;
}
