// Values read from the current header of an open FITS file into one group number, as
// the cards of a values file are stored.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fits_values/card_values.h"
#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/store.h"
#include "text/text.h"

namespace {

using kw::fits_values::ValueField;
using kw::report_error;

// One card as the reader holds it: its 80 columns and how many of them it takes, all
// of them or those before a NUL byte (a layer of the program's own may hand one out).
struct HeaderCard {
  char text[FITS_CARD_SIZE];
  std::size_t length;
  std::string_view image() const { return {text, length}; }
};

void report_fits_failure(const char *what) {
  const std::string text = kw::fits_error_text();
  MSGRPT_printf(MSGRPT_stderr, "E", "KW_load_fits_values: Error %s: %s\n", what, text.c_str());
  kw::note_error(kw::format("KW_load_fits_values: Error %s: %s", what, text.c_str()));
}

// Reads every card of the current header into `cards`. False after an "E" report.
bool read_header(FITS_ID fits, std::vector<HeaderCard> &cards) {
  int count = 0;
  if (FITS_num_cards(fits, &count) != 1) {
    report_fits_failure("counting the cards of the current header");
    return false;
  }
  cards.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int n = 1; n <= count; ++n) {
    HeaderCard &card = cards[static_cast<std::size_t>(n - 1)];
    if (FITS_read_card(fits, n, card.text) != 1) {
      report_fits_failure(kw::format("reading card %d of the current header", n).c_str());
      return false;
    }
    card.text[FITS_CARD_SIZE - 1] = '\0';
    card.length = std::strlen(card.text);
  }
  return true;
}

// The raw value of a card by the values file's rule. A card without an "x" has 0; the
// others are handed over without their trailing blanks, which the rule removes first.
int raw_value(std::string_view card) {
  if (std::memchr(card.data(), 'x', card.size()) == nullptr) return 0;
  std::size_t len = card.size();
  while (len > 0 && card[len - 1] == ' ') --len;
  char line[FITS_CARD_SIZE];
  std::memcpy(line, card.data(), len);
  line[len] = '\0';
  return kw::text::raw_value(line);
}

// The names of the keywords that a definition loads with data type 0: their strings
// are stored with their quotes, so that the writer puts them out as strings again.
// Built on first use, since most headers need it for a few cards only.
class UnquotedTypes {
 public:
  bool keeps_quotes(std::string_view name) {
    if (!built_) {
      for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next)
        if (info->datatype == KW_TYPE_NOWIDTH) names_.emplace_back(info->keyword);
      std::sort(names_.begin(), names_.end());
      built_ = true;
    }
    return std::binary_search(names_.begin(), names_.end(), name);
  }

 private:
  bool built_ = false;
  std::vector<std::string_view> names_;
};

bool group_in_range(const char *call, int group, bool negative_too) {
  if (group <= KW_MAX_GROUPS - 1 && (!negative_too || group >= 0)) return true;
  MSGRPT_printf(MSGRPT_stderr, "E", "%s: group %d is out of range\n", call, group);
  kw::note_error(kw::format("%s: group %d is out of range", call, group));
  return false;
}

// The cards of a header held in memory: `count` cards of 80 columns, up to an END card.
std::vector<HeaderCard> cards_in_memory(const char *text, int count) {
  std::vector<HeaderCard> cards;
  cards.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const char *image = text + static_cast<std::size_t>(n) * (FITS_CARD_SIZE - 1);
    const kw::fits_values::SplitCard split = kw::fits_values::split(std::string_view(image, FITS_CARD_SIZE - 1));
    if (split.parts.kind == FITS_CARD_END) break;
    HeaderCard &card = cards.emplace_back();
    card.length = strnlen(image, FITS_CARD_SIZE - 1);
    std::memcpy(card.text, image, card.length);
    card.text[card.length] = '\0';
  }
  return cards;
}

int store_values(std::vector<HeaderCard> &cards, int group);

int load_fits_values(FITS_ID fits, int group) {
  if (!group_in_range("KW_load_fits_values", group, false)) return -1;
  // The whole header is read before anything is stored: a failed read stores nothing.
  std::vector<HeaderCard> cards;
  if (!read_header(fits, cards)) return -1;
  return store_values(cards, group);
}

