// The quiet message sink, the scratch directory and the input reader of the fuzz
// targets.
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "msgrpt.h"

namespace kwfuzz {

namespace {

long g_counts[256];

void sink(char severity, const char *text, void *) {
  // strlen walks the whole text: an unterminated buffer is an ASan report here.
  volatile std::size_t n = std::strlen(text);
  (void)n;
  ++g_counts[static_cast<unsigned char>(severity)];
}

std::string g_dir;

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

void quiet_messages() {
  static bool done = false;
  if (done) return;
  done = true;
  MSGRPT_set_sink(sink, nullptr);
  MSGRPT_set_level("D");
}

long message_count(char severity) { return g_counts[static_cast<unsigned char>(severity)]; }

void reset_message_counts() { std::memset(g_counts, 0, sizeof g_counts); }

const std::string &scratch_dir() {
  if (g_dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_dir = pattern;
    std::atexit(remove_scratch);
  }
  return g_dir;
}

std::string write_file(const std::string &name, std::string_view data) {
  std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

std::uint8_t Input::byte() {
  if (left_ == 0) return 0;
  --left_;
  return static_cast<std::uint8_t>(*p_++);
}

int Input::int_in(int lo, int hi) {
  std::uint32_t span = static_cast<std::uint32_t>(hi - lo) + 1;
  std::uint32_t v = static_cast<std::uint32_t>(int32());
  return span == 0 ? lo + static_cast<int>(v) : lo + static_cast<int>(v % span);
}

std::int32_t Input::int32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
  return static_cast<std::int32_t>(v);
}

std::string Input::line(std::size_t max) {
  std::string out;
  while (left_ > 0 && out.size() < max) {
    char c = static_cast<char>(byte());
    if (c == '\n') break;
    out += c;
  }
  return out;
}

std::string Input::take(std::size_t n) {
  if (n > left_) n = left_;
  std::string out(p_, n);
  p_ += n;
  left_ -= n;
  return out;
}

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kwfuzz
