// kwtool verify: holds the headers of a FITS file against the layouts that kwtool write
// places in it (the library's plan of the product), header by header, and reports every
// difference.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {
namespace {

struct VerifyOptions {
  Source source;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  std::string file;
  bool json = false;
};

VerifyOptions opt;
// The tool's -v: with it, the order of the keywords is held against the layouts too.
const CLI::Option *verbose_option = nullptr;

std::string fits_error() { return KW_fits_error(); }

std::string plural(long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

using Findings = std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)>;
using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;

// `text` as a JSON string, the document itself valid UTF-8: valid UTF-8 as it is; the
// control characters (C0, DEL, C1) as \u escapes of their code points; a byte of no
// valid UTF-8 character (a file name's, say) as the lone surrogate U+DC80 to U+DCFF of
// its value, which a reader that decodes with Python's surrogateescape turns back into
// the byte (json.load, then os.fsencode, gives the name's bytes).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = b >= 0x80 ? MSGRPT_utf8_length(text.data() + i, n - i) : 0;
    const bool c1_control = len == 2 && b == 0xc2 && s[i + 1] < 0xa0;  // U+0080 to U+009F
    if (len > 0 && !c1_control) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    unsigned code = b;
    if (len == 2) {
      code = ((b & 0x1fu) << 6) | (s[i + 1] & 0x3fu);  // a C1 control
    } else if (b >= 0x80) {
      code = 0xdc00u + b;
    }
    i += len > 0 ? len : 1;
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  return out + "\"";
}

void print_json(int headers, const KW_FINDINGS *findings, const std::string &failure) {
  auto or_null = [](const char *text) { return *text == '\0' ? std::string("null") : json_string(text); };
  std::string doc = "{\"file\": " + json_string(opt.file) + ", \"headers\": " + std::to_string(headers) +
                    ", \"findings\": [";
  const int count = KW_findings_count(findings);
  for (int i = 0; i < count; ++i) {
    const KW_FINDING &f = *KW_findings_at(findings, i);
    doc += (i == 0 ? "\n  " : ",\n  ");
    doc += "{\"rule\": " + std::to_string(f.rule) + ", \"severity\": " + json_string(f.severity) +
           ", \"header\": " + std::to_string(f.header) + ", \"extname\": " + or_null(f.extname) +
           ", \"keyword\": " + or_null(f.keyword) + ", \"value\": " + or_null(f.value) +
           ", \"text\": " + json_string(f.text) + "}";
  }
  if (!failure.empty()) {
    // The failure of the run: no rule's, and of no header.
    doc += (count == 0 ? "\n  " : ",\n  ");
    doc += "{\"rule\": null, \"severity\": \"E\", \"header\": null, \"extname\": null, \"keyword\": null, "
           "\"value\": null, \"text\": " + json_string(failure) + "}";
  }
  const int all = count + (failure.empty() ? 0 : 1);
  doc += (all == 0 ? "" : "\n");
  doc += "], \"count\": " + std::to_string(all) + "}\n";
  std::fwrite(doc.data(), 1, doc.size(), stdout);
}

void print_lines(int headers, const KW_FINDINGS *findings) {
  const int count = KW_findings_count(findings);
  std::string line;
  for (int i = 0; i < count; ++i) {
    const KW_FINDING *f = KW_findings_at(findings, i);
    line.resize(KW_finding_line(f, nullptr, 0));
    KW_finding_line(f, line.data(), line.size() + 1);
    print_line(line);
  }
  print_line("verified " + opt.file + ": " + plural(headers, "header") + ", " + plural(count, "finding"));
}

// The usage error of a run without a file. An option of many values (--extension,
// --instrument) takes every word up to the next option, a file named after it too.
std::string no_file() {
  const struct {
    const char *option;
    const std::vector<std::string> &values;
    const char *what;
  } takers[] = {{"--extension", opt.extensions, "a layout name"},
                {"--instrument", opt.source.instruments, "an instrument code"}};
  for (const auto &t : takers) {
    if (t.values.empty()) continue;
    const std::string &last = t.values.back();
    std::error_code ec;
    if (last.find_first_of("./") == std::string::npos && !std::filesystem::exists(last, ec)) continue;
    return "No FITS file to verify: " + std::string(t.option) + " took " + last + " for " + t.what +
           ", as it takes every word up to the next option; give the file before the options, or after --";
  }
  return "No FITS file to verify: give the file after verify";
}

