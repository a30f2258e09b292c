// Fuzz target for the header and table writers: the input gives a keyword table,
// definitions with any data type, optional code, default and comment, header layouts
// (sometimes with stale keyword indexes), values for any group number and a FITS
// call to fail. A recording FITS layer defined here takes the cards and rows and
// checks each against what the FITS layer accepts. The rest of the input gives single
// entries whose cards are checked against what a FITS reader takes from them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "support.h"
#include "writers/cards.h"

namespace {

// ---- The recording FITS layer --------------------------------------------------------

struct FitsRecord {
  long calls = 0;
  long fail_at = 0;             // the call that fails; 0 for none
  std::vector<int> widths;      // field widths of the table being defined
  int row_width = 0;            // of the last table closed by its END card
  long cards = 0;
  int code = 0;
  bool defining_table = false;  // the cards are column definitions
};

FitsRecord g_fits;

bool next_call_fails() { return ++g_fits.calls == g_fits.fail_at; }

int fail(int code) {
  g_fits.code = code;
  return 0;
}

}  // namespace

extern "C" {

int FITS_write_keyword(FITS_ID fits, const char *card) {
  kwfuzz::check(fits == 7, "card for a handle the caller never had");
  kwfuzz::check(card != nullptr, "null card");
  std::size_t len = std::strlen(card);
  kwfuzz::check(len >= 1 && len <= 80, "card of more than 80 characters or empty");
  ++g_fits.cards;
  if (g_fits.defining_table && std::strncmp(card, "TFORM", 5) == 0) {
    kwfuzz::check(len >= 12 && std::strncmp(card + 8, "= '", 3) == 0, "TFORM card without its value");
    char letter = card[11];
    kwfuzz::check(letter == 'E' || letter == 'D' || letter == 'J', "unknown column format");
    g_fits.widths.push_back(letter == 'D' ? 8 : 4);
  }
  if (next_call_fails()) return fail(107);
  if (g_fits.defining_table && std::strcmp(card, "END") == 0) {
    g_fits.row_width = 0;
    for (int w : g_fits.widths) g_fits.row_width += w;
    g_fits.widths.clear();
  }
  return 1;
}

int FITS_write_row(FITS_ID fits, void *row) {
  kwfuzz::check(fits == 7, "row for a handle the caller never had");
  kwfuzz::check(row != nullptr, "null row");
  // Every byte of the row the columns define must be readable.
  std::vector<unsigned char> copy(static_cast<std::size_t>(g_fits.row_width));
  if (!copy.empty()) std::memcpy(copy.data(), row, copy.size());
  if (next_call_fails()) return fail(108);
  return 1;
}

int FITS_delete_keywords(FITS_ID fits, int *count) {
  kwfuzz::check(fits == 7 && count != nullptr, "bad delete call");
  kwfuzz::check(*count == 0, "count not cleared before the call");
  if (next_call_fails()) return fail(109);
  *count = 12;
  return 1;
}

int FITS_err(void) { return g_fits.code; }

const char *FITS_errmsg(int code) {
  static const char *const texts[] = {"header full", "row refused", "nothing to delete"};
  return code >= 107 && code <= 109 ? texts[code - 107] : "no error";
}

}  // extern "C"

