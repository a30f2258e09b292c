// The FITS layer's reading of cards: odd cards split by hand, then every card of files
// that CFITSIO and astropy wrote, held against what CFITSIO's parser and astropy read
// from them; value types, the likeness of two values and the structural keywords.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fits_public.h"
#include "support/command.h"
#include "support/files.h"
#include "support/real_writers.h"
#include "support/store_fixture.h"

namespace {

// What a test reads of a split card.
struct Split {
  // Holds a FITS_CARD_ constant, while the member value holds a FITS_VALUE_ one. Both are plain
  // ints, so the compiler won't notice if a row of the case table swaps them.
  int kind;
  std::string name;
  int value;
  // The bytes from field_begin up to field_end, with a string's quotes kept and the comment left
  // out: 'a' junk / c gives 'a'.
  std::string field;
  std::string text;  // a string's text, doubled quotes made one; else the field
};

// Undoubling quotes can only shorten a text, so length + 1 bytes hold the result and its end mark.
// The returned count then cuts the buffer to size, which keeps NUL bytes inside the text. The
// characters must not be null: the call would return -1, which becomes a huge size for resize.
std::string string_text(const char *chars, int length) {
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(FITS_string_text(chars, length, text.data(), length + 1)));
  return text;
}

Split split(const std::string &card) {
  FITS_CARD_PARTS p;
  EXPECT_EQ(FITS_split_card(card.data(), static_cast<int>(card.size()), &p), 1);
  // The offsets count from the card's first byte, and the name starts there too, so its length
  // alone is enough to cut it out.
  Split s{p.kind, card.substr(0, static_cast<std::size_t>(p.name_length)), p.value,
          card.substr(static_cast<std::size_t>(p.field_begin), static_cast<std::size_t>(p.field_end - p.field_begin)),
          ""};
  // For a closed string this range lies between the quotes; for other values it is the field
  // itself. An unclosed string therefore keeps its opening quote, as in 'no end, and must not go
  // through string_text.
  const int length = p.text_end - p.text_begin;
  s.text = p.value == FITS_VALUE_STRING ? string_text(card.data() + p.text_begin, length)
                                        : card.substr(static_cast<std::size_t>(p.text_begin), static_cast<std::size_t>(length));
  return s;
}

// Pads with blanks to a full card, and also cuts: in the LONG case the prefix takes 11 columns and
// the x's 69, so the closing quote in column 81 is dropped here.
std::string card80(std::string text) {
  text.resize(80, ' ');
  return text;
}

