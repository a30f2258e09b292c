// A product checked by its plan: the values about to be written into it, and the
// headers of a file held against the layouts the plan places in them, header by
// header, with the count and kinds of the headers and the table's rows.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "checks/header_checks.h"
#include "fits_values/card_values.h"
#include "internal/errors.h"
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

// Reads header `n` (from 0) of the product into `out`; false when it cannot be read.
using ReadHeader = std::function<bool(int n, HeaderCards &out)>;
// The sums of header `n`, the one read last; false when they cannot be read. A product
// without a file (headers in memory) has none to give.
using ReadSums = std::function<bool(int n, FITS_SUMS &out)>;

// What one header of a product found, kept until the product is whole: EXTVER is held
// against the EXTNAMEs of every image extension.
struct HeaderReport {
  int header;
  std::string extname;
  std::string layout;
  std::vector<Placed> placed;
};

// What a product's findings share: the list, the file's name and the rules; the
// findings of its headers, in header order.
struct Report {
  KW_FINDINGS *out;
  std::string source;
  const VerifyRules &rules;
  std::vector<HeaderReport> headers;

  HeaderReport &at(int header, const std::string &extname, const std::string &layout) {
    if (headers.empty() || headers.back().header != header) headers.push_back({header, extname, layout, {}});
    return headers.back();
  }
  void add(int header, const std::string &extname, const std::string &layout, std::vector<Placed> &&placed) {
    HeaderReport &r = at(header, extname, layout);
    for (Placed &p : placed) r.placed.push_back(std::move(p));
  }
  void add(int header, const std::string &extname, const std::string &layout, const Rule &rule, std::string keyword,
           std::string text, std::string value = {}) {
    HeaderReport &r = at(header, extname, layout);
    r.placed.push_back(kw::checks::placed(0, rule, std::move(keyword), std::move(text), std::move(value)));
  }
  // A finding of the file as a whole: no header, keyword or value.
  void file(const Rule &rule, std::string text) {
    if (rules.ignores(rule.code)) return;
    Finding f;
    f.rule = rule.code;
    f.severity = rule.severity;
    f.text = std::move(text);
    f.source = source;
    kw::checks::add(out, std::move(f));
  }
  // Hands the findings to the list, header by header, those of rules ignored left out.
  void flush() {
    for (HeaderReport &r : headers) {
      for (Placed &p : r.placed) {
        if (rules.ignores(p.finding.rule)) continue;
        p.finding.header = r.header;
        p.finding.extname = r.extname;
        p.finding.layout = r.layout;
        p.finding.source = source;
        kw::checks::add(out, std::move(p.finding));
      }
    }
    headers.clear();
  }
};

// Puts `p` among the findings of `placed` (in the order of their places), after those
// of its own place.
void insert_placed(std::vector<Placed> &placed, Placed p) {
  placed.insert(std::upper_bound(placed.begin(), placed.end(), p.at, [](long a, const Placed &q) { return a < q.at; }),
                std::move(p));
}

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

// The EXTNAME and EXTVER of an image extension, to hold its EXTVER against the other
// extensions of its EXTNAME once the product is whole.
struct ImageVersion {
  std::size_t report;  // its entry in Report::headers
  int frame;
  std::string key;      // its EXTNAME as readers compare it (upper case); "" for none
  int extname_card;     // from 0
  int extver_card;      // from 0; -1 for none
  std::string_view extver_field;
  std::string extver_text;  // the field, kept past the header's cards
  bool layout_names;    // its layout names EXTVER itself
};

// The findings of the CHECKSUM and DATASUM cards of a header against its sums.
void sum_findings(const HeaderCards &h, const FITS_SUMS &sums, std::vector<Placed> &placed) {
  std::string_view field;
  if (sums.checksum == FITS_SUM_BAD) {
    const int card = card_of(h, "CHECKSUM", field);
    const std::string value = shown(field);
    std::string text = value + ": the header and its data do not sum to what CHECKSUM makes them (they changed "
                               "after it was written)";
    if (sums.expected[0] != '\0') text += "; they call for " + kw::fits_values::quoted(sums.expected);
    insert_placed(placed, kw::checks::placed(2L * card + 1, rule::kChecksumDiffers, "CHECKSUM", text, value));
  }
  if (sums.datasum == FITS_SUM_BAD) {
    const int card = card_of(h, "DATASUM", field);
    const std::string value = shown(field);
    insert_placed(placed, kw::checks::placed(2L * card + 1, rule::kDatasumDiffers, "DATASUM",
                                             value + " where the data sum to " + std::to_string(sums.data), value));
  }
}

