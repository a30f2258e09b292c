// The recording FITS layer: the FITS_ functions the writers call, defined by the test
// program itself, so that they are served before the real layer's.
#include "support/recording_fits.h"

#include <cstring>

namespace kwtest {

namespace {
// The FITS_ functions below find the active recorder through this pointer, which the constructor
// sets and the destructor clears, so only one RecordingFits may exist at a time. A call that takes
// a handle records it, asks next_call_fails() whether to fail, and returns 1 for success or 0 for
// failure. The code of an injected failure stays in last_code for FITS_err until the next recorder
// is constructed.
RecordingFits *current = nullptr;
int last_code = 0;
}  // namespace

RecordingFits::RecordingFits() { current = this; last_code = 0; }
RecordingFits::~RecordingFits() { current = nullptr; }

void RecordingFits::fail_on_call(int n, bool and_after) {
  // Kept as an absolute call number: after 3 calls, n = 2 makes call 5 fail.
  fail_at_ = calls + n;
  fail_after_ = and_after;
}

bool RecordingFits::next_call_fails() {
  ++calls;
  // Zero means no failure is planned.
  bool fails = fail_at_ > 0 && (calls == fail_at_ || (fail_after_ && calls > fail_at_));
  if (fails) last_code = kFailCode;
  return fails;
}

int RecordingFits::row_width() const {
  int width = 0;
  for (const std::string &card : cards) {
    if (card.compare(0, 5, "TFORM") != 0 || card.size() < 12) continue;
    // In a card such as TFORM1  = 'D       ' the quote is at index 10 and the type letter at 11.
    // Columns D, E and J add up to 8 + 4 + 4 = 16 bytes.
    width += card[11] == 'D' ? 8 : 4;
  }
  return width;
}

}  // namespace kwtest

using kwtest::current;

extern "C" {

int FITS_write_keyword(FITS_ID fits, const char *card) {
  if (current == nullptr) return 0;
  current->handles.push_back(fits);
  current->cards.emplace_back(card);
  return current->next_call_fails() ? 0 : 1;
}

int FITS_write_row(FITS_ID fits, void *row) {
  if (current == nullptr) return 0;
  current->handles.push_back(fits);
  const auto *bytes = static_cast<const unsigned char *>(row);
  // The row is copied at the width known now, so the TFORM cards must be written first; without
  // them it is recorded as empty.
  current->rows.emplace_back(bytes, bytes + current->row_width());
  return current->next_call_fails() ? 0 : 1;
}

int FITS_delete_keywords(FITS_ID fits, int *count) {
  if (current == nullptr) return 0;
  current->handles.push_back(fits);
  if (current->next_call_fails()) return 0;
  *count = current->delete_count;
  return 1;
}

int FITS_num_cards(FITS_ID fits, int *count) {
  if (current == nullptr) return 0;
  current->handles.push_back(fits);
  if (current->next_call_fails()) return 0;
  *count = static_cast<int>(current->header.size());
  return 1;
}

int FITS_read_card(FITS_ID fits, int n, char *card) {
  if (current == nullptr) return 0;
  current->handles.push_back(fits);
  // Card numbers start at 1. The failure check comes first, so a call with a number out of range
  // is counted too.
  if (current->next_call_fails() || n < 1 || n > static_cast<int>(current->header.size())) return 0;
  std::string text = current->header[static_cast<std::size_t>(n - 1)];
  text.resize(80, ' ');
  std::memcpy(card, text.c_str(), FITS_CARD_SIZE);
  return 1;
}

int FITS_err(void) { return kwtest::last_code; }

const char *FITS_errmsg(int code) { return code == kwtest::RecordingFits::kFailCode ? kwtest::RecordingFits::kFailText : "?"; }

}  // extern "C"
