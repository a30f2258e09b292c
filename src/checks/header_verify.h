// One header of a FITS file held against the layout that the header writer or the
// table writer puts into it: what the writers make of a layout, built once from the
// store into a record that is only read afterwards, and the findings of a header's
// cards against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks/findings.h"
#include "checks/value_rules.h"
#include "kw_public.h"

namespace kw::checks {

// FITS headers and products held against their layouts (200-299; rules.cpp names them).
namespace rule {
inline constexpr Rule kMissing{201, 'E'};              // a required or fixed keyword missing
inline constexpr Rule kFixedDiffers{202, 'E'};         // a fixed keyword of another value
inline constexpr Rule kNoValueIndicator{203, 'E'};     // no "= " in columns 9 and 10
inline constexpr Rule kFileNotInteger{204, 'E'};       // no integer where one is asked for
inline constexpr Rule kFileNotNumber{205, 'E'};        // no number where a real is asked for
inline constexpr Rule kFileNotLogical{206, 'E'};       // neither T nor F where a logical is asked for
inline constexpr Rule kStringNotAsked{207, 'E'};       // a string where another type is asked for
inline constexpr Rule kNotAString{208, 'E'};           // no string where one is asked for
inline constexpr Rule kBadString{209, 'E'};            // a quote without its closing one
inline constexpr Rule kFileOverWidth{210, 'W'};        // a string longer than declared
inline constexpr Rule kFileUnprintable{211, 'E'};      // a byte that no FITS card may hold
inline constexpr Rule kFileNoFitsValue{212, 'E'};      // a C type's field that is no FITS value
inline constexpr Rule kNotInLayout{213, 'W'};          // a keyword the layout does not name
inline constexpr Rule kRepeated{214, 'W'};             // more often than the layout names it
inline constexpr Rule kOutOfOrder{215, 'W'};           // out of the layout's order (-v)
inline constexpr Rule kColumnExtra{216, 'E'};          // a column the layout does not define
inline constexpr Rule kColumnMissing{217, 'E'};        // a column the layout defines missing
inline constexpr Rule kColumnNameMissing{218, 'E'};    // a column without its TTYPEn
inline constexpr Rule kColumnNameDiffers{219, 'E'};    // a TTYPEn other than the layout's
inline constexpr Rule kColumnFormatMissing{220, 'E'};  // a column without its TFORMn
inline constexpr Rule kColumnFormatDiffers{221, 'E'};  // a TFORMn other than the layout's
inline constexpr Rule kColumnUnitMissing{222, 'W'};    // a column without the layout's TUNITn
inline constexpr Rule kColumnUnitExtra{223, 'W'};      // a TUNITn where the layout gives none
inline constexpr Rule kColumnUnitDiffers{224, 'W'};    // a TUNITn other than the layout's
inline constexpr Rule kTooManyHeaders{225, 'E'};       // more headers than the plan makes
inline constexpr Rule kTooFewHeaders{226, 'E'};        // fewer headers than the plan makes
inline constexpr Rule kNotTable{227, 'E'};             // no binary table where the plan puts one
inline constexpr Rule kNotImage{228, 'E'};             // no image extension where the plan puts one
inline constexpr Rule kTableRows{229, 'E'};            // a table of no rows or of more than 400
inline constexpr Rule kUnreadable{230, 'E'};           // a file that cannot be opened or read
inline constexpr Rule kNotFits{231, 'E'};              // a file that is no FITS file
inline constexpr Rule kTruncated{232, 'E'};            // a file that ends before its headers and data do
inline constexpr Rule kDamaged{233, 'E'};              // bytes after the last header, a broken gzip stream
inline constexpr Rule kChecksumDiffers{234, 'E'};      // a CHECKSUM that does not fit header and data
inline constexpr Rule kDatasumDiffers{235, 'E'};       // a DATASUM that does not fit the data
inline constexpr Rule kExtverMissing{236, 'W'};        // no EXTVER where write puts one
inline constexpr Rule kExtverDiffers{237, 'E'};        // an EXTVER other than the extension's frame
}  // namespace rule

// What verify allows beyond what the layouts name, and the rules whose findings it
// leaves out. Built before files are verified, then only read, by any number of threads.
struct VerifyRules {
  int flags = 0;                     // KW_VERIFY_*
  std::vector<std::string> allowed;  // patterns of names, in upper case
  std::vector<int> ignored;          // rule codes