// Stores the values of the cards of one header into `group`; the number stored.
int store_values(std::vector<HeaderCard> &cards, int group) {
  UnquotedTypes types;
  std::string joined;  // a string that has to be rebuilt
  int stored = 0;
  for (std::size_t n = 0; n < cards.size(); ++n) {
    HeaderCard &card = cards[n];
    const std::string_view image = card.image();
    const kw::fits_values::SplitCard split = kw::fits_values::split(image);
    if (!split.has_value()) continue;  // a lone CONTINUE card among them
    char name[KW_KEYWORD_SIZE];
    const std::string_view card_name = split.name();  // 8 characters at most
    std::memcpy(name, card_name.data(), card_name.size());
    name[card_name.size()] = '\0';
    const int index = KW_access_kw(name);
    if (index == -1) {
      MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", name);
      continue;
    }
    const ValueField field = kw::fits_values::value_of(split);
    std::string_view chars = image.substr(field.begin, field.end - field.begin);
    if (field.kind == ValueField::unclosed) {
      MSGRPT_printf(MSGRPT_stderr, "W",
                    "KW_load_fits_values: %s has a string without its closing quote; its value is kept as it "
                    "stands: %.*s\n",
                    name, static_cast<int>(chars.size()), chars.data());
    }
    const int raw = raw_value(image);

    // Most values are the card's own characters, ended in place. A string with doubled
    // quotes, a long string's first part or one that keeps its quotes is built apart.
    const char *value = "";
    const bool keeps_quotes =
        (field.kind == ValueField::string || field.kind == ValueField::unclosed) && types.keeps_quotes(name);
    if (field.kind == ValueField::string && (field.doubled_quotes || keeps_quotes || chars.ends_with('&'))) {
      joined.clear();
      kw::fits_values::append_unquoted(chars, joined);
      // A long string goes on over the CONTINUE cards that follow while it ends in "&".
      const kw::fits_values::LongString chain = kw::fits_values::join_long_string(joined, [&](std::size_t i) {
        return n + 1 + i < cards.size() ? cards[n + 1 + i].image() : std::string_view();
      });
      n += chain.continue_cards;
      if (chain.stopped_short) {
        MSGRPT_printf(MSGRPT_stderr, "W",
                      "KW_load_fits_values: %s is a long string whose next CONTINUE card holds no string; it ends "
                      "before that card: %s\n",
                      name, cards[n + 1].text);
      }
      if (keeps_quotes) joined = kw::fits_values::quoted(joined);
      value = joined.c_str();
    } else if (field.kind == ValueField::unclosed && keeps_quotes) {
      joined = kw::fits_values::quoted(chars);  // written as a string, the quote part of it
      value = joined.c_str();
    } else if (field.kind != ValueField::undefined) {
      card.text[field.end] = '\0';
      value = card.text + field.begin;
    }
    KW_set_value(index, group, value);
    KW_set_raw(index, group, raw);
    KW_set_quality(index, group, value[0] != '\0' ? 1 : 0);
    ++stored;
  }
  return stored;
}

// Every value record of the table, set aside so that a load of several headers that
// fails part of the way gives the values back as they were.
class ValueRecords {
 public:
  static ValueRecords copy() {
    ValueRecords saved;
    saved.entries_.resize(static_cast<std::size_t>(KW_array != nullptr ? KW_num_keywords : 0));
    for (std::size_t i = 0; i < saved.entries_.size(); ++i)
      for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next)
        saved.entries_[i].push_back(*r);
    return saved;
  }

  // Makes the records again, in their order, with their texts, qualities and raw
  // values; the records made since are released.
  void restore() const {
    KW_reset_values();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      for (const KW_GROUP_STRUCT &saved : entries_[i]) {
        KW_GROUP_STRUCT *r = kw::store::get_record(static_cast<int>(i), saved.group_number);
        std::memcpy(r->value_string, saved.value_string, sizeof r->value_string);
        r->quality = saved.quality;
        r->raw_value = saved.raw_value;
      }
    }
  }

 private:
  std::vector<std::vector<KW_GROUP_STRUCT>> entries_;  // by table index; `next` unused
};

