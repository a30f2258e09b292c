// kwtool's own output lines: texts from files and arguments shown as the message lines
// show them, so that no byte of a hostile file reaches the terminal raw.
#include <cstdio>

#include "msgrpt.h"
#include "tool.h"

namespace kwtool {

std::string shown_text(std::string_view text) {
  std::string out(text.size() + 1, '\0');
  std::size_t n = MSGRPT_shown_text(text.data(), text.size(), out.data(), out.size());
  if (n >= out.size()) {
    out.assign(n + 1, '\0');
    n = MSGRPT_shown_text(text.data(), text.size(), out.data(), out.size());
  }
  out.resize(n);
  return out;
}

std::string markup_text(std::string_view text) {
  std::string out;
  for (char c : shown_text(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void print_line(std::string_view line) {
  std::string text = shown_text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kwtool
