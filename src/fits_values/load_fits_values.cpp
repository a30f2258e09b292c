// Values read from the current header of an open FITS file into one group number, as
// the cards of a values file are stored.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fits_values/card_values.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "text/text.h"

namespace {

using kw::fits_values::ValueField;

// One card as the reader holds it: its 80 columns and how many of them it takes, all
// of them or those before a NUL byte (a layer of the program's own may hand one out).
struct HeaderCard {
  char text[FITS_CARD_SIZE];
  std::size_t length;
  std::string_view image() const { return {text, length}; }
};

void report_fits_failure(const char *what) {
  int code = FITS_err();
  std::string text = kw::format("FITS error: %d: %s", code, FITS_errmsg(code));
  MSGRPT_printf(MSGRPT_stderr, "E", "KW_load_fits_values: Error %s: %s\n", what, text.c_str());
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

int load_fits_values(FITS_ID fits, int group) {
  if (group > KW_MAX_GROUPS - 1) {
    MSGRPT_printf(MSGRPT_stderr, "E", "KW_load_fits_values: group %d is out of range\n", group);
    return -1;
  }
  // The whole header is read before anything is stored: a failed read stores nothing.
  std::vector<HeaderCard> cards;
  if (!read_header(fits, cards)) return -1;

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

}  // namespace

extern "C" {

int KW_load_fits_values(FITS_ID fits, const int group) {
  return kw::guard(-1, [&] { return load_fits_values(fits, group); });
}

}  // extern "C"
