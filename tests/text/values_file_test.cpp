// The keyword values file (KW_load_keyword_values).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support/store_fixture.h"

namespace {

// Every test starts with a table of four keywords and no values. Cards are loaded through a real
// file, and the records are then read straight from KW_array.
class LoadValues : public kwtest::StoreTest {
 protected:
  kwtest::TempDir dir;

  void SetUp() override {
    StoreTest::SetUp();
    make_table({"DATE-OBS", "EXPOSURE", "EXPTIME", "OBJECT"});
  }

  // Writes the text to a file, loads it and returns the loader's result: the highest frame number
  // met, or 0 without one. The loader leaves the file open, so it is closed here.
  int load(const std::string &text) {
    std::string path = dir.write("values.txt", text);
    FILE *fp = std::fopen(path.c_str(), "r");
    EXPECT_NE(fp, nullptr);
    int result = KW_load_keyword_values(fp);
    // feof reports the end only after a read has run into it, so one more read is tried first.
    EXPECT_NE(std::fgetc(fp), 'x');  // read to its end
    EXPECT_TRUE(std::feof(fp));
    std::fclose(fp);
    return result;
  }

  // A copy of one group's record; present is false when the keyword has none for that group.
  struct Stored {
    bool present;
    std::string value;
    int raw;
    int quality;
  };

