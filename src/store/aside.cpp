// Setting the store aside while a load builds its replacement, and putting it back.
#include "store/aside.h"

#include <utility>

namespace kw::store {

HeaderListAside::HeaderListAside() : headers_(KW_first_header), save_(g_save) {
  lists_changed();
  KW_first_header = nullptr;
  g_save = SaveState{};
}

HeaderListAside::~HeaderListAside() {
  if (!kept_) return;
  discard_headers(KW_first_header);
  KW_first_header = headers_;
  lists_changed();
  g_save = save_;
}

void HeaderListAside::drop() {
  if (!kept_) return;
  kept_ = false;
  discard_headers(headers_);  // what KW_save_order keeps belongs to the new list now
  headers_ = nullptr;
}

StoreAside::Store StoreAside::take() {
  Store s{KW_array, KW_num_keywords, KW_num_alloc, KW_num_lines, KW_first_info, KW_first_header, g_save};
  KW_array = nullptr;
  KW_num_keywords = 0;
  KW_num_alloc = 0;
  KW_first_info = nullptr;
  KW_first_header = nullptr;
  g_save = SaveState{};
  lists_changed();
  // The record index follows the table in the globals; it is rebuilt from the chains.
  forget_record_index();
  return s;
}

void StoreAside::put(const Store &s) {
  KW_array = s.array;
  KW_num_keywords = s.num_keywords;
  KW_num_alloc = s.num_alloc;
  KW_num_lines = s.num_lines;
  KW_first_info = s.first_info;
  KW_first_header = s.first_header;
  g_save = s.save;
  lists_changed();
  forget_record_index();
}

StoreAside::StoreAside() : before_(take()) {}

StoreAside::~StoreAside() {
  if (!kept_) return;
  KW_free();
  put(before_);
}

void StoreAside::drop() {
  if (!kept_) return;
  kept_ = false;
  Store built = take();
  put(before_);
  KW_free();
  put(built);
}

}  // namespace kw::store
