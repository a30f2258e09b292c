// The importer: reads definitions and layout files through their names files, by the
// text route's fixed-column rule, and writes their rows into the keyword database
// through the database client.
#include "kw_import.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kw_pkg/text/text.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"

namespace kw::import {

namespace {

constexpr int kSlot = 2;
constexpr std::size_t kInstrumentWidth = KW_INSTRUMENT_SIZE - 1;
constexpr std::size_t kLayoutCodeWidth = 11;  // INST and GROUP, as the layout loader keeps them

void error(const std::string &text) { MSG_append_c("E", text.c_str()); }

std::string trim_right(const char *text) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// `text` without blanks on either side as a whole number, or false.
bool whole_number(const std::string &text, int *value) {
  std::size_t b = text.find_first_not_of(' ');
  std::size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  const std::string digits = text.substr(b, e - b + 1);
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(digits.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// One data file opened through its names file, read line by line as the text
// loaders read it, each line cut into the fields of `names`.
class FixedColumnFile {
 public:
  FixedColumnFile(const std::string &names_file, std::vector<const char *> names)
      : names_file_(names_file), names_(std::move(names)) {
    std::vector<char *> fields;
    for (const char *n : names_) fields.push_back(const_cast<char *>(n));
    fields.push_back(nullptr);
    offset_.resize(names_.size());
    len_.resize(names_.size());
    fp_ = KW_open_names(names_file.c_str(), fields.data(), offset_.data(), len_.data());
    if (fp_ == nullptr) error("Cannot read the file described by " + names_file);
  }
  ~FixedColumnFile() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  FixedColumnFile(const FixedColumnFile &) = delete;
  FixedColumnFile &operator=(const FixedColumnFile &) = delete;

  bool ok() const { return fp_ != nullptr; }

  // The next line without its newline, cut into fields; false at the end.
  bool next() {
    if (std::fgets(line_, kw::text::kDataLineSize, fp_) == nullptr) return false;
    ++line_number_;
    line_[std::strcspn(line_, "\n")] = '\0';
    fields_.clear();
    const std::size_t len = std::strlen(line_);
    char field[kw::text::kFieldSize + 1];
    for (std::size_t i = 0; i < names_.size(); ++i) {
      kw::text::cut_field(line_, len, offset_[i], len_[i], field);
      fields_.push_back(trim_right(field));
    }
    return true;
  }

  const char *line() const { return line_; }
  const std::string &field(std::size_t i) const { return fields_[i]; }
  std::string where() const { return "line " + std::to_string(line_number_) + " of the data file of " + names_file_; }

 private:
  std::string names_file_;
  std::vector<const char *> names_;
  std::vector<int> offset_;
  std::vector<int> len_;
  FILE *fp_ = nullptr;
  char line_[kw::text::kDataLineSize];
  int line_number_ = 0;
  std::vector<std::string> fields_;
};

// The instrument of a line: the trimmed INSTRUMENT text cut to 3, when the line is
// one to import; empty otherwise.
std::string instrument_of(const std::string &field, const char *line_start, const Options &options) {
  const std::string instrument = field.substr(0, kInstrumentWidth);
  if (instrument.empty()) return "";
  if (options.instruments.empty()) {
    // Every instrument: a line belongs to the instrument code (letters, digits and
    // underscores) it begins with; comment and heading lines ("! ...") are skipped.
    for (char c : instrument)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
    return std::strncmp(line_start, instrument.c_str(), kInstrumentWidth) == 0 ? instrument : "";
  }
  for (const std::string &wanted : options.instruments)
    if (std::strncmp(line_start, wanted.c_str(), kInstrumentWidth) == 0) return instrument;
  return "";
}

// The ORDER field `index` of the current line as a whole number; false after
// reporting the line.
bool order_of(const FixedColumnFile &file, std::size_t index, int *order) {
  if (whole_number(file.field(index), order)) return true;
  error("ORDER \"" + file.field(index) + "\" is not a whole number, at " + file.where());
  return false;
}

using Row = std::vector<std::string>;

bool read_definitions(const Options &options, std::vector<Row> &rows) {
  enum { kInstrument, kGroup, kOrder, kName, kType, kDefault, kComment, kOptional };
  FixedColumnFile file(options.definitions,
                       {"INSTRUMENT", "GROUP", "ORDER", "NAME", "TYPE", "DEFAULT", "COMMENT", "OPTIONAL"});
  if (!file.ok()) return false;
  bool ok = true;
  while (file.next()) {
    const std::string instrument = instrument_of(file.field(kInstrument), file.line(), options);
    if (instrument.empty()) continue;
    int order = 0;
    if (!order_of(file, kOrder, &order)) {
      ok = false;
      continue;
    }
    rows.push_back({instrument, file.field(kGroup), std::to_string(order), file.field(kName), file.field(kType),
                    file.field(kDefault), file.field(kComment), file.field(kOptional)});
  }
  return ok;
}

bool read_layouts(const Options &options, std::vector<Row> &rows) {
  enum { kInstrument, kHeader, kOrder, kInst, kGroup };
  FixedColumnFile file(options.layouts, {"INSTRUMENT", "HEADER", "ORDER", "INST", "GROUP"});
  if (!file.ok()) return false;
  bool ok = true;
  while (file.next()) {
    // The layout loader compares the trimmed INSTRUMENT text, wherever it stands.
    const std::string &field = file.field(kInstrument);
    const std::string instrument = instrument_of(field, field.c_str(), options);
    if (instrument.empty()) continue;
    int order = 0;
    if (!order_of(file, kOrder, &order)) {
      ok = false;
      continue;
    }
    rows.push_back({instrument, file.field(kHeader), std::to_string(order),
                    file.field(kInst).substr(0, kLayoutCodeWidth), file.field(kGroup).substr(0, kLayoutCodeWidth)});
  }
  return ok;
}

// Runs one statement with parameters p0, p1, ... taken from `values`.
bool run(const Options &options, const std::string &sql, const std::vector<std::string> &values = {}) {
  qstdb_query_setup(kSlot, "kw_import", 1, 2, options.server_env.c_str(), options.database_env.c_str(),
                    quex_stdb_error_handler);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < values.size(); ++i) names.push_back("p" + std::to_string(i));
  for (std::size_t i = 0; i < values.size(); ++i) stdb_string_param(kSlot, names[i].c_str(), values[i].c_str());
  stdb_query(kSlot, sql.c_str());
  const bool ok = stdb_execute(kSlot) == 0;
  stdb_close_query(kSlot);
  return ok;
}

bool write_rows(const Options &options, const std::vector<Row> &keywords, const std::vector<Row> &layouts) {
  if (!run(options, schema_sql(stdb_engine(options.server_env.c_str())))) return false;
  if (options.replace) {
    std::set<std::string> instruments;
    for (const Row &r : keywords) instruments.insert(r[0]);
    for (const std::string &i : instruments)
      if (!run(options, "delete from cgg1_keyword where instrument = @p0", {i})) return false;
    instruments.clear();
    for (const Row &r : layouts) instruments.insert(r[0]);
    for (const std::string &i : instruments)
      if (!run(options, "delete from cgg4_order where instrument = @p0", {i})) return false;
  }
  for (const Row &r : keywords) {
    if (!run(options,
             "insert into cgg1_keyword (instrument, file_type, order_index, keyword_str, keyword_typ, "
             "keyword_val, comment_str, optional) values (@p0, @p1, @p2, @p3, @p4, @p5, @p6, @p7)",
             r))
      return false;
  }
  for (const Row &r : layouts) {
    if (!run(options,
             "insert into cgg4_order (instrument, header_type, ftype_order, cgg1_instr, cgg1_ftype) "
             "values (@p0, @p1, @p2, @p3, @p4)",
             r))
      return false;
  }
  return true;
}

}  // namespace

bool import_names_files(const Options &options, Summary *summary) {
  try {
    std::vector<Row> keywords;
    std::vector<Row> layouts;
    bool ok = true;
    if (!options.definitions.empty()) ok = read_definitions(options, keywords) && ok;
    if (!options.layouts.empty()) ok = read_layouts(options, layouts) && ok;
    if (!ok) return false;

    const bool sqlite = stdb_engine(options.server_env.c_str()) == STDB_SQLITE;
    if (stdb_open_database(options.server_env.c_str(), options.database_env.c_str(), sqlite ? 1 : 0,
                           quex_stdb_error_handler) != 0)
      return false;
    if (!run(options, "begin")) return false;
    if (!write_rows(options, keywords, layouts)) {
      run(options, "rollback");
      error("Nothing imported");
      return false;
    }
    if (!run(options, "commit")) return false;
    if (summary != nullptr) {
      summary->keywords = static_cast<int>(keywords.size());
      summary->layouts = static_cast<int>(layouts.size());
    }
    return true;
  } catch (const std::exception &e) {
    error(std::string("Import failed: ") + e.what());
    return false;
  }
}

}  // namespace kw::import