TEST(CardParts, OddCards) {
  const struct {
    std::string card;
    Split want;
  } cases[] = {
      {"OBJECT  = 'O''Hara  field  '   / target", {FITS_CARD_VALUE, "OBJECT", FITS_VALUE_STRING, "'O''Hara  field  '", "O'Hara  field"}},
      {"EMPTY   = ''", {FITS_CARD_VALUE, "EMPTY", FITS_VALUE_STRING, "''", ""}},
      {"BLANKS  = '    '", {FITS_CARD_VALUE, "BLANKS", FITS_VALUE_STRING, "'    '", ""}},
      {"LEADING = '  x'", {FITS_CARD_VALUE, "LEADING", FITS_VALUE_STRING, "'  x'", "  x"}},
      {"AFTER   = 'a' junk / c", {FITS_CARD_VALUE, "AFTER", FITS_VALUE_STRING, "'a'", "a"}},
      {"SLASH   = 'a/b'  / c", {FITS_CARD_VALUE, "SLASH", FITS_VALUE_STRING, "'a/b'", "a/b"}},
      {"OPEN    = 'no end / c", {FITS_CARD_VALUE, "OPEN", FITS_VALUE_UNCLOSED, "'no end", "'no end"}},
      {"EXPTIME =                 30.5 / seconds", {FITS_CARD_VALUE, "EXPTIME", FITS_VALUE_TEXT, "30.5", "30.5"}},
      {"PAIR    = (1.0, 2.0)", {FITS_CARD_VALUE, "PAIR", FITS_VALUE_TEXT, "(1.0, 2.0)", "(1.0, 2.0)"}},
      {"TWO     = 2 3 / c", {FITS_CARD_VALUE, "TWO", FITS_VALUE_TEXT, "2 3", "2 3"}},
      {"UNDEF   =   / nothing", {FITS_CARD_VALUE, "UNDEF", FITS_VALUE_UNDEFINED, "", ""}},
      {"UNDEF   = ", {FITS_CARD_VALUE, "UNDEF", FITS_VALUE_UNDEFINED, "", ""}},
      {"NOVALUE   42", {FITS_CARD_NO_VALUE, "NOVALUE", FITS_VALUE_UNDEFINED, "", ""}},
      {"HIERARCH ESO DET = 1", {FITS_CARD_NO_VALUE, "HIERARCH", FITS_VALUE_UNDEFINED, "", ""}},
      {"DATE OBS= '2024-01-01'", {FITS_CARD_VALUE, "DATE OBS", FITS_VALUE_STRING, "'2024-01-01'", "2024-01-01"}},
      {"COMMENT = 'not a value'", {FITS_CARD_COMMENTARY, "COMMENT", FITS_VALUE_UNDEFINED, "", ""}},
      {"HISTORY written", {FITS_CARD_COMMENTARY, "HISTORY", FITS_VALUE_UNDEFINED, "", ""}},
      {"        = 'blank name'", {FITS_CARD_COMMENTARY, "", FITS_VALUE_UNDEFINED, "", ""}},
      {"", {FITS_CARD_COMMENTARY, "", FITS_VALUE_UNDEFINED, "", ""}},
      {"CONTINUE  'more&'", {FITS_CARD_CONTINUE, "CONTINUE", FITS_VALUE_STRING, "'more&'", "more&"}},
      {"CONTINUE= 'more'", {FITS_CARD_CONTINUE, "CONTINUE", FITS_VALUE_UNDEFINED, "", ""}},
      {"END", {FITS_CARD_END, "END", FITS_VALUE_UNDEFINED, "", ""}},
      {std::string("NUL     = 'a\0b'", 16), {FITS_CARD_VALUE, "NUL", FITS_VALUE_STRING, std::string("'a\0b'", 5), std::string("a\0b", 3)}},
      // Only 80 columns count: the closing quote in column 81 is none.
      {"LONG    = '" + std::string(69, 'x') + "'", {FITS_CARD_VALUE, "LONG", FITS_VALUE_UNCLOSED, "'" + std::string(69, 'x'), "'" + std::string(69, 'x')}},
  };
  for (const auto &c : cases) {
    // Each card is split as given and again padded to 80 columns, with one expected result for
    // both, so blanks at the end must never change a part.
    for (const std::string &card : {c.card, card80(c.card)}) {
      const Split s = split(card);
      // The brackets show the blanks at the end, which tell the short form of a failing card from
      // the padded one.
      EXPECT_EQ(s.kind, c.want.kind) << "[" << card << "]";
      EXPECT_EQ(s.name, c.want.name) << "[" << card << "]";
      EXPECT_EQ(s.value, c.want.value) << "[" << card << "]";
      EXPECT_EQ(s.field, c.want.field) << "[" << card << "]";
      EXPECT_EQ(s.text, c.want.text) << "[" << card << "]";
    }
  }
  // A card of 9 characters has no blank in column 10.
  EXPECT_EQ(split("SHORT   =").kind, FITS_CARD_NO_VALUE);
  // A value field alone, of any length: a long string joined whole.
  const std::string joined = "'" + std::string(500, 'y') + "''z'  ";
  FITS_CARD_PARTS p;
  ASSERT_EQ(FITS_split_value(joined.data(), static_cast<int>(joined.size()), &p), 1);
  EXPECT_EQ(p.value, FITS_VALUE_STRING);
  // The end is one past the closing quote: of 507 characters the last two are blanks, so it is
  // 505. The doubled quote before z must not be taken for the end.
  EXPECT_EQ(p.field_end, static_cast<int>(joined.size()) - 2);
  EXPECT_EQ(string_text(joined.data() + p.text_begin, p.text_end - p.text_begin), std::string(500, 'y') + "'z");
  // Bad arguments leave the parts alone; a small buffer gets the text's beginning.
  EXPECT_EQ(FITS_split_card(nullptr, 3, &p), 0);
  EXPECT_EQ(FITS_split_card("END", -1, &p), 0);
  char small[4] = "xyz";
  // The result is the length of the whole text, a'bcd, even when the buffer is too small. Four
  // bytes take three characters and the end mark.
  EXPECT_EQ(FITS_string_text("a''bcd", 6, small, sizeof small), 5);
  EXPECT_STREQ(small, "a'b");
  // A null buffer of size 0 just asks for the length.
  EXPECT_EQ(FITS_string_text("ab", 2, nullptr, 0), 2);
  // Failure is -1 here, not 0 as in the split functions, because 0 is the length of an empty
  // string.
  EXPECT_EQ(FITS_string_text(nullptr, 2, small, sizeof small), -1);
}