  // Looks a keyword up by name and walks its linked list of groups. Index 0 would not be one of
  // the table's keywords, so the lookup must give more.
  static Stored stored(const char *name, int group) {
    int index = KW_access_kw(name);
    EXPECT_GT(index, 0) << name;
    for (const KW_GROUP_STRUCT *r = KW_array[index].group_vals; r != nullptr; r = r->next)
      if (r->group_number == group) return {true, r->value_string, r->raw_value, r->quality};
    return {false, "", 0, 0};
  }
};

// Column ruler for the cases:     0123456789012345678901234567890
TEST_F(LoadValues, CardsAreCutIntoValueQualityAndRawValue) {
  // The value starts at column 10 and ends at a "/" between white space, so "'M31'   /x" is kept
  // whole and a slash inside quotes still cuts. The raw value is a hexadecimal number that follows
  // a blank and ends in "x": "1Ex" gives 30, and the first two letters of "exposure" give 14.
  // Larger numbers keep their low 32 bits, so 123456789 becomes 0x23456789.
  struct Case {
    const char *line;
    const char *keyword;
    // A null value marks a card whose keyword is not in the table.
    const char *value;
    int quality;
    int raw;
  } cases[] = {
      {"EXPOSURE= 1234567   / comment\n", "EXPOSURE", "1234567", 1, 0},
      {"OBJECT  = 'M31'   /\t \n", "OBJECT", "'M31'", 1, 0},
      {"OBJECT  = 'M31'   /x\n", "OBJECT", "'M31'   /x", 1, 0},
      {"OBJECT  = 'a / b'  / quoted\n", "OBJECT", "'a", 1, 0},
      {"OBJECT  =                     no slash at all\n", "OBJECT", " ", 1, 0},
      {"OBJECT  = 'M31' \t  / tab\n", "OBJECT", "'M31' \t", 1, 0},
      {"OBJECT  =  / empty\n", "OBJECT", "", 0, 0},
      {"OBJECT  =       / blanks only\n", "OBJECT", " ", 1, 0},
      {"OBJECT  = a / one character\n", "OBJECT", "a", 1, 0},
      {"OBJECT =\n", "OBJECT", "", 0, 0},
      {"NOPE    = 1 / x\n", "NOPE", nullptr, 0, 0},
      {"EXPTIME =                 30.0 / exposure time\n", "EXPTIME", "                30.0", 1, 14},
      {"EXPTIME =                 30.0 / [s] 1Ex\n", "EXPTIME", "                30.0", 1, 30},
      {"EXPTIME =                 30.0 / [s] 0x1Fx   \n", "EXPTIME", "                30.0", 1, 31},
      {"EXPTIME =                 30.0 / [s] 123456789x\n", "EXPTIME", "                30.0", 1, 0x23456789},
      {"EXPTIME =                 30.0 / [s] FFFFFFFFx\n", "EXPTIME", "                30.0", 1, -1},
      {"EXPTIME =                 30.0 / [s] zzx\n", "EXPTIME", "                30.0", 1, 0},
      {"EXPTIME =                 30.0 / [s] -1x\n", "EXPTIME", "                30.0", 1, -1},
      {"EXPTIME =                 30.0 / [s] 10000000000000000x\n", "EXPTIME", "                30.0", 1, -1},
      {"EXPTIME =                 30.0 / [s] 0xx\n", "EXPTIME", "                30.0", 1, 0},
      {"EXPTIME =                 30.0 / [s]\t1Ax\n", "EXPTIME", "                30.0", 1, 0},
      {"EXPTIME =1x\n", "EXPTIME", "x", 1, 0},
      {"DATE-OBS= '2026-12-20' / frame date, no number\n", "DATE-OBS", "'2026-12-20'", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Each case looks at group 0, so the record of the case before must be gone.
    KW_reset_values();
    sink.clear();
    // No frame line comes first, so the result is 0 and the card goes to group 0.
    EXPECT_EQ(load(c.line), 0);
    if (c.value == nullptr) {
      // An unknown keyword is a debug message, not an error, and the load goes on.
      EXPECT_TRUE(sink.has_exact('D', std::string("No such keyword: ") + c.keyword + "\n")) << sink.dump();
      for (const char *name : {"DATE-OBS", "EXPOSURE", "EXPTIME", "OBJECT"}) EXPECT_FALSE(stored(name, 0).present);
      continue;
    }
    Stored s = stored(c.keyword, 0);
    ASSERT_TRUE(s.present) << sink.dump();
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.quality, c.quality);
    EXPECT_EQ(s.raw, c.raw);
    EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
    // The card rule as a call gives what the load stored.
    KW_VALUES_CARD card;
    // Parsing the same text directly must give what the load stored, which ties the two routes
    // together.
    EXPECT_EQ(KW_parse_values_line(c.line, static_cast<int>(std::strlen(c.line)), &card), 1);
    EXPECT_STREQ(card.keyword, c.keyword);
    EXPECT_EQ(std::string(card.value), s.value);
    EXPECT_EQ(card.quality, s.quality);
    EXPECT_EQ(card.raw_value, s.raw);
  }
}

// What KW_parse_values_line tells beside the card: the frame a line sets, and whether a
// value that no "/" ends was cut at column 30. It stores and reports nothing.
TEST_F(LoadValues, TheCardRuleAsACall) {
  // The part before the filler is 33 characters long, so the 240 that follow carry the line past
  // 255 before the token "1Fx" begins.
  const std::string long_card = "EXPTIME =                 31.0 / " + std::string(240, 'x') + " 1Fx";
  struct Case {
    std::string line;
    // 1 is a card that was parsed, 0 a line that is no card, and -1 a card that could not be
    // parsed.
    int result;
    // frame_read tells whether a number followed the word; without one frame stays 0, and 750 is
    // brought down to 400. A line can be both a frame line and a card. cut_at_30 is set when text
    // other than white space lies behind column 30, so the trailing blanks and tab of the 30.0
    // case do not count.
    int frame_line, frame_read, frame, card, fixed_width, cut_at_30;
    const char *value;
    int raw;
  } cases[] = {
      {"Keywords, frame 3\n", 0, 1, 1, 3, 0, 0, 0, "", 0},
      {"Keywords, frame\n", 0, 1, 0, 0, 0, 0, 0, "", 0},
      {"Keywords, frame 750\n", 0, 1, 1, 400, 0, 0, 0, "", 0},
      {"EXPTIME =                 12.5 / exposure, frame 2 of the night\n", 1, 1, 1, 2, 1, 0, 0,
       "                12.5", 14},
      {"OBSERVER= Edwin Powell Hubble and Milton Humason\n", 1, 0, 0, 0, 1, 1, 1, "Edwin Powell Hubble", 0},
      {"EXPTIME =                 30.0   \t \n", 1, 0, 0, 0, 1, 1, 0, "                30.0", 0},
      {"OBJECT  = / short\n", -1, 0, 0, 0, 1, 0, 0, "", 0},
      {"no card here\n", 0, 0, 0, 0, 0, 0, 0, "", 0},
      // At most 255 characters are read: the raw value's token lies past them.
      {long_card, 1, 0, 0, 0, 1, 0, 0, "                31.0", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    KW_VALUES_CARD card;
    EXPECT_EQ(KW_parse_values_line(c.line.c_str(), static_cast<int>(c.line.size()), &card), c.result);
    EXPECT_EQ(card.frame_line, c.frame_line);
    EXPECT_EQ(card.frame_read, c.frame_read);
    EXPECT_EQ(card.frame, c.frame);
    EXPECT_EQ(card.card, c.card);
    // Differs from card for a line that looks like a card but fails: there card is 1 and parsed 0.
    EXPECT_EQ(card.parsed, c.result == 1 ? 1 : 0);
    EXPECT_EQ(card.fixed_width, c.fixed_width);
    EXPECT_EQ(card.cut_at_30, c.cut_at_30);
    EXPECT_STREQ(card.value, c.value);
    EXPECT_EQ(card.raw_value, c.raw);
  }
  // Covers every call above, the failing one included.
  EXPECT_TRUE(sink.messages().empty()) << sink.dump();
  // A null result pointer is accepted and gives 0, although the text itself is a good card.
  EXPECT_EQ(KW_parse_values_line("EXPTIME = 1", 11, nullptr), 0);
}

// A card without a comment takes columns 11 to 30, or what its line holds of them; the
// line's end is none of it. The same card ends a file without a newline, is followed by
// LF or by CRLF, and stores the same value each time.
TEST_F(LoadValues, TheLineEndIsNoPartOfAValue) {
  // A line that fills all columns up to 30 loses its trailing blanks, as "'NGC 891'" shows, while
  // a shorter one keeps them. The raw value is looked for even without a "/", so "5 1Fx" is stored
  // whole and also gives 0x1F.
  struct Case {
    const char *card;
    const char *keyword;
    const char *value;
    int quality;
    int raw;
  } cases[] = {
      // Column ruler:           0123456789012345678901234567890
      {"EXPTIME =   12.5", "EXPTIME", "  12.5", 1, 0},
      {"OBJECT  = R", "OBJECT", "R", 1, 0},
      {"OBJECT  = 'M31'", "OBJECT", "'M31'", 1, 0},
      {"OBJECT  = 'M31'  ", "OBJECT", "'M31'  ", 1, 0},  // blanks short of column 30 stay
      {"OBJECT  = 'NGC 891'           ", "OBJECT", "'NGC 891'", 1, 0},
      {"OBJECT  = 1234567890123456789", "OBJECT", "1234567890123456789", 1, 0},  // CR in column 30
      {"OBJECT  = ", "OBJECT", "", 0, 0},
      {"OBJECT  =  ", "OBJECT", " ", 1, 0},  // position 0 is never trimmed
      {"EXPTIME = 5 1Fx", "EXPTIME", "5 1Fx", 1, 0x1F},
  };
  for (const Case &c : cases) {
    for (const char *end : {"", "\n", "\r\n"}) {
      SCOPED_TRACE(std::string(c.card) + (end[0] == '\0' ? " (last line)" : end[0] == '\n' ? " LF" : " CRLF"));
      KW_reset_values();
      sink.clear();
      // The frame line sends the card to group 1 and makes the result 2, whichever line end
      // follows the card.
      EXPECT_EQ(load(std::string("Keywords, frame 2\n") + c.card + end), 2);
      Stored s = stored(c.keyword, 1);
      ASSERT_TRUE(s.present) << sink.dump();
      EXPECT_EQ(s.value, c.value);
      EXPECT_EQ(s.quality, c.quality);
      EXPECT_EQ(s.raw, c.raw);
      EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
    }
  }
}

TEST_F(LoadValues, ASeparatorBeforeTheValueColumnIsAParseFailure) {
  // In all three the separator comes before column 10, where a value would begin.
  const char *lines[] = {
      "OBJECT  = / short\n",       // " / " at 8
      "OBJECT   / value\n",        // no "=" in the name columns, still a card
      "OBJECT  = / = \n",          // slash at 10, blanks at 9 and 11
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    sink.clear();
    std::string text = std::string(line);
    // A line without "=" is not taken for a card at all, so one is put in before the newline to
    // make the loader try it.
    if (text.find('=') == std::string::npos) text.insert(text.size() - 1, " a=b");
    // A card that fails does not end the load, and the frame count still comes back.
    EXPECT_EQ(load("Keywords, frame 2\n" + text), 2);
    // The message holds the line with its own newline and then adds another.
    EXPECT_EQ(sink.texts('E'), std::vector<std::string>{"Failed to parse line: " + text + "\n"}) << sink.dump();
    EXPECT_FALSE(stored("OBJECT", 1).present);
    KW_VALUES_CARD card;
    EXPECT_EQ(KW_parse_values_line(text.c_str(), static_cast<int>(text.size()), &card), -1);
    // The keyword is filled in even though the card as a whole fails.
    EXPECT_STREQ(card.keyword, "OBJECT");
  }
}

// Frame n goes to group n - 1, so frame -3 gives group -4; frame 0 shares group 0 with frame 1.
// The result is the highest frame met, not the last: 5 followed by -3 returns 5. A number on a
// line that is also a card takes effect before that card is stored, so "frame  7" puts its own
// card into group 6.
TEST_F(LoadValues, FrameLinesSelectTheGroup) {
  struct Card {
    const char *keyword;
    int group;
    const char *value;
    int raw;
  };
  struct Case {
    const char *name;
    std::string text;
    int result;
    std::vector<Card> cards;
  } cases[] = {
      {"cards before any frame", "OBJECT  = 'A' / a Ax\n", 0, {{"OBJECT", 0, "'A'", 10}}},
      {"frame 3 goes to group 2",
       "OBJECT  = 'A' / a Ax\nKeywords, frame 3\nOBJECT  = 'C' / c Cx\n",
       3,
       {{"OBJECT", 0, "'A'", 10}, {"OBJECT", 2, "'C'", 12}}},
      {"frames above 400 count as 400",
       "Keywords, frame 401\nOBJECT  = 'X' / x\nKeywords, frame 750\nEXPTIME = 1 / t\n",
       400,
       {{"OBJECT", 399, "'X'", 0}, {"EXPTIME", 399, "1", 0}}},
      {"a negative frame", "Keywords, frame 5\nKeywords, frame -3\nOBJECT  = 'N' / n\n", 5, {{"OBJECT", -4, "'N'", 0}}},
      {"no number keeps the frame",
       "Keywords, frame 4\nKeywords, frame\nKeywords, frame x9\nOBJECT  = 'K' / k\n",
       4,
       {{"OBJECT", 3, "'K'", 0}}},
      {"frame 0 shares group 0",
       "Keywords, frame 2\nKeywords, frame 0\nOBJECT  = 'Z' / z\nKeywords, frame 1\nEXPTIME = 2 / t\n",
       2,
       {{"OBJECT", 0, "'Z'", 0}, {"EXPTIME", 0, "2", 0}}},
      {"a frame line that is also a card", "OBJECT  = 'F' / x, frame  7\n", 7, {{"OBJECT", 6, "'F'", 0}}},
      {"a later card overwrites",
       "Keywords, frame 2\nEXPTIME = 1 / first ax\nEXPTIME =  / again\n",
       2,
       {{"EXPTIME", 1, "", 0}}},
      {"lines without = or frame change nothing", "just a comment line\n\nEND\n", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KW_reset_values();
    EXPECT_EQ(load(c.text), c.result);
    // Counts the records of all keywords and groups, so one stored in an unexpected place fails
    // the case too.
    int records = 0;
    for (int i = 0; i < KW_num_keywords; ++i)
      for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next) ++records;
    EXPECT_EQ(records, static_cast<int>(c.cards.size()));
    for (const Card &card : c.cards) {
      SCOPED_TRACE(std::string(card.keyword) + " group " + std::to_string(card.group));
      Stored s = stored(card.keyword, card.group);
      ASSERT_TRUE(s.present);
      EXPECT_EQ(s.value, card.value);
      // Quality is 1 for a value of at least one character, even a blank, and 0 for an empty one.
      EXPECT_EQ(s.quality, card.value[0] != '\0' ? 1 : 0);
      EXPECT_EQ(s.raw, card.raw);
    }
  }
}

// A physical line is one card, whatever its length: the loader parses its first 255
// characters as before and drops the rest with one warning naming the line.
TEST_F(LoadValues, TextPastTheLineWidthIsIgnoredWithAWarning) {
  // Fills the text with blanks to an exact width, so that whatever is appended starts right at the
  // limit of 255.
  auto padded = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  struct Card {
    const char *keyword;
    int group;
    // A string rather than a pointer, because one expected value is built from the size limit.
    std::string value;
  };
  struct Case {
    const char *name;
    // The text with the NUL byte is built with an explicit length of 19, since the literal would
    // otherwise end at the NUL. With 236 blanks it fills 255 characters, and the card behind them
    // must be dropped.
    std::string text;
    int result;
    std::vector<Card> cards;  // every record the load leaves
    // Numbers, counted from 1, of the lines that must give a warning. A line of exactly 255
    // characters is not among them, whether it ends in LF or CRLF.
    std::vector<int> long_lines;
  } cases[] = {
      {"a padded comment followed by a card",
       padded("EXPTIME =                 30.0 / exposure time", 255) + "EXPTIME = 9999.0\n",
       0,
       {{"EXPTIME", 0, "                30.0"}},
       {1}},
      {"a frame mark past the width",
       "Keywords, frame 1\n" + padded("OBJECT  = 'A' / target", 255) + "see the log, frame 399 was bad\n" +
           "EXPTIME =                  5.0 / t\n",
       1,
       {{"OBJECT", 0, "'A'"}, {"EXPTIME", 0, "                 5.0"}},
       {2}},
      {"a long value is cut by the setter, the tail is dropped",
       "OBJECT  = " + std::string(150, 'v') + " / " + std::string(92, 'c') + "EXPTIME = 5 / rest of the line\n",
       0,
       {{"OBJECT", 0, std::string(KW_VALUE_SIZE - 1, 'v')}},
       {1}},
      {"a NUL byte before the width, a card after it",
       std::string("OBJECT  = 'A' / a\0b", 19) + padded("", 236) + "EXPTIME = 7 / t\nDATE-OBS= 'd' / d\n",
       0,
       {{"OBJECT", 0, "'A'"}, {"DATE-OBS", 0, "'d'"}},
       {1}},
      {"the last line, without a newline", padded("OBJECT  = 'B' / b", 255) + "EXPTIME = 1 / t", 0,
       {{"OBJECT", 0, "'B'"}}, {1}},
      {"exactly 255 characters and the newline", padded("OBJECT  = 'C' / c", 255) + "\nEXPTIME = 2 / t\n", 0,
       {{"OBJECT", 0, "'C'"}, {"EXPTIME", 0, "2"}}, {}},
      {"exactly 255 characters and a carriage return", padded("OBJECT  = 'D' / d", 255) + "\r\n", 0,
       {{"OBJECT", 0, "'D'"}}, {}},
      {"one character past the width, on line 3",
       "Keywords, frame 2\nOBJECT  = 'E' / e\n" + padded("EXPTIME = 3 / t", 256) + "x\n", 2,
       {{"OBJECT", 1, "'E'"}, {"EXPTIME", 1, "3"}}, {3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KW_reset_values();
    sink.clear();
    EXPECT_EQ(load(c.text), c.result);
    int records = 0;
    for (int i = 0; i < KW_num_keywords; ++i)
      for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next) ++records;
    // The count shows that no dropped tail was taken for a card of its own.
    EXPECT_EQ(records, static_cast<int>(c.cards.size())) << sink.dump();
    for (const Card &card : c.cards) {
      SCOPED_TRACE(std::string(card.keyword) + " group " + std::to_string(card.group));
      Stored s = stored(card.keyword, card.group);
      ASSERT_TRUE(s.present);
      EXPECT_EQ(s.value, card.value);
    }
    std::vector<std::string> expected;
    for (int line : c.long_lines)
      expected.push_back("Line " + std::to_string(line) +
                         " of the keyword values file is longer than 255 characters; the rest of it is ignored\n");
    std::vector<std::string> warnings;
    // The setter warns by itself when it shortens the 150-character value. Its messages are left
    // out so that the loader's can be compared as a whole.
    for (const std::string &w : sink.texts('W'))
      if (w.find("KW_set_value") == std::string::npos) warnings.push_back(w);
    // Equality of the lists means one warning for each long line, in file order, and none for the
    // others.
    EXPECT_EQ(warnings, expected) << sink.dump();
    EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
  }
}

}  // namespace
