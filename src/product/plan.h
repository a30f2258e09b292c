// The plan of a product: which header of a file holds which layout and group number,
// and what the writers make of those layouts, as KW_plan_new found them in the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/header_verify.h"
#include "kw_public.h"

// Once made, a plan is only read: its layouts' expectations are copies, so that it
// holds nothing of the store and any number of threads may verify files by it.
struct KW_PLAN_STR {
  int flags = 0;        // KW_PLAN_*
  std::string primary;  // "" when the primary header gets no layout
  std::vector<std::string> extensions;
  std::string table;  // "" for none
  std::optional<kw::checks::ExpectedLayout> primary_layout;
  std::vector<kw::checks::ExpectedLayout> extension_layouts;  // one for each of `extensions`
  std::optional<kw::checks::ExpectedLayout> table_layout;

  // The headers of a product of `frames` frames: the primary header, one image
  // extension for each frame and extension layout, the table.
  long headers(long frames) const {
    return 1 + frames * static_cast<long>(extensions.size()) + (table.empty() ? 0 : 1);
  }
  // Header `n` (from 0) of a product of `frames` frames (1 or more; a file may claim
  // more than a write makes). False for a header it has not.
  bool place(long frames, long n, KW_PLACE &out) const;
  // The extension layout of image extension `n` (1 to frames * extensions), as an
  // index into `extensions`.
  std::size_t extension_of(long n) const { return static_cast<std::size_t>((n - 1) % static_cast<long>(extensions.size())); }
  // Whether extension layout `which` names keyword `name` itself.
  bool names(std::size_t which, std::string_view name) const {
    return extension_layouts[which].name_ids.count(kw::checks::name_key(name)) > 0;
  }
};

// What KW_VERIFY_RULES holds: the allowed names and ignored rules of kw::checks.
struct KW_VERIFY_RULES_STR {
  kw::checks::VerifyRules rules;
};
