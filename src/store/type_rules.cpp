// The type and optional rules of both routes, and their calls of the C interface.
#include "store/type_rules.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/internal.h"
#include "kw_public.h"

namespace kw::store {
namespace {

// The number after a C type's letter: one leading "0" skipped, then as atoi reads it.
int string_width(const char *type) {
  const char *digits = type + 1;
  if (*digits == '0') ++digits;
  return std::atoi(digits);
}

}  // namespace

int text_type_code(const char *type, bool *fell_through) {
  if (fell_through != nullptr) *fell_through = false;
  if (std::strncmp(type, "COM", 3) == 0) return KW_TYPE_COMMENT;
  if (std::strncmp(type, "CHR", 3) == 0) return 18;
  if (type[0] == 'C') return string_width(type);
  if (std::strncmp(type, "R4", 2) == 0) return KW_TYPE_REAL4;
  if (std::strncmp(type, "R8", 2) == 0) return KW_TYPE_REAL8;
  if (type[0] == 'L') return KW_TYPE_LOGICAL;
  if (fell_through != nullptr) *fell_through = true;
  return KW_TYPE_INTEGER;
}

int optional_code(const char *optional) {
  if (optional[0] == 'Y') return KW_OPTIONAL;
  if (optional[0] == 'C') return KW_FIXED;
  return KW_REQUIRED;
}

}  // namespace kw::store

using namespace kw::store;

extern "C" {

int KW_type_code(const char *type, int route) {
  if (type == nullptr) type = "";
  return route == KW_DATABASE_ROUTE ? database_type_code(type) : text_type_code(type);
}

int KW_optional_code(const char *optional) { return optional_code(optional != nullptr ? optional : ""); }

int KW_database_type_text(const char *type, char *text, int size) {
  if (type == nullptr) type = "";
  const int datatype = text_type_code(type);
  if (text == nullptr || size <= 0) return datatype;
  return kw::guard(datatype, [&] {
    std::string out = type;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (database_type_code(out.c_str()) != datatype) {
      // The plain text of the type, when the layout query reads it so.
      std::string plain;
      switch (datatype) {
        case KW_TYPE_COMMENT: plain = "COM"; break;
        case KW_TYPE_INTEGER: plain = "I4"; break;
        case KW_TYPE_REAL4: plain = "R4"; break;
        case KW_TYPE_REAL8: plain = "R8"; break;
        case KW_TYPE_LOGICAL: plain = "L"; break;
        case KW_TYPE_NOWIDTH: plain = "C"; break;
        default: plain = "C" + std::to_string(datatype); break;
      }
      if (database_type_code(plain.c_str()) == datatype) out = plain;
    }
    kw::copy_field(text, static_cast<std::size_t>(size), out.c_str(), out.size());
    return datatype;
  });
}

}  // extern "C"
