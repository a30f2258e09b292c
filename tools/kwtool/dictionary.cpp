// The keyword dictionary of a source, instrument by instrument, read from the store
// after the loads that kwtool write would make.
#include "dictionary.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "kw_public.h"
#include "msgrpt.h"

namespace kwtool::dictionary {

bool Definition::commentary() const { return datatype == KW_TYPE_COMMENT; }

// The library is asked twice: with no buffer it only gives the length, then it writes into a
// string of exactly that size. The extra byte in the second call is the string's own terminator,
// so the returned text carries no stray zero.
std::string type_words(int datatype) {
  std::string text(KW_type_text(datatype, nullptr, 0), '\0');
  KW_type_text(datatype, text.data(), text.size() + 1);
  return text;
}

// A width of 8 gives 8, while a type code, being zero or below, gives 0.
int width(int datatype) { return datatype > 0 ? datatype : 0; }

// A value that is neither optional nor fixed reads as "required", not only KW_REQUIRED.
std::string use_words(int optional) {
  switch (optional) {
    case KW_OPTIONAL: return "optional";
    case KW_FIXED: return "fixed";
    default: return "required";
  }
}

namespace {

// Only blanks go, not tabs or newlines, and a text of blanks alone becomes empty. The pointer must
// not be null.
std::string without_trailing_blanks(const char *text) {
  std::string_view t(text);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

Definition from_info(const KW_INFO &info) {
  Definition d;
  // The type must be set before the name is considered, because commentary() decides by it.
  d.datatype = info.datatype;
  d.optional = info.optional;
  // A commentary line's name never reaches its card (the text route names it " ", the
  // database route keeps the name of its row).
  if (!d.commentary()) d.keyword = without_trailing_blanks(info.keyword);
  d.default_val = without_trailing_blanks(info.default_val);
  d.comment = without_trailing_blanks(info.comment);
  return d;
}

// Interns definitions by their content: two that agree in every field are one.
class Definitions {
 public:
  // Keeps a reference to the caller's list and appends to it, so that list must outlive this
  // object and grow through it alone.
  explicit Definitions(std::vector<Definition> &out) : out_(out) {}

  std::size_t add(const Definition &d) {
    std::string key = d.keyword;
    // The separator keeps neighbouring fields apart: default "AB" with comment "C" and default "A"
    // with comment "BC" would otherwise give the same key.
    for (const std::string *field : {&d.default_val, &d.comment}) {
      key += '\x1f';
      key += *field;
    }
    key += '\x1f' + std::to_string(d.datatype) + '\x1f' + std::to_string(d.optional);
    // The list's present size is the index a new definition will get, so it is stored before the
    // append. A definition seen before keeps its first index, and indexes already handed out stay
    // valid because nothing is removed.
    auto [it, added] = index_.try_emplace(std::move(key), out_.size());
    if (added) out_.push_back(d);
    return it->second;
  }

 private:
  std::vector<Definition> &out_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The layouts now loaded, with the definitions they use; then, when `own` is given,
// the definitions of that instrument in the definition list.
Instrument snapshot(const std::string &code, const char *own) {
  // Everything is copied out of the library's global lists, so the result survives the KW_free
  // that follows.
  Instrument ins;
  ins.code = code;
  Definitions defs(ins.definitions);
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    Layout layout{h->header_name, {}};
    for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) {
      // An entry without a definition is dropped, so positions in a layout count only the entries
      // that have one.
      if (e->kw_info != nullptr) layout.entries.push_back(defs.add(from_info(*e->kw_info)));
    }
    ins.layouts.push_back(std::move(layout));
  }
  if (own != nullptr) {
    ins.unused_known = true;
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      // Compares the characters, not the pointers. Definitions the layouts already brought in fold
      // into their existing index, so this pass appends only the unused ones.
      if (std::string_view(info->instrument) == own) defs.add(from_info(*info));
    }
  }
  return ins;
}

bool contains(const std::vector<std::string> &list, const std::string &name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}


// The instruments whose definitions a load of `code` brings: `code` first (when it has
// definitions), then the others the source defines, 20 in all.
std::vector<std::string> definition_load(const std::string &code, const std::vector<std::string> &defined) {
  // Putting the instrument first keeps it inside the limit: the 23rd of 25 is loaded with the
  // first 19, where plain source order would have cut it off. One without definitions gets the
  // first 20.
  std::vector<std::string> out;
  if (contains(defined, code)) out.push_back(code);
  for (const auto &d : defined) {
    if (out.size() >= KW_MAX_INSTRUMENTS) break;
    if (d != code) out.push_back(d);
  }
  return out;
}

// `what` failed; the first error the library reported since `mark` says why.
void failed(const std::string &what, int mark) {
  // The mark must be an error count taken just before the failing call, or an earlier error would
  // be given as the reason.
  const std::string why = first_error_since(mark);
  error(what + (why.empty() ? "" : ": " + why));
}

struct Held {
  std::vector<std::string> defined;   // instruments with definitions
  std::vector<std::string> laid_out;  // instruments with layouts
};

bool held(const Source &source, Held &out) {
  if (!source.db) {
    return file_instruments(source.defs, false, out.defined) && file_instruments(source.layouts, true, out.laid_out);
  }
  const std::string where = use_database(source);
  // Each row ties a table's name, for the message, to the flag that selects its rows and the list
  // to fill.
  for (auto [table, tables, list] : {std::tuple{"cgg1_keyword", KW_DB_KEYWORD_ROWS, &out.defined},
                                     std::tuple{"cgg4_order", KW_DB_LAYOUT_ROWS, &out.laid_out}}) {
    if (!database_instruments(tables, *list)) {
      error("Cannot read the instruments of " + std::string(table) + " in database " + where);
      return false;
    }
  }
  return true;
}

std::vector<std::string> all_of(const Held &h) {
  // Defined A, B and laid out B, C give A, B, C.
  std::vector<std::string> out = h.defined;
  for (const auto &i : h.laid_out)
    if (!contains(out, i)) out.push_back(i);
  return out;
}

bool load_text(const Source &source, const Held &h, const std::string &code, Dictionary &out) {
  // The store is global and the snapshot reads all its layouts, so those of the previous
  // instrument must go first.
  KW_free();
  const std::vector<std::string> load = definition_load(code, h.defined);
  if (!load.empty()) {
    Source defs = source;
    // A copy, so that the caller's own choice of instruments stays as it was.
    defs.instruments = load;
    if (!load_definitions(defs)) return false;
  }
  if (contains(h.laid_out, code)) {
    const int mark = error_count();
    if (KW_load_headers(source.layouts.c_str(), code.c_str()) != 1) {
      failed("Cannot load the header layouts of " + code + " through " + source.layouts, mark);
      return false;
    }
  }
  out.instruments.push_back(snapshot(code, code.c_str()));
  return true;
}

bool load_db(const Source &source, const Held &h, const std::string &code, Dictionary &out) {
  KW_free();
  const std::string where = use_database(source);
  const std::vector<std::string> load = definition_load(code, h.defined);
  // These pointers look into the strings of `load`, which must stay unchanged until the library
  // call returns.
  std::vector<const char *> names;
  for (const auto &n : load) names.push_back(n.c_str());
  int mark = error_count();
  if (!names.empty() && KW_load_cgg1_list(names.data(), static_cast<int>(names.size())) != 1) {
    failed("Cannot load the keyword list of " + joined(load) + " from database " + where, mark);
    return false;
  }
  // Taken again so that an error reported during the definition load is not blamed for a layout
  // failure.
  mark = error_count();
  if (contains(h.laid_out, code) && KW_load_cgg4(code.c_str()) != 1) {
    failed("Cannot load the header layouts of " + code + " from database " + where, mark);
    return false;
  }
  // With no instrument passed, unused_known stays false and diff does not take a definition absent
  // here for a removed one.
  out.instruments.push_back(snapshot(code, nullptr));
  return true;
}

}  // namespace

