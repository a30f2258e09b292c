// kwtool check's value checks as calls of the library and the FITS layer.
#include "validate.h"

#include "fits_public.h"

namespace kwtool::validate {

namespace {

// The text of the first finding of `list`, or nothing; the list is released.
Problem first_text(KW_FINDINGS *list) {
  Problem p;
  if (const KW_FINDING *f = KW_findings_at(list, 0)) p = f->text;
  KW_findings_free(list);
  return p;
}

}  // namespace

std::string in_quotes(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string type_words(int datatype) {
  std::string text(KW_type_text(datatype, nullptr, 0), '\0');
  KW_type_text(datatype, text.data(), text.size() + 1);
  return text;
}

Problem card_value(int datatype, std::string_view value) {
  KW_FINDINGS *list = KW_findings_new();
  // Optional: a blank value gets no finding of its own here.
  KW_check_value(datatype, KW_OPTIONAL, std::string(value).c_str(), list);
  return first_text(list);
}

Problem card_name(std::string_view name) {
  KW_FINDINGS *list = KW_findings_new();
  KW_check_name(std::string(name).c_str(), list);
  return first_text(list);
}

std::optional<std::string> string_text(std::string_view field) {
  const int length = static_cast<int>(field.size());
  if (FITS_value_type(field.data(), length) != FITS_TYPE_STRING) return std::nullopt;
  FITS_CARD_PARTS parts;
  FITS_split_value(field.data(), length, &parts);
  const char *chars = field.data() + parts.text_begin;
  const int n = parts.text_end - parts.text_begin;
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  text.resize(static_cast<std::size_t>(FITS_string_text(chars, n, text.data(), n + 1)));
  return text;
}

std::string column_name(const char *comment) {
  std::string text(KW_column_name(comment, nullptr, 0), '\0');
  KW_column_name(comment, text.data(), text.size() + 1);
  return text;
}

}  // namespace kwtool::validate