// Holds the file against the layouts. False after an error message.
bool verify_file(int &headers, KW_FINDINGS *findings) {
  if (!load_source(opt.source)) return false;
  std::vector<std::string> names = opt.extensions;
  if (!opt.primary.empty()) names.push_back(opt.primary);
  if (!opt.table.empty()) names.push_back(opt.table);
  for (const auto &name : names) {
    if (!find_layout(opt.source, name)) return false;
  }
  std::vector<const char *> extensions;
  for (const auto &name : opt.extensions) extensions.push_back(name.c_str());
  Plan plan(KW_plan_new(opt.primary.c_str(), extensions.data(), static_cast<int>(extensions.size()),
                        opt.table.c_str()),
            KW_plan_free);
  KW_free();  // the plan holds what it needs of the layouts
  if (plan == nullptr) return false;

  FITS_ID fits = 0;
  if (FITS_open_readonly(opt.file.c_str(), &fits) != 1) {
    error("Cannot open " + opt.file + ": " + fits_error());
    return false;
  }
  const bool order = verbose_option != nullptr && verbose_option->count() > 0;
  headers = KW_verify_product(plan.get(), fits, opt.file.c_str(), order ? KW_VERIFY_ORDER : 0, findings);
  const bool read = headers >= 0;
  if (!read) {
    error("Cannot read " + opt.file + ": " + fits_error());
    headers = 0;
    FITS_num_headers(fits, &headers);
  }
  FITS_close(fits);
  return read;
}

int run() {
  if (opt.file.empty()) throw UsageError{no_file()};
  validate_source(opt.source, true);
  if (opt.primary.empty() && opt.extensions.empty() && opt.table.empty()) {
    throw UsageError{"Nothing to verify: give --primary, --extension or --table as for write"};
  }
  const int mark = error_count();
  int headers = 0;
  Findings findings(KW_findings_new(), KW_findings_free);
  if (!verify_file(headers, findings.get())) {
    // With --json the document still comes, the failure its last finding: the last
    // error, kwtool's own, which names what failed and why.
    if (opt.json) {
      const std::string why = error_count() > mark ? first_error_since(error_count() - 1) : "";
      print_json(headers, findings.get(), why.empty() ? "Cannot verify " + opt.file : why);
    }
    KW_free();
    return kFailed;
  }
  if (opt.json) {
    print_json(headers, findings.get(), "");
  } else {
    print_lines(headers, findings.get());
  }
  return KW_findings_count(findings.get()) == 0 ? kOk : kFailed;
}

}  // namespace

Subcommand add_verify(CLI::App &app) {
  verbose_option = app.get_option_no_throw("--verbose");
  auto *cmd = app.add_subcommand("verify", "Hold the headers of a FITS file against the layouts write places in it");
  add_source_options(*cmd, opt.source, true);
  add_placement_options(*cmd, opt.primary, opt.extensions, opt.table);
  cmd->add_flag("--json", opt.json, "Print the findings as one JSON document instead of lines");
  cmd->add_option("file", opt.file, "FITS file to verify");
  cmd->footer(
      "The headers are expected where write places them with the same options: the primary\n"
      "header, then for each frame one image extension per --extension in the order given,\n"
      "then the table. The frames are what the file holds (the table's rows, or else the\n"
      "image extensions). Findings read FILE[n EXTNAME]: KEYWORD: what is wrong, n counting\n"
      "the headers from 0 for the primary (as astropy does), EXTNAME left out when the\n"
      "header has none. -v also reports keywords out of their layout's order. --json prints\n"
      "one document in every run, a failure (a file that cannot be read) as its last finding.\n"
      "Give FILE before the options or after --: --extension and --instrument take every\n"
      "word up to the next option. Exit status 0 without a finding, 1 with one or when the\n"
      "job failed, 2 on a usage error.");
  return {cmd, run};
}

}  // namespace kwtool