// The first table fixes how a value must be spelled: T and the exponent letters in upper case,
// digits after an exponent, and nothing but blanks after a closing quote. A point or an exponent
// makes a number real, so 5. and 1E5 are both real. The second table compares values, not
// spellings.
TEST(CardParts, ValueTypesAndLikeValues) {
  const struct {
    const char *field;
    int type;
  } types[] = {
      {"", FITS_TYPE_UNDEFINED},       {"   ", FITS_TYPE_UNDEFINED},  {"'a''b'", FITS_TYPE_STRING},
      {" 'x'  ", FITS_TYPE_STRING},    {"'a' b", FITS_TYPE_NONE},     {"'open", FITS_TYPE_NONE},
      {"T", FITS_TYPE_LOGICAL},        {"t", FITS_TYPE_NONE},         {"-42", FITS_TYPE_INTEGER},
      {"+7", FITS_TYPE_INTEGER},       {"1.5", FITS_TYPE_REAL},       {".5", FITS_TYPE_REAL},
      {"5.", FITS_TYPE_REAL},          {"-1.5D-03", FITS_TYPE_REAL},  {"1E5", FITS_TYPE_REAL},
      {"1e5", FITS_TYPE_NONE},         {"1.5E", FITS_TYPE_NONE},      {"0x10", FITS_TYPE_NONE},
      {"(1.0, 2.0)", FITS_TYPE_NONE},  {"abc", FITS_TYPE_NONE},
  };
  for (const auto &t : types) {
    EXPECT_EQ(FITS_value_type(t.field, static_cast<int>(std::string(t.field).size())), t.type) << t.field;
  }
  const struct {
    const char *a, *b;
    int same;
  } pairs[] = {
      {"30", "30.0", 1},
      {"1.5D3", "1500.0", 1},
      {"'CAM     '", "'CAM'", 1},
      {"'O''HARA'", "'O''HARA  '", 1},
      {"'8'", "8", 0},  // a string is never a number
      {"9007199254740993", "9007199254740992", 0},
      {"123456789012345678901234567890", "123456789012345678901234567891", 0},  // past 64 bits
      {"+00123456789012345678901234567890", "123456789012345678901234567890", 1},
      {"-0", "+000", 1},
      {"-7", "7", 0},
      {"T", "T", 1},
      {"T", "F", 0},
      {"0x10", "16", 0},
      {"", "", 1},
      {"'a'", "'b'", 0},
  };
  // Integers can't be compared as doubles: 9007199254740993 is 2^53 + 1 and would round to its
  // neighbour in the table. Those past 64 bits must still differ by their last digit, while signs
  // and leading zeros that change nothing are ignored.
  for (const auto &p : pairs) {
    EXPECT_EQ(FITS_same_value(p.a, static_cast<int>(std::string(p.a).size()), p.b, static_cast<int>(std::string(p.b).size())),
              p.same)
        << p.a << " / " << p.b;
  }
}

