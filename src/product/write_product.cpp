// Writing a whole product by its plan into an open FITS file: the primary header, the
// image extensions frame by frame, the table's columns and rows.
#include <string>

#include "internal/errors.h"
#include "msgrpt.h"
#include "product/plan.h"

namespace {

void report(const std::string &text) { MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr); }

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
  return 1;
}

}  // namespace

extern "C" int KW_write_product(FITS_ID fits, const KW_PLAN *plan, int frames, const char *name) {
  return kw::Call::run("KW_write_product", -1, [](int r) { return r != 1; },
                       [&] { return write_product(fits, plan, frames, name); });
}