// Holds the `headers` headers of a product against its plan. False when a header
// cannot be read.
bool verify_product(const KW_PLAN &plan, int headers, const ReadHeader &read, const ReadSums &sums, Report &report) {
  const VerifyRules &rules = report.rules;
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
  std::vector<ImageVersion> versions;

  // The findings of the sums of the header just read, when it has CHECKSUM or DATASUM.
  auto with_sums = [&](int n, std::vector<Placed> &placed) {
    if (!sums) return true;
    std::string_view field;
    if (card_of(h, "CHECKSUM", field) < 0 && card_of(h, "DATASUM", field) < 0) return true;
    FITS_SUMS found{};
    if (!sums(n, found)) return false;
    sum_findings(h, found, placed);
    return true;
  };

  for (int n = 0; n < headers; ++n) {
    if (n > expected_images && n != table_at && n != 0) {
      if (n == expected_images + 1) {
        if (!read(n, h)) return false;
        const long extra = images - expected_images;
        report.add(n, string_of(h, "EXTNAME"), "", rule::kTooManyHeaders, "XTENSION",
                   plural(extra, "header") + " too many: the file has " + std::to_string(headers) + ", " + implied);
      }
      continue;
    }
    if (!read(n, h)) return false;
    const std::string extname = string_of(h, "EXTNAME");
    if (n == 0) {
      std::vector<Placed> placed = check_header(h, primary, Role::primary, rules);
      if (!with_sums(n, placed)) return false;
      report.add(n, extname, plan.primary, std::move(placed));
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
      std::vector<Placed> placed = check_header(h, table, Role::table, rules);
      if (declared_rows < 1 || declared_rows > kMaxFrames) {
        long at = 0;
        for (int i = 0; i < h.count; ++i) {
          FITS_CARD_PARTS parts;
          const std::string_view card = h.card(i);
          FITS_split_card(card.data(), static_cast<int>(card.size()), &parts);
          if (card.substr(0, static_cast<std::size_t>(parts.name_length)) == "NAXIS2") at = 2L * i + 1;
        }
        insert_placed(placed, kw::checks::placed(at, rule::kTableRows, "NAXIS2",
                                                 plural(declared_rows, "row") +
                                                     ": write writes one row for each frame, and from 1 to " +
                                                     std::to_string(kMaxFrames) + " frames",
                                                 std::to_string(declared_rows)));
      }
      if (!with_sums(n, placed)) return false;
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
    std::vector<Placed> placed = check_header(h, &layout, Role::image, rules);
    if (!with_sums(n, placed)) return false;
    report.add(n, extname, plan.extensions[which], std::move(placed));
    ImageVersion v{report.headers.size() - 1, static_cast<int>((n - 1) / per_frame + 1), {}, -1, -1, {}, {},
                   plan.names(which, "EXTVER")};
    std::string_view field;
    v.extname_card = card_of(h, "EXTNAME", field);
    if (v.extname_card >= 0) {
      v.key = extname;
      for (char &c : v.key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    v.extver_card = card_of(h, "EXTVER", v.extver_field);
    v.extver_text = std::string(v.extver_field);
    versions.push_back(std::move(v));
  }
  if (headers < expected) {
    const long missing = expected - headers;
    report.add(headers, "", "", rule::kTooFewHeaders, "XTENSION",
               plural(missing, "header") + " too few: the file has " + std::to_string(headers) + ", " + implied);
  }

  // EXTVER, where write gives it: in each image extension whose EXTNAME another one has.
  std::map<std::string, int> named;
  for (const ImageVersion &v : versions)
    if (!v.key.empty()) ++named[v.key];
  for (const ImageVersion &v : versions) {
    if (v.key.empty() || v.layout_names || named[v.key] < 2) continue;
    std::vector<Placed> &placed = report.headers[v.report].placed;
    const std::string frame = std::to_string(v.frame);
    const std::string why = "EXTNAME " + kw::fits_values::quoted(v.key) + " is that of " +
                            std::to_string(named[v.key]) + " image extensions, and write gives each EXTVER = its frame";
    if (v.extver_card < 0) {
      if ((plan.flags & KW_PLAN_EXTVER) != 0)
        insert_placed(placed, kw::checks::placed(2L * v.extname_card + 2, rule::kExtverMissing, "EXTVER",
                                                 "missing: " + why + " (" + frame + ")"));
    } else if (!FITS_same_value(v.extver_text.data(), static_cast<int>(v.extver_text.size()), frame.data(),
                                static_cast<int>(frame.size()))) {
      const std::string value = shown(v.extver_text);
      insert_placed(placed, kw::checks::placed(2L * v.extver_card + 1, rule::kExtverDiffers, "EXTVER",
                                               value + " where this is frame " + frame + ": " + why, value));
    }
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

// Verifies the product in the open read-only file `fits`; the number of its headers, or
// -1 when a header cannot be read (FITS_err() says why).
int verify_open_file(const KW_PLAN &plan, FITS_ID fits, Report &report) {
  int headers = 0;
  if (FITS_num_headers(fits, &headers) != 1) return -1;
  const bool read = verify_product(
      plan, headers, [&](int n, HeaderCards &h) { return read_fits_header(fits, n, h); },
      [&](int, FITS_SUMS &sums) { return FITS_check_sums(fits, &sums) == 1; }, report);
  report.flush();
  return read ? headers : -1;
}

// The status the FITS layer gives a file it cannot open (CFITSIO's FILE_NOT_OPENED).
constexpr int kFileNotOpened = 104;

// The finding of a file that FITS_open_readonly refused, by what the layer says of it.
void refused_file(Report &report) {
  const int code = FITS_err();
  const long long cut = FITS_truncated_at();
  const std::string why = kw::fits_error_text();
  if (cut >= 0) {
    report.file(rule::kTruncated, "truncated at byte " + std::to_string(cut) + ": it ends before its headers and data do (" +
                                      why + ")");
  } else if (code == FITS_E_DAMAGED) {
    report.file(rule::kDamaged, "not a whole FITS file (" + why + ")");
  } else if (code == kFileNotOpened || code == FITS_E_NOT_REGULAR || code == FITS_E_FILE ||
             code == FITS_E_COMPRESSED || code == FITS_E_MEMORY || code == FITS_E_ARGUMENT) {
    report.file(rule::kUnreadable, "cannot be read (" + why + ")");
  } else {
    report.file(rule::kNotFits, "not a FITS file: its first header cannot be read (" + why + ")");
  }
}

int verify_file(const KW_PLAN &plan, const VerifyRules &rules, const char *path, KW_FINDINGS *out) {
  Report report{out, path, rules, {}};
  FITS_ID fits = 0;
  if (FITS_open_readonly(path, &fits) != 1) {
    refused_file(report);
    return -1;
  }
  const int headers = verify_open_file(plan, fits, report);
  if (headers < 0) report.file(rule::kUnreadable, "cannot be read (" + kw::fits_error_text() + ")");
  FITS_close(fits);
  return headers;
}

// A pattern of --allow in upper case, or "" for one that names nothing.
std::string allowed_pattern(std::string_view pattern) {
  while (!pattern.empty() && std::isspace(static_cast<unsigned char>(pattern.front()))) pattern.remove_prefix(1);
  while (!pattern.empty() && std::isspace(static_cast<unsigned char>(pattern.back()))) pattern.remove_suffix(1);
  std::string out(pattern);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int allow(VerifyRules &rules, const char *pattern) {
  const std::string text = pattern != nullptr ? pattern : "";
  if (text.size() > 1 && text[0] == '@') {
    // A file of patterns, one a line; blank lines and lines that begin with # are none.
    FILE *f = std::fopen(text.c_str() + 1, "r");
    if (f == nullptr) {
      kw::report_error("Cannot read the patterns of " + text + ": " + std::strerror(errno));
      return -1;
    }
    std::vector<std::string> found;
    std::string line;
    for (int c = 0; c != EOF;) {
      c = std::fgetc(f);
      if (c != '\n' && c != EOF) {
        line += static_cast<char>(c);
        continue;
      }
      const std::string p = allowed_pattern(line);
      line.clear();
      if (!p.empty() && p[0] != '#') found.push_back(p);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      kw::report_error("Cannot read the patterns of " + text);
      return -1;
    }
    rules.allowed.insert(rules.allowed.end(), found.begin(), found.end());
    return 1;
  }
  const std::string p = allowed_pattern(text);
  if (p.empty()) {
    kw::report_error("An empty pattern allows no keyword");
    return -1;
  }
  rules.allowed.push_back(p);
  return 1;
}

int ignore(VerifyRules &rules, const char *rule) {
  const std::string text = rule != nullptr ? rule : "";
  int code = KW_rule_code(text.c_str());
  if (code < 0 && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 6) {
    code = std::atoi(text.c_str());
    if (KW_rule_name(code) == nullptr) code = -1;
  }
  if (code < 0) {
    kw::report_error("No rule has the code or name " + text);
    return -1;
  }
  rules.ignored.push_back(code);
  return 1;
}

const VerifyRules kDefaultRules;

VerifyRules rules_of(int flags) {
  VerifyRules rules;
  rules.flags = flags;
  return rules;
}

}  // namespace

extern "C" {

int KW_check_product(const KW_PLAN *plan, int frames, KW_FINDINGS *out) {
  return kw::guard(-1, [&] { return check_product(plan, frames, out); });
}

int KW_verify_product(const KW_PLAN *plan, FITS_ID fits, const char *source, int flags, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr) return -1;
    KW_FINDINGS_STR own;
    const VerifyRules rules = rules_of(flags);
    Report report{list_or(out, own), source != nullptr ? source : "", rules, {}};
    return verify_open_file(*plan, fits, report);
  });
}

int KW_verify_headers(const KW_PLAN *plan, const char *const *headers, const int *counts, int count,
                      const char *source, int flags, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr || count < 0 || (count > 0 && (headers == nullptr || counts == nullptr))) return -1;
    for (int n = 0; n < count; ++n)
      if (headers[n] == nullptr && counts[n] > 0) return -1;
    KW_FINDINGS_STR own;
    const VerifyRules rules = rules_of(flags);
    Report report{list_or(out, own), source != nullptr ? source : "", rules, {}};
    verify_product(
        *plan, count,
        [&](int n, HeaderCards &h) {
          copy_cards(headers[n], std::max(counts[n], 0), h);
          return true;
        },
        nullptr, report);
    report.flush();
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
    const VerifyRules rules = rules_of(flags);
    Report report{list, "", rules, {}};
    report.add(header, string_of(h, "EXTNAME"), name, check_header(h, expected, role, rules));
    report.flush();
    return KW_findings_count(list) - before;
  });
}

