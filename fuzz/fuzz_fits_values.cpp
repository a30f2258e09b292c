// Fuzz target for the FITS values reader: the input, cut into cards of 80 bytes, is the
// current header that a FITS layer defined here hands out; its first byte picks the
// group number and a read to fail. Every stored value is then read back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "support.h"

namespace {

// Sorted, as a loaded table is. Each has a definition; the ones of data type 0 keep
// their strings' quotes.
const struct {
  const char *name;
  int datatype;
} kKeywords[] = {{"BITPIX", KW_TYPE_INTEGER}, {"COMMENT", KW_TYPE_COMMENT}, {"CONTINUE", 18},
                 {"DATE-OBS", KW_TYPE_NOWIDTH}, {"EXPTIME", KW_TYPE_REAL8}, {"FILTER", 8},
                 {"LONGSTR", 68}, {"NOWIDTH", KW_TYPE_NOWIDTH}, {"OBJECT", 18}};

struct Header {
  std::vector<std::string> cards;
  long calls = 0;
  long fail_at = 0;  // the call that fails; 0 for none
};

Header g_header;

bool next_call_fails() { return ++g_header.calls == g_header.fail_at; }

}  // namespace

extern "C" {

int FITS_num_cards(FITS_ID fits, int *count) {
  kwfuzz::check(fits == 5 && count != nullptr, "bad count call");
  if (next_call_fails()) return 0;
  *count = static_cast<int>(g_header.cards.size());
  return 1;
}

int FITS_read_card(FITS_ID fits, int n, char *card) {
  kwfuzz::check(fits == 5 && card != nullptr, "bad read call");
  kwfuzz::check(n >= 1 && n <= static_cast<int>(g_header.cards.size()), "card number outside the header");
  if (next_call_fails()) return 0;
  std::memcpy(card, g_header.cards[static_cast<std::size_t>(n - 1)].data(), 80);
  card[80] = '\0';
  return 1;
}

int FITS_err(void) { return 107; }

const char *FITS_errmsg(int) { return "fuzzed failure"; }

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  kwfuzz::Input in(data, size);
  const std::uint8_t control = in.byte();
  const int group = control & 0x80 ? 399 : control & 0x3f;
  g_header = Header{};
  g_header.fail_at = control & 0x40 ? 1 + control % 8 : 0;
  for (std::string rest = in.rest(); !rest.empty(); rest.erase(0, 80)) {
    std::string card = rest.substr(0, 80);
    card.resize(80, ' ');  // a NUL byte in a card stays: the reader must not stop there
    g_header.cards.push_back(card);
  }

  KW_init_empty();
  KW_INFO **link = &KW_first_info;
  for (const auto &k : kKeywords) {
    KW_add_kw(k.name, 0, 0);
    auto *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, k.name);
    info->datatype = k.datatype;
    *link = info;
    link = &info->next;
  }
  const int keywords = KW_num_keywords;

  const int stored = KW_load_fits_values(5, group);
  const int cards = static_cast<int>(g_header.cards.size());
  kwfuzz::check(stored >= -1 && stored <= cards, "more values stored than cards read");
  kwfuzz::check(KW_num_keywords == keywords, "reading values changed the table");

  char value[KW_VALUE_SIZE];
  for (int i = 1; i < KW_num_keywords; ++i) {
    for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next) {
      kwfuzz::check(std::strlen(r->value_string) < KW_VALUE_SIZE, "value not terminated");
      kwfuzz::check(r->quality == (r->value_string[0] != '\0' ? 1 : 0), "quality flag not that of the value");
      if (r->group_number != group) {  // the empty record KW_add_kw made
        kwfuzz::check(r->group_number == 0 && r->value_string[0] == '\0', "a value stored under another group");
        continue;
      }
      if (r->value_string[0] != '\0') kwfuzz::check(stored > 0, "a value stored by a read that stored nothing");
      kwfuzz::check(KW_get_value(i, r->group_number, value) == 1 && std::strcmp(value, r->value_string) == 0,
                    "read value differs from record");
    }
  }
  KW_free();
  return 0;
}
