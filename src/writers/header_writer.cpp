// The header card writer: one card per layout entry handed to the FITS layer, and the
// deletion of a header's keywords.
#include <cstring>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "store/store.h"
#include "strutil.h"
#include "writers/cards.h"

namespace {

using kw::fits::Card;
using kw::fits::CardNote;

void report_card_note(const Card &card, const char *name, const char *value, int width) {
  switch (card.note) {
    case CardNote::cut_to_68:
      MSGRPT_printf(MSGRPT_stderr, "D", "KW_write_keywords: %s value %s length = %d > 68", name, card.doubled,
                    card.length);
      break;
    case CardNote::over_width:
      MSGRPT_printf(MSGRPT_stderr, "D", "KW_write_keywords: %s value %s length = %d > %d", name, card.doubled,
                    card.length, width);
      break;
    case CardNote::not_finite:
      MSGRPT_printf(MSGRPT_stderr, "W", "KW_write_keywords: %s value %s is not a finite number; written undefined",
                    name, value);
      break;
    case CardNote::too_long:
      MSGRPT_printf(MSGRPT_stderr, "W",
                    "KW_write_keywords: %s value %s has %d characters, more than the %d of a card; written undefined",
                    name, value, card.length, kw::fits::kNumericWidth);
      break;
    default:
      break;
  }
}

int write_keywords(FITS_ID fits, const char *hdr_name, int group) {
  const KW_HEADERS *header = KW_find_header(hdr_name);
  if (header == nullptr) return -1;
  int result = 1;
  for (const KW_ORDER *entry = header->first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr) {
      MSGRPT_printf(MSGRPT_stderr, "W", "KW_write_keywords: %s has a layout entry without a definition", hdr_name);
      continue;
    }
    char name_buf[KW_KEYWORD_SIZE];
    char value_buf[KW_VALUE_SIZE];
    const char *name = name_buf;
    const char *value = value_buf;
    // The name and value text as KW_get_kw gives them, read where the store holds
    // them. An entry whose keyword is not in the table writes the definition's own
    // name and default.
    if (entry->keyword_index >= 0 && entry->keyword_index < KW_num_keywords) {
      if (kw::store::is_used(entry->keyword_index)) {
        kw::store::peek_kw(entry->keyword_index, group, name_buf, value_buf, &name, &value);
      } else {  // counted but no table: KW_get_kw's report, and nothing
        name_buf[0] = value_buf[0] = '\0';
        KW_get_kw(entry->keyword_index, group, name_buf, value_buf);
      }
    } else {
      kw::copy_field(name_buf, info->keyword);
      kw::copy_field(value_buf, info->default_val);
    }
    if (kw::fits::name_has_lower_case(name)) {
      if (name != name_buf) kw::copy_field(name_buf, name);
      STR_upper_c(name_buf, name_buf);
      name = name_buf;
    }
    if (info->optional == KW_FIXED) {
      if (std::memchr(info->default_val, '\0', KW_DEFAULT_SIZE) != nullptr) {
        value = info->default_val;
      } else {
        kw::copy_field(value_buf, info->default_val);
        value = value_buf;
      }
    }

    Card card;
    // The name lies in a field of its record's width (an entry's or name_buf), the
    // comment in its definition: build_card reads them as fields.
    kw::fits::build_card(
        {entry->keyword_index, name, value, info->comment, info->datatype, info->optional, true}, card);
    if (card.note == CardNote::skipped) continue;
    report_card_note(card, name, value, info->datatype);
    if (FITS_write_keyword(fits, card.text) != 1) {
      const std::string text = kw::fits_error_text();
      MSGRPT_printf(MSGRPT_stderr, "E", "%s", text.c_str());
      kw::note_error(text);
      MSGRPT_printf(MSGRPT_stderr, "E", "Error writing %s", card.text);
      result = -1;
    }
  }
  return result;
}

int delete_keywords(FITS_ID fits) {
  int keyword_count = 0;
  if (FITS_delete_keywords(fits, &keyword_count) == 1) {
    MSGRPT_printf(MSGRPT_stderr, "D", "deleted %d keywords\n", keyword_count);
    return 1;
  }
  const std::string text = kw::fits_error_text();
  MSGRPT_printf(MSGRPT_stderr, "E", "Error deleting keywords: %s\n", text.c_str());
  kw::note_error("Error deleting keywords: " + text);
  return -1;
}

}  // namespace

extern "C" {

int KW_write_keywords(FITS_ID fits, const char *hdr_name, const int group) {
  return kw::Call::run("KW_write_keywords", -1, [](int r) { return r != 1; },
                       [&] { return write_keywords(fits, hdr_name, group); });
}

int KW_delete_keywords(FITS_ID fits) {
  return kw::Call::run("KW_delete_keywords", -1, [](int r) { return r != 1; }, [&] { return delete_keywords(fits); });
}

}  // extern "C"
