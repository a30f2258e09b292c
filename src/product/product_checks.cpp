// A product checked by its plan: the values about to be written into it, and the
// headers of a file held against the layouts the plan places in them, header by
// header, with the count and kinds of the headers and the table's rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checks/header_checks.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "product/plan.h"

namespace {

using namespace kw::checks;

int check_product(const KW_PLAN *plan, int frames, KW_FINDINGS *out) {
  if (plan == nullptr || frames < 1 || frames > KW_MAX_GROUPS) {
    MSGRPT_report_c("E", kw::format("KW_check_product: no plan, or %d frames where a product has 1 to %d", frames,
                                    KW_MAX_GROUPS).c_str(),
                    &MSGRPT_stderr);
    return -1;
  }
  KW_FINDINGS_STR own;
  KW_FINDINGS *list = out != nullptr ? out : &own;
  const int before = KW_findings_count(list);
  // Every layout is found before any is checked: the store may have changed since the
  // plan was made.
  const KW_HEADERS *primary = nullptr, *table = nullptr;
  if (!plan->primary.empty() && (primary = KW_find_header(plan->primary.c_str())) == nullptr) return -1;
  if (!plan->table.empty() && (table = KW_find_header(plan->table.c_str())) == nullptr) return -1;
  std::vector<HeaderChecker> extensions;
  for (const std::string &name : plan->extensions) {
    const KW_HEADERS *h = KW_find_header(name.c_str());
    if (h == nullptr) return -1;
    extensions.emplace_back(*h);
  }
  if (primary != nullptr) header_findings(*primary, 0, list);
  for (int frame = 1; frame <= frames; ++frame) {
    for (HeaderChecker &checker : extensions) checker.findings(frame - 1, list);
  }
  if (table != nullptr) {
    column_findings(*table, list);
    for (int frame = 1; frame <= frames; ++frame) row_findings(*table, frame - 1, list);
  }
  return KW_findings_count(list) - before;
}

// ---- Verifying -------------------------------------------------------------------------

// write makes at most this many frames, one per group number.
constexpr long kMaxFrames = KW_MAX_GROUPS;

std::string plural(long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Reads header `n` (from 0) of the product into `out`; false when it cannot be read.
using ReadHeader = std::function<bool(int n, HeaderCards &out)>;

// What a product's findings share: the list, the file's name and the headers' layouts.
struct Report {
  KW_FINDINGS *out;
  std::string source;

  void add(int header, const std::string &extname, const std::string &layout, Finding f) {
    f.header = header;
    f.extname = extname;
    f.layout = layout;
    f.source = source;
    kw::checks::add(out, std::move(f));
  }
  void add(int header, const std::string &extname, const std::string &layout, std::vector<Placed> &&placed) {
    for (Placed &p : placed) add(header, extname, layout, std::move(p.finding));
  }
  void add(int header, const std::string &extname, const std::string &layout, const Rule &rule, std::string keyword,
           std::string text, std::string value = {}) {
    Finding f;
    f.rule = rule.code;
    f.severity = rule.severity;
    f.keyword = std::move(keyword);
    f.value = std::move(value);
    f.text = std::move(text);
    add(header, extname, layout, std::move(f));
  }
};

// What the plan makes write produce, in words: "the primary header, FRAME for each
// of the table's 4 rows, and the table LOG".
std::string expected_words(const KW_PLAN &plan, long frames, bool frames_from_table) {
  std::string out = "the primary header";
  const std::vector<std::string> &extensions = plan.extensions;
  if (!extensions.empty()) {
    std::string names;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == extensions.size() ? " and " : ", ") + extensions[i];
    }
    out += ", " + names + " for each of " +
           (frames_from_table ? "the table's " + plural(frames, "row") : plural(frames, "frame"));
  }
  if (!plan.table.empty()) out += (extensions.empty() ? " and the table " : ", and the table ") + plan.table;
  return out;
}

