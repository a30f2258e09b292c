// A small scanner of SQL text that finds the "@name" parameter markers outside quoted
// texts and comments and numbers them for PostgreSQL.
#include "markers.h"

#include <cctype>
#include <cstddef>

namespace stdb {

namespace {

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position just past the quoted text that starts at `i` with `quote`; a doubled
// quote stands for itself, and with `backslash` a backslash escapes the next byte.
std::size_t skip_quoted(const std::string &s, std::size_t i, char quote, bool backslash) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (backslash && s[j] == '\\') {
      j += 2;
      continue;
    }
    if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

// When a dollar quote ($$ or $tag$) starts at `i`, the position just past its closing
// tag; otherwise `i`.
std::size_t skip_dollar_quoted(const std::string &s, std::size_t i) {
  std::size_t j = i + 1;
  if (j < s.size() && ident_start(s[j])) {
    while (j < s.size() && ident_char(s[j])) ++j;
  }
  if (j >= s.size() || s[j] != '$') return i;
  const std::string tag = s.substr(i, j - i + 1);
  std::size_t end = s.find(tag, j + 1);
  return end == std::string::npos ? s.size() : end + tag.size();
}

}  // namespace

Rewritten number_markers(const std::string &s) {
  Rewritten out;
  std::size_t i = 0;
  auto copy_to = [&](std::size_t end) {
    out.text.append(s, i, end - i);
    i = end;
  };
  while (i < s.size()) {
    const char c = s[i];
    const bool word_before = i > 0 && (ident_char(s[i - 1]) || s[i - 1] == '$');
    if (c == '\'') {
      // E'...' takes backslash escapes; a plain literal does not.
      const bool escapes = i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && !(i > 1 && ident_char(s[i - 2]));
      copy_to(skip_quoted(s, i, '\'', escapes));
    } else if (c == '"') {
      copy_to(skip_quoted(s, i, '"', false));
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      std::size_t end = s.find('\n', i);
      copy_to(end == std::string::npos ? s.size() : end);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      copy_to(end == std::string::npos ? s.size() : end + 2);
    } else if (c == '$' && !word_before) {
      std::size_t end = skip_dollar_quoted(s, i);
      copy_to(end == i ? i + 1 : end);
    } else if (c == '@' && i + 1 < s.size() && ident_start(s[i + 1])) {
      std::size_t end = i + 1;
      while (end < s.size() && ident_char(s[end])) ++end;
      const std::string name = s.substr(i + 1, end - i - 1);
      std::size_t number = 0;
      for (std::size_t k = 0; k < out.names.size(); ++k)
        if (out.names[k] == name) number = k + 1;
      if (number == 0) {
        out.names.push_back(name);
        number = out.names.size();
      }
      out.text += '$';
      out.text += std::to_string(number);
      i = end;
    } else {
      copy_to(i + 1);
    }
  }
  return out;
}

}  // namespace stdb