TEST(CardParts, StructuralKeywordsAndIndexedNames) {
  for (const char *name : {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS999", "EXTEND", "XTENSION", "PCOUNT",
                           "GCOUNT", "TFIELDS"}) {
    EXPECT_EQ(FITS_is_structural(name, static_cast<int>(std::string(name).size())), 1) << name;
  }
  // An axis number runs from 1 to 999 without leading zeros, and case counts. Other reserved
  // names, such as TTYPE1 and THEAP, are not structural.
  for (const char *name : {"NAXIS0", "NAXIS01", "NAXIS1000", "NAXISA", "END", "EXTNAME", "THEAP", "TTYPE1", "naxis"}) {
    EXPECT_EQ(FITS_is_structural(name, static_cast<int>(std::string(name).size())), 0) << name;
  }
  // Returns the number after the prefix. Since 0 stands for no match, a leading zero, a missing
  // number and another prefix all give 0.
  EXPECT_EQ(FITS_keyword_index("TTYPE12", 7, "TTYPE"), 12);
  EXPECT_EQ(FITS_keyword_index("TTYPE012", 8, "TTYPE"), 0);
  EXPECT_EQ(FITS_keyword_index("TTYPE", 5, "TTYPE"), 0);
  EXPECT_EQ(FITS_keyword_index("TFORM3", 6, "TTYPE"), 0);
}

// Every card of a header CFITSIO wrote: the name CFITSIO gives it, the value field its
// parser reads, a string's text as it reads the key.
TEST(CardParts, CardsCfitsioWrote) {
  kwtest::TempDir dir;
  const std::string path = dir.path() + "/cfitsio.fits";
  fitsfile *f = nullptr;
  // CFITSIO calls do nothing once status is above zero, so the single check after the header is
  // written covers the whole chain.
  int status = 0;
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_write_key_str(f, "OBJECT", "O'Hara  field", "a quote", &status);
  fits_write_key_str(f, "EMPTY", "", "an empty string", &status);
  fits_write_key_str(f, "LEADING", "  two blanks first", nullptr, &status);
  fits_write_key_dbl(f, "EXPTIME", 1.2345678901234567e-10, 15, "a real", &status);
  fits_write_key_fixdbl(f, "GAIN", 226.0, 3, "fixed", &status);
  fits_write_key_lng(f, "NCOMBINE", -42, "an integer", &status);
  fits_write_key_log(f, "FLAGGED", 1, "a logical", &status);
  // Writes a keyword with no value. It still has to split as a value card, with an empty field.
  fits_write_key_null(f, "UNDEF", "undefined", &status);
  fits_write_comment(f, "a comment", &status);
  fits_write_history(f, "a history", &status);
  double pair[2] = {1.5, -2.5};
  fits_write_key_dblcmp(f, "PAIR", pair, 3, "complex", &status);
  int count = 0;
  // The count leaves out END, so the loop below, which numbers cards from 1, meets only value and
  // commentary cards.
  fits_get_hdrspace(f, &count, nullptr, &status);
  ASSERT_EQ(status, 0);
  int values = 0;
  for (int k = 1; k <= count; ++k) {
    char record[FLEN_CARD], name[FLEN_KEYWORD];
    int length = 0;
    fits_read_record(f, k, record, &status);
    fits_get_keyname(record, name, &length, &status);
    const std::string card = record;
    const Split s = split(card);
    EXPECT_EQ(s.name, name) << card;
    // CFITSIO counts its own two COMMENT cards on the FITS standard as structural.
    if (fits_get_keyclass(record) == TYP_COMM_KEY || std::string(name) == "COMMENT") {
      EXPECT_EQ(s.kind, FITS_CARD_COMMENTARY) << card;
      continue;
    }
    ASSERT_EQ(s.kind, FITS_CARD_VALUE) << card;
    ++values;
    EXPECT_EQ(s.field, kwtest::parsed_value(card)) << card;
    if (s.value == FITS_VALUE_STRING) {
      char text[FLEN_VALUE];
      // This looks the key up by name, not by position, so each string keyword added above must be
      // unique in the header.
      fits_read_key_str(f, name, text, nullptr, &status);
      EXPECT_EQ(s.text, text) << card;
    }
  }
  EXPECT_EQ(status, 0);
  // Guards against a loop that compares nothing. The nine value keywords written above are enough
  // to pass, even without the structural ones.
  EXPECT_GT(values, 8);
  fits_close_file(f, &status);
}