bool source_instruments(const Source &source, std::vector<std::string> &out) {
  Held h;
  if (!held(source, h)) return false;
  out = all_of(h);
  return true;
}

bool load(const Source &source, Dictionary &out) {
  // Set before anything can fail, since the messages below use it.
  out.name = source.db ? "database " + use_database(source) : source.defs + " and " + source.layouts;
  Held h;
  if (!held(source, h)) return false;
  const std::vector<std::string> all = all_of(h);
  std::vector<std::string> wanted = source.instruments.empty() ? all : source.instruments;
  std::vector<std::string> missing;
  // All requested codes are checked before the first load, so one message names every missing one.
  for (const auto &w : wanted)
    if (!contains(all, w)) missing.push_back(w);
  if (!missing.empty()) {
    error("No instrument" + std::string(missing.size() == 1 ? " " : "s ") + joined(missing) + " in " + out.name +
          "; it holds " + joined(all));
    return false;
  }
  if (h.defined.size() > KW_MAX_INSTRUMENTS) {
    MSGRPT_report_c("W",
                    ("More than " + std::to_string(KW_MAX_INSTRUMENTS) + " instruments in " + out.name +
                     ": layouts get the definitions of the first " + std::to_string(KW_MAX_INSTRUMENTS) + " only")
                        .c_str(),
                    &MSGRPT_stderr);
  }
  // Each instrument needs a load of its own because its definitions must come first in it. After a
  // failure `out` still holds the instruments finished before.
  for (const auto &code : wanted) {
    const bool loaded = source.db ? load_db(source, h, code, out) : load_text(source, h, code, out);
    if (!loaded) {
      KW_free();
      return false;
    }
  }
  KW_free();
  return true;
}

}  // namespace kwtool::dictionary