// An open FITS file, closed when the object ends.
class OpenFile {
 public:
  explicit OpenFile(const char *path) { open_ = FITS_open_readonly(path, &id_) == 1; }
  ~OpenFile() {
    if (open_) FITS_close(id_);
  }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  bool ok() const { return open_; }
  FITS_ID id() const { return id_; }

 private:
  FITS_ID id_ = 0;
  bool open_ = false;
};

int load_fits_file(const char *path, int *counts) {
  OpenFile fits(path);
  if (!fits.ok()) {
    report_error(kw::format("Cannot open FITS file %s: %s", path, kw::fits_error_text().c_str()));
    return -1;
  }
  int headers = 0;
  if (FITS_num_headers(fits.id(), &headers) != 1) {
    report_error(kw::format("Cannot read FITS file %s: %s", path, kw::fits_error_text().c_str()));
    return -1;
  }
  if (headers > KW_MAX_GROUPS) {
    const std::string text = kw::format("%s has %d headers; values are read from the first %d only", path, headers,
                                        KW_MAX_GROUPS);
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
    headers = KW_MAX_GROUPS;
  }
  const ValueRecords before = ValueRecords::copy();
  for (int hdu = 1; hdu <= headers; ++hdu) {
    if (FITS_move_to(fits.id(), hdu) != 1) {
      report_error(kw::format("Cannot read header %d of %s: %s", hdu, path, kw::fits_error_text().c_str()));
      before.restore();
      return -1;
    }
    const int stored = load_fits_values(fits.id(), hdu - 1);
    if (stored < 0) {
      report_error(kw::format("Cannot read the values of header %d of %s", hdu, path));
      before.restore();
      return -1;
    }
    if (counts != nullptr) counts[hdu - 1] = stored;
  }
  return headers;
}

// The headers of a product in memory, header n into group number n, all or nothing.
int load_product_values(const char *const *headers, const int *counts, int count, const char *source, int *stored) {
  if (headers == nullptr || counts == nullptr || count < 0) {
    report_error(kw::format("Cannot read the values of %s: no headers given", source));
    return -1;
  }
  if (count > KW_MAX_GROUPS) {
    const std::string text = kw::format("%s has %d headers; values are read from the first %d only", source, count,
                                        KW_MAX_GROUPS);
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
    count = KW_MAX_GROUPS;
  }
  const ValueRecords before = ValueRecords::copy();
  for (int n = 0; n < count; ++n) {
    if (headers[n] == nullptr || counts[n] < 0) {
      report_error(kw::format("Cannot read the values of header %d of %s", n, source));
      before.restore();
      return -1;
    }
    std::vector<HeaderCard> cards = cards_in_memory(headers[n], counts[n]);
    const int values = store_values(cards, n);
    if (stored != nullptr) stored[n] = values;
  }
  return count;
}

}  // namespace

extern "C" {

int KW_load_card_values(const char *cards, int count, const int group) {
  return kw::Call::run("KW_load_card_values", -1, [](int r) { return r < 0; }, [&] {
    if (!group_in_range("KW_load_card_values", group, true)) return -1;
    if (cards == nullptr || count < 0) {
      report_error("KW_load_card_values: no cards given");
      return -1;
    }
    std::vector<HeaderCard> header = cards_in_memory(cards, count);
    return store_values(header, group);
  });
}

int KW_load_product_values(const char *const *headers, const int *counts, int count, const char *source,
                           int *stored) {
  if (source == nullptr) source = "headers in memory";
  return kw::Call::run("KW_load_product_values", -1, [](int r) { return r < 0; },
                       [&] { return load_product_values(headers, counts, count, source, stored); });
}

int KW_load_fits_values(FITS_ID fits, const int group) {
  return kw::Call::run("KW_load_fits_values", -1, [](int r) { return r < 0; },
                       [&] { return load_fits_values(fits, group); });
}

int KW_load_fits_file(const char *path, int *counts) {
  if (path == nullptr) path = "";
  return kw::Call::run("KW_load_fits_file", -1, [](int r) { return r < 0; },
                       [&] { return load_fits_file(path, counts); });
}

}  // extern "C"