// Holds the `headers` headers of a product against its plan. False when a header
// cannot be read.
bool verify_product(const KW_PLAN &plan, int headers, const ReadHeader &read, bool order, Report &report) {
  const ExpectedLayout *primary = plan.primary_layout ? &*plan.primary_layout : nullptr;
  const ExpectedLayout *table = plan.table_layout ? &*plan.table_layout : nullptr;
  const long per_frame = static_cast<long>(plan.extensions.size());
  HeaderCards h;

  // The table is the last header: a binary table there, or any header when there
  // are no image extensions to tell it from.
  int table_at = -1;
  long rows = 0, declared_rows = 0;
  bool table_is_table = false;
  if (table != nullptr && headers >= 2) {
    if (!read(headers - 1, h)) return false;
    table_is_table = string_of(h, "XTENSION") == "BINTABLE";
    if (table_is_table || per_frame == 0) table_at = headers - 1;
    if (table_is_table) {
      std::optional<std::string_view> naxis2 = field_of(h, "NAXIS2");
      declared_rows = naxis2 ? std::strtol(std::string(*naxis2).c_str(), nullptr, 10) : 0;
      // Held within bounds that keep the header counts below from overflowing; the
      // finding on NAXIS2 says that such a count cannot come from write anyway.
      rows = std::clamp(declared_rows, 0L, 1000L * 1000 * 1000);
    }
  }
  const long images = headers - 1 - (table_at >= 0 ? 1 : 0);
  long frames = 1;
  if (table_is_table) {
    frames = rows;
  } else if (per_frame > 0) {
    frames = std::clamp((images + per_frame - 1) / per_frame, 1L, kMaxFrames);
  }
  const long expected_images = frames * per_frame;
  const long expected = plan.headers(frames);
  const std::string implied =
      "the options imply " + std::to_string(expected) + ": " + expected_words(plan, frames, table_is_table);

  for (int n = 0; n < headers; ++n) {
    if (n > expected_images && n != table_at && n != 0) {
      if (n == expected_images + 1) {
        if (!read(n, h)) return false;
        const long extra = images - expected_images;
        report.add(n, string_of(h, "EXTNAME"), "", rule::kTooManyHeaders, "XTENSION",
                   (extra == 1 ? std::string("1 header") : std::to_string(extra) + " headers") +
                       " too many: the file has " + std::to_string(headers) + ", " + implied);
      }
      continue;
    }
    if (!read(n, h)) return false;
    const std::string extname = string_of(h, "EXTNAME");
    if (n == 0) {
      report.add(n, extname, plan.primary, check_header(h, primary, Role::primary, order));
      continue;
    }
    const std::string kind = string_of(h, "XTENSION");
    if (n == table_at) {
      if (!table_is_table) {
        const std::string value = shown(field_of(h, "XTENSION").value_or(""));
        report.add(n, extname, plan.table, rule::kNotTable, "XTENSION",
                   value + " where write puts the binary table of layout " + table->name, value);
        continue;
      }
      std::vector<Placed> placed = check_header(h, table, Role::table, order);
      if (declared_rows < 1 || declared_rows > kMaxFrames) {
        long at = 0;
        for (int i = 0; i < h.count; ++i) {
          FITS_CARD_PARTS parts;
          const std::string_view card = h.card(i);
          FITS_split_card(card.data(), static_cast<int>(card.size()), &parts);
          if (card.substr(0, static_cast<std::size_t>(parts.name_length)) == "NAXIS2") at = 2L * i + 1;
        }
        Placed p{at, {}};
        p.finding.rule = rule::kTableRows.code;
        p.finding.severity = rule::kTableRows.severity;
        p.finding.keyword = "NAXIS2";
        p.finding.value = std::to_string(declared_rows);
        p.finding.text = plural(declared_rows, "row") + ": write writes one row for each frame, and from 1 to " +
                         std::to_string(kMaxFrames) + " frames";
        placed.insert(std::upper_bound(placed.begin(), placed.end(), at,
                                       [](long a, const Placed &q) { return a < q.at; }),
                      std::move(p));
      }
      report.add(n, extname, plan.table, std::move(placed));
      continue;
    }
    const std::size_t which = plan.extension_of(n);  // where write put this image extension
    const ExpectedLayout &layout = plan.extension_layouts[which];
    if (kind != "IMAGE") {
      const std::string value = shown(field_of(h, "XTENSION").value_or(""));
      report.add(n, extname, plan.extensions[which], rule::kNotImage, "XTENSION",
                 value + " where write puts an image extension of layout " + layout.name, value);
      continue;
    }
    report.add(n, extname, plan.extensions[which], check_header(h, &layout, Role::image, order));
  }
  if (headers < expected) {
    const long missing = expected - headers;
    report.add(headers, "", "", rule::kTooFewHeaders, "XTENSION",
               (missing == 1 ? std::string("1 header") : std::to_string(missing) + " headers") +
                   " too few: the file has " + std::to_string(headers) + ", " + implied);
  }
  return true;
}

