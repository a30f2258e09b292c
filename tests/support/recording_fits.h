// A recording FITS layer for the writers' tests: it keeps every card and row handed
// over and can fail on a chosen call.
#pragma once

#include <string>
#include <vector>

#include "fits_public.h"

namespace kwtest {

// While one exists, the FITS_write_keyword, FITS_write_row, FITS_delete_keywords,
// FITS_err and FITS_errmsg of the test program record into it, and FITS_num_cards and
// FITS_read_card read the current header from it. Without one, every call fails.
class RecordingFits {
 public:
  // The code and text every failure reports.
  static constexpr int kFailCode = 108;
  static constexpr const char *kFailText = "recorded failure";

  RecordingFits();
  ~RecordingFits();
  RecordingFits(const RecordingFits &) = delete;
  RecordingFits &operator=(const RecordingFits &) = delete;

  // The `n`-th call from now (1 = the next) of FITS_write_keyword, FITS_write_row,
  // FITS_delete_keywords, FITS_num_cards or FITS_read_card fails, and so does every
  // later one when `and_after` is set.
  void fail_on_call(int n, bool and_after = false);

  // What FITS_delete_keywords stores in its count.
  int delete_count = 0;

  // Cards as handed over (a failed call records its card too), rows as bytes, and the
  // handle of every call, in call order.
  std::vector<std::string> cards;
  std::vector<std::vector<unsigned char>> rows;
  std::vector<FITS_ID> handles;
  int calls = 0;

  // The current header that FITS_num_cards counts and FITS_read_card hands out, each
  // card filled with blanks to 80 columns (a longer one cut).
  std::vector<std::string> header;

  // Row width: the sum of the widths of the TFORM cards recorded so far (E and J 4
  // bytes, D 8), the way the real layer learns it.
  int row_width() const;

  // Used by the FITS_ functions of the double.
  bool next_call_fails();

 private:
  int fail_at_ = 0;
  bool fail_after_ = false;
};

}  // namespace kwtest
