// Fixtures for the writers' tests: a fresh store with helpers that build definitions
// and header layouts, with or without a recording FITS layer.
#pragma once

#include <string>

#include "internal/internal.h"
#include "support/recording_fits.h"
#include "support/store_fixture.h"

namespace kwtest {

class LayoutTest : public StoreTest {
 protected:
  // Appends a definition to the definition list and a layout entry for it to header
  // `header` (the entry's keyword index is the table's index of `keyword`, or -1).
  // Returns the layout entry.
  KW_ORDER *add(const char *header, const char *keyword, int datatype, int optional = KW_REQUIRED,
                const char *default_val = "", const char *comment = "") {
    auto *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, keyword);
    kw::copy_field(info->default_val, default_val);
    kw::copy_field(info->comment, comment);
    info->datatype = datatype;
    info->optional = optional;
    KW_INFO **link = &KW_first_info;
    while (*link != nullptr) link = &(*link)->next;
    *link = info;
    KW_save_order(header, saved_++, info);
    KW_ORDER *entry = KW_find_header(header)->first_keyword;
    while (entry->next != nullptr) entry = entry->next;
    return entry;
  }

  // Stores a value (and a raw value) of `keyword` for `group`.
  static void set(const char *keyword, int group, const char *value, int raw = 0) {
    int index = KW_access_kw(keyword);
    ASSERT_GT(index, 0) << keyword;
    KW_set_value(index, group, value);
    KW_set_raw(index, group, raw);
  }


 private:
  int saved_ = 0;
};

class WriterTest : public LayoutTest {
 protected:
  RecordingFits fits;
};

// `text` filled with blanks to 80 columns.
inline std::string card80(const std::string &text) { return text + std::string(80 - text.size(), ' '); }

}  // namespace kwtest
