// Writers of small names files and fixed-column data files for the loader tests.
#pragma once

#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace kwtest {

struct Column {
  std::string field;
  int offset;
  int size;
};

// Writes `data` as `data_name` and a names file `names_name` whose FILENAME points at
// it and which gives every column; returns the names file's path.
inline std::string write_names(const TempDir &dir, const std::string &names_name, const std::string &data_name,
                               const std::string &data, const std::vector<Column> &columns) {
  std::string data_path = dir.write(data_name, data);
  std::string names = "! columns of " + data_name + "\nFILENAME = " + data_path + "\n";
  for (const Column &c : columns) {
    names += c.field + ".OFFSET = " + std::to_string(c.offset) + "\n";
    names += c.field + ".SIZE = " + std::to_string(c.size) + "\n";
  }
  return dir.write(names_name, names);
}

// Places each text at its column in a line padded with blanks; no newline.
inline std::string place(const std::vector<std::pair<int, std::string>> &parts) {
  std::string line;
  for (const auto &[column, text] : parts) {
    if (line.size() < static_cast<std::size_t>(column)) line.resize(column, ' ');
    line.replace(column, text.size(), text);
  }
  return line;
}

// The columns of the definitions files of these tests.
inline const std::vector<Column> &definition_columns() {
  static const std::vector<Column> columns = {
      {"INSTRUMENT", 0, 3}, {"GROUP", 4, 3},     {"ORDER", 8, 3},     {"NAME", 12, 14},
      {"TYPE", 27, 4},      {"OPTIONAL", 32, 1}, {"DEFAULT", 34, 20}, {"COMMENT", 55, 72},
  };
  return columns;
}

struct Definition {
  std::string instrument, group, order, name, type, optional, default_val, comment;
};

inline std::string definition_line(const Definition &d) {
  return place({{0, d.instrument},
                {4, d.group},
                {8, d.order},
                {12, d.name},
                {27, d.type},
                {32, d.optional},
                {34, d.default_val},
                {55, d.comment}}) +
         "\n";
}

inline std::string definitions_file(const std::vector<Definition> &defs) {
  std::string text;
  for (const Definition &d : defs) text += definition_line(d);
  return text;
}

// The columns of the layout files of these tests.
inline const std::vector<Column> &layout_columns() {
  static const std::vector<Column> columns = {
      {"INSTRUMENT", 0, 5}, {"HEADER", 6, 20}, {"ORDER", 27, 3}, {"INST", 31, 5}, {"GROUP", 37, 5}};
  return columns;
}

// One layout line, padded to the full width of its last field.
inline std::string layout_line(const std::string &instrument, const std::string &header, const std::string &inst,
                               const std::string &group) {
  std::string line = place({{0, instrument}, {6, header}, {27, "1"}, {31, inst}, {37, group}});
  line.resize(42, ' ');
  return line + "\n";
}

}  // namespace kwtest
