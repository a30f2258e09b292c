// Fuzz target for names files: the whole input is the text of a names file, read
// with the field lists of the definitions and layout files. A relative FILENAME is
// found in the scratch directory, which holds a data file "data.txt".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kw_public.h"
#include "support.h"

namespace {

const char *kDefinitionFields[] = {"INSTRUMENT", "GROUP", "ORDER",   "NAME",
                                   "TYPE",       "DEFAULT", "COMMENT", "OPTIONAL", nullptr};
const char *kLayoutFields[] = {"INSTRUMENT", "HEADER", "ORDER", "INST", "GROUP", nullptr};
const char *kNoFields[] = {nullptr};

void open_with(const std::string &path, const char **fields, int count) {
  int offset[8];
  int len[8];
  for (int i = 0; i < 8; ++i) offset[i] = len[i] = -99999;
  FILE *fp = KW_open_names(path.c_str(), const_cast<char **>(fields), offset, len);
  if (fp == nullptr) return;
  for (int i = 0; i < count; ++i) {
    kwfuzz::check(offset[i] != -99999 && len[i] != -99999, "column left unfilled on success");
  }
  char line[132];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
  }
  std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kwfuzz::write_file("data.txt", "ABC GRP 001 NAME\n");
  if (chdir(kwfuzz::scratch_dir().c_str()) != 0) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  std::string path = kwfuzz::write_file("names.nam", {reinterpret_cast<const char *>(data), size});
  open_with(path, kDefinitionFields, 8);
  open_with(path, kLayoutFields, 5);
  open_with(path, kNoFields, 0);
  return 0;
}