  // CHECKSUM and DATASUM, which every header may hold, and the names the patterns match
  // (* any run, ? one character, [...] a set, letter case aside).
  bool allows(std::string_view name) const;
  bool ignores(int code) const;
};

// A card name as one 8-byte key: columns 1 to 8 with their blanks.
using NameKey = std::uint64_t;
NameKey name_key(std::string_view name);

// One keyword a layout puts into a header, as its card shows it.
struct ExpectedKeyword {
  std::string name;  // upper case, at most 8 characters
  int datatype;
  int optional;
  std::string fixed;  // the value field of a fixed keyword's card
};

// What the writers make of one layout: its keywords in layout order, found by card
// name (a name may come more than once), and its table columns. Built from the store
// once; afterwards it is only read, by any number of threads.
struct ExpectedLayout {
  std::string name;
  std::vector<ExpectedKeyword> keywords;
  std::unordered_map<NameKey, int> name_ids;
  std::vector<std::vector<int>> positions;  // by name id: positions in `keywords`
  std::vector<Column> columns;
};

// The named cards the header writer makes of `header`, by its own rules: no card for
// commentary or blank entries, names from the keyword table (the definition's for an
// entry not in it), upper-cased and cut to 8, and nothing after an END entry, whose
// card closes the header.
ExpectedLayout expect(const KW_HEADERS &header);

// The cards of one header, 80 columns each, in one run of text.
struct HeaderCards {
  std::vector<char> text;
  int count = 0;
  std::string_view card(int i) const {
    return {text.data() + static_cast<std::size_t>(i) * kCardWidth, kCardWidth};
  }
  static constexpr std::size_t kCardWidth = 80;
};

// The value field of the first card named `name` that has one, or nothing; and the
// text of such a string field ("" when there is none or it is no string).
std::optional<std::string_view> field_of(const HeaderCards &h, std::string_view name);
std::string string_of(const HeaderCards &h, std::string_view name);

// A value field as a finding shows it: a string by its text in quotes (without the
// blanks that pad it), anything else as written, "an undefined value" for none; a
// string of more than 200 characters by its first ones (never half a UTF-8 character)
// and its length.
std::string shown(std::string_view field);

// A value field of a card of a keyword of `datatype` as a reader sees it: of the kind
// the type asks for (any kind for a C type without width), a string of printable
// ASCII only (what card_value says of a byte outside it, which no FITS card may hold)
// and no longer than its declared width. An empty field (an undefined value) is no
// problem.
MaybeProblem fits_value(int datatype, std::string_view field);

// What the header writes into a header, for check_header: a primary header, an image
// extension, or the binary table (whose layout gives columns, not cards).
enum class Role { primary, image, table };

// A finding of one header, with its place among the header's findings: 2 * card + 1
// for a finding about a card, 2 * card for one about a keyword missing before it.
struct Placed {
  long at;
  Finding finding;
};

// A finding of `rule` placed at `at`, about `keyword` (and its `value`), in words `text`.
Placed placed(long at, const Rule &rule, std::string keyword, std::string text, std::string value = {});

// "1 WORD", or N and WORD with an "s": "3 columns".
std::string plural(long n, const char *word);

// The findings of one header held against `layout` (none: a primary header that gets
// no keyword of its own), in the order of the cards they are about; with
// KW_VERIFY_ORDER among the rules' flags, keywords out of the layout's order too.
// Keywords the rules allow are no finding (a standard date among them is held against
// the date forms); EXTVER in an image extension whose layout does not name it is left to
// the product, which knows the other extensions. Each finding has its rule, severity,
// keyword, value and text; the caller gives it its header, EXTNAME and source.
std::vector<Placed> check_header(const HeaderCards &h, const ExpectedLayout *layout, Role role,
                                 const VerifyRules &rules);

// The first card of `h` named `name` that has a value: its number (from 0) and value
// field; -1 when there is none.
int card_of(const HeaderCards &h, std::string_view name, std::string_view &field);

}  // namespace kw::checks
