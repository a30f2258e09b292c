// Fuzz target for the layout loader: definitions come from a fixed definitions file;
// the input gives the columns of a generated layout names file, the instrument and
// then the layout file itself. A failed load must leave the header list as it was;
// a good one only entries that point at loaded definitions.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support.h"

namespace {

const std::vector<std::string> kFields = {"INSTRUMENT", "HEADER", "ORDER", "INST", "GROUP"};

// Instrument, group, order, name, type, optional, default, comment at the columns of
// kDefinitionNames.
const char kDefinitions[] =
    "ABC PRI 001 SIMPLE         L    C T                    conforms to FITS\n"
    "ABC PRI 002 BITPIX         I4     16                   bits per pixel\n"
    "ABC PRI 003                COM                         ----- observation -----\n"
    "ABC SCI 001 EXPTIME        R4   Y 0.0                  exposure time\n"
    "ABC SCI 002 OBJECT         C18    none                 target\n"
    "XYZ PRI 001 SIMPLE         L    C T                    conforms to FITS\n"
    "XYZ ENG 001 TEMP           R8     20.5                 temperature\n"
    "XYZ ENG 002 END            I4                          end of header\n";

const char kDefinitionNames[] =
    "INSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\nGROUP.OFFSET = 4\nGROUP.SIZE = 3\n"
    "ORDER.OFFSET = 8\nORDER.SIZE = 3\nNAME.OFFSET = 12\nNAME.SIZE = 14\n"
    "TYPE.OFFSET = 27\nTYPE.SIZE = 4\nOPTIONAL.OFFSET = 32\nOPTIONAL.SIZE = 1\n"
    "DEFAULT.OFFSET = 34\nDEFAULT.SIZE = 20\nCOMMENT.OFFSET = 55\nCOMMENT.SIZE = 72\n";

void load_definitions() {
  static std::string names_path;
  if (names_path.empty()) {
    std::string data_path = kwfuzz::write_file("layout-defs.dat", kDefinitions);
    names_path = kwfuzz::write_file("layout-defs.nam", "FILENAME = " + data_path + "\n" + kDefinitionNames);
  }
  int result = KW_load_kw_names(names_path.c_str(), "ABC", "XYZ", nullptr);
  kwfuzz::check(result == 1 && KW_first_info != nullptr, "fixed definitions did not load");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  kwfuzz::Input in(data, size);
  std::string data_path = kwfuzz::scratch_dir() + "/layout.dat";
  std::string names = kwfuzz::names_text(data_path, kFields, in);
  std::string instrument = in.line(5);
  kwfuzz::write_file("layout.dat", in.rest());
  std::string names_path = kwfuzz::write_file("layout.nam", names);

  load_definitions();
  // A layout made before, which a failed load must leave in place.
  KW_save_order("OLD", 0, KW_first_info);
  KW_HEADERS *before = KW_first_header;

  int result = KW_load_headers(names_path.c_str(), instrument.c_str());
  kwfuzz::check(result == 1 || result == -1, "result neither 1 nor -1");
  if (result == -1) {
    kwfuzz::check(KW_first_header == before && std::strcmp(before->header_name, "OLD") == 0 &&
                      before->next == nullptr && before->first_keyword->next == nullptr,
                  "failed load changed the header list");
  }
  kwfuzz::check_store(true, true);
  KW_dump_values();
  KW_free();
  return 0;
}