KW_VERIFY_RULES *KW_verify_rules_new(int flags) {
  return kw::guard(static_cast<KW_VERIFY_RULES *>(nullptr), [&] {
    auto *rules = new KW_VERIFY_RULES_STR;
    rules->rules.flags = flags;
    return rules;
  });
}

void KW_verify_rules_free(KW_VERIFY_RULES *rules) { delete rules; }

int KW_verify_rules_allow(KW_VERIFY_RULES *rules, const char *pattern) {
  return kw::Call::run("KW_verify_rules_allow", -1, [](int r) { return r != 1; },
                       [&] { return rules != nullptr ? allow(rules->rules, pattern) : -1; });
}

int KW_verify_rules_ignore(KW_VERIFY_RULES *rules, const char *rule) {
  return kw::Call::run("KW_verify_rules_ignore", -1, [](int r) { return r != 1; },
                       [&] { return rules != nullptr ? ignore(rules->rules, rule) : -1; });
}

int KW_verify_file(const KW_PLAN *plan, const KW_VERIFY_RULES *rules, const char *path, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    if (plan == nullptr || path == nullptr) return -1;
    KW_FINDINGS_STR own;
    return verify_file(*plan, rules != nullptr ? rules->rules : kDefaultRules, path, list_or(out, own));
  });
}

}  // extern "C"