// Header `n` of the open file `fits`, read through the FITS layer.
bool read_fits_header(FITS_ID fits, int n, HeaderCards &out) {
  out.count = 0;
  if (FITS_move_to(fits, n + 1) != 1 || FITS_num_cards(fits, &out.count) != 1) return false;
  out.text.resize(static_cast<std::size_t>(out.count) * HeaderCards::kCardWidth);
  char card[FITS_CARD_SIZE];
  for (int i = 0; i < out.count; ++i) {
    if (FITS_read_card(fits, i + 1, card) != 1) return false;
    std::memcpy(out.text.data() + static_cast<std::size_t>(i) * HeaderCards::kCardWidth, card,
                HeaderCards::kCardWidth);
  }
  return true;
}

// `count` cards of 80 columns at `cards`, up to an END card.
void copy_cards(const char *cards, int count, HeaderCards &out) {
  int n = 0;
  while (n < count) {
    const char *card = cards + static_cast<std::size_t>(n) * HeaderCards::kCardWidth;
    FITS_CARD_PARTS parts;
    FITS_split_card(card, static_cast<int>(HeaderCards::kCardWidth), &parts);
    if (parts.kind == FITS_CARD_END) break;
    ++n;
  }
  out.count = n;
  out.text.assign(cards, cards + static_cast<std::size_t>(n) * HeaderCards::kCardWidth);
}

KW_FINDINGS *list_or(KW_FINDINGS *out, KW_FINDINGS_STR &own) { return out != nullptr ? out : &own; }

}  // namespace

extern "C" {

int KW_check_product(const KW_PLAN *plan, int frames, KW_FINDINGS *out) {
  return kw::guard(-1, [&] { return check_product(plan, frames, out); });
}

int KW_verify_product(const KW_PLAN *plan, FITS_ID fits, const char *source, int flags, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr) return -1;
    int headers = 0;
    if (FITS_num_headers(fits, &headers) != 1) return -1;
    KW_FINDINGS_STR own;
    Report report{list_or(out, own), source != nullptr ? source : ""};
    const bool read = verify_product(
        *plan, headers, [&](int n, HeaderCards &h) { return read_fits_header(fits, n, h); },
        (flags & KW_VERIFY_ORDER) != 0, report);
    return read ? headers : -1;
  });
}

int KW_verify_headers(const KW_PLAN *plan, const char *const *headers, const int *counts, int count,
                      const char *source, int flags, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr || count < 0 || (count > 0 && (headers == nullptr || counts == nullptr))) return -1;
    for (int n = 0; n < count; ++n)
      if (headers[n] == nullptr && counts[n] > 0) return -1;
    KW_FINDINGS_STR own;
    Report report{list_or(out, own), source != nullptr ? source : ""};
    verify_product(
        *plan, count,
        [&](int n, HeaderCards &h) {
          copy_cards(headers[n], std::max(counts[n], 0), h);
          return true;
        },
        (flags & KW_VERIFY_ORDER) != 0, report);
    return count;
  });
}

int KW_verify_header(const KW_PLAN *plan, int kind, const char *layout, const char *cards, int count, int header,
                     int flags, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr || (cards == nullptr && count > 0)) return -1;
    const std::string name = layout != nullptr ? layout : "";
    const ExpectedLayout *expected = nullptr;
    Role role = Role::primary;
    if (kind == KW_PLACE_PRIMARY) {
      if (!name.empty()) {
        if (!plan->primary_layout || plan->primary_layout->name != name) return -1;
        expected = &*plan->primary_layout;
      }
    } else if (kind == KW_PLACE_IMAGE) {
      role = Role::image;
      for (const ExpectedLayout &e : plan->extension_layouts)
        if (e.name == name) expected = &e;
      if (expected == nullptr) return -1;
    } else if (kind == KW_PLACE_TABLE) {
      role = Role::table;
      if (!plan->table_layout || plan->table_layout->name != name) return -1;
      expected = &*plan->table_layout;
    } else {
      return -1;
    }
    HeaderCards h;
    copy_cards(cards, std::max(count, 0), h);
    KW_FINDINGS_STR own;
    KW_FINDINGS *list = list_or(out, own);
    const int before = KW_findings_count(list);
    Report report{list, ""};
    report.add(header, string_of(h, "EXTNAME"), name, check_header(h, expected, role, (flags & KW_VERIFY_ORDER) != 0));
    return KW_findings_count(list) - before;
  });
}

}  // extern "C"
