// Reading the value of a FITS header card through the FITS layer's parser: strings with
// their quotes undone, the CONTINUE cards of a long string, strings quoted again.
#include "fits_values/card_values.h"

#include <algorithm>
#include <cstring>

#include "internal/internal.h"
#include "kw_public.h"

namespace kw::fits_values {

// `chars` must not point into `out`, because the resize may move its characters.
void append_unquoted(std::string_view chars, std::string &out) {
  const std::size_t at = out.size();
  out.resize(at + chars.size() + 1);  // the text is never longer than its characters
  const int n = FITS_string_text(chars.data(), static_cast<int>(chars.size()), out.data() + at,
                                 static_cast<int>(chars.size() + 1));
  // Cuts off the spare room and the NUL; a result of zero or less leaves `out` at its former
  // length.
  out.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
}

Continuation append_continued(std::string_view card, std::string &text) {
  const SplitCard c = split(card);
  if (c.parts.kind != FITS_CARD_CONTINUE) return Continuation::none;
  if (c.parts.value != FITS_VALUE_STRING) return Continuation::broken;
  const ValueField f = value_of(c);
  append_unquoted(card.substr(f.begin, f.end - f.begin), text);
  return Continuation::joined;
}

// For example, O'Neil becomes 'O''Neil' and an empty text becomes ''. Nothing is padded or cut to
// fit a card.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace kw::fits_values

// Returns the length of the whole text even when `out` took less of it, so a result of `size` or
// more tells the caller that the copy was cut; -1 means there is no string to read.
extern "C" long KW_long_string(const char *cards, int count, char *out, size_t size, int *continue_cards,
                               int *stopped_short) {
  return kw::guard(-1L, [&]() -> long {
    namespace cv = kw::fits_values;
    // FITS_CARD_SIZE counts a closing NUL, but the cards here follow each other without one, 80
    // characters apiece.
    constexpr std::size_t kWidth = FITS_CARD_SIZE - 1;
    // Both counters are cleared before the first check, so they are set even when -1 is returned
    // for bad arguments.
    if (continue_cards != nullptr) *continue_cards = 0;
    if (stopped_short != nullptr) *stopped_short = 0;
    if (cards == nullptr || count < 1) return -1;
    const std::string_view all(cards, static_cast<std::size_t>(count) * kWidth);
    const cv::SplitCard first = cv::split(all.substr(0, kWidth));
    if (first.parts.value != FITS_VALUE_STRING) return -1;
    const cv::ValueField f = cv::value_of(first);
    std::string text;
    cv::append_unquoted(first.image.substr(f.begin, f.end - f.begin), text);
    const cv::LongString chain = cv::join_long_string(text, [&](std::size_t n) {
      // Card n after the first starts at (n + 1) * 80: with 3 cards, n = 1 gives 160, the last
      // one, and n = 2 gives 240, the end, where the empty view stops the chain.
      const std::size_t at = (n + 1) * kWidth;
      return at < all.size() ? all.substr(at, kWidth) : std::string_view();
    });
    if (continue_cards != nullptr) *continue_cards = static_cast<int>(chain.continue_cards);
    if (stopped_short != nullptr) *stopped_short = chain.stopped_short ? 1 : 0;
    if (out != nullptr && size > 0) {
      // One byte is held back for the NUL: a text of 9 characters with `size` 5 stores 4 and still
      // returns 9.
      const std::size_t n = std::min(text.size(), size - 1);
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
    }
    return static_cast<long>(text.size());
  });
}
