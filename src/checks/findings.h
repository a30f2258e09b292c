// The list of findings behind KW_FINDINGS, for the checks to add to.
#pragma once

#include <deque>
#include <string>

#include "kw_public.h"

namespace kw::checks {

// What a check knows of one finding; the list keeps its own copies of the texts.
struct Finding {
  int rule = 0;
  char severity = 'W';
  int header = -1;
  int frame = 0;
  long line = 0;
  std::string source;
  std::string layout;
  std::string extname;
  std::string keyword;
  std::string value;
  std::string text;
};

}  // namespace kw::checks

// The texts live beside their records; a deque keeps both where they are as it grows.
struct KW_FINDINGS_STR {
  std::deque<kw::checks::Finding> kept;
  std::deque<KW_FINDING> records;

  // Appends `f`; the record's texts point into the kept copy.
  void add(kw::checks::Finding f);
};

namespace kw::checks {

// Appends `f` to `list` (null is ignored).
inline void add(KW_FINDINGS *list, Finding f) {
  if (list != nullptr) list->add(std::move(f));
}

}  // namespace kw::checks
