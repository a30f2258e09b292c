// The cards of a FITS file as CFITSIO itself reads them, for the layer's tests.
#pragma once

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kwtest {

// The cards of header `hdu` of a file, as CFITSIO reads them (END not included): the
// first `count` of them, or all when `count` is negative.
inline std::vector<std::string> read_cards(const std::string &path, int hdu, int count = -1) {
  fitsfile *f = nullptr;
  int status = 0, type = 0, more = 0;
  std::vector<std::string> cards;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, &type, &status);
  if (count < 0) fits_get_hdrspace(f, &count, &more, &status);
  for (int k = 1; k <= count && status == 0; ++k) {
    char card[FLEN_CARD];
    fits_read_record(f, k, card, &status);
    cards.emplace_back(card);
  }
  int ignored = 0;
  fits_close_file(f, &ignored);
  EXPECT_EQ(status, 0) << path << " hdu " << hdu;
  return cards;
}

}  // namespace kwtest
