// The text image of the keyword store.
#include "reliability/store_snapshot.h"

#include <sstream>

#include "kw_public.h"

namespace kwtest {

std::string store_snapshot() {
  std::ostringstream out;
  // The table pointer is printed only as 0 or 1, so a table rebuilt elsewhere with equal contents
  // gives the same text, while a change in spare slots alone still shows.
  out << "table " << (KW_array != nullptr) << " used " << KW_num_keywords << " of " << KW_num_alloc << "\n";
  // Slot 0 is included, and the null test keeps a released table from being indexed whatever the
  // count says.
  for (int i = 0; KW_array != nullptr && i < KW_num_keywords; ++i) {
    const KW_ENTRY &e = KW_array[i];
    out << i << " [" << e.keyword << "] default [" << e.default_val << "]";
    for (const KW_GROUP_STRUCT *r = e.group_vals; r != nullptr; r = r->next)
      out << " g" << r->group_number << "=[" << r->value_string << "]q" << r->quality << "r" << r->raw_value;
    out << "\n";
  }
  for (const KW_INFO *d = KW_first_info; d != nullptr; d = d->next) {
    out << "def [" << d->keyword << "] " << d->instrument << "/" << d->group << " type " << d->datatype << " opt "
        << d->optional << " [" << d->default_val << "] [" << d->comment << "]\n";
  }
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    out << "header [" << h->header_name << "]";
    // An entry with index 2 whose definition is OBJECT adds " 2:OBJECT"; one without a definition
    // adds "(none)" instead of following a null pointer.
    for (const KW_ORDER *o = h->first_keyword; o != nullptr; o = o->next)
      out << " " << o->keyword_index << ":" << (o->kw_info != nullptr ? o->kw_info->keyword : "(none)");
    out << "\n";
  }
  return out.str();
}

}  // namespace kwtest