namespace {

const char *const kHeaders[] = {"PRIMARY", "SCI", "TABLE"};

int pick_datatype(kwfuzz::Input &in) {
  static const int kTypes[] = {-1, -3, -4, -5, -7, 0, 1, 8, 18, 19, 20, 67, 68, 69, 70, 99, 100, 200};
  std::uint8_t b = in.byte();
  if (b < 2 * std::size(kTypes)) return kTypes[b % std::size(kTypes)];
  return b == 255 ? in.int32() : b - 100;
}

int pick_group(kwfuzz::Input &in) {
  static const int kGroups[] = {0, 1, 2, 399, 400, -1, 1000};
  std::uint8_t b = in.byte();
  if (b < 64) return kGroups[b % std::size(kGroups)];
  return b == 255 ? in.int32() : b % 8;
}

// A text of up to `max` bytes with NUL bytes taken out (the C strings end there).
std::string text(kwfuzz::Input &in, std::size_t max) {
  std::string t = in.line(max);
  t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
  return t;
}

void build_store(kwfuzz::Input &in) {
  KW_init_empty();
  std::set<std::string> names;
  int n_names = in.byte() % 12;
  for (int i = 0; i < n_names; ++i) {
    std::string name = text(in, 16).substr(0, KW_KEYWORD_SIZE - 1);
    if (name.empty() || name <= " ") name = "K" + std::to_string(i);
    names.insert(name);
  }
  names.insert("END");
  for (const std::string &n : names) KW_add_kw(n.c_str(), 0, 0);

  // Definitions, each saved into one of three headers. A high repeat count gives
  // layouts of more entries than a table can have columns.
  int n_defs = in.byte() % 24;
  std::uint8_t repeat_byte = in.byte();
  int repeat = repeat_byte >= 250 && n_defs > 0 ? (995 + (repeat_byte - 250) * 2) / n_defs : 1;  // near 999
  std::vector<KW_INFO> templates;
  std::vector<const char *> headers;  // the header each definition goes to
  for (int i = 0; i < n_defs; ++i) {
    KW_INFO t{};
    std::uint8_t which = in.byte();
    std::string name = which < 200 && KW_num_keywords > 1 ? KW_array[1 + which % (KW_num_keywords - 1)].keyword
                                                          : text(in, 16);
    kw::copy_field(t.keyword, name.c_str());
    t.datatype = pick_datatype(in);
    std::uint8_t opt = in.byte();
    t.optional = opt % 4 == 3 ? static_cast<int>(opt) - 128 : opt % 4;
    kw::copy_field(t.default_val, text(in, 24).c_str());
    kw::copy_field(t.comment, text(in, 80).c_str());
    templates.push_back(t);
    headers.push_back(kHeaders[in.byte() % 3]);
  }
  KW_INFO *last = nullptr;
  int count = 0;
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t i = 0; i < templates.size(); ++i) {
      auto *info = kw::new_record<KW_INFO>();
      *info = templates[i];
      info->next = nullptr;
      if (last == nullptr) {
        KW_first_info = info;
      } else {
        last->next = info;
      }
      last = info;
      KW_save_order(headers[i], count++, info);
    }
  }

  // Stale indexes, as after a reload of a smaller table.
  if (KW_first_header != nullptr && (in.byte() & 3) == 3) {
    KW_first_header->first_keyword->keyword_index = in.int32();
  }

  int n_values = in.byte() % 32;
  for (int i = 0; i < n_values && KW_num_keywords > 1; ++i) {
    int index = 1 + in.byte() % (KW_num_keywords - 1);
    int group = pick_group(in);
    std::string value = text(in, 110);
    KW_set_value(index, group, value.c_str());
    KW_set_raw(index, group, in.int32());
  }
}

std::string trimmed(const std::string &t) {
  std::size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return t.substr(b, t.find_last_not_of(' ') - b + 1);
}

// A string card: its value opens in column 11, closes by column 80, and holds the
// value (quotes doubled) or, when cut, the start of it.
void check_string_card(const std::string &card, const std::string &value, bool cut) {
  kwfuzz::check(card.size() >= 12 && card.compare(8, 3, "= '") == 0, "string card without its opening quote");
  std::string content;
  std::size_t q = 11;
  for (; q < card.size(); ++q) {
    if (card[q] != '\'') {
      content += card[q];
    } else if (q + 1 < card.size() && card[q + 1] == '\'') {
      content += '\'';
      ++q;
    } else {
      break;
    }
  }
  kwfuzz::check(q < card.size(), "string card without its closing quote");
  std::string kept = content.substr(0, content.find_last_not_of(' ') + 1);
  std::string whole = value.substr(0, value.find_last_not_of(' ') + 1);
  kwfuzz::check(whole.compare(0, kept.size(), kept) == 0, "string card holds another value");
  kwfuzz::check(cut || kept == whole, "string cut without its report");
}

