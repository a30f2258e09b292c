// The keyword dictionary of a source as kwtool doc and diff see it: per instrument its
// header layouts in order, each with its entries in header order, and the distinct
// definitions the layouts use (and, where the source gives them, those no layout uses).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tool.h"

namespace kwtool::dictionary {

// One keyword definition, as its header card will carry it.
struct Definition {
  std::string keyword;  // without trailing blanks; "" for commentary, which has no name on its card
  int datatype = 0;     // KW_TYPE_* or a string width
  int optional = 0;     // KW_REQUIRED, KW_OPTIONAL or KW_FIXED
  std::string default_val;
  std::string comment;

  bool commentary() const;
  bool operator==(const Definition &) const = default;
};

// One header layout: its entries in header order, as indexes into the instrument's
// definitions.
struct Layout {
  std::string name;
  std::vector<std::size_t> entries;
};

struct Instrument {
  std::string code;
  // Distinct definitions (two that agree in every field are one), those of the
  // layouts in the order of their first use, then the instrument's own that no layout
  // uses.
  std::vector<Definition> definitions;
  std::vector<Layout> layouts;  // in the order the source loads them
  // Whether `definitions` holds the definitions no layout uses too: the text route
  // gives every definition of the file, the database route only those its layouts
  // join.
  bool unused_known = false;
};

struct Dictionary {
  std::string name;  // how lines name the source: its names files, or its database
  std::vector<Instrument> instruments;
};

// The data type in words, as the library names it (KW_type_text), and the declared
// width: "string of 8 characters" and 8, or "integer" and 0.
std::string type_words(int datatype);
int width(int datatype);
// "required", "optional" or "fixed".
std::string use_words(int optional);

// The instruments a source holds: a text route's definitions file, then those that
// only its layout file names; a database's cgg1_keyword and cgg4_order. False after an
// error message.
bool source_instruments(const Source &source, std::vector<std::string> &out);

// Loads the dictionary of `source` for its instruments (all it holds when none are
// given), each instrument's layouts with the definitions of every instrument the
// source holds (up to 20), as write would load them with that instrument first.
// The store is left empty. False after an error message naming what failed, or the
// instruments given that the source does not hold and those it does.
bool load(const Source &source, Dictionary &out);

}  // namespace kwtool::dictionary
