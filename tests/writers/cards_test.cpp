// Exact 80-column texts of the header cards, the table column cards and the row scans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/writer_fixture.h"
#include "writers/cards.h"

namespace {

using kw::fits::Card;
using kw::fits::CardNote;
using kwtest::card80;

// Holds one row of a card table: the inputs of build_card, the exact text it must give and the
// note it must leave. check_cards feeds the rows through build_card one by one, and the row's what
// names it in a failure message. keyword_index is 0 in the rows for blank entries, 4 in the END
// row and 3 in the rows for ordinary keywords. A row that stops before note expects
// CardNote::none, so a card that was cut or written undefined has to say so in its last column.
struct CardCase {
  const char *what;
  int keyword_index;
  std::string name;
  std::string value;
  std::string comment;
  int datatype;
  int optional;
  std::string expected;
  CardNote note = CardNote::none;
};

// Longer than the 47 columns left for a comment after a 20-column value (8 + 2 + 20 + 3 + 47 =
// 80), so any card that uses it must cut it.
const std::string k72 = "A comment of seventy-two characters, cut at column 80 of the card it is in";
// The longest string value a card can hold: 10 columns of name and "= ", two quotes and 68
// characters make 80.
const std::string x68(68, 'X');

// n must not be negative: the cast would turn -1 into a huge length and std::string would throw.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A name and a comment in fields of their record widths, as the card builder reads
// them.
struct Fields {
  // Zeroed in full, because std::string::copy writes no NUL of its own; the zeros end the text and
  // fill the rest of the field.
  char name[KW_KEYWORD_SIZE] = {};
  char comment[KW_COMMENT_SIZE] = {};
  Fields(const std::string &n, const std::string &c) {
    // Copies at most one character less than the field, so the last byte stays NUL and an overlong
    // name is cut rather than written past the end.
    n.copy(name, KW_KEYWORD_SIZE - 1);
    c.copy(comment, KW_COMMENT_SIZE - 1);
  }
};

// Builds the card of every case and compares it with the expected text and note.
template <std::size_t N>
void check_cards(const CardCase (&cases)[N]) {
  for (const CardCase &c : cases) {
    Card card;
    // Must outlive the build_card call, which is given pointers into it.
    const Fields f(c.name, c.comment);
    // The closing true says that name and comment lie in fields of their full record widths, which
    // Fields provides. The generated test below passes false for plain strings.
    kw::fits::build_card({c.keyword_index, f.name, c.value.c_str(), f.comment, c.datatype, c.optional, true}, card);
    // The expected side is a std::string, so this compares characters and not the addresses of two
    // arrays.
    EXPECT_EQ(card.text, c.expected) << c.what;
    EXPECT_EQ(card.note, c.note) << c.what;
    // Checked apart from the expected text, so a table row whose own expected text is longer than
    // a card fails too.
    EXPECT_LE(std::string(card.text).size(), 80u) << c.what;
  }
}

// Walks the branches of the builder by example. A blank entry yields a single blank until its
// comment has five characters: "abcd" gives " ", "abcde" gives a card with the text in column 15.
// Numbers stand right-aligned in columns 11 to 30. A real without a point gains ".0" before its
// exponent, so 12d3 becomes 12.0D3. Values that are not finite leave the 20 columns blank and set
// not_finite.
TEST(BuildCard, GivesTheCardOfEachCase) {
  // Thirty characters against a width of 20 in the row that uses it: the value is written whole
  // and the note is over_width, so the width pads but does not cut.
  const std::string v30 = "abcdefghijklmnopqrstuvwxyz0123";
  // After the 30-character string the card has used 10 + 32 + 3 = 45 columns, so 35 characters of
  // this comment remain.
  const std::string long_comment = "a comment that is long enough to run past column eighty of the card";
  // A commentary card starts its text after 14 blanks, so 66 characters reach column 80 exactly
  // and the "zzzz" added to them must vanish.
  const std::string comment66 = repeat('c', 66);
  // The range rows sit on both sides of the largest double, about 1.797e308: 1.7e308 is kept,
  // while 18e307, which is 1.8e308, is undefined. 1e-9999 underflows towards zero, which is
  // finite, so its text stays. For strings, width 18 plus two quotes fills the 20 columns, and
  // width 19 pushes the slash one column right. Thirty-five quotes double to 70 characters and are
  // cut to 68, which is 34 whole pairs.
  const CardCase cases[] = {
      {"blank entry, empty comment", 0, " ", " ", "", KW_TYPE_COMMENT, 0, " "},
      {"blank entry, 4-character comment", 0, " ", " ", "abcd", KW_TYPE_INTEGER, 0, " "},
      {"blank entry, 5-character commentary", 0, " ", " ", "abcde", KW_TYPE_COMMENT, 0,
       card80("              abcde")},
      {"blank entry, 5-character comment, integer", 0, " ", " ", "abcde", KW_TYPE_INTEGER, 0,
       card80("        =                    0 / abcde")},
      {"END", 4, "END", "x", "comment", KW_TYPE_INTEGER, 0, "END"},
      {"commentary cut to 66", 3, "HISTORY", "x", comment66 + "zzzz", KW_TYPE_COMMENT, 0,
       "              " + comment66},
      {"integer", 3, "NAXIS1", "42", "axis", KW_TYPE_INTEGER, 0, card80("NAXIS1  =                   42 / axis")},
      {"integer kept as stored", 3, "KEYI", "1e3", "c", KW_TYPE_INTEGER, 0,
       card80("KEYI    =                  1e3 / c")},
      {"blank integer", 3, "KEYI", "   ", "c", KW_TYPE_INTEGER, 0, card80("KEYI    =                    0 / c")},
      {"blank single real", 3, "KEYE", "", "c", KW_TYPE_REAL4, 0, card80("KEYE    =             0.000000 / c")},
      {"blank double real", 3, "KEYD", "", "c", KW_TYPE_REAL8, 0, card80("KEYD    =   0.000000000000E+00 / c")},
      {"blank logical", 3, "KEYL", " ", "c", KW_TYPE_LOGICAL, 0, card80("KEYL    =                    F / c")},
      {"logical", 3, "KEYL", "T", "c", KW_TYPE_LOGICAL, 0, card80("KEYL    =                    T / c")},
      {"blank text without width stays blank", 3, "KEYC", "   ", "c", KW_TYPE_NOWIDTH, 0,
       card80("KEYC    =                      / c")},
      {"real 5", 3, "KEYE", "5", "c", KW_TYPE_REAL4, 0, card80("KEYE    =                  5.0 / c")},
      {"real 1e-3", 3, "KEYD", "1e-3", "c", KW_TYPE_REAL8, 0, card80("KEYD    =               1.0E-3 / c")},
      {"real 2.5e3", 3, "KEYE", "2.5e3", "c", KW_TYPE_REAL4, 0, card80("KEYE    =                2.5E3 / c")},
      {"real 12D3", 3, "KEYD", "12d3", "c", KW_TYPE_REAL8, 0, card80("KEYD    =               12.0D3 / c")},
      {"real -7 after blanks", 3, "KEYD", "   -7", "c", KW_TYPE_REAL8, 0, card80("KEYD    =                 -7.0 / c")},
      {"real NaN written undefined", 3, "KEYE", "nan", "c", KW_TYPE_REAL4, 0,
       card80("KEYE    =                      / c"), CardNote::not_finite},
      {"real infinity written undefined", 3, "KEYD", "-inf", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::not_finite},
      {"real whose exponent overflows", 3, "KEYD", "1e9999", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::not_finite},
      {"real with a point whose exponent overflows", 3, "KEYE", "1.5e9999", "c", KW_TYPE_REAL4, 0,
       card80("KEYE    =                      / c"), CardNote::not_finite},
      {"real whose D exponent overflows", 3, "KEYD", "-1D400", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::not_finite},
      {"real with a point whose D exponent overflows", 3, "KEYD", "2.5d+999", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::not_finite},
      {"real whose exponent underflows is finite", 3, "KEYD", "1e-9999", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =            1.0E-9999 / c")},
      {"real at the top of the range", 3, "KEYD", "1.7e308", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =              1.7E308 / c")},
      {"real just past the top of the range", 3, "KEYD", "18e307", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::not_finite},
      {"real with a two-digit exponent", 3, "KEYD", "-9.5D99", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =              -9.5D99 / c")},
      {"name cut to 8", 3, "LONGKEYWORD", "1", "c", KW_TYPE_INTEGER, 0, card80("LONGKEYW=                    1 / c")},
      {"comment cut to 47", 3, "KEYI", "1", k72, KW_TYPE_INTEGER, 0,
       "KEYI    =                    1 / " + k72.substr(0, 47)},
      {"string width 18 with a quote", 3, "OBSERVER", "O'HARA", "observer", 18, 0,
       card80("OBSERVER= 'O''HARA           ' / observer")},
      {"string width 8", 3, "KEYS", "ABC", "c", 8, 0, card80("KEYS    = 'ABC     '           / c")},
      {"string width 19", 3, "KEYS", "ABC", "c", 19, 0, card80("KEYS    = 'ABC                ' / c")},
      {"string longer than its width", 3, "KEYS", v30, long_comment, 20, 0,
       ("KEYS    = '" + v30 + "' / " + long_comment).substr(0, 80), CardNote::over_width},
      {"string of 68", 3, "KEYS", x68, "c", 68, 0, "KEYS    = '" + x68 + "'"},
      {"string of 69 cut to 68", 3, "KEYS", x68 + "Y", "c", 68, 0, "KEYS    = '" + x68 + "'",
       CardNote::cut_to_68},
      {"quotes doubled past 68", 3, "KEYS", repeat('\'', 35), "c", 40, 0,
       "KEYS    = '" + repeat('\'', 68) + "'", CardNote::cut_to_68},
      {"width 70 padded to 68 only", 3, "KEYS", "ABC", "c", 70, 0, "KEYS    = 'ABC" + repeat(' ', 65) + "'"},
      {"optional tab is not blank", 3, "KEYI", "\t", "c", KW_TYPE_INTEGER, KW_OPTIONAL,
       card80("KEYI    =                    \t / c")},
      {"optional blank gives no card", 3, "KEYI", "  ", "c", KW_TYPE_INTEGER, KW_OPTIONAL, "", CardNote::skipped},
  };
  check_cards(cases);
}

// A numeric value longer than 20 characters starts in column 11 and runs on as far as it needs, up
// to the 70 columns after "= ". The separator and the comment get what remains: 68 digits leave
// two columns for " /", 69 leave one blank, 70 leave nothing. At 71 the value is written undefined
// with too_long, since a number cut short would be a different number.
TEST(BuildCard, WritesLongNumericValuesWhole) {
  // Long enough that fewer than 47 columns remain for the comment, so column 80 cuts it and not
  // its own limit.
  const std::string v40 = "1.234567890123456789012345678901234567E+1";
  const std::string digits68 = repeat('7', 68);
  // The 1 followed by 25 zeros comes out as 10000000000000000905969664.0, the double nearest to
  // 1e25 written in full, even though the type is KW_TYPE_REAL4. The padded 42 is 27 characters as
  // stored, but its blanks are dropped before it is laid out, so it goes back to the 20-column
  // field and ends in column 30.
  const CardCase cases[] = {
      {"real of 25 characters", 3, "KEYD", "1.23456789012345678901234", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    = 1.23456789012345678901234 / c")},
      {"real with a D exponent, upper-cased", 3, "KEYD", "-0.16011853650000000d+07", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    = -0.16011853650000000D+07 / c")},
      {"real without a point, long once its .0 is added", 3, "KEYE", "1" + repeat('0', 25), "c", KW_TYPE_REAL4, 0,
       card80("KEYE    = 10000000000000000905969664.0 / c")},
      {"integer of 22 characters", 3, "KEYI", "-123456789012345678901", "c", KW_TYPE_INTEGER, 0,
       card80("KEYI    = -123456789012345678901 / c")},
      {"text without width", 3, "KEYC", "'a quoted text of 30 chars'", "c", KW_TYPE_NOWIDTH, 0,
       card80("KEYC    = 'a quoted text of 30 chars' / c")},
      {"comment cut at column 80", 3, "KEYD", v40, k72, KW_TYPE_REAL8, 0,
       ("KEYD    = " + v40 + " / " + k72).substr(0, 80)},
      {"blanks around a long value dropped", 3, "KEYI", "   " + repeat('9', 21) + "  ", "c", KW_TYPE_INTEGER, 0,
       card80("KEYI    = " + repeat('9', 21) + " / c")},
      {"blanks around a short value dropped, which then stands in column 30", 3, "KEYI", repeat(' ', 25) + "42",
       "c", KW_TYPE_INTEGER, 0, card80("KEYI    =                   42 / c")},
      {"value of 68: the separator cut to its slash", 3, "KEYI", digits68, "c", KW_TYPE_INTEGER, 0,
       "KEYI    = " + digits68 + " /"},
      {"value of 69: no separator", 3, "KEYI", digits68 + "7", "c", KW_TYPE_INTEGER, 0,
       "KEYI    = " + digits68 + "7 "},
      {"value of 70 fills the card", 3, "KEYI", digits68 + "77", "c", KW_TYPE_INTEGER, 0,
       "KEYI    = " + digits68 + "77"},
      {"value of 71 written undefined", 3, "KEYI", digits68 + "777", "c", KW_TYPE_INTEGER, 0,
       card80("KEYI    =                      / c"), CardNote::too_long},
      {"real longer than 70 written undefined", 3, "KEYD", "1" + repeat('0', 80) + ".5", "c", KW_TYPE_REAL8, 0,
       card80("KEYD    =                      / c"), CardNote::too_long},
  };
  check_cards(cases);
}

// A quote inside a FITS string is written twice, and a single one ends the string. A cut at 68
// that kept half a pair would therefore let that half and the closing quote read as one quote
// character, with the string left open.
TEST(BuildCard, NeverSplitsADoubledQuote) {
  // With 67 letters first, the doubled quote takes characters 68 and 69 and straddles the cut.
  const std::string a67(67, 'A');
  // In the first two rows the whole pair goes, the closing quote moves to column 79 and a blank
  // fills column 80. X and 34 quotes double to 69 characters, so 33 pairs stay, 67 characters with
  // the X. In the third row the pair takes characters 67 and 68, so it stays and the B alone is
  // lost.
  const CardCase cases[] = {
      {"pair across the cut", 3, "KEYS", a67 + "'B", "c", 68, 0, "KEYS    = '" + a67 + "' ",
       CardNote::cut_to_68},
      {"pair across the cut after other pairs", 3, "KEYS", "X" + repeat('\'', 34), "c", 68, 0,
       "KEYS    = 'X" + repeat('\'', 66) + "' ", CardNote::cut_to_68},
      {"pair ending at the cut is kept", 3, "KEYS", repeat('A', 66) + "'B", "c", 68, 0,
       "KEYS    = '" + repeat('A', 66) + "'''", CardNote::cut_to_68},
  };
  check_cards(cases);
}

// Numeric values of up to 20 characters and strings whose quoted field fits 20
// columns are laid out as the formats of the card rules give them, over generated
// names, values and comments: "%-8.8s= %20.20s / %-47.47s" for numbers, and for
// strings a quote, the value padded to its width, a quote, blanks to 20 columns,
// " / " and the comment, cut by "%-8.8s= %-70.70s".
TEST(BuildCard, LaysOutShortCardsAsTheirFormatsGiveThem) {
  // The seed is fixed, so a failing case comes back on the next run under the same trace number.
  std::mt19937 rng(5);
  // n must not be zero, as it is the divisor; the result runs from 0 to n - 1.
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto text = [&](const char *alphabet, unsigned length) {
    std::string t;
    const std::size_t k = std::strlen(alphabet);
    for (unsigned i = 0; i < length; ++i) t += alphabet[below(static_cast<unsigned>(k))];
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    // Lengths run from 1 to 14, so names both shorter and longer than the 8 columns of a keyword
    // occur.
    std::string name = text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", 1 + below(14));
    // END has a card of its own, the bare word without a value, which the formats here do not
    // describe.
    if (name == "END") name = "ENDS";
    // Up to 72 characters, so the 47-column limit of the comment is often passed.
    const std::string comment = text("abc XYZ 019/[]'.=", below(73));
    char expected[KW_CARD_SIZE + 200];
    std::string value;
    int datatype;
    switch (below(3)) {
      case 0: {  // written as stored
        static const int types[] = {KW_TYPE_INTEGER, KW_TYPE_LOGICAL, KW_TYPE_NOWIDTH};
        datatype = types[below(3)];
        // At most 20 characters, because a longer value moves to the layout that starts in column
        // 11.
        value = text(" 0123456789+-TFxyz", 1 + below(20));
        // A blank value would be replaced by its type's default, 0 for an integer and F for a
        // logical; one digit keeps it as stored.
        if (value.find_first_not_of(' ') == std::string::npos) value[0] = '7';
        std::snprintf(expected, sizeof expected, "%-8.8s= %20.20s / %-47.47s", name.c_str(), value.c_str(),
                      comment.c_str());
        break;
      }
      case 1: {  // a plain real
        datatype = below(2) ? KW_TYPE_REAL4 : KW_TYPE_REAL8;
        // The point is always there, so no ".0" is inserted, and the E is already upper case. The
        // longest text is 3 + 6 + 1 + 5 characters and 4 of exponent, 19 in all, which stays
        // within 20. Two exponent digits keep the value far inside the range of a double, so none
        // is written undefined.
        value = std::string(below(4), ' ') + text("0123456789", 1 + below(6)) + "." + text("0123456789", below(6));
        if (below(2)) value += std::string("E") + (below(2) ? "+" : "-") + text("0123456789", 1 + below(2));
        std::snprintf(expected, sizeof expected, "%-8.8s= %20.20s / %-47.47s", name.c_str(), value.c_str(),
                      comment.c_str());
        break;
      }
      default: {  // a string of a width up to 18
        // A positive datatype is the width of a string; up to 18 the quoted text fits the 20
        // columns.
        datatype = 1 + static_cast<int>(below(18));
        // Up to two characters longer than the width, so values that overrun it are drawn as well.
        value = text("abc XYZ'", below(static_cast<unsigned>(datatype) + 3));
        std::string doubled;
        for (char c : value) doubled += c == '\'' ? "''" : std::string(1, c);
        // The limit applies after doubling: ten letters and nine quotes are 19 characters as
        // stored but 28 here. The continue leaves the switch and goes on to the next i.
        if (doubled.size() > 18) continue;  // another layout
        // Pads after doubling, not before. With width 6, a'b becomes a''b, 4 characters, and gets
        // two blanks; the quotes then make it 8 columns wide.
        std::string quoted = "'" + doubled + std::string(doubled.size() < static_cast<std::size_t>(datatype)
                                                             ? static_cast<std::size_t>(datatype) - doubled.size()
                                                             : 0,
                                                         ' ') + "'";
        // The subtraction cannot wrap below zero: the doubled text and the width are both at most
        // 18, so quoted has at most 20 characters.
        std::string field = quoted + std::string(20 - quoted.size(), ' ') + " / " + comment;
        // The 70 columns are 20 of field, 3 of separator and 47 of comment, so cutting the joined
        // text cuts the comment at the same place as the numeric format does.
        std::snprintf(expected, sizeof expected, "%-8.8s= %-70.70s", name.c_str(), field.c_str());
        break;
      }
    }
    // Read as record fields, and as plain texts that may end anywhere.
    const Fields f(name, comment);
    // Both ways of reading must give the same card. A plain text may end right after its NUL, so
    // with false it must not be read at the full width of a field.
    for (bool in_fields : {true, false}) {
      Card card;
      kw::fits::build_card({3, in_fields ? f.name : name.c_str(), value.c_str(), in_fields ? f.comment : comment.c_str(),
                            datatype, KW_REQUIRED, in_fields},
                           card);
      // Both sides become std::string, since two char arrays would be compared by address. The
      // ASSERT ends the test at the first bad card instead of reporting thousands.
      ASSERT_EQ(std::string(card.text), std::string(expected))
          << "value [" << value << "] type " << datatype << (in_fields ? " in fields" : " as texts");
    }
  }
}

// The word-wise test of a name field agrees with the plain one for names of every
// length, whatever the field holds after the name's NUL.
TEST(NameHasLowerCase, AgreesWithThePlainTest) {
  // Besides plain letters these are the neighbours of the ranges: ` and { stand just outside a to
  // z, @ and [ just outside A to Z. \xe1 is 'a' with its top bit set, and \x80 and \x7f are the
  // edges of seven-bit text; such bytes can upset a test that works on several bytes at once.
  const std::string letters = "AZaz09_-`{@[\x80\xe1\x7f";
  for (std::size_t length = 0; length < KW_KEYWORD_SIZE; ++length) {
    // When at equals length no character is replaced, which leaves a name of N alone and, for
    // length 0, an empty one.
    for (std::size_t at = 0; at <= length; ++at) {
      for (char c : letters) {
        char field[KW_KEYWORD_SIZE];
        // The fills must stay in this order: q everywhere, N over the name, the probe character,
        // then the NUL. A test that reads past the NUL finds a q and wrongly reports lower case.
        std::memset(field, 'q', sizeof field);  // lower case after the NUL
        std::memset(field, 'N', length);
        if (at < length) field[at] = c;
        field[length] = '\0';
        SCOPED_TRACE(std::string(field) + " of " + std::to_string(length));
        // has_lower_case is the reference here, so the test holds no list of expected answers.
        EXPECT_EQ(kw::fits::name_has_lower_case(field), kw::fits::has_lower_case(field));
      }
    }
  }
}

// A report on a value needs its doubled form. The text it's has 4 characters against a width of 2,
// so the note is over_width; doubled it is it''s, and length counts those 5 characters and not the
// 4 stored.
TEST(BuildCard, KeepsTheDoubledStringForItsReports) {
  Card card;
  const Fields f("KEYS", "c");
  kw::fits::build_card({3, f.name, "it's", f.comment, 2, 0}, card);
  EXPECT_EQ(card.note, CardNote::over_width);
  EXPECT_STREQ(card.doubled, "it''s");
  EXPECT_EQ(card.length, 5);
}

// The tag is always three characters, padded with blanks on the right, so that TTYPE, TUNIT or
// TFORM and the tag fill the 8 columns of a keyword.
TEST(ColumnCards, TagsByColumnNumber) {
  const struct {
    int column;
    const char *tag;
  } cases[] = {{1, "1  "}, {9, "9  "}, {10, "10 "}, {99, "99 "}, {100, "100"}, {999, "999"}};
  for (const auto &c : cases) {
    // Three characters and the NUL.
    char tag[4];
    kw::fits::column_tag(c.column, tag);
    EXPECT_STREQ(tag, c.tag) << c.column;
  }
}

// The first two words become the name and the unit, and the rest is the description. One blank
// after the unit is dropped and further ones are kept, so four blanks leave three. Tabs do not
// separate words. Newlines before the description are skipped, and the next one ends it. A missing
// unit becomes "_", while a missing name or description stays empty.
TEST(ColumnCards, SplitsTheComment) {
  const struct {
    const char *comment, *ttype, *tunit, *tcmt;
  } cases[] = {
      {"FLUX Jy the flux density", "FLUX", "Jy", "the flux density"},
      {"   FLUX   Jy the flux", "FLUX", "Jy", "the flux"},
      {"FLUX Jy    four blanks", "FLUX", "Jy", "   four blanks"},
      {"FLUX _ no unit", "FLUX", "_", "no unit"},
      {"TAB\tNAME u d", "TAB\tNAME", "u", "d"},
      {"FLUX Jy first line\nsecond line", "FLUX", "Jy", "first line"},
      {"FLUX Jy \n\nafter newlines", "FLUX", "Jy", "after newlines"},
      {"FLUX Jy", "FLUX", "Jy", ""},
      {"FLUX Jy ", "FLUX", "Jy", ""},
      {"FLUX", "FLUX", "_", ""},
      {"FLUX   ", "FLUX", "_", ""},
      {"", "", "_", ""},
      {"    ", "", "_", ""},
  };
  for (const auto &c : cases) {
    // Fresh for every case, so nothing left from the previous comment can pass for a result.
    kw::fits::ColumnParts parts;
    kw::fits::split_comment(c.comment, parts);
    EXPECT_STREQ(parts.ttype, c.ttype) << '"' << c.comment << '"';
    EXPECT_STREQ(parts.tunit, c.tunit) << '"' << c.comment << '"';
    EXPECT_STREQ(parts.tcmt, c.tcmt) << '"' << c.comment << '"';
  }
}

// Follows a comment through split_comment into the three cards of a column. A string column of
// width 12 gets the format J, the same as an integer.
TEST(ColumnCards, FormatTheColumnKeywords) {
  // Cut to 18 characters as the value of TTYPE, but used at full length in the comment of TUNIT,
  // where the card's end cuts it instead.
  const std::string long_name = "A_COLUMN_NAME_OF_FORTY_ONE_CHARACTERS_XX";
  const struct {
    const char *what;
    int column;
    std::string comment;
    int datatype;
    std::string ttype, tunit, tform;
  } cases[] = {
      {"single real", 1, "FLUX Jy the flux density", KW_TYPE_REAL4, "TTYPE1  = 'FLUX              ' / the flux density",
       "TUNIT1  = 'Jy                ' / units for FLUX", "TFORM1  = 'E                 ' / floating point"},
      {"double real", 10, "T K t", KW_TYPE_REAL8, "TTYPE10 = 'T                 ' / t",
       "TUNIT10 = 'K                 ' / units for T", "TFORM10 = 'D                 ' / double precision"},
      {"string", 100, "S s s", 12, "TTYPE100= 'S                 ' / s", "TUNIT100= 's                 ' / units for S",
       "TFORM100= 'J                 ' / integer value"},
      {"long name and description", 2, long_name + " u " + repeat('d', 50), KW_TYPE_INTEGER,
       "TTYPE2  = '" + long_name.substr(0, 18) + "' / " + repeat('d', 47),
       ("TUNIT2  = 'u                 ' / units for " + long_name).substr(0, 80),
       "TFORM2  = 'J                 ' / integer value"},
  };
  for (const auto &c : cases) {
    kw::fits::ColumnParts parts;
    kw::fits::split_comment(c.comment.c_str(), parts);
    // One buffer serves all three cards in turn, so each has to be checked before the next is
    // built.
    char tag[4], card[KW_CARD_SIZE];
    kw::fits::column_tag(c.column, tag);
    kw::fits::ttype_card(tag, parts, card);
    EXPECT_EQ(card, c.ttype) << c.what;
    kw::fits::tunit_card(tag, parts, card);
    EXPECT_EQ(card, c.tunit) << c.what;
    kw::fits::tform_card(tag, kw::fits::column_format(c.datatype), card);
    EXPECT_EQ(card, c.tform) << c.what;
  }
}

// The column cards are laid out by hand; they hold what the formats of the table
// writer's rules give through snprintf, over column numbers from 1 to 999 and comments
// whose parts are empty, short, exactly 18 or 47 characters, or longer than a card.
TEST(ColumnCards, LayOutWhatTheirFormatsGive) {
  // The text before the name in the TUNIT comment takes 11 + 18 + 4 + 10 = 43 columns, so a name
  // of 37 characters ends exactly in column 80 and one of 38 loses its last character. With the
  // empty name the unit becomes the first word; the expected texts are made from the split parts,
  // so they still apply.
  const std::string names[] = {"", "A", "EIGHTEEN_CHARS_XYZ", "NINETEEN_CHARACTERS", std::string(37, 'N'),
                               std::string(38, 'N'), std::string(60, 'Z')};
  const std::string units[] = {"_", "deg", std::string(18, 'u'), std::string(25, 'u')};
  const std::string texts[] = {"", "d", std::string(47, 'd'), std::string(48, 'e'), "two  blanks"};
  // Picked from both sides of each change in the number of digits, where the padding of the tag
  // changes.
  const int columns[] = {1, 9, 10, 42, 99, 100, 999};
  const int types[] = {KW_TYPE_REAL4, KW_TYPE_REAL8, KW_TYPE_INTEGER};
  int n = 0;
  for (const std::string &name : names) {
    for (const std::string &unit : units) {
      for (const std::string &text : texts) {
        // One counter steps through both arrays. As 7 and 3 share no factor, 21 steps cover every
        // pair of column and type, and the loops make 7 * 4 * 5 = 140.
        const int column = columns[n % 7];
        const int datatype = types[n % 3];
        ++n;
        kw::fits::ColumnParts parts;
        // The joined comment is a temporary that ends with this statement, so the later reads of
        // parts need it to hold copies.
        kw::fits::split_comment((name + " " + unit + " " + text).c_str(), parts);
        // want is larger than a card because the TUNIT text is first written whole, with the name
        // uncut, and shortened afterwards.
        char tag[4], card[KW_CARD_SIZE], want[KW_CARD_SIZE + KW_COMMENT_SIZE + 8];
        std::snprintf(tag, sizeof tag, column < 10 ? "%1.1d  " : column < 100 ? "%2.2d " : "%3.3d", column);
        char got_tag[4];
        kw::fits::column_tag(column, got_tag);
        // Stops here on a difference, as a wrong tag would make the three cards below differ as
        // well.
        ASSERT_STREQ(got_tag, tag);
        SCOPED_TRACE("column " + std::to_string(column) + ", comment \"" + name + " " + unit + " " + text + '"');
        kw::fits::ttype_card(got_tag, parts, card);
        std::snprintf(want, KW_CARD_SIZE, "TTYPE%3.3s= '%-18.18s' / %-.47s", tag, parts.ttype, parts.tcmt);
        EXPECT_STREQ(card, want);
        kw::fits::tunit_card(got_tag, parts, card);
        // Nothing in this format limits the name, so a 60-character one gives 43 + 60 = 103
        // characters, which the next line cuts to a card.
        std::snprintf(want, sizeof want, "TUNIT%3.3s= '%-18.18s' / units for %s", tag, parts.tunit, parts.ttype);
        want[KW_CARD_SIZE - 1] = '\0';
        EXPECT_STREQ(card, want);
        const kw::fits::ColumnFormat format = kw::fits::column_format(datatype);
        kw::fits::tform_card(got_tag, format, card);
        std::snprintf(want, KW_CARD_SIZE, "TFORM%3.3s= '%-18.18s' / %-.47s", tag, format.letter, format.description);
        EXPECT_STREQ(card, want);
      }
    }
  }
}

// A D is no exponent letter to the standard scanner, so 1.5D3 stops at the D and gives 1.5. The
// header cards, in contrast, accept D exponents.
TEST(RowFields, ScanNumbersLikeTheStandardScanner) {
  const struct {
    const char *text;
    double value;
  } cases[] = {{"2.5e3", 2500.0}, {"  -1.25", -1.25}, {"1.5D3", 1.5}, {"7", 7.0}};
  for (const auto &c : cases) {
    // Exact equality is right here, because 2500, -1.25, 1.5 and 7 have exact binary forms in both
    // widths.
    EXPECT_EQ(kw::fits::scan_double(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(kw::fits::scan_float(c.text), static_cast<float>(c.value)) << '"' << c.text << '"';
  }
  // A text that does not scan gives NaN, the undefined value of a float column.
  for (const char *text : {"", "   ", "abc", "-", "."}) {
    // NaN compares unequal even to itself, so isnan has to be used.
    EXPECT_TRUE(std::isnan(kw::fits::scan_double(text))) << '"' << text << '"';
    EXPECT_TRUE(std::isnan(kw::fits::scan_float(text))) << '"' << text << '"';
  }
}

// Row fields get exactly what strtof and strtod give (NaN where they convert nothing),
// bit for bit, over generated texts: blanks and signs, long digit strings, points,
// exponents far out of range, subnormals, hexadecimal, INF and NAN, and junk after.
TEST(RowFields, ScanNumbersBitForBitAsStrtofAndStrtod) {
  std::mt19937 rng(11);
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  // n may be 0, which gives an empty string and lets a number lack the digits on either side of
  // its point.
  auto digits = [&](unsigned n) {
    std::string t;
    for (unsigned i = 0; i < n; ++i) t += static_cast<char>('0' + below(10));
    return t;
  };
  // Forms that random digits seldom or never make: words, hexadecimal, doubled signs, exponents
  // without digits or without a number before them, and white space other than blanks. In "1e+"
  // the number ends before the e.
  static const char *const odd[] = {"inf", "-INF", "nan", "NaN(12)", "0x1p3", "-0X1.8p-2", "0x", "+-1", "-+1",
                                    "++1", "e5", ".e5", "1e", "1e+", "5.", ".5", "\t\v\f\r\n 3", "1D3", "1,5"};
  for (int i = 0; i < 200000; ++i) {
    std::string text(below(3), ' ');
    // One case in five is an odd text and one a plain integer of up to 40 digits; the other three
    // are decimals with or without an exponent.
    switch (below(5)) {
      case 0: text += odd[below(sizeof odd / sizeof odd[0])]; break;
      case 1: text += (below(2) ? "-" : "") + digits(1 + below(40)); break;
      default: {
        static const char *const signs[] = {"", "", "-", "+"};
        // Both digit strings can be empty, so a lone point or a bare sign can come up, which
        // converts to nothing.
        text += signs[below(4)] + digits(below(25)) + (below(4) ? "." : "") + digits(below(25));
        if (below(2)) {
          static const char *const letters[] = {"e", "E", "D", "e+", "e-", "E-"};
          // Half of the exponents stay below 40, around the limits of a float; the others reach
          // 699, past the range of a double in both directions, so infinities, subnormals and
          // zeros all come up.
          text += letters[below(6)] + std::to_string(below(2) ? below(40) : below(700));
        }
        break;
      }
    }
    // A quarter of the texts go on after the number, and the scan must stop where the number ends.
    if (below(4) == 0) text += below(2) ? " / c" : "x";
    SCOPED_TRACE('"' + text + '"');
    char *end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // When nothing converts, strtod returns 0 and leaves end at the start. That pointer is the one
    // sign that tells such a text from a real zero, and the row field has to be NaN then.
    const double want_d = end == text.c_str() ? std::numeric_limits<double>::quiet_NaN() : d;
    // Converted from the text again and not from d, since rounding to double and then to float can
    // differ in the last bit from rounding once.
    const float f = std::strtof(text.c_str(), &end);
    const float want_f = end == text.c_str() ? std::numeric_limits<float>::quiet_NaN() : f;
    const double got_d = kw::fits::scan_double(text.c_str());
    const float got_f = kw::fits::scan_float(text.c_str());
    // NaNs are compared as a kind, not by their bits, which may differ between two NaNs, as after
    // NaN(12).
    if (std::isnan(want_d)) {
      ASSERT_TRUE(std::isnan(got_d));
    } else {
      // Comparing the bytes also tells -0.0 from 0.0, which == takes as equal.
      ASSERT_EQ(std::memcmp(&got_d, &want_d, sizeof got_d), 0) << got_d << " " << want_d;
    }
    if (std::isnan(want_f)) {
      ASSERT_TRUE(std::isnan(got_f));
    } else {
      ASSERT_EQ(std::memcmp(&got_f, &want_f, sizeof got_f), 0) << got_f << " " << want_f;
    }
  }
}

}  // namespace
