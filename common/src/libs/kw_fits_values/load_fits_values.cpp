// Values read from the current header of an open FITS file into one group number, as
// the cards of a values file are stored.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kw_fits_values/card_values.h"
#include "kw_internal/internal.h"
#include "kw_pkg/text/text.h"
#include "kw_public.h"
#include "msgrpt.h"

namespace {

using kw::fits_values::CardKind;
using kw::fits_values::CardValue;
using Card = std::array<char, FITS_CARD_SIZE>;

// A card as the reader takes it: its 80 columns, or the text before a NUL byte in them
// (a layer of the program's own may hand one out).
std::string_view card_image(const Card &card) { return {card.data(), strnlen(card.data(), FITS_CARD_SIZE - 1)}; }

void report_fits_failure(const char *what) {
  int code = FITS_err();
  std::string text = kw::format("FITS error: %d: %s", code, FITS_errmsg(code));
  MSGRPT_printf(MSGRPT_stderr, "E", "KW_load_fits_values: Error %s: %s\n", what, text.c_str());
}

// Reads every card of the current header into `cards`. False after an "E" report.
bool read_header(FITS_ID fits, std::vector<Card> &cards) {
  int count = 0;
  if (FITS_num_cards(fits, &count) != 1) {
    report_fits_failure("counting the cards of the current header");
    return false;
  }
  cards.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int n = 1; n <= count; ++n) {
    Card &card = cards[static_cast<std::size_t>(n - 1)];
    if (FITS_read_card(fits, n, card.data()) != 1) {
      report_fits_failure(kw::format("reading card %d of the current header", n).c_str());
      return false;
    }
    card.back() = '\0';
  }
  return true;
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
  std::vector<Card> cards;
  if (!read_header(fits, cards)) return -1;

  UnquotedTypes types;
  int stored = 0;
  for (std::size_t n = 0; n < cards.size(); ++n) {
    const std::string_view image = card_image(cards[n]);
    if (kw::fits_values::is_commentary(image)) continue;  // a lone CONTINUE card among them
    char name[KW_KEYWORD_SIZE];
    kw::copy_field(name, image.data(), kw::fits_values::card_name(image).size());
    const int index = KW_access_kw(name);
    if (index == -1) {
      MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", name);
      continue;
    }
    CardValue v = kw::fits_values::read_card(image);
    if (v.kind == CardKind::malformed) {
      MSGRPT_printf(MSGRPT_stderr, "E", "KW_load_fits_values: %s has a string without its closing quote: %.80s\n",
                    name, cards[n].data());
      continue;
    }
    // A long string goes on over the CONTINUE cards that follow while it ends in "&".
    const std::size_t first = n;
    std::string part;
    while (v.quoted && !v.text.empty() && v.text.back() == '&' && n + 1 < cards.size() &&
           kw::fits_values::continued_part(card_image(cards[n + 1]), part)) {
      v.text.pop_back();
      v.text += part;
      ++n;
    }
    if (v.quoted && types.keeps_quotes(name)) v.text = kw::fits_values::quoted(v.text);

    // The raw value by the values file's rule, from the keyword's own card.
    char line[FITS_CARD_SIZE];
    std::memcpy(line, cards[first].data(), FITS_CARD_SIZE);
    const int raw = kw::text::raw_value(line);
    const int quality = v.text.empty() ? 0 : 1;
    KW_set_value(index, group, v.text.c_str());
    KW_set_raw(index, group, raw);
    KW_set_quality(index, group, quality);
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
