// The store set aside while a load builds its replacement, so that a load that fails
// leaves the store exactly as it was.
#pragma once

#include "kw_public.h"
#include "store/store.h"

namespace kw::store {

// The header list and what KW_save_order keeps, set aside: the globals hold no header
// list while the object lives. Unless drop() was called, the list built meanwhile is
// released when the object ends and the one set aside comes back.
class HeaderListAside {
 public:
  HeaderListAside();
  ~HeaderListAside();
  HeaderListAside(const HeaderListAside &) = delete;
  HeaderListAside &operator=(const HeaderListAside &) = delete;

  // The list built meanwhile stays; the one set aside is released.
  void drop();

 private:
  KW_HEADERS *headers_;
  SaveState save_;
  bool kept_ = true;
};

// The whole store (table with its values, definitions, layouts, KW_num_lines and what
// KW_save_order keeps) set aside: the globals hold an empty store while the object
// lives. Unless drop() was called, what was built meanwhile is released when the
// object ends and the store set aside comes back.
class StoreAside {
 public:
  StoreAside();
  ~StoreAside();
  StoreAside(const StoreAside &) = delete;
  StoreAside &operator=(const StoreAside &) = delete;

  // What was built meanwhile stays; the store set aside is released.
  void drop();

 private:
  struct Store {
    KW_ENTRY *array;
    int num_keywords;
    int num_alloc;
    int num_lines;
    KW_INFO *first_info;
    KW_HEADERS *first_header;
    SaveState save;
  };
  // The globals' store, leaving them empty.
  static Store take();
  // Into the globals, which hold no store.
  static void put(const Store &s);

  Store before_;
  bool kept_ = true;
};

}  // namespace kw::store