// Every card of one image of a file astropy wrote: kind, name, the type of its value
// and a string's text as astropy reads them.
TEST(CardParts, CardsAstropyWrote) {
  kwtest::TempDir dir;
  const std::string path = dir.path() + "/astropy.fits";
  // Both steps run the same script on the same path, and write must come first because values
  // reads the file it leaves. Error output is joined to the normal output so that a failure can be
  // shown.
  auto script = [&](const char *command) {
    return kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " " + kwtest::shell_quoted(KW_HEADER_CARDS_SCRIPT) +
                               " " + command + " " + kwtest::shell_quoted(path) + " 2>&1");
  };
  ASSERT_EQ(script("write").status, 0);
  const kwtest::CommandOutput read = script("values");
  ASSERT_EQ(read.status, 0) << read.out;
  const std::vector<std::string> lines = kwtest::lines_of(read.out);
  const struct {
    const char *kind;
    int type;
  } kinds[] = {{"undefined", FITS_TYPE_UNDEFINED}, {"logical", FITS_TYPE_LOGICAL}, {"integer", FITS_TYPE_INTEGER},
               {"real", FITS_TYPE_REAL},           {"string", FITS_TYPE_STRING}};
  int cards = 0;
  // The output comes in pairs, a card line followed by its value line. Stopping one short keeps
  // lines[i + 1] in range, and the value lines are skipped when their own turn comes.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("card ", 0) != 0) continue;
    const std::string card = lines[i].substr(5);
    const std::string value = lines[i + 1];
    ASSERT_EQ(value.rfind("value ", 0), 0u) << value;
    // In "value string OBJECT|text" the kind starts at 6, the blank is at 12 and the bar at 19, so
    // the keyword is the 6 characters from 13. The first bar ends the keyword; later ones belong
    // to the text. A blank keyword comes out empty.
    const std::size_t blank = value.find(' ', 6), bar = value.find('|');
    const std::string kind = value.substr(6, blank - 6), keyword = value.substr(blank + 1, bar - blank - 1);
    const Split s = split(card);
    ++cards;
    EXPECT_EQ(s.name, keyword) << card;
    if (kind == "commentary") {
      EXPECT_EQ(s.kind, FITS_CARD_COMMENTARY) << card;
      continue;
    }
    EXPECT_EQ(s.kind, FITS_CARD_VALUE) << card;
    // A kind without a row in the table has only its name and card kind checked, so a new kind in
    // the script needs a row here.
    for (const auto &k : kinds) {
      if (kind != k.kind) continue;
      // An integer astropy reads may be written as a real's text: 1.0E+10 is a float.
      EXPECT_EQ(FITS_value_type(s.field.data(), static_cast<int>(s.field.size())), k.type) << card;
    }
    if (kind == "string") {
      EXPECT_EQ(s.text, value.substr(bar + 1)) << card;
    }
  }
  // Without this minimum, a script that printed no card lines would pass with nothing compared.
  EXPECT_GT(cards, 30);
}

}  // namespace