// A numeric card: the value field is empty (a value written undefined), or holds the
// whole value text; a real there reads as a finite number.
void check_numeric_card(const std::string &card, const std::string &value, int datatype, kw::fits::CardNote note) {
  using kw::fits::CardNote;
  kwfuzz::check(card.size() >= 30 && card.compare(8, 2, "= ") == 0, "numeric card without its value indicator");
  std::string field = card.substr(10);
  if (note == CardNote::not_finite || note == CardNote::too_long) {
    kwfuzz::check(field.find_first_not_of(' ') >= 20, "value written undefined has a value");
    return;
  }
  std::string start = field.substr(std::min(field.find_first_not_of(' '), field.size()));
  bool real = datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8;
  std::string whole = trimmed(value);
  if (real) {
    for (char &c : whole) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string number = start;
    std::size_t d = number.find('D');
    if (d != std::string::npos) number[d] = 'E';
    kwfuzz::check(std::isfinite(std::strtod(number.c_str(), nullptr)), "real card holds no finite number");
    if (whole.find('.') == std::string::npos) return;  // written in the ".0" form
  }
  if (!whole.empty()) kwfuzz::check(start.compare(0, whole.size(), whole) == 0, "numeric value cut in its card");
}

// Builds the card of one entry drawn from `in` and checks it.
void check_one_card(kwfuzz::Input &in) {
  using kw::fits::CardNote;
  int datatype = pick_datatype(in);
  int optional = in.byte() % 3;
  std::string value = text(in, 110).substr(0, KW_VALUE_SIZE - 1);
  std::string comment = text(in, 80).substr(0, KW_COMMENT_SIZE - 1);
  kw::fits::Card card;
  // Name and comment in fields of their record widths, as the header writer passes them.
  char name_field[KW_KEYWORD_SIZE] = "KEY";
  char comment_field[KW_COMMENT_SIZE] = {};
  comment.copy(comment_field, KW_COMMENT_SIZE - 1);
  kw::fits::build_card({3, name_field, value.c_str(), comment_field, datatype, optional, true}, card);
  std::string image = card.text;
  kwfuzz::check(image.size() <= 80, "card of more than 80 characters");
  if (card.note == CardNote::skipped) {
    kwfuzz::check(optional == KW_OPTIONAL && trimmed(value).empty(), "card skipped with a value");
    return;
  }
  if (datatype > 0) {
    check_string_card(image, value, card.note == CardNote::cut_to_68);
  } else if (datatype != KW_TYPE_COMMENT) {
    check_numeric_card(image, value, datatype, card.note);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  kwfuzz::Input in(data, size);
  g_fits = FitsRecord{};
  g_fits.fail_at = in.byte() % 16;
  int group = pick_group(in);
  build_store(in);

  for (const char *hdr : kHeaders) {
    bool exists = false;
    int entries = 0;
    for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
      if (std::strcmp(h->header_name, hdr) != 0) continue;
      if (!exists)
        for (const KW_ORDER *o = h->first_keyword; o != nullptr; o = o->next) ++entries;
      exists = true;
    }
    long before = g_fits.cards;
    int r = KW_write_keywords(7, hdr, group);
    kwfuzz::check(r == 1 || r == -1, "header writer result neither 1 nor -1");
    kwfuzz::check(exists || r == -1, "missing header written");
    kwfuzz::check(g_fits.cards - before <= entries, "more cards than layout entries");

    g_fits.widths.clear();
    g_fits.row_width = 0;
    g_fits.defining_table = true;
    r = KW_tform_keywords(7, hdr);
    g_fits.defining_table = false;
    kwfuzz::check(r == 1 || r == -1, "column writer result neither 1 nor -1");
    kwfuzz::check(exists || r == -1, "missing table written");
    if (r == 1) {
      kwfuzz::check(g_fits.row_width <= 8000, "row wider than the row area");
      r = KW_tform_row(7, group, hdr);
      kwfuzz::check(r == 1 || r == -1, "row writer result neither 1 nor -1");
    }
  }
  int r = KW_delete_keywords(7);
  kwfuzz::check(r == 1 || r == -1, "delete result neither 1 nor -1");
  KW_free();
  for (int n = in.byte() % 8; n > 0; --n) check_one_card(in);
  return 0;
}
