// The importer: reads definitions and layout files through their names files with the
// library's reader of the loaders (KW_read_fixed_columns), so that a line gives the rows
// of the records the text route makes of it, and writes them into the keyword database
// through the database client.
#include "kw_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"

namespace kw::import {

namespace {

constexpr int kSlot = 2;
constexpr std::size_t kInstrumentWidth = KW_INSTRUMENT_SIZE - 1;

void error(const std::string &text) { MSG_append_c("E", text.c_str()); }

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

std::string where(const KW_LINE &line, const std::string &names_file) {
  return "line " + std::to_string(line.number) + " of the data file of " + names_file;
}

// The ORDER field of `line` as a whole number; false after reporting the line.
bool order_of(const KW_LINE &line, int field, const std::string &names_file, int *order) {
  if (whole_number(line.field[field], order)) return true;
  error("ORDER \"" + std::string(line.field[field]) + "\" is not a whole number, at " + where(line, names_file));
  return false;
}

using Row = std::vector<std::string>;

// The instrument codes the files hold, in order of first appearance.
using Held = std::vector<std::string>;

void hold(Held &held, const std::string &instrument) {
  if (!instrument.empty() && std::find(held.begin(), held.end(), instrument) == held.end()) held.push_back(instrument);
}

// The instruments asked for, for the reader: null for every instrument of the files.
std::vector<const char *> instrument_list(const Options &options) {
  std::vector<const char *> names;
  for (const std::string &name : options.instruments) names.push_back(name.c_str());
  return names;
}

// Reads `names_file` (a `file`) through the library's reader, handing every line to
// `each`; false after the reader's messages or when `each` found a line it refuses.
template <class Each>
bool read_lines(const std::string &names_file, int file, const Options &options, Each &&each) {
  struct Reading {
    Each *each;
    bool ok = true;
  } reading{&each};
  const std::vector<const char *> names = instrument_list(options);
  auto handler = [](const KW_LINE *line, void *context) {
    auto *r = static_cast<Reading *>(context);
    if (!(*r->each)(*line)) r->ok = false;
    return 0;
  };
  const int read = KW_read_fixed_columns(names_file.c_str(), file, names.empty() ? nullptr : names.data(),
                                         static_cast<int>(names.size()), handler, &reading);
  if (read != 1) error("Cannot read the file described by " + names_file);
  return read == 1 && reading.ok;
}

// The rows of a definitions line are those of the definition the text route makes of
// it: its texts as the records keep them, the name the keyword table takes, the type
// text under which the database route reads the same data type, the optional letter.
bool read_definitions(const Options &options, std::vector<Row> &rows, Held &held) {
  return read_lines(options.definitions, KW_DEFINITIONS_FILE, options, [&](const KW_LINE &line) {
    hold(held, line.code);
    if (line.definition == nullptr) return true;
    int order = 0;
    if (!order_of(line, KW_DEF_ORDER, options.definitions, &order)) return false;
    const KW_INFO &d = *line.definition;
    char type[KW_LINE_SIZE];
    KW_database_type_text(line.field[KW_DEF_TYPE], type, sizeof type);
    std::string optional = line.field[KW_DEF_OPTIONAL];
    while (!optional.empty() && optional.back() == ' ') optional.pop_back();
    rows.push_back({d.instrument, d.group, std::to_string(order), line.table_name, type, d.default_val, d.comment,
                    optional});
    return true;
  });
}

bool read_layouts(const Options &options, std::vector<Row> &rows, Held &held) {
  return read_lines(options.layouts, KW_LAYOUT_FILE, options, [&](const KW_LINE &line) {
    hold(held, line.code);
    if (line.instrument[0] == '\0') return true;
    int order = 0;
    if (!order_of(line, KW_LAY_ORDER, options.layouts, &order)) return false;
    const std::string instrument(line.field[KW_LAY_INSTRUMENT], strnlen(line.field[KW_LAY_INSTRUMENT], kInstrumentWidth));
    rows.push_back({instrument, line.field[KW_LAY_HEADER], std::to_string(order), line.field[KW_LAY_INST],
                    line.field[KW_LAY_GROUP]});
    return true;
  });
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

// The rows of `table` for the instruments of `rows`, each as its `columns` in text.
// False after the client's message.
bool stored_rows(const Options &options, const std::string &table, const std::vector<std::string> &columns,
                 const std::vector<Row> &rows, std::set<Row> &out) {
  std::set<std::string> instruments;
  for (const Row &r : rows) instruments.insert(r[0]);
  constexpr int kColumnSize = 256;  // wider than any field of a fixed-column line
  for (const std::string &instrument : instruments) {
    qstdb_query_setup(kSlot, "kw_import", 1, 2, options.server_env.c_str(), options.database_env.c_str(),
                      quex_stdb_error_handler);
    std::vector<std::vector<char>> buffers(columns.size(), std::vector<char>(kColumnSize, '\0'));
    std::string list;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      stdb_bind_string(kSlot, columns[i].c_str(), buffers[i].data(), kColumnSize);
      list += (i == 0 ? "" : ", ") + columns[i];
    }
    stdb_string_param(kSlot, "p0", instrument.c_str());
    stdb_query(kSlot, ("select " + list + " from " + table + " where instrument = @p0").c_str());
    int fetched = 0;
    while ((fetched = qstdb_get_exec(kSlot)) == 0) {
      Row row;
      for (const auto &b : buffers) row.emplace_back(b.data());
      out.insert(std::move(row));
    }
    stdb_close_query(kSlot);
    if (fetched < 0) return false;
  }
  return true;
}

// Rows inserted by one statement on PostgreSQL: the client sends the statements without
// a round trip each, and there a statement of many rows costs the server far less than
// as many statements of one. SQLite inserts fastest one row per statement.
constexpr int kPostgresRowsPerStatement = 64;

// Inserts `count` rows of `columns.size()` values each, taken in order from `values`,
// into `table`: statements of `per_statement` rows, then one for the rest.
bool insert_rows(const Options &options, const std::string &table, const std::vector<std::string> &columns,
                 const std::vector<const char *> &values, int count, int per_statement) {
  const int width = static_cast<int>(columns.size());
  std::vector<std::string> parameters;
  for (int i = 0; i < width * std::min(count, per_statement); ++i) parameters.push_back("p" + std::to_string(i));
  std::vector<const char *> names;
  for (const std::string &p : parameters) names.push_back(p.c_str());
  std::string list;
  for (int i = 0; i < width; ++i) list += (i == 0 ? "" : ", ") + columns[i];
  const int full = count / per_statement;
  const int rest = count % per_statement;
  // Row r of a statement binds @p(r * width) to @p(r * width + width - 1).
  for (const auto &[rows, statements, first] :
       {std::tuple{per_statement, full, 0}, std::tuple{rest, rest > 0 ? 1 : 0, full * per_statement}}) {
    if (statements == 0) continue;
    std::string sql = "insert into " + table + " (" + list + ") values ";
    for (int r = 0; r < rows; ++r) {
      sql += r == 0 ? "(" : ", (";
      for (int i = 0; i < width; ++i) sql += (i == 0 ? "@p" : ", @p") + std::to_string(r * width + i);
      sql += ")";
    }
    qstdb_query_setup(kSlot, "kw_import", 1, 2, options.server_env.c_str(), options.database_env.c_str(),
                      quex_stdb_error_handler);
    stdb_query(kSlot, sql.c_str());
    const bool ok = stdb_execute_rows(kSlot, rows * width, names.data(), statements,
                                      values.data() + static_cast<std::size_t>(first) * width) == 0;
    stdb_close_query(kSlot);
    if (!ok) return false;
  }
  return true;
}

// Adds `rows` to `table`; when appending, a row equal to one already stored is skipped
// and counted in `skipped`.
bool add_rows(const Options &options, const std::string &table, const std::vector<std::string> &columns,
              const std::vector<Row> &rows, int &skipped) {
  std::set<Row> stored;
  if (!options.replace && !stored_rows(options, table, columns, rows, stored)) return false;
  std::vector<const char *> values;
  int added = 0;
  for (const Row &r : rows) {
    if (stored.count(r) != 0) {
      ++skipped;
      continue;
    }
    for (const std::string &v : r) values.push_back(v.c_str());
    ++added;
  }
  const bool postgres = stdb_engine(options.server_env.c_str()) == STDB_POSTGRES;
  return insert_rows(options, table, columns, values, added, postgres ? kPostgresRowsPerStatement : 1);
}

// The key of an instrument's lock: the bytes of its code (at most 3), so that no two
// codes share one.
int lock_key(const std::string &instrument) {
  int key = 0;
  for (std::size_t i = 0; i < instrument.size() && i < kInstrumentWidth; ++i)
    key = key << 8 | static_cast<unsigned char>(instrument[i]);
  return key;
}

// PostgreSQL: imports of one instrument into one schema wait for each other, imports
// of different instruments go on side by side. Each import holds, to its end, a lock
// for each instrument whose rows it writes, taken before anything else and in the
// order of their keys, so that imports of several instruments never wait for each
// other in a ring. (SQLite needs none: its transaction holds the database's write
// lock from its start.)
bool lock_instruments(const Options &options, const std::vector<Row> &keywords, const std::vector<Row> &layouts) {
  std::set<int> keys;
  for (const std::vector<Row> *rows : {&keywords, &layouts})
    for (const Row &r : *rows) keys.insert(lock_key(r[0]));
  for (const int key : keys)
    if (!run(options,
             "select pg_advisory_xact_lock(hashtext('kw import ' || coalesce(current_schema(), '')), "
             "cast(@p0 as integer))",
             {std::to_string(key)}))
      return false;
  return true;
}

bool write_rows(const Options &options, const std::vector<Row> &keywords, const std::vector<Row> &layouts,
                int &skipped_keywords, int &skipped_layouts) {
  const int engine = stdb_engine(options.server_env.c_str());
  if (engine == STDB_POSTGRES && !lock_instruments(options, keywords, layouts)) return false;
  if (!run(options, schema_sql(engine))) return false;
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
  return add_rows(options, "cgg1_keyword",
                  {"instrument", "file_type", "order_index", "keyword_str", "keyword_typ", "keyword_val",
                   "comment_str", "optional"},
                  keywords, skipped_keywords) &&
         add_rows(options, "cgg4_order", {"instrument", "header_type", "ftype_order", "cgg1_instr", "cgg1_ftype"},
                  layouts, skipped_layouts);
}

std::string joined(const std::vector<std::string> &names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Every instrument asked for has a line in one of the files.
bool instruments_found(const Options &options, const std::vector<Row> &keywords, const std::vector<Row> &layouts,
                       const Held &held) {
  std::vector<std::string> missing;
  for (const std::string &wanted : options.instruments) {
    auto has = [&](const std::vector<Row> &rows) {
      return std::any_of(rows.begin(), rows.end(), [&](const Row &r) {
        return std::strncmp(r[0].c_str(), wanted.c_str(), kInstrumentWidth) == 0;
      });
    };
    if (!has(keywords) && !has(layouts)) missing.push_back(wanted);
  }
  if (missing.empty()) return true;
  std::string files = options.definitions.empty() ? "" : "the definitions file of " + options.definitions;
  if (!options.layouts.empty()) files += (files.empty() ? "" : " or ") + ("the layout file of " + options.layouts);
  error("No line of " + files + " belongs to instrument" + (missing.size() == 1 ? " " : "s ") + joined(missing) +
        "; they hold " + joined(held));
  return false;
}

}  // namespace

bool import_names_files(const Options &options, Summary *summary) {
  try {
    std::vector<Row> keywords;
    std::vector<Row> layouts;
    Held held;
    bool ok = true;
    if (!options.definitions.empty()) ok = read_definitions(options, keywords, held) && ok;
    if (!options.layouts.empty()) ok = read_layouts(options, layouts, held) && ok;
    if (!ok || !instruments_found(options, keywords, layouts, held)) return false;

    const bool sqlite = stdb_engine(options.server_env.c_str()) == STDB_SQLITE;
    if (stdb_open_database(options.server_env.c_str(), options.database_env.c_str(), sqlite ? 1 : 0,
                           quex_stdb_error_handler) != 0)
      return false;
    // SQLite: the write lock from the start (waited for up to the time limit), so that
    // the transaction never has to turn from reading into writing while another
    // connection writes, which SQLite refuses at once ("database is locked").
    if (!run(options, sqlite ? "begin immediate" : "begin")) return false;
    int skipped_keywords = 0, skipped_layouts = 0;
    if (!write_rows(options, keywords, layouts, skipped_keywords, skipped_layouts)) {
      run(options, "rollback");
      error("Nothing imported");
      return false;
    }
    if (!run(options, "commit")) return false;
    if (summary != nullptr) {
      summary->keywords = static_cast<int>(keywords.size()) - skipped_keywords;
      summary->layouts = static_cast<int>(layouts.size()) - skipped_layouts;
      summary->skipped = skipped_keywords + skipped_layouts;
    }
    return true;
  } catch (const std::exception &e) {
    error(std::string("Import failed: ") + e.what());
    return false;
  }
}

}  // namespace kw::import
