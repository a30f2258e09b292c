// Helpers shared by the fuzz targets: a quiet message sink, a private scratch
// directory and a reader that splits one fuzz input into typed pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwfuzz {

// Once per process: routes messages to a sink that reads every text (so a bad
// string reaches the sanitizers) and shows nothing, at the lowest level, so every
// debug message is formatted too.
void quiet_messages();

// Number of messages the quiet sink has received at `severity` since the last reset.
long message_count(char severity);
void reset_message_counts();

// A directory of this process, made on first use and removed at exit.
const std::string &scratch_dir();

// Writes `data` to `name` in the scratch directory and returns the path.
std::string write_file(const std::string &name, std::string_view data);

// Takes typed pieces off the front of a fuzz input; once it runs dry every
// read gives zero or the empty text.
class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size)
      : p_(reinterpret_cast<const char *>(data)), left_(size) {}

  std::uint8_t byte();
  int int_in(int lo, int hi);  // lo..hi inclusive
  std::int32_t int32();
  bool flag() { return byte() & 1; }
  // At most `max` bytes, ended early by a '\n' in the input (not returned).
  std::string line(std::size_t max);
  // Exactly min(n, what is left) bytes.
  std::string take(std::size_t n);
  std::string rest() { return take(left_); }
  std::size_t left() const { return left_; }

 private:
  const char *p_;
  std::size_t left_;
};

// The text of a names file naming `filename`, with an OFFSET and a SIZE for each of
// `fields` drawn from `in`: mostly small columns, at times negative, huge or missing.
std::string names_text(const std::string &filename, const std::vector<std::string> &fields, Input &in);

// Checks what every loader must leave: a table within its slots, blank entry first,
// every text of every record terminated within its width, every layout entry pointing
// at a definition of the definition list and recording its keyword's index (or -1)
// when `indexes_current` (the table was not reloaded since the layouts were made),
// and with `sorted`, table names after the blank entry in strictly ascending order
// and each found by KW_access_kw. Returns the number of definitions.
int check_store(bool sorted, bool indexes_current);

// When `ok` is false, hands `what` to the check handler. The default handler prints it
// and aborts, so that the fuzzer keeps the input; the replay tests set one that
// records a test failure.
void check(bool ok, const char *what);
using CheckHandler = void (*)(const char *what);
void set_check_handler(CheckHandler handler);

}  // namespace kwfuzz
