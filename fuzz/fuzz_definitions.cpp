// Fuzz target for the definitions loader: the input gives the columns of a generated
// names file, up to three instrument names (or too many) and then the definitions
// file itself. A failed load must leave the store as it was; a good one a table in
// order with one definition per kept line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support.h"

namespace {

const std::vector<std::string> kFields = {"INSTRUMENT", "GROUP",   "ORDER",   "NAME",
                                          "TYPE",       "DEFAULT", "COMMENT", "OPTIONAL"};

// The store a load starts from: one keyword with a value, so a failed load can be
// told from a good one.
void make_previous_store() {
  KW_init_empty();
  KW_add_kw("PREVIOUS", 0, 0);
  KW_set_value(1, 0, "kept");
}

bool previous_store_intact() {
  char value[KW_VALUE_SIZE] = "";
  return KW_num_keywords == 2 && std::strcmp(KW_array[1].keyword, "PREVIOUS") == 0 &&
         KW_get_value(1, 0, value) == 1 && std::strcmp(value, "kept") == 0 && KW_first_info == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  kwfuzz::Input in(data, size);
  std::string data_path = kwfuzz::scratch_dir() + "/defs.dat";
  std::string names = kwfuzz::names_text(data_path, kFields, in);
  std::uint8_t count = in.byte();
  std::vector<std::string> instruments;
  int wanted = (count & 0x80) ? 21 : count % 4;  // 21 is one too many
  for (int i = 0; i < wanted; ++i) {
    std::string name = i < 4 ? in.line(4) : "I" + std::to_string(i);
    name = name.substr(0, name.find('\0'));
    if (name.empty()) name = "X";  // an empty name would end the list early
    instruments.push_back(name);
  }
  kwfuzz::write_file("defs.dat", in.rest());
  std::string names_path = kwfuzz::write_file("defs.nam", names);

  std::vector<const char *> args;
  for (const std::string &n : instruments) args.push_back(n.c_str());
  while (args.size() < 22) args.push_back(nullptr);

  make_previous_store();
  int result = KW_load_kw_names(names_path.c_str(), args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                args[7], args[8], args[9], args[10], args[11], args[12], args[13], args[14], args[15],
                                args[16], args[17], args[18], args[19], args[20], args[21]);
  kwfuzz::check(result == 1 || result == -1, "result neither 1 nor -1");
  if (result == -1) {
    kwfuzz::check(previous_store_intact(), "failed load changed the store");
  } else {
    kwfuzz::check(wanted <= KW_MAX_INSTRUMENTS, "too many instruments accepted");
    int definitions = kwfuzz::check_store(true, true);
    kwfuzz::check(definitions == KW_num_lines, "definitions differ from kept lines");
    kwfuzz::check(KW_num_keywords <= KW_num_lines + 1, "more names than kept lines");
    kwfuzz::check(KW_first_header == nullptr, "definitions load left layouts");
    KW_dump_definitions();
  }
  KW_free();
  return 0;
}
