// Writing a whole product by its plan into an open FITS file: the primary header, the
// image extensions frame by frame, the table's columns and rows.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "checks/value_rules.h"
#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "product/plan.h"
#include "writers/cards.h"

namespace {

void report(const std::string &text) { MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr); }

// The EXTNAME of the current header as readers compare it (its string's text, letter
// case aside), or "" when it has none or it is no string.
std::string current_extname(FITS_ID fits, int &card_number) {
  char card[FITS_CARD_SIZE];
  card_number = 0;
  if (FITS_find_card(fits, "EXTNAME", &card_number, card) != 1) return {};
  FITS_CARD_PARTS parts;
  FITS_split_card(card, FITS_CARD_SIZE - 1, &parts);
  if (parts.kind != FITS_CARD_VALUE) return {};
  const std::optional<std::string> text =
      kw::checks::string_text(std::string_view(card + parts.field_begin,
                                               static_cast<std::size_t>(parts.field_end - parts.field_begin)));
  std::string key = text.value_or("");
  for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Inserts EXTVER = `frame` right after the EXTNAME card of header `hdu` (from 1), then
// makes header `back` the current one again (`hdu` may be the current one).
bool insert_extver(FITS_ID fits, int hdu, int frame, int back, const std::string &file) {
  kw::fits::Card card;
  const std::string value = std::to_string(frame);
  kw::fits::build_card({1, "EXTVER", value.c_str(), "frame number", KW_TYPE_INTEGER, KW_REQUIRED}, card);
  int at = 0;
  const bool elsewhere = hdu != back;
  const bool done = (!elsewhere || FITS_move_to(fits, hdu) == 1) && !current_extname(fits, at).empty() &&
                    FITS_insert_card(fits, at + 1, card.text) == 1 && (!elsewhere || FITS_move_to(fits, back) == 1);
  if (!done) report(kw::format("Cannot write EXTVER into header %d of %s: ", hdu - 1, file.c_str()) + kw::fits_error_text());
  return done;
}

// Where the image extensions of each EXTNAME are: the first one's header and frame, and
// whether it has its EXTVER yet.
struct FirstOfName {
  int hdu = 0;
  int frame = 0;
  bool numbered = false;
};

int write_product(FITS_ID fits, const KW_PLAN *plan, int frames, const char *name) {
  const std::string file = name != nullptr ? name : "";
  if (plan == nullptr) {
    report("KW_write_product: no plan");
    return -1;
  }
  if (frames < 1 || frames > KW_MAX_GROUPS) {
    report(kw::format("KW_write_product: %d frames; a product has 1 to %d", frames, KW_MAX_GROUPS));
    return -1;
  }
  const long headers = plan->headers(frames);
  // With KW_PLAN_EXTVER, an image extension whose EXTNAME another one of the product has
  // too gets EXTVER = its frame right after EXTNAME (the first one of a name once the
  // second shows that it repeats), unless its layout names EXTVER itself.
  const bool extver = (plan->flags & KW_PLAN_EXTVER) != 0;
  std::map<std::string, FirstOfName> names;
  for (long n = 0; n < headers; ++n) {
    KW_PLACE place;
    plan->place(frames, n, place);
    if (place.kind == KW_PLACE_PRIMARY) {
      if (place.layout[0] == '\0') continue;
      if (KW_write_keywords(fits, place.layout, 0) != 1) {
        report("Cannot write header " + plan->primary + " to " + file);
        return -1;
      }
    } else if (place.kind == KW_PLACE_IMAGE) {
      if (FITS_new_image(fits) != 1) {
        report("Cannot start an image extension in " + file + ": " + kw::fits_error_text());
        return -1;
      }
      if (KW_write_keywords(fits, place.layout, place.group) != 1) {
        report(kw::format("Cannot write header %s of frame %d to %s", place.layout, place.frame, file.c_str()));
        return -1;
      }
      const std::size_t which = plan->extension_of(n);
      if (extver && plan->names(which, "EXTNAME") && !plan->names(which, "EXTVER")) {
        int at = 0;
        const std::string key = current_extname(fits, at);
        if (!key.empty()) {
          const int hdu = static_cast<int>(n) + 1;
          auto [first, added] = names.try_emplace(key, FirstOfName{hdu, place.frame, false});
          if (!added) {
            if (!first->second.numbered &&
                !insert_extver(fits, first->second.hdu, first->second.frame, hdu, file))
              return -1;
            first->second.numbered = true;
            if (!insert_extver(fits, hdu, place.frame, hdu, file)) return -1;
          }
        }
      }
    } else {
      if (FITS_new_table(fits) != 1) {
        report("Cannot start a binary table in " + file + ": " + kw::fits_error_text());
        return -1;
      }
      if (KW_tform_keywords(fits, place.layout) != 1) {
        report("Cannot write the columns of table " + plan->table + " to " + file);
        return -1;
      }
      for (int frame = 1; frame <= frames; ++frame) {
        if (KW_tform_row(fits, frame - 1, place.layout) != 1) {
          report(kw::format("Cannot write row %d of table %s to %s", frame, place.layout, file.c_str()));
          return -1;
        }
      }
    }
  }
  if ((plan->flags & KW_PLAN_CHECKSUM) != 0 && FITS_write_checksums(fits) != 1) {
    report("Cannot write the checksums of " + file + ": " + kw::fits_error_text());
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" int KW_write_product(FITS_ID fits, const KW_PLAN *plan, int frames, const char *name) {
  return kw::Call::run("KW_write_product", -1, [](int r) { return r != 1; },
                       [&] { return write_product(fits, plan, frames, name); });
}
